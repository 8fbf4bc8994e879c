import QtQuick

// The frame of the workspace: sidebar with the sections, the session area, and the
// wait layer above them. The pages inside come with the workspace itself.
Rectangle {
    id: root
    objectName: "workspace-root"
    required property QtObject shell
    // The workspace model; absent while start-up has not made it.
    property QtObject workspace: null
    // Opens the host editor and reloads the hosts; absent without a core.
    property QtObject hostPages: null
    // The snippets page and its runs; absent without a core.
    property QtObject snippetsPage: null
    // The global search palette; absent without a core.
    property QtObject palette: null
    // Starts and stops a tab's recording; absent without a core.
    property QtObject recorder: null
    // The lock screen's model; absent without a core.
    property QtObject lockScreen: null
    // The vault's notices after the unlock; absent without a core.
    property QtObject vaultNotices: null
    // The Files page's model; absent without a core.
    property QtObject filesPage: null
    // The tunnels page's model; absent without a core.
    property QtObject tunnels: null
    readonly property bool locked: workspace !== null && workspace.page === "lock"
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
    readonly property color textColour: shell.roles.text
    anchors.fill: parent
    color: shell.roles.ground

    MenuBar {
        id: menuBar
        shell: root.shell
        workspace: root.workspace
        z: 5
        anchors { top: parent.top; left: parent.left; right: parent.right }
    }

    // The body: the sidebar and the main column, both drawn from the workspace's layout.
    Loader {
        id: sidebar
        active: root.workspace !== null
        visible: !root.locked && width > 0
        width: active && !root.workspace.layout.sidebarCollapsed ? 232 : 0
        anchors { top: menuBar.bottom; bottom: parent.bottom; left: parent.left }
        sourceComponent: Sidebar {
            shell: root.shell
            layout: root.workspace.layout
            hostList: root.workspace.hostList
            terminals: root.workspace.terminals
            workspace: root.workspace
            hostPages: root.hostPages
            filesReady: root.filesPage !== null
            tunnels: root.tunnels
            snippetsPage: root.snippetsPage
            viewportHeight: root.height
        }
    }

    Loader {
        id: main
        active: root.workspace !== null
        visible: !root.locked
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
            snippetsPage: root.snippetsPage
            palette: root.palette
            recorder: root.recorder
            windowWidth: root.width
        }
    }

    Loader {
        active: root.vaultNotices !== null
        visible: !root.locked
        z: 4
        anchors { left: main.left; right: main.right; bottom: main.bottom; margins: 12; bottomMargin: 40 }
        sourceComponent: VaultNotices { shell: root.shell; notices: root.vaultNotices }
    }

    // In place of every page while the vault is locked.
    Loader {
        active: root.locked && root.lockScreen !== null
        anchors { top: menuBar.bottom; bottom: parent.bottom; left: parent.left; right: parent.right }
        sourceComponent: LockScreen { lock: root.lockScreen; roles: root.shell.roles }
    }

    // Later pages stand here under their element names until their issues land.
    Repeater {
        model: ["erase-overlay", "export-page", "import-page", "onboarding-page", "settings-page",
                "sessions-page", "keys-page", "host-editor"]
        delegate: Placeholder {
            required property string modelData
            objectName: modelData
            shell: root.shell
            label: modelData
            visible: false
            anchors.fill: main
        }
    }

    // The search palette over the window; a press outside closes it.
    Loader {
        active: root.palette !== null && root.palette.open
        anchors.fill: parent
        z: 8
        sourceComponent: PaletteDialog { palette: root.palette; roles: root.shell.roles }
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
            color: root.shell.roles.raised
            border.color: root.shell.roles.line_strong
            Text {
                id: busyText
                anchors.centerIn: parent
                text: root.workspace ? root.workspace.tr("workspace.busy") : ""
                color: root.shell.roles.text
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
        color: root.workspace && root.workspace.backdropFilled ? root.shell.roles.backdrop : "transparent"
        MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons; onPressed: (m) => m.accepted = true }
        FocusScope {
            objectName: "dialog-focus-trap"
            anchors.fill: parent
            // A question of the core: its own dialog over its own model.
            Loader {
                objectName: "prompt-slot"
                anchors.centerIn: parent
                focus: true
                active: root.workspace !== null && root.workspace.dialogKind === "prompt"
                        && root.workspace.dialogModel !== null
                sourceComponent: PromptDialog {
                    dialog: root.workspace.dialogModel
                    roles: root.shell.roles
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
                    roles: root.shell.roles
                }
            }
            Rectangle {
                anchors.centerIn: parent
                visible: !(root.workspace && root.workspace.dialogKind === "prompt") && !snippetSlot.active
                width: 420
                height: dialogColumn.implicitHeight + 40
                radius: 8
                border.width: 1
                color: root.shell.roles.surface
                border.color: root.shell.roles.line
                Column {
                    id: dialogColumn
                    anchors { left: parent.left; right: parent.right; top: parent.top; margins: 20 }
                    spacing: 12
                    Text {
                        text: root.workspace ? root.workspace.dialogTitle : ""
                        textFormat: Text.PlainText
                        color: root.shell.roles.text
                        font.family: "Space Grotesk"
                        font.weight: Font.DemiBold
                        font.pixelSize: 18
                        wrapMode: Text.Wrap
                        width: parent.width
                    }
                    Text {
                        objectName: "dialog-body"
                        visible: text !== ""
                        text: root.workspace ? root.workspace.dialogBody : ""
                        textFormat: Text.PlainText
                        color: root.shell.roles.text_muted
                        wrapMode: Text.Wrap
                        width: parent.width
                    }
                    Row {
                        spacing: 8
                        Repeater {
                            model: !root.workspace ? []
                                   : root.workspace.dialogKind === "draft"
                                   ? [["draft.continue", 0], ["draft.discard", 3], ["action.save", 2]]
                                   : root.workspace.dialogKind === "close" || root.workspace.dialogKind === "quit"
                                   ? [["dialog.close_sessions.keep", 0], ["dialog.close_sessions.confirm", 1]]
                                   : root.workspace.dialogKind === "confirm"
                                   ? [["action.cancel", 0], [root.workspace.dialogConfirm, 1]]
                                   : [["action.cancel", 0]]
                            delegate: Rectangle {
                                required property var modelData
                                objectName: modelData[0]
                                width: label.implicitWidth + 24
                                height: 32
                                radius: 6
                                color: root.shell.roles.raised
                                border.color: root.shell.roles.line
                                Text {
                                    id: label
                                    anchors.centerIn: parent
                                    text: root.workspace.tr(modelData[0])
                                    color: root.shell.roles.text
                                }
                                MouseArea { anchors.fill: parent; onClicked: root.workspace.submit_dialog(modelData[1]) }
                            }
                        }
                    }
                }
            }
        }
    }
}
