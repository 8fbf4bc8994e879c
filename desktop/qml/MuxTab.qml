import QtQuick

// A tmux tab: the session's label, its windows as a strip of buttons, the
// new-window and zoom buttons, then the copy-mode banner and the active
// window's panes with the dividers between them (or the ended banner). What
// it shows is tmux's: every click here is a command to tmux.
FocusScope {
    id: root
    objectName: "terminal-view"
    required property QtObject shell
    required property QtObject mux
    required property string tabKey
    readonly property var roles: shell.roles
    readonly property var v: mux.revision >= 0 ? mux.view(tabKey) : ({})
    readonly property var windows: v.windows || []
    readonly property var panes: v.panes || []
    readonly property var dividers: v.dividers || []
    readonly property var floating: v.floating || []
    // The divider that had the keys, by its index in the layout.
    property int focusedDivider: -1
    // The keys belong to the active pane's terminal.
    onActiveFocusChanged: if (activeFocus) mux.focus(tabKey)

    // The keys went elsewhere than to a divider made anew (a pane, a button): none keeps them.
    function dropDividerFocus() {
        const f = Window.activeFocusItem
        if (f === null || !(f.objectName || "").startsWith("tmux-divider-")) focusedDivider = -1
    }

    function pane(id) {
        for (const p of panes) if (p.id === id) return p
        return null
    }

    Column {
        id: header
        anchors { left: parent.left; right: parent.right; top: parent.top }
        spacing: 6
        Text {
            objectName: "tmux-session"
            text: root.v.session || ""
            textFormat: Text.PlainText
            color: root.roles.text
            font.pixelSize: 13
            font.weight: Font.DemiBold
        }
        // An ended session leaves nothing to act on: its banner alone.
        Flow {
            width: parent.width
            spacing: 6
            visible: root.v.ended !== true
            Row {
                objectName: "tmux-windows"
                spacing: 4
                Accessible.name: root.v.stripName || ""
                Repeater {
                    model: root.windows
                    delegate: Rectangle {
                        required property var modelData
                        objectName: "tmux-window-" + modelData.id
                        readonly property string text: modelData.text
                        height: 28
                        width: label.implicitWidth + 20
                        radius: 4
                        color: modelData.active ? root.roles.active : "transparent"
                        border.width: modelData.active ? 0 : 1
                        border.color: root.roles.line
                        Accessible.role: Accessible.Button
                        Accessible.name: modelData.text
                        Text {
                            id: label
                            anchors.centerIn: parent
                            text: parent.modelData.text
                            textFormat: Text.PlainText
                            font.family: "JetBrains Mono"
                            font.pixelSize: 12
                            color: parent.modelData.active ? root.roles.on_active : root.roles.text_muted
                        }
                        MouseArea {
                            anchors.fill: parent
                            onClicked: root.mux.select_window(root.tabKey, parent.modelData.id)
                        }
                    }
                }
            }
            LayoutButton {
                objectName: "tmux-new-window"
                shell: root.shell
                width: 28; height: 28
                text: "+"
                Accessible.name: root.shell.tr("a11y.terminal.new_tmux_window")
                onClicked: root.mux.new_window(root.tabKey)
            }
            LayoutButton {
                objectName: "tmux-zoom"
                shell: root.shell
                height: 28
                visible: root.v.zoom !== undefined && root.v.zoom.shown === true
                text: visible ? root.v.zoom.text : ""
                onClicked: root.mux.zoom(root.tabKey, root.v.zoom.pane)
            }
            // The pane that takes the keys, and the shown window.
            LayoutButton {
                objectName: "tmux-split-right"
                shell: root.shell
                height: 28
                visible: (root.v.pane || "").length > 0
                text: root.shell.tr("keyboard.action.split_right")
                onClicked: root.mux.split(root.tabKey, root.v.pane, false)
            }
            LayoutButton {
                objectName: "tmux-split-down"
                shell: root.shell
                height: 28
                visible: (root.v.pane || "").length > 0
                text: root.shell.tr("keyboard.action.split_down")
                onClicked: root.mux.split(root.tabKey, root.v.pane, true)
            }
            LayoutButton {
                objectName: "tmux-close-pane"
                shell: root.shell
                height: 28
                visible: (root.v.pane || "").length > 0
                text: root.shell.tr("terminal.tmux.close_pane")
                onClicked: root.mux.close_pane(root.tabKey, root.v.pane)
            }
            LayoutButton {
                objectName: "tmux-close-window"
                shell: root.shell
                height: 28
                visible: (root.v.window || "").length > 0
                text: root.shell.tr("terminal.tmux.close_window")
                onClicked: root.mux.close_window(root.tabKey, root.v.window)
            }
            LayoutButton {
                objectName: "tmux-rename-window"
                shell: root.shell
                height: 28
                visible: (root.v.window || "").length > 0 && !renameField.visible
                text: root.shell.tr("terminal.tmux.rename_window")
                onClicked: {
                    renameField.window = root.v.window
                    renameField.text = root.v.windowName || ""
                    renameField.visible = true
                    renameField.selectAll()
                    renameField.forceActiveFocus()
                }
            }
            // Enter renames the window at tmux, Escape leaves it as it is.
            TextInput {
                id: renameField
                objectName: "tmux-rename-field"
                property string window: ""
                visible: false
                width: 180
                height: 28
                verticalAlignment: TextInput.AlignVCenter
                color: root.roles.text
                selectionColor: root.roles.active
                selectedTextColor: root.roles.on_active
                maximumLength: 64
                Accessible.name: root.shell.tr("terminal.tmux.rename_window")
                Rectangle {
                    anchors { fill: parent; margins: -3 }
                    z: -1
                    color: "transparent"
                    border.width: 1
                    border.color: root.roles.line_strong
                    radius: 4
                }
                Keys.onReturnPressed: { root.mux.rename_window(root.tabKey, window, text); visible = false; root.mux.focus(root.tabKey) }
                Keys.onEnterPressed: { root.mux.rename_window(root.tabKey, window, text); visible = false; root.mux.focus(root.tabKey) }
                Keys.onEscapePressed: { visible = false; root.mux.focus(root.tabKey) }
            }
            LayoutButton {
                objectName: "tmux-rename-session"
                shell: root.shell
                height: 28
                visible: (root.v.sessionName || "").length > 0 && !sessionField.visible && root.v.ended !== true
                text: root.shell.tr("terminal.tmux.rename_session")
                onClicked: {
                    sessionField.text = root.v.sessionName || ""
                    sessionField.visible = true
                    sessionField.selectAll()
                    sessionField.forceActiveFocus()
                }
            }
            // Enter renames the session at tmux, Escape leaves it as it is.
            TextInput {
                id: sessionField
                objectName: "tmux-rename-session-field"
                visible: false
                width: 180
                height: 28
                verticalAlignment: TextInput.AlignVCenter
                color: root.roles.text
                selectionColor: root.roles.active
                selectedTextColor: root.roles.on_active
                maximumLength: 64
                Accessible.name: root.shell.tr("terminal.tmux.rename_session")
                Rectangle {
                    anchors { fill: parent; margins: -3 }
                    z: -1
                    color: "transparent"
                    border.width: 1
                    border.color: root.roles.line_strong
                    radius: 4
                }
                Keys.onReturnPressed: { root.mux.rename_session(root.tabKey, text); visible = false; root.mux.focus(root.tabKey) }
                Keys.onEnterPressed: { root.mux.rename_session(root.tabKey, text); visible = false; root.mux.focus(root.tabKey) }
                Keys.onEscapePressed: { visible = false; root.mux.focus(root.tabKey) }
            }
            // Ends the session at the server, every window and program in it.
            LayoutButton {
                objectName: "tmux-close-session"
                shell: root.shell
                height: 28
                visible: (root.v.sessionName || "").length > 0 && root.v.ended !== true
                text: root.shell.tr("terminal.tmux.close_session")
                onClicked: root.mux.close_session(root.tabKey)
            }
        }
        Text {
            visible: root.v.ended !== true
            text: root.shell.tr("terminal.tmux.hint")
            textFormat: Text.PlainText
            color: root.roles.text_muted
            font.pixelSize: 12
        }
    }

    Rectangle {
        id: ended
        objectName: "tmux-ended"
        visible: root.v.ended === true
        anchors { left: parent.left; right: parent.right; top: header.bottom; topMargin: 8 }
        height: visible ? 48 : 0
        color: root.roles.raised
        Accessible.name: root.shell.tr("session.choose.gone")
        Row {
            anchors { left: parent.left; leftMargin: 12; verticalCenter: parent.verticalCenter }
            spacing: 12
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: root.shell.tr("session.choose.gone")
                textFormat: Text.PlainText
                color: root.roles.text
            }
            LayoutButton {
                objectName: "replace-ended-tmux"
                shell: root.shell
                text: root.shell.tr("session.choose.open_shell")
                onClicked: root.mux.replace_ended(root.tabKey)
            }
        }
    }

    Rectangle {
        id: copyMode
        objectName: "tmux-copy-mode"
        visible: !ended.visible && root.v.copyMode !== undefined && root.v.copyMode.shown === true
        anchors { left: parent.left; right: parent.right; top: header.bottom; topMargin: 8 }
        height: visible ? 40 : 0
        color: root.roles.raised
        Accessible.name: root.shell.tr("terminal.tmux.copy_mode")
        Row {
            anchors { left: parent.left; leftMargin: 12; verticalCenter: parent.verticalCenter }
            spacing: 12
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: root.shell.tr("terminal.tmux.copy_mode")
                textFormat: Text.PlainText
                color: root.roles.text
            }
            LayoutButton {
                objectName: "tmux-exit-copy-mode"
                shell: root.shell
                height: 26
                text: root.shell.tr("terminal.tmux.exit_copy_mode")
                onClicked: root.mux.exit_copy_mode(root.tabKey, root.v.copyMode.pane)
            }
        }
    }

    // The window area: tmux gets its size in whole cells; the gaps between
    // the panes show its own colour.
    Rectangle {
        id: area
        objectName: "tmux-window-area"
        visible: !ended.visible
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom
                  top: copyMode.visible ? copyMode.bottom : header.bottom; topMargin: 8 }
        clip: true
        // Each layer under the panes is drawn again in every frame: the area's
        // colour fills only what tmux leaves beyond its window (less than a
        // cell at the right and bottom); the dividers fill the gaps.
        color: "transparent"
        readonly property real usedWidth: root.panes.reduce((m, p) => Math.max(m, p.x + p.width), 0)
        readonly property real usedHeight: root.panes.reduce((m, p) => Math.max(m, p.y + p.height), 0)
        Rectangle {
            x: area.usedWidth; width: Math.max(0, area.width - area.usedWidth); height: area.height
            color: root.roles.line
        }
        Rectangle {
            y: area.usedHeight; height: Math.max(0, area.height - area.usedHeight); width: area.usedWidth
            color: root.roles.line
        }
        function sendSize() { if (visible && width > 0 && height > 0) root.mux.area_resized(root.tabKey, width, height) }
        onWidthChanged: sendSize()
        onHeightChanged: sendSize()
        onVisibleChanged: sendSize()
        Component.onCompleted: sendSize()
        Connections {
            target: root.mux
            function onChanged() { area.sendSize() }
        }

        // The pane frames are made again only when the set of panes changes:
        // each keeps its terminal, and its place follows every report.
        readonly property string paneList: root.panes.map(p => p.id).join(",")
        property var paneIds: []
        onPaneListChanged: paneIds = paneList.length > 0 ? paneList.split(",") : []
        Repeater {
            model: area.paneIds
            delegate: Rectangle {
                id: box
                required property string modelData
                readonly property var p: root.pane(modelData) || ({ x: 0, y: 0, width: 0, height: 0, dead: false })
                objectName: "tmux-pane-" + modelData
                x: p.x; y: p.y; width: p.width; height: p.height
                clip: true
                // The pane's terminal paints its own background once it is placed.
                color: slot.placed ? "transparent" : root.shell.terminal.background
                Item {
                    id: slot
                    objectName: "tmux-slot-" + box.modelData
                    anchors.fill: parent
                    // A pane's terminal may come after tmux reported the pane: tried again on each change.
                    property bool placed: false
                    Component.onCompleted: placed = root.mux.place_pane(root.tabKey, box.modelData, slot)
                    Connections {
                        target: root.mux
                        enabled: !slot.placed
                        function onChanged() { slot.placed = root.mux.place_pane(root.tabKey, box.modelData, slot) }
                    }
                }
                Rectangle {
                    objectName: "tmux-dead-" + box.modelData
                    visible: box.p.dead === true
                    anchors.fill: parent
                    color: root.roles.raised
                    Accessible.name: visible ? box.p.deadText : ""
                    Text {
                        objectName: "tmux-dead-text-" + box.modelData
                        anchors { fill: parent; margins: 8 }
                        text: box.p.deadText || ""
                        textFormat: Text.PlainText
                        wrapMode: Text.WordWrap
                        color: root.roles.text_muted
                        font.pixelSize: 12
                    }
                }
            }
        }

        // By count: a layout change keeps the dividers (and the one with the keys) in place.
        Repeater {
            model: root.dividers.length
            delegate: Rectangle {
                id: divider
                required property int index
                readonly property var modelData: root.dividers[index] || ({})
                readonly property bool vertical: modelData.vertical === true
                property real travel: 0
                objectName: "tmux-divider-" + modelData.index
                x: modelData.x + (vertical ? 0 : travel)
                y: modelData.y + (vertical ? travel : 0)
                width: modelData.width
                height: modelData.height
                color: drag.pressed || activeFocus ? root.roles.accent : root.roles.line_strong
                activeFocusOnTab: true
                Accessible.name: root.shell.tr("terminal.tmux.divider")
                Keys.onPressed: (e) => { e.accepted = root.mux.divider_key(root.tabKey, modelData.index, e.key) }
                // Each move of tmux's layout makes the dividers anew: the focused one keeps the keys.
                onActiveFocusChanged: if (activeFocus) root.focusedDivider = modelData.index
                                      else Qt.callLater(root.dropDividerFocus)
                Component.onCompleted: if (root.focusedDivider === modelData.index) forceActiveFocus()
                MouseArea {
                    id: drag
                    // A little wider than the cell it stands on, so it can be caught.
                    anchors { fill: parent; margins: -3 }
                    cursorShape: divider.vertical ? Qt.SplitVCursor : Qt.SplitHCursor
                    property real start: 0
                    // In the area's coordinates: the divider itself moves with the pointer.
                    function along(m) { const pt = mapToItem(area, m.x, m.y); return divider.vertical ? pt.y : pt.x }
                    onPressed: (m) => { start = along(m); divider.forceActiveFocus() }
                    onPositionChanged: (m) => { if (pressed) divider.travel = along(m) - start }
                    onReleased: {
                        const travel = divider.travel
                        divider.travel = 0
                        root.mux.drop_divider(root.tabKey, divider.modelData.index, travel)
                    }
                    onCanceled: divider.travel = 0
                }
            }
        }
        // Floating panes over everything else, from the bottom up; each keeps its terminal.
        readonly property string floatingList: root.floating.map(f => f.id).join(",")
        property var floatingIds: []
        onFloatingListChanged: floatingIds = floatingList.length > 0 ? floatingList.split(",") : []
        Repeater {
            model: area.floatingIds
            delegate: Item {
                id: floater
                required property string modelData
                readonly property var f: {
                    for (const e of root.floating) if (e.id === modelData) return e
                    return { x: 0, y: 0, width: 0, height: 0, name: "" }
                }
                objectName: "tmux-floating-" + modelData
                x: f.x; y: f.y; width: f.width; height: f.height
                Accessible.name: f.name
                Rectangle {
                    // The shadow: a dark copy a little below and to the right.
                    anchors { fill: parent; leftMargin: 3; topMargin: 4; rightMargin: -3; bottomMargin: -4 }
                    radius: 6
                    color: "#55000000"
                }
                Rectangle {
                    id: frame
                    anchors.fill: parent
                    radius: 6
                    clip: true
                    color: root.shell.terminal.background
                    border.width: 1
                    border.color: root.roles.accent
                    Item {
                        id: floatSlot
                        objectName: "tmux-slot-" + floater.modelData
                        anchors { fill: parent; margins: 1 }
                        property bool placed: false
                        Component.onCompleted: placed = root.mux.place_pane(root.tabKey, floater.modelData, floatSlot)
                        Connections {
                            target: root.mux
                            enabled: !floatSlot.placed
                            function onChanged() { floatSlot.placed = root.mux.place_pane(root.tabKey, floater.modelData, floatSlot) }
                        }
                    }
                }
            }
        }
    }
}
