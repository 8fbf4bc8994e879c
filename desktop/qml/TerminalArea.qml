import QtQuick

// The active session tab: its header with the actions, the terminal (or the
// split of several tabs, with the broadcast banner), the recovery banner while
// the connection is re-established, and the status bar.
Item {
    id: root
    objectName: "terminal-area"
    required property QtObject shell
    // Read once: each read of the shell's roles makes a new object.
    readonly property var roles: shell.roles
    required property QtObject terminals
    property QtObject workspace: null
    property QtObject tunnels: null
    property QtObject recorder: null  // a tab's recording; absent without a core
    property QtObject imageSender: null  // "Send image"; absent without a core
    property QtObject knownHosts: null
    readonly property var t: terminals.terminal
    readonly property var buttons: t.buttons || []
    readonly property QtObject panes: terminals.panes
    readonly property QtObject muxTabs: terminals.muxTabs
    // A tmux tab draws its windows and panes itself.
    readonly property bool isTmux: muxTabs !== null && muxTabs.revision >= 0 && root.t.key !== undefined
                                   && muxTabs.is_tmux(root.t.key)

    Rectangle {
        id: header
        objectName: "session-header"
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: headerRow.implicitHeight + 20
        color: "transparent"
        Rectangle {
            height: 1
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
            color: root.roles.line
        }
        // The title beside the actions; when the actions leave the title too
        // little room (a split, longer German labels, a narrow window) they
        // go under it and wrap.
        Item {
            id: headerRow
            anchors { left: parent.left; right: parent.right; leftMargin: 16; rightMargin: 16; verticalCenter: parent.verticalCenter }
            readonly property real buttonsWidth: {
                let w = 0
                for (let i = 0; i < actionButtons.count; ++i) {
                    const b = actionButtons.itemAt(i)
                    if (b) w += b.implicitWidth + (i > 0 ? actionRow.spacing : 0)
                }
                return w
            }
            readonly property bool stacked: buttonsWidth + 12 + 220 > width
            implicitHeight: stacked ? titleColumn.implicitHeight + 8 + actionRow.implicitHeight
                                    : Math.max(titleColumn.implicitHeight, actionRow.implicitHeight)
            Column {
                id: titleColumn
                width: headerRow.stacked ? headerRow.width : headerRow.width - actionRow.width - 12
                y: headerRow.stacked ? 0 : (headerRow.height - implicitHeight) / 2
                spacing: 2
                Text {
                    objectName: "session-title"
                    width: parent.width
                    text: root.t.title || ""
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: root.roles.text
                    font.family: "Space Grotesk"
                    font.weight: Font.DemiBold
                    font.pixelSize: 18
                }
                Text {
                    objectName: "session-route"
                    visible: (root.t.route || "").length > 0
                    width: parent.width
                    text: root.t.route || ""
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: root.roles.text_muted
                    font.family: "JetBrains Mono"
                    font.pixelSize: 12
                }
            }
            Flow {
                id: actionRow
                spacing: 6
                width: headerRow.stacked ? headerRow.width : headerRow.buttonsWidth
                x: headerRow.stacked ? 0 : headerRow.width - width
                y: headerRow.stacked ? titleColumn.implicitHeight + 8 : (headerRow.height - implicitHeight) / 2
                Repeater {
                    id: actionButtons
                    model: root.buttons
                    delegate: LayoutButton {
                        id: action
                        required property string modelData
                        readonly property bool iconOnly: modelData === "find-in-terminal"
                        objectName: modelData
                        shell: root.shell
                        height: 30
                        fontSize: iconOnly ? 17 : 13
                        // Find is the search sign alone: its words are its name and its hint.
                        Accessible.name: iconOnly ? root.shell.tr("keyboard.action.find") : text
                        property QtObject tip: null
                        onHoveredChanged: if (hovered && iconOnly && tip === null) {
                            const made = Qt.createComponent("HoverTip.qml").createObject(action, { button: action, roles: root.roles, name: "find-in-terminal-tip" })
                            made.text = Qt.binding(() => root.shell.tr("keyboard.action.find"))
                            made.armed = true
                            tip = made
                        }
                        enabled: (modelData !== "send-image" || root.imageSender !== null)
                                 && (modelData !== "session-recording" || root.recorder !== null)
                        textColour: modelData === "session-recording" && root.t.recording ? root.roles.danger : root.roles.text
                        text: {
                            const keys = {
                                "session-files": "nav.files", "send-image": "terminal.quick.send_image",
                                "restart-local": "workspace.local_again",
                                "reconnect-host": "action.reconnect",
                                "split-right": "keyboard.action.split_right", "split-down": "keyboard.action.split_down",
                                "broadcast-on": "terminal.broadcast.start",
                                "session-recording": root.t.recording ? "terminal.recording.stop" : "terminal.recording.start",
                                "close-terminal": "keyboard.action.close_tab" }
                            return iconOnly ? "⌕" : root.shell.tr(keys[modelData])
                        }
                        onClicked: {
                            if (modelData === "split-right") root.terminals.split_active_tab(0)
                            else if (modelData === "split-down") root.terminals.split_active_tab(1)
                            else if (modelData === "broadcast-on") root.terminals.start_broadcast()
                            else if (modelData === "close-terminal") root.terminals.ask_close_tab(root.t.key)
                            else if (modelData === "restart-local" && root.workspace) root.workspace.new_local_shell()
                            else if (modelData === "reconnect-host") root.terminals.reconnect()
                            else if (modelData === "find-in-terminal" && root.isTmux) root.muxTabs.open_search(root.t.key)
                            else if (modelData === "find-in-terminal" && root.panes) root.panes.open_search(root.t.key)
                            else if (modelData === "session-files" && root.workspace) root.workspace.show_files(false)
                            else if (modelData === "session-recording" && root.recorder) root.recorder.toggle(root.t.key)
                            else if (modelData === "send-image" && root.imageSender) root.imageSender.choose_for(root.t.key)
                        }
                    }
                }
            }
        }
    }

    // A herdr pane whose stream ended: its pane again, or a new shell, in this tab's place.
    Rectangle {
        id: herdrGone
        objectName: "herdr-gone"
        readonly property var g: root.t.herdrGone
        visible: g !== undefined
        anchors { left: parent.left; right: parent.right; top: header.bottom }
        height: visible ? goneRow.implicitHeight + 16 : 0
        color: "transparent"
        Accessible.name: visible ? g.text : ""
        Row {
            id: goneRow
            anchors.centerIn: parent
            spacing: 12
            Text {
                objectName: "herdr-gone-text"
                anchors.verticalCenter: parent.verticalCenter
                text: herdrGone.visible ? herdrGone.g.text : ""
                textFormat: Text.PlainText
                color: root.roles.text
            }
            LayoutButton {
                objectName: "reopen-herdr"
                shell: root.shell
                visible: herdrGone.visible && herdrGone.g.reopen !== ""
                text: herdrGone.visible ? herdrGone.g.reopen : ""
                onClicked: root.terminals.reopen_herdr()
            }
            LayoutButton {
                objectName: "replace-missing-session"
                shell: root.shell
                visible: herdrGone.visible
                text: herdrGone.visible ? herdrGone.g.shell : ""
                onClicked: root.terminals.replace_missing_session()
            }
        }
    }

    Item {
        id: drop
        objectName: "terminal-drop"
        anchors { left: parent.left; right: parent.right; top: herdrGone.bottom; bottom: recovery.top }

        Rectangle {
            id: broadcast
            objectName: "broadcast-active"
            visible: root.t.split !== undefined && root.t.split.broadcast
            anchors { left: parent.left; right: parent.right; top: parent.top }
            height: visible ? 40 : 0
            color: root.roles.accent_fill
            border.color: root.roles.line
            Accessible.name: visible ? root.t.split.broadcastText : ""
            Row {
                anchors.centerIn: parent
                spacing: 12
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: broadcast.visible ? root.t.split.broadcastText : ""
                    textFormat: Text.PlainText
                    color: root.roles.on_accent
                    font.weight: Font.DemiBold
                }
                LayoutButton {
                    objectName: "broadcast-off"
                    shell: root.shell
                    textColour: root.roles.on_accent
                    text: root.shell.tr("terminal.broadcast.stop")
                    onClicked: root.terminals.stop_broadcast()
                }
            }
        }

        Grid {
            id: split
            objectName: root.t.split !== undefined ? "split-view" : "terminal-single"
            // A tmux tab alone draws its own view below; in a split it is a member like any tab.
            visible: !root.isTmux || root.t.split !== undefined
            anchors { left: parent.left; right: parent.right; top: broadcast.bottom; bottom: parent.bottom
                      leftMargin: 12; rightMargin: 12; topMargin: 8 }
            readonly property var members: root.t.split !== undefined ? root.t.split.members : root.isTmux ? [] : [{ key: root.t.key, title: root.t.title, active: true }]
            // The frames are rebuilt only when the members change, not on every
            // change of the workspace: the terminals in them keep their focus.
            readonly property string memberList: members.map(m => m.key).join(",")
            property var memberKeys: []
            onMemberListChanged: memberKeys = memberList.length > 0 ? memberList.split(",") : []
            Component.onCompleted: memberKeys = memberList.length > 0 ? memberList.split(",") : []
            function member(key) {
                for (const m of members) if (m.key === key) return m
                return { key: key, title: "", active: false }
            }
            readonly property int count: Math.max(1, memberKeys.length)
            readonly property bool down: root.t.split !== undefined && root.t.split.axis === 1
            // Columns only: the rows follow from the frames, so a member added
            // before `count` catches up never overfills a fixed grid.
            columns: down ? 1 : count
            spacing: 4
            Accessible.name: root.shell.tr("a11y.terminal.split")
            Repeater {
                model: split.memberKeys
                delegate: Rectangle {
                    id: frame
                    required property string modelData
                    readonly property var info: split.member(modelData)
                    readonly property bool active: info.active === true
                    // Known when the frame is made: a tab does not turn into a tmux tab.
                    readonly property bool tmux: root.muxTabs !== null && root.muxTabs.is_tmux(modelData)
                    function takeKeys() {
                        if (tmux) root.muxTabs.focus(modelData)
                        else if (root.panes) root.panes.focus(modelData)
                    }
                    objectName: root.t.split !== undefined ? "split-member-" + modelData : "terminal-view"
                    width: split.down ? split.width : (split.width - split.spacing * (split.count - 1)) / split.count
                    height: split.down ? (split.height - split.spacing * (split.count - 1)) / split.count : split.height
                    radius: 6
                    border.width: 2
                    border.color: root.t.split !== undefined && root.t.split.broadcast ? root.roles.active : root.roles.line
                    // Only the border: the terminal inside paints its own background,
                    // and a fill under it is one more layer in every frame.
                    color: "transparent"
                    onActiveChanged: if (active) takeKeys()
                    // The workspace focuses the frame by its name: the keys belong to its terminal.
                    onActiveFocusChanged: if (activeFocus) takeKeys()
                    // Focused while a wait held the keys back: they go to the terminal once it ends.
                    Connections {
                        target: root.workspace
                        function onChanged() { if (frame.activeFocus) frame.takeKeys() }
                    }
                    Rectangle {
                        id: memberHeader
                        visible: root.t.split !== undefined
                        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 2 }
                        height: visible ? 28 : 0
                        color: frame.active ? root.roles.raised : root.roles.surface
                        Text {
                            anchors { left: parent.left; leftMargin: 8; right: memberButtons.left; verticalCenter: parent.verticalCenter }
                            text: frame.info.title
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: root.roles.text_muted
                            font.pixelSize: 12
                        }
                        Row {
                            id: memberButtons
                            anchors { right: parent.right; rightMargin: 4; verticalCenter: parent.verticalCenter }
                            spacing: 4
                            LayoutButton { objectName: "split-focus-" + frame.modelData; shell: root.shell; height: 22; fontSize: 11
                                           text: root.shell.tr("action.open"); onClicked: root.terminals.focus_split(frame.modelData) }
                            LayoutButton { objectName: "split-leave-" + frame.modelData; shell: root.shell; height: 22; fontSize: 11
                                           text: root.shell.tr("terminal.split.remove"); onClicked: root.terminals.leave_split(frame.modelData) }
                        }
                    }
                    // The tab's terminal pane; it outlives this frame.
                    Item {
                        id: slot
                        objectName: "terminal-slot-" + frame.modelData
                        anchors { left: parent.left; right: parent.right; top: memberHeader.bottom; bottom: parent.bottom
                                  margins: 2 }
                        clip: true
                        Component.onCompleted: if (root.panes && !frame.tmux) root.panes.place(frame.modelData, slot, frame.active)
                        // A tmux tab in the split: its windows and panes, as it shows alone.
                        Loader {
                            objectName: "split-tmux-" + frame.modelData
                            active: frame.tmux
                            anchors.fill: parent
                            sourceComponent: MuxTab {
                                shell: root.shell
                                mux: root.muxTabs
                                tabKey: frame.modelData
                            }
                        }
                        // Files dropped from another program: the first image goes into the session.
                        DropArea {
                            objectName: "terminal-drop"
                            anchors.fill: parent
                            keys: ["text/uri-list"]
                            onDropped: (drop) => {
                                if (!root.imageSender || !drop.hasUrls) return
                                root.imageSender.drop_on(frame.modelData, drop.urls)
                                drop.accept(Qt.CopyAction)
                            }
                        }
                    }
                }
            }
        }
        Loader {
            objectName: "tmux-tab"
            active: root.isTmux && root.t.split === undefined
            anchors { left: parent.left; right: parent.right; top: broadcast.bottom; bottom: parent.bottom
                      leftMargin: 12; rightMargin: 12; topMargin: 8 }
            sourceComponent: MuxTab {
                shell: root.shell
                mux: root.muxTabs
                tabKey: root.t.key
            }
        }
    }

    Rectangle {
        id: recovery
        objectName: "recovery-banner"
        readonly property var r: root.t.recovery
        visible: r !== undefined
        anchors { left: parent.left; right: parent.right; bottom: keyReview.top }
        height: visible ? recoveryColumn.implicitHeight + 24 : 0
        color: root.roles.raised
        border.color: root.roles.line_strong
        Accessible.name: visible ? r.title : ""
        Column {
            id: recoveryColumn
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 12 }
            spacing: 12
            Row {
                spacing: 8
                Text { text: "⟳"; color: root.roles.active; font.pixelSize: 16 }
                Text { text: recovery.visible ? recovery.r.title : ""; textFormat: Text.PlainText
                       color: root.roles.text; font.weight: Font.DemiBold }
            }
            Text {
                objectName: "recovery-details"
                text: recovery.visible ? recovery.r.detail : ""
                textFormat: Text.PlainText
                color: root.roles.text_muted
            }
            Row {
                spacing: 8
                LayoutButton { objectName: "retry-recovery"; shell: root.shell; visible: recovery.visible && recovery.r.retry
                               text: root.shell.tr("action.try_now"); onClicked: root.terminals.retry_recovery() }
                LayoutButton { objectName: "stop-recovery"; shell: root.shell
                               text: root.shell.tr("error.connection_interrupted.give_up"); onClicked: root.terminals.stop_recovery() }
            }
        }
    }

    // A changed server key stopped the recovery: both keys, the way to the known hosts, a reconnect.
    Item {
        id: keyReview
        anchors { left: parent.left; right: parent.right; bottom: statusBar.top }
        height: keyPanel.visible ? keyPanel.height + 24 : 0
        KeyReviewPanel {
            id: keyPanel
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 12 }
            prefix: "tab-"
            shell: root.shell
            terminals: root.terminals
            knownHosts: root.knownHosts
            f: root.t.keyReview || ({})
        }
    }

    Rectangle {
        id: statusBar
        objectName: "terminal-statusbar"
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: 28
        color: root.roles.surface
        Rectangle {
            height: 1
            anchors { left: parent.left; right: parent.right; top: parent.top }
            color: root.roles.line
        }
        Row {
            anchors { left: parent.left; leftMargin: 16; verticalCenter: parent.verticalCenter }
            spacing: 16
            // A local shell is not SSH: its status alone says what it is.
            Text { objectName: "terminal-kind"; visible: root.t.remote === true; text: root.shell.tr("sidebar.ssh")
                   textFormat: Text.PlainText; color: root.roles.text_muted; font.pixelSize: 12 }
            Text {
                objectName: "terminal-recording"
                visible: root.t.recording === true
                text: root.shell.tr("terminal.recording.active")
                textFormat: Text.PlainText
                color: root.roles.danger
                font.pixelSize: 12
            }
            Text {
                objectName: "terminal-tunnels"
                // The rows move whenever a tunnel starts or stops.
                text: root.tunnels ? (root.tunnels.rows, root.tunnels.status_bar(root.t.hostId || "")) : ""
                visible: text.length > 0
                textFormat: Text.PlainText
                color: root.roles.text_muted
                font.pixelSize: 12
                Accessible.name: text
            }
            Text {
                objectName: "terminal-connection-status"
                text: root.t.status || ""
                textFormat: Text.PlainText
                color: root.roles.text_muted
                font.pixelSize: 12
                Accessible.name: text
            }
        }
    }
}
