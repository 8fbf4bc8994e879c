import QtQuick

// The frame of the workspace: sidebar with the sections, the session area, and the
// wait layer above them. The pages inside come with the workspace itself.
Rectangle {
    id: root
    objectName: "workspace-root"
    required property QtObject shell
    // Read once: each read of the shell's roles makes a new object.
    readonly property var roles: shell.roles
    // The workspace model; absent while start-up has not made it.
    property QtObject workspace: null
    // Opens the host editor and reloads the hosts; absent without a core.
    property QtObject hostPages: null
    property QtObject syncAttention: null
    // The snippets page and its runs; absent without a core.
    property QtObject snippetsPage: null
    property QtObject keysPage: null
    // The known hosts view's model; absent without a core.
    property QtObject knownHosts: null
    // The global search palette; absent without a core.
    property QtObject palette: null
    // Starts and stops a tab's recording; absent without a core.
    property QtObject recorder: null
    property QtObject imageSender: null  // "Send image"; absent without a core
    // The lock screen's model; absent without a core.
    property QtObject lockScreen: null
    // The vault's notices after the unlock; absent without a core.
    property QtObject vaultNotices: null
    // The Files page's model; absent without a core.
    property QtObject filesPage: null
    // The tunnels page's model; absent without a core.
    property QtObject tunnels: null
    // The Sessions page's model; absent without a core.
    property QtObject sessionsPage: null
    // The settings frame's model; absent without a core.
    property QtObject settings: null
    readonly property bool settingsShown: settings !== null && settings.shown && !locked
    // The first-run screen and the import review; absent without a core.
    property QtObject onboarding: null
    property QtObject importPage: null
    readonly property bool locked: workspace !== null && workspace.page === "lock"
    // The vault's key is open and the rows are on their way: the pages come up
    // under the lock screen, which stays on top and keeps the input till then.
    readonly property bool opening: workspace !== null && workspace.opening
    readonly property bool erasing: workspace !== null && workspace.page === "erase"
    readonly property bool dark: shell.dark
    focus: true
    // Keys: the capture phase runs the shortcuts and swallows keys under the wait
    // layer; the terminal's own keys never reach here while it keeps them.
    Keys.priority: Keys.BeforeItem
    Keys.onPressed: (event) => {
        if (root.workspace)
            event.accepted = root.workspace.key_pressed(event.key, event.modifiers, event.nativeScanCode, event.text)
                             || root.workspace.key_bubble(event.key, event.modifiers)
    }
    Keys.onReleased: (event) => { if (root.workspace) event.accepted = root.workspace.key_released() }
    readonly property color textColour: root.roles.text
    anchors.fill: parent
    // The window clears to the ground colour itself (launch.cpp): a fill here
    // would be a second full-window layer in every frame the renderer draws.
    color: "transparent"
    // The pages and overlays not shown at start are compiled when first shown.
    Component.onCompleted: {
        for (const slot of [settingsSlot, eraseSlot, paletteSlot, imageChooserSlot, recordingChooserSlot])
            slot.build()
    }

    MenuBar {
        id: menuBar
        shell: root.shell
        workspace: root.workspace
        z: 5
        visible: !root.erasing
        enabled: !root.erasing
        anchors { top: parent.top; left: parent.left; right: parent.right }
    }

    // The body: the sidebar and the main column, both drawn from the workspace's layout.
    Loader {
        id: sidebar
        active: root.workspace !== null
        visible: !root.locked && !root.erasing && width > 0
        // Hidden items keep their keyboard focus and go on taking keys: a
        // terminal under the lock must not.
        enabled: !root.locked && !root.opening && !root.erasing
        width: active && !root.workspace.layout.sidebarCollapsed ? 232 : 0
        anchors { top: menuBar.bottom; bottom: parent.bottom; left: parent.left }
        sourceComponent: Sidebar {
            shell: root.shell
            layout: root.workspace.layout
            hostList: root.workspace.hostList
            terminals: root.workspace.terminals
            workspace: root.workspace
            hostPages: root.hostPages
            syncAttention: root.syncAttention
            filesReady: root.filesPage !== null
            tunnels: root.tunnels
            sessionsPage: root.sessionsPage
            snippetsPage: root.snippetsPage
            keysPage: root.keysPage
            importPage: root.importPage
            viewportHeight: root.height
        }
    }

    Loader {
        id: main
        active: root.workspace !== null
        visible: !root.locked && !root.settingsShown && !root.erasing
        enabled: !root.locked && !root.opening && !root.erasing
        anchors { top: menuBar.bottom; bottom: parent.bottom; left: sidebar.right; right: parent.right }
        sourceComponent: MainColumn {
            shell: root.shell
            layout: root.workspace.layout
            hostList: root.workspace.hostList
            terminals: root.workspace.terminals
            workspace: root.workspace
            hostPages: root.hostPages
            filesPage: root.filesPage
            tunnels: root.tunnels
            sessionsPage: root.sessionsPage
            snippetsPage: root.snippetsPage
            keysPage: root.keysPage
            knownHosts: root.knownHosts
            palette: root.palette
            recorder: root.recorder
            imageSender: root.imageSender
            onboarding: root.onboarding
            importPage: root.importPage
            windowWidth: root.width
        }
    }

    // The settings pages in place of the main column; the tabs stay open below.
    PageSlot {
        id: settingsSlot
        shown: root.settingsShown
        anchors.fill: main
        z: 3
        file: "SettingsPage.qml"
        properties: () => ({ shell: Qt.binding(() => root.shell), frame: Qt.binding(() => root.settings) })
    }

    // Built once there is something to tell, not for the first frame.
    Loader {
        active: root.vaultNotices !== null
                && (root.vaultNotices.items.length > 0 || root.vaultNotices.lockText.length > 0)
        visible: !root.locked && !root.erasing
        z: 4
        anchors { left: main.left; right: main.right; bottom: main.bottom; margins: 12; bottomMargin: 40 }
        sourceComponent: VaultNotices { shell: root.shell; notices: root.vaultNotices }
    }

    // Once the lock screen has been up a moment, under it: the letters the
    // host rows are written in, drawn once in their fonts, so the first frame
    // after the unlock finds them made. Nothing of the vault is in it, and a
    // start that opens at once never builds it.
    property bool lockShownAWhile: false
    onLockedChanged: if (!locked) lockShownAWhile = false
    Timer {
        interval: 250
        running: root.locked && root.lockScreen !== null && !root.lockShownAWhile
        onTriggered: root.lockShownAWhile = true
    }
    Loader {
        active: root.locked && root.lockShownAWhile
        anchors { top: menuBar.bottom; left: parent.left; margins: 8 }
        sourceComponent: Column {
            readonly property string glyphs: " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~ÄÖÜäöüß·…–"
            Repeater {
                model: [[14, Font.Normal, "Inter"], [12, Font.Normal, "Inter"], [12, Font.DemiBold, "Inter"],
                        [13, Font.Normal, "Inter"], [12, Font.Normal, "JetBrains Mono"]]
                delegate: Text {
                    required property var modelData
                    Accessible.ignored: true
                    text: parent.glyphs
                    textFormat: Text.PlainText
                    font.pixelSize: modelData[0]
                    font.weight: modelData[1]
                    font.family: modelData[2]
                }
            }
        }
    }

    // In place of every page while the vault is locked; over the pages that
    // come up under it while the vault opens. Only in a window on screen: a
    // start that opens with the keyring shows its window once the rows are
    // in, and builds no lock screen for nothing.
    Loader {
        active: (root.locked || root.opening) && root.lockScreen !== null && root.Window.visibility !== Window.Hidden
        z: 4.5
        anchors { top: menuBar.bottom; bottom: parent.bottom; left: parent.left; right: parent.right }
        sourceComponent: LockScreen { lock: root.lockScreen; roles: root.roles
                                      erase: root.settings !== null ? root.settings.erase : null }
    }

    // Later pages stand here under their element names until their issues land.
    Repeater {
        model: ["export-page",
                "sessions-page", "host-editor"]
        delegate: Placeholder {
            required property string modelData
            objectName: modelData
            shell: root.shell
            label: modelData
            visible: false
            anchors.fill: main
        }
    }

    // Erasing the local data takes the whole window, above every layer.
    PageSlot {
        id: eraseSlot
        shown: root.erasing && root.settings !== null && root.settings.erase !== null
        anchors.fill: parent
        z: 20
        file: "EraseOverlay.qml"
        properties: () => ({ flow: Qt.binding(() => root.settings.erase), roles: Qt.binding(() => root.roles) })
    }

    // Where the keys were before the palette opened: left without a choice,
    // it gives them back there (else the terminal takes them).
    property Item focusBeforePalette: null
    Connections {
        target: root.Window.window
        function onActiveFocusItemChanged() {
            if (!paletteSlot.shown) root.focusBeforePalette = root.Window.activeFocusItem
        }
    }
    Connections {
        target: root.palette
        function onDismissed() {
            const back = root.focusBeforePalette
            if (back) Qt.callLater(() => { if (back.visible) back.forceActiveFocus() })
        }
    }
    // The search palette over the window; a press outside closes it.
    PageSlot {
        id: paletteSlot
        shown: root.palette !== null && root.palette.open
        anchors.fill: parent
        z: 8
        file: "PaletteDialog.qml"
        properties: () => ({ palette: Qt.binding(() => root.palette), roles: Qt.binding(() => root.roles) })
    }

    // The image chooser of a tab's "Send image"; Escape, Cancel or a press outside close it.
    PageSlot {
        id: imageChooserSlot
        shown: root.imageSender !== null && root.imageSender.open
        anchors.fill: parent
        z: 8
        file: "ImageChooser.qml"
        properties: () => ({ sender: Qt.binding(() => root.imageSender), roles: Qt.binding(() => root.roles) })
    }

    // The chooser of a tab's "Start recording": the program's own, in save mode.
    PageSlot {
        id: recordingChooserSlot
        shown: root.recorder !== null && root.recorder.chooser.open
        anchors.fill: parent
        z: 8
        file: "RecordingChooser.qml"
        properties: () => ({ chooser: Qt.binding(() => root.recorder.chooser), roles: Qt.binding(() => root.roles) })
    }

    // While a wait runs the layer swallows pointer input (counting it as
    // activity); its text shows only after 200 ms.
    Rectangle {
        id: waitLayer
        objectName: "wait-layer"
        anchors.fill: parent
        z: 10
        visible: root.workspace ? root.workspace.waitApplies : false
        color: "transparent"
        activeFocusOnTab: false
        Accessible.role: Accessible.Indicator
        Accessible.name: busyText.text
        MouseArea {
            anchors.fill: parent
            hoverEnabled: true
            acceptedButtons: Qt.AllButtons
            onPressed: (mouse) => { root.workspace.input_event(); mouse.accepted = true }
            onWheel: (wheel) => { root.workspace.input_event(); wheel.accepted = true }
        }
        Rectangle {
            anchors.centerIn: parent
            visible: root.workspace ? root.workspace.waitShown : false
            width: busyText.implicitWidth + 40
            height: busyText.implicitHeight + 24
            radius: 8
            border.width: 1
            color: root.roles.raised
            border.color: root.roles.line_strong
            Text {
                id: busyText
                anchors.centerIn: parent
                text: root.workspace ? root.workspace.tr("workspace.busy") : ""
                color: root.roles.text
                font.pixelSize: 14
            }
        }
    }

    // The modal slot: a backdrop that blocks the page and a focus trap around the dialog.
    Rectangle {
        objectName: "dialog-backdrop"
        anchors.fill: parent
        z: 20
        visible: root.workspace ? root.workspace.backdropShown : false
        color: root.workspace && root.workspace.backdropFilled ? root.roles.backdrop : "transparent"
        MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons; onPressed: (m) => m.accepted = true }
        FocusScope {
            objectName: "dialog-focus-trap"
            anchors.fill: parent
            // A question of the core: its own dialog over its own model.
            Loader {
                id: promptSlot
                objectName: "prompt-slot"
                anchors.centerIn: parent
                // Under the close question the question stays made, hidden: keeping
                // the sessions gives it back with what was typed into it.
                readonly property QtObject model: root.workspace !== null ? root.workspace.promptModel : null
                readonly property bool shown: model !== null && root.workspace.dialogKind === "prompt"
                focus: shown
                active: model !== null
                visible: shown
                enabled: shown
                sourceComponent: PromptDialog {
                    dialog: promptSlot.model
                    roles: root.roles
                }
            }
            // The snippet dialogs: fill in, send these lines, delete.
            Loader {
                id: snippetSlot
                objectName: "snippet-dialog-slot"
                anchors.centerIn: parent
                focus: active
                active: root.workspace !== null && root.workspace.dialogModel !== null
                        && root.workspace.dialogModel.snippetMode !== undefined
                sourceComponent: SnippetDialog {
                    dialog: root.workspace.dialogModel
                    workspace: root.workspace
                    roles: root.roles
                }
            }
            // The update dialog: the offer, the download's progress, the restart.
            Loader {
                id: updateSlot
                objectName: "update-dialog-slot"
                anchors.centerIn: parent
                focus: active
                active: root.workspace !== null && root.workspace.dialogModel !== null
                        && root.workspace.dialogModel.updateState !== undefined
                sourceComponent: UpdateDialog {
                    dialog: root.workspace.dialogModel
                    roles: root.roles
                }
            }
            // Every other dialog: title, details and its buttons, the safe one focused first.
            FocusScope {
                objectName: "workspace-dialog-overlay"
                anchors.fill: parent
                visible: root.workspace !== null && root.workspace.dialogKind !== "prompt"
                         && root.workspace.dialogKind !== "" && !snippetSlot.active && !updateSlot.active
                focus: visible
                // Each new dialog starts on its safe answer (the list is rebuilt on
                // every change of the workspace, so the focus is not left to it).
                readonly property string shownDialog: visible ? root.workspace.dialogKind + "\n" + root.workspace.dialogTitle : ""
                onShownDialogChanged: if (shownDialog !== "") Qt.callLater(plainDialog.focusSafe)
                Rectangle {
                    id: plainDialog
                    objectName: "workspace-dialog"
                    anchors.centerIn: parent
                    width: Math.min(480, parent.width)
                    height: dialogColumn.implicitHeight + 40
                    radius: 8
                    border.width: 1
                    color: root.roles.surface
                    border.color: root.roles.line
                    readonly property var buttons: root.workspace ? root.workspace.dialogButtons : []
                    // Tab and Shift+Tab go round the buttons; focus never leaves the dialog.
                    function focusSafe() {
                        for (let i = 0; i < dialogButtons.count; ++i)
                            if (buttons[i] && buttons[i].role === 0) dialogButtons.itemAt(i).focus = true
                    }
                    function moveFrom(index, forward) {
                        const n = dialogButtons.count
                        if (n === 0) return
                        dialogButtons.itemAt((index + (forward ? 1 : n - 1)) % n).forceActiveFocus(Qt.TabFocusReason)
                    }
                    Column {
                        id: dialogColumn
                        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 20 }
                        spacing: 12
                        Text {
                            objectName: "dialog-title"
                            text: root.workspace ? root.workspace.dialogTitle : ""
                            textFormat: Text.PlainText
                            color: root.roles.text
                            font.family: "Space Grotesk"
                            font.weight: Font.DemiBold
                            font.pixelSize: 20
                            wrapMode: Text.Wrap
                            width: parent.width
                        }
                        Flickable {
                            objectName: "dialog-details"
                            visible: detail.text !== ""
                            width: parent.width
                            height: Math.min(250, detail.implicitHeight)
                            contentHeight: detail.implicitHeight
                            clip: true
                            interactive: contentHeight > height
                            Text {
                                id: detail
                                objectName: "prompt-detail-0"
                                text: root.workspace ? root.workspace.dialogBody : ""
                                textFormat: Text.PlainText
                                color: root.roles.text_muted
                                font.pixelSize: 14
                                wrapMode: Text.Wrap
                                width: parent.width
                            }
                        }
                        Row {
                            objectName: "dialog-buttons"
                            anchors.right: parent.right
                            spacing: 8
                            Repeater {
                                id: dialogButtons
                                model: plainDialog.buttons.length
                                delegate: DialogButton {
                                    required property int index
                                    readonly property var entry: plainDialog.buttons[index] || ({})
                                    objectName: entry.key || ""
                                    roles: root.roles
                                    text: entry.label || ""
                                    look: entry.style || "plain"
                                    enabled: entry.enabled !== false
                                    onPressed: root.workspace.submit_dialog(entry.role)
                                    onMoved: (forward) => plainDialog.moveFrom(index, forward)
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
