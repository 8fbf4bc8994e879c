import QtQuick

// The Files page: the toolbar, this computer's pane and the server's pane
// (side by side from 1000 px, stacked below), and the page's message.
Rectangle {
    id: root
    required property QtObject page
    required property var roles
    objectName: "files-page"
    color: roles.ground
    readonly property bool sideBySide: width >= 1000

    component ToolButton: Rectangle {
        id: b
        property string label
        property bool on: false
        signal clicked()
        width: t.implicitWidth + 20; height: 30; radius: 4
        color: on ? root.roles.selected : root.roles.raised
        border.color: on ? root.roles.active : root.roles.line_strong
        opacity: enabled ? 1 : 0.45
        Accessible.role: Accessible.Button
        Accessible.name: label
        Accessible.checked: on
        Text { id: t; anchors.centerIn: parent; text: b.label; textFormat: Text.PlainText
               color: b.on ? root.roles.on_selected : root.roles.text; font.pixelSize: 13 }
        MouseArea { anchors.fill: parent; onClicked: b.clicked() }
    }

    Item {
        id: toolbar
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 12 }
        height: 34
        Text { anchors.verticalCenter: parent.verticalCenter; text: root.page.tr("nav.files")
               textFormat: Text.PlainText; color: root.roles.text; font.pixelSize: 18 }
        Row {
            anchors { right: parent.right; verticalCenter: parent.verticalCenter }
            spacing: 8
            ToolButton { objectName: "files-upload"; label: root.page.tr("files.upload"); enabled: root.page.canUpload
                         onClicked: if (enabled) root.page.upload_selected() }
            ToolButton { objectName: "files-download"; label: root.page.tr("files.download"); enabled: root.page.canDownload
                         onClicked: if (enabled) root.page.download_selected() }
            ToolButton { objectName: "open-in-editor"; label: root.page.tr("files.open_in_editor"); enabled: root.page.canEdit
                         onClicked: if (enabled) root.page.edit_selected() }
            ToolButton { objectName: "open-terminal-here"; label: root.page.tr("files.open_terminal_here")
                         visible: root.page.canOpenTerminal; onClicked: root.page.open_terminal_here() }
            ToolButton { objectName: "files-refresh"; label: root.page.tr("files.refresh"); onClicked: root.page.refresh() }
            ToolButton { objectName: "hidden-files"; label: root.page.tr("files.show_hidden"); on: root.page.showHidden
                         onClicked: root.page.toggle_hidden() }
        }
    }

    // The panes' row: its colour shows as the one-pixel gap between them.
    Rectangle {
        id: panes
        objectName: "files-panes"
        anchors { left: parent.left; right: parent.right; top: toolbar.bottom; topMargin: 8
                  bottom: below.visible ? splitter.top : parent.bottom; bottomMargin: below.visible ? 0 : 12 }
        color: root.roles.line
        FilesPane {
            id: localPane
            page: root.page; roles: root.roles; side: 0; prefix: "local"
            rows: root.page.localPane
            title: root.page.localTitle; folder: root.page.localFolder
            status: root.page.localStatus; selectionText: root.page.localSelection
            x: 0; y: 0
            width: root.sideBySide ? (panes.width - 1) / 2 : panes.width
            height: root.sideBySide ? panes.height : (panes.height - 1) / 2
            // The server's rows dragged here come down into this folder.
            DropArea {
                objectName: "local-drop"
                anchors.fill: parent
                keys: ["application/x-korvane-rows"]
                onDropped: (drop) => {
                    if (root.page.drop_rows(0, parseInt(drop.getDataAsString("application/x-korvane-rows"))))
                        drop.accept(Qt.CopyAction)
                }
            }
        }
        FilesPane {
            id: remotePane
            page: root.page; roles: root.roles; side: 1; prefix: "remote"
            rows: root.page.remotePane
            title: root.page.remoteTitle; folder: root.page.remoteFolder
            status: root.page.remoteStatus
            selectionText: root.page.remoteSelection
            ready: root.page.remoteReady
            x: root.sideBySide ? localPane.width + 1 : 0
            y: root.sideBySide ? 0 : localPane.height + 1
            width: root.sideBySide ? panes.width - localPane.width - 1 : panes.width
            height: root.sideBySide ? panes.height : panes.height - localPane.height - 1
            // Without a server yet: the connected sessions to browse, or a
            // saved host to connect from here (a search narrows them). Under
            // the pane's head, centred while they fit, scrolled when they do not.
            Flickable {
                id: chooser
                objectName: "files-chooser"
                visible: sessionsColumn.visible || hostsColumn.visible
                anchors { fill: parent; topMargin: remotePane.headBottom + 8; bottomMargin: parent.height - remotePane.footTop + 8 }
                contentWidth: width
                contentHeight: choices.height
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                Column {
                    id: choices
                    width: chooser.width
                    y: Math.max(0, (chooser.height - height) / 2)
                    spacing: 20
                    Column {
                        id: sessionsColumn
                        objectName: "files-sessions"
                        visible: !root.page.hasRemote && root.page.sessions.length > 0
                        anchors.horizontalCenter: parent.horizontalCenter
                        spacing: 6
                        Repeater {
                            model: root.page.sessions
                            delegate: ToolButton {
                                required property var modelData
                                required property int index
                                objectName: "files-session-" + index
                                anchors.horizontalCenter: parent.horizontalCenter
                                label: modelData.title
                                onClicked: root.page.choose_session(modelData.id)
                            }
                        }
                    }
                    Column {
                        id: hostsColumn
                        objectName: "files-hosts"
                        visible: !root.page.hasRemote && !root.page.connecting
                                 && (root.page.hosts.length > 0 || root.page.hostQuery.length > 0)
                        anchors.horizontalCenter: parent.horizontalCenter
                        spacing: 6
                        Rectangle {
                            width: 240; height: 30; radius: 4
                            color: root.roles.surface
                            border.color: hostSearch.activeFocus ? root.roles.active : root.roles.line
                            TextInput {
                                id: hostSearch
                                objectName: "files-host-search"
                                anchors { fill: parent; leftMargin: 8; rightMargin: 8 }
                                verticalAlignment: TextInput.AlignVCenter
                                color: root.roles.text; clip: true
                                font.pixelSize: 13
                                Accessible.role: Accessible.EditableText
                                Accessible.name: root.page.tr("files.host_search")
                                onTextChanged: root.page.search_hosts(text)
                                Keys.onReturnPressed: if (root.page.hosts.length > 0) root.page.connect_host(root.page.hosts[0].id)
                                Text { anchors.verticalCenter: parent.verticalCenter; visible: hostSearch.text.length === 0
                                       text: root.page.tr("files.host_search"); textFormat: Text.PlainText
                                       color: root.roles.text_muted; font.pixelSize: 13 }
                            }
                        }
                        Repeater {
                            model: root.page.hosts
                            delegate: ToolButton {
                                required property var modelData
                                required property int index
                                objectName: "files-host-" + index
                                label: modelData.title
                                onClicked: root.page.connect_host(modelData.id)
                            }
                        }
                    }
                }
            }
            // Files dropped from another program go up into this folder.
            DropArea {
                objectName: "remote-drop"
                anchors.fill: parent
                keys: ["text/uri-list"]
                onDropped: (drop) => {
                    // Rows of this computer's pane, else files from another program.
                    const ok = drop.formats.indexOf("application/x-korvane-rows") >= 0
                        ? root.page.drop_rows(1, parseInt(drop.getDataAsString("application/x-korvane-rows")))
                        : root.page.drop_uris(1, drop.getDataAsString("text/uri-list"))
                    if (ok) drop.accept(Qt.CopyAction)
                }
            }
        }
    }

    // The edge between the panes and the area below: dragged, it gives the
    // area the height the user wants (kept while the page is left).
    Rectangle {
        id: splitter
        objectName: "files-panels-splitter"
        visible: below.visible
        anchors { left: parent.left; right: parent.right; bottom: below.top; leftMargin: 12; rightMargin: 12 }
        height: 9
        color: "transparent"
        Rectangle { anchors.centerIn: parent; width: 48; height: 3; radius: 1.5
                    color: splitArea.containsMouse || splitArea.pressed ? root.roles.active : root.roles.line_strong }
        MouseArea {
            id: splitArea
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.SizeVerCursor
            property real startY: 0
            property int startHeight: 0
            onPressed: (m) => { startY = mapToItem(root, m.x, m.y).y; startHeight = root.page.panelsHeight }
            onPositionChanged: (m) => {
                if (!pressed) return
                const y = mapToItem(root, m.x, m.y).y
                root.page.panelsHeight = Math.round(Math.max(96, Math.min(root.height - toolbar.height - 160,
                                                                          startHeight + startY - y)))
            }
        }
    }

    // The area under the panes: the transfers and the edited files share a
    // height of their own (the user's, dragged at the edge), whatever rows
    // they hold; an open comparison and the folder line stand above it.
    Item {
        id: below
        objectName: "files-panels"
        readonly property bool comparing: root.page.transfers.comparison.status !== undefined
        readonly property bool panels: root.page.transfers.count > 0 || root.page.edits.count > 0
        visible: panels || root.page.folderStatus.length > 0 || comparing
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom; margins: 12; topMargin: 0 }
        readonly property real panelsHeight: panels ? Math.max(96, Math.min(root.page.panelsHeight,
                                                                            root.height - toolbar.height - 160)) : 0
        height: visible ? panelsHeight + (upper.height > 0 ? upper.height + (panels ? 8 : 0) : 0) : 0
        clip: true
        Column {
            id: upper
            anchors { left: parent.left; right: parent.right; top: parent.top }
            spacing: 8
            FilesCompare {
                visible: below.comparing
                width: parent.width
                panel: root.page.transfers
                roles: root.roles
            }
            Text {
                objectName: "files-folder-status"
                visible: root.page.folderStatus.length > 0
                width: parent.width; wrapMode: Text.Wrap
                text: root.page.folderStatus; textFormat: Text.PlainText; color: root.roles.text_muted
                Accessible.name: root.page.folderStatus
            }
        }
        FilesEdits {
            id: editsPanel
            visible: root.page.edits.count > 0
            anchors { left: parent.left; right: parent.right; bottom: transfersPanel.visible ? transfersPanel.top : parent.bottom
                      bottomMargin: transfersPanel.visible ? 8 : 0 }
            // At most half the area while transfers share it; it scrolls its own rows.
            height: visible ? Math.min(implicitRowsHeight, root.page.transfers.count > 0 ? (below.panelsHeight - 8) / 2
                                                                                       : below.panelsHeight) : 0
            list: root.page.edits
            page: root.page
            roles: root.roles
        }
        FilesTransfers {
            id: transfersPanel
            visible: root.page.transfers.count > 0
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
            height: Math.max(0, below.panelsHeight - (editsPanel.visible ? editsPanel.height + 8 : 0))
            panel: root.page.transfers
            page: root.page
            roles: root.roles
        }
    }
}
