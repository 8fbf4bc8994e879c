import QtQuick

// Across the main column: the sidebar toggle, the strip of open sessions (live,
// restored and connecting tabs), new session, search, sync and full screen.
// The optional pieces follow the window width (900 and 1260 px).
Rectangle {
    id: root
    objectName: "workspace-top-bar"
    required property QtObject shell
    required property QtObject layout
    property QtObject workspace: null
    property real windowWidth: width
    height: 44
    color: shell.roles.surface
    readonly property var pieces: { root.layout.tabStrip; return root.layout.topBar(root.windowWidth) }

    Rectangle {
        height: 1
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        color: root.shell.roles.line
    }

    LayoutButton {
        id: toggle
        objectName: "toggle-sidebar"
        shell: root.shell
        anchors { left: parent.left; leftMargin: 8; verticalCenter: parent.verticalCenter }
        width: 32; height: 32
        text: root.layout.sidebarCollapsed ? "»" : "«"
        Accessible.name: root.shell.tr(root.layout.sidebarCollapsed ? "sidebar.expand" : "sidebar.collapse")
        onClicked: root.layout.toggle_sidebar()
    }

    ListView {
        id: strip
        objectName: "open-sessions"
        anchors { left: toggle.right; leftMargin: 8; right: tools.left; rightMargin: 8; verticalCenter: parent.verticalCenter }
        height: 36
        orientation: ListView.Horizontal
        spacing: 4
        clip: true
        Accessible.name: root.shell.tr("a11y.open_sessions")
        model: root.layout.tabStrip
        delegate: Rectangle {
            id: tab
            required property var modelData
            objectName: modelData.kind === "live" ? modelData.id : ""
            width: Math.min(220, tabTitle.implicitWidth + (modelData.kind === "live" ? 84 : 40))
            height: 36
            radius: 6
            color: modelData.selected ? root.shell.roles.ground : (drop.containsDrag ? root.shell.roles.raised : root.shell.roles.surface)
            border.color: root.shell.roles.line
            Drag.active: dragArea.drag.active
            Drag.keys: ["korvane-tab"]
            Drag.mimeData: { "korvane/tab": modelData.key || "" }
            Item {
                objectName: modelData.kind === "live" ? "tab-" + modelData.key
                          : modelData.kind === "restored" ? modelData.id : modelData.id
                anchors { fill: parent; rightMargin: modelData.kind === "live" ? 56 : 0 }
                Accessible.role: Accessible.PageTab
                Accessible.name: modelData.tooltip
                Column {
                    anchors { left: parent.left; leftMargin: 10; right: parent.right; verticalCenter: parent.verticalCenter }
                    Text {
                        id: tabTitle
                        width: parent.width
                        text: tab.modelData.title
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: tab.modelData.selected ? root.shell.roles.text : root.shell.roles.text_muted
                        font.pixelSize: 12
                        font.weight: tab.modelData.selected ? Font.DemiBold : Font.Normal
                    }
                    StatusDot {
                        objectName: (tab.modelData.kind === "live" ? "tab-" + tab.modelData.key : tab.modelData.id) + "-status"
                        shell: root.shell
                        status: tab.modelData.status
                        text: tab.modelData.statusText
                        fontSize: 10
                    }
                }
                MouseArea {
                    id: dragArea
                    anchors.fill: parent
                    acceptedButtons: Qt.LeftButton | Qt.RightButton
                    drag.target: tab.modelData.kind === "live" ? dragProxy : null
                    onClicked: (mouse) => {
                        if (tab.modelData.kind === "live") root.layout.focus_split(tab.modelData.key)
                        else if (tab.modelData.kind === "restored") root.layout.reopen_restored_tab(tab.modelData.index)
                        else root.layout.select_host(tab.modelData.hostId)
                    }
                }
                Item { id: dragProxy }
            }
            DropArea {
                id: drop
                anchors.fill: parent
                keys: ["korvane-tab"]
                enabled: tab.modelData.kind === "live"
                onDropped: (d) => root.layout.reorder_tabs(d.getDataAsString("korvane/tab"), tab.modelData.key)
            }
            LayoutButton {
                objectName: "tab-menu-" + (tab.modelData.key || "")
                visible: tab.modelData.kind === "live"
                shell: root.shell
                anchors { right: close.left; rightMargin: 2; verticalCenter: parent.verticalCenter }
                width: 24; height: 24
                text: "⋯"
                Accessible.name: root.shell.tr("tabs.actions").replace("{tab}", tab.modelData.title)
            }
            LayoutButton {
                id: close
                objectName: "tab-close-" + (tab.modelData.key || "")
                visible: tab.modelData.kind === "live"
                shell: root.shell
                anchors { right: parent.right; rightMargin: 4; verticalCenter: parent.verticalCenter }
                width: 26; height: 26
                text: "×"
                Accessible.name: root.shell.tr("workspace.close_tab").replace("{tab}", tab.modelData.title)
                onClicked: root.layout.ask_close_tab(tab.modelData.key)
            }
        }
    }

    Row {
        id: tools
        anchors { right: parent.right; rightMargin: 8; verticalCenter: parent.verticalCenter }
        spacing: 6
        LayoutButton {
            objectName: "new-session"
            shell: root.shell
            height: 32; width: 32
            text: "+"
            Accessible.name: root.shell.tr("a11y.sessions.new")
            // No palette yet: a new local shell.
            onClicked: if (root.workspace) root.workspace.new_local_shell()
        }
        Rectangle {
            objectName: "workspace-search"
            height: 32
            width: searchRow.implicitWidth + 20
            radius: 6
            color: "transparent"
            border.color: root.shell.roles.line
            Accessible.role: Accessible.Button
            Accessible.name: root.shell.tr("hosts.search.global")
            Row {
                id: searchRow
                anchors.centerIn: parent
                spacing: 8
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.pieces.searchLabel ? root.shell.tr("hosts.search.global") : "⌕"
                    textFormat: Text.PlainText
                    color: root.shell.roles.text
                    font.pixelSize: 13
                }
                Text {
                    objectName: "workspace-search-hint"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: root.pieces.searchLabel
                    text: root.shell.tr("common.search_shortcut")
                    textFormat: Text.PlainText
                    color: root.shell.roles.caption
                    font.family: "JetBrains Mono"
                    font.pixelSize: 11
                }
            }
        }
        LayoutButton {
            objectName: "workspace-sync"
            shell: root.shell
            visible: root.pieces.sync
            height: 32
            text: root.pieces.syncLabel ? root.pieces.syncText : "⟳"
            Accessible.name: root.shell.tr("settings.nav.sync_and_devices")
            Accessible.description: root.pieces.syncText
        }
        LayoutButton {
            objectName: "workspace-fullscreen"
            shell: root.shell
            visible: root.pieces.fullScreen
            height: 32; width: 32
            text: "⛶"
            Accessible.name: root.shell.tr("keyboard.action.full_screen")
        }
    }
}
