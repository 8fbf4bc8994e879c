import QtQuick

// The left column: the six sections, the compact host list with search and the
// group chip while another page fills the main area, new host, import, settings.
Rectangle {
    id: root
    objectName: "workspace-sidebar"
    required property QtObject shell
    // Read once: each read of the shell's roles makes a new object.
    readonly property var roles: shell.roles
    required property QtObject layout
    required property QtObject hostList
    required property QtObject terminals
    property QtObject workspace: null
    property QtObject hostPages: null  // absent without a core: editing is off
    property QtObject syncAttention: null  // what sync waits for; absent without a core
    property bool filesReady: false    // the Files page needs the core
    property QtObject tunnels: null    // absent without a core
    property QtObject sessionsPage: null
    property QtObject snippetsPage: null
    property QtObject keysPage: null
    property QtObject importPage: null  // absent without a core
    property real viewportHeight: height
    width: 232
    // Collapsed, the column has no width: nothing of it is drawn over its neighbours.
    clip: true
    color: root.roles.surface
    Accessible.role: Accessible.Pane
    Accessible.name: shell.tr("a11y.navigation_and_hosts")
    readonly property bool inFront: layout.hostsInFront

    Rectangle {
        width: 1
        anchors { top: parent.top; bottom: parent.bottom; right: parent.right }
        color: root.roles.line
    }

    Column {
        id: sections
        objectName: "workspace-sections"
        anchors { top: parent.top; left: parent.left; right: parent.right; margins: 8 }
        spacing: 4
        Accessible.name: root.shell.tr("a11y.sections")
        Repeater {
            model: root.layout.sections
            delegate: Rectangle {
                required property var modelData
                objectName: modelData.id
                property string text: modelData.text
                width: sections.width
                height: 34
                radius: 6
                // The pages that are built; the other sections show, dimmed.
                enabled: modelData.id === "hosts" || (modelData.id === "nav-files" && root.filesReady)
                         || (modelData.id === "nav-tunnels" && root.tunnels !== null)
                         || (modelData.id === "nav-sessions" && root.sessionsPage !== null)
                         || (modelData.id === "nav-snippets" && root.snippetsPage !== null)
                         || (modelData.id === "nav-keys" && root.keysPage !== null)
                opacity: enabled ? 1 : 0.45
                color: modelData.active ? root.roles.raised : "transparent"
                Accessible.role: Accessible.Button
                Accessible.name: modelData.text
                Row {
                    anchors { verticalCenter: parent.verticalCenter; left: parent.left; leftMargin: 10 }
                    spacing: 10
                    SectionIcon {
                        objectName: modelData.id + "-icon"
                        anchors.verticalCenter: parent.verticalCenter
                        section: modelData.id
                        colour: modelData.active ? root.roles.active : root.roles.text_muted
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: modelData.text
                        textFormat: Text.PlainText
                        color: root.roles.text
                        font.pixelSize: 14
                    }
                    // The sessions that wait for the user, by count.
                    Rectangle {
                        objectName: modelData.id === "nav-sessions" ? "nav-sessions-badge" : ""
                        anchors.verticalCenter: parent.verticalCenter
                        visible: modelData.id === "nav-sessions" && root.sessionsPage !== null
                                 && root.sessionsPage.needsYouBadge !== ""
                        property string text: visible ? root.sessionsPage.needsYouBadge : ""
                        width: Math.max(20, badgeText.implicitWidth + 12)
                        height: 20
                        radius: 10
                        color: root.roles.active
                        Text {
                            id: badgeText
                            anchors.centerIn: parent
                            text: parent.text
                            textFormat: Text.PlainText
                            color: root.roles.on_accent
                            font.pixelSize: 11
                            font.weight: Font.DemiBold
                        }
                    }
                    Text {
                        objectName: modelData.id === "nav-tunnels" ? "nav-tunnels-active" : ""
                        anchors.verticalCenter: parent.verticalCenter
                        visible: modelData.id === "nav-tunnels" && root.tunnels !== null && root.tunnels.activeCount > 0
                        text: visible ? root.shell.tr("nav.tunnels_active").replace("{count}", root.tunnels.activeCount) : ""
                        textFormat: Text.PlainText
                        color: root.roles.text_muted
                        font.pixelSize: 11
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: {
                        if (!root.workspace) return
                        if (modelData.id === "hosts") root.workspace.show_hosts()
                        else if (modelData.id === "nav-files" && root.filesReady) root.workspace.show_files(false)
                        else if (modelData.id === "nav-tunnels" && root.tunnels) root.tunnels.show()
                        else if (modelData.id === "nav-sessions" && root.sessionsPage) root.sessionsPage.show()
                        else if (modelData.id === "nav-snippets" && root.snippetsPage) root.snippetsPage.open_page()
                        else if (modelData.id === "nav-keys" && root.keysPage) root.keysPage.show()
                    }
                }
            }
        }
    }

    // A host row's menu is made at its first opening: the controls it is
    // built of are not loaded with the window.
    property QtObject rowMenu: null
    function openRowMenu(id, name, from, at) {
        if (root.rowMenu === null) {
            const menu = Qt.createComponent("HostRowMenu.qml").createObject(hostArea, {
                shell: root.shell, hostList: root.hostList, terminals: root.terminals, hostPages: root.hostPages,
                returnFocus: hostList })
            menu.hostPages = Qt.binding(() => root.hostPages)
            root.rowMenu = menu
        }
        root.rowMenu.openFor(id, name, from, at)
    }

    Column {
        id: hostArea
        objectName: "sidebar-host-area"
        anchors { top: sections.bottom; topMargin: 8; left: parent.left; right: parent.right; margins: 8
                  bottom: footer.top; bottomMargin: 8 }
        spacing: 4
        // Read the notifying properties so the check reruns when they change.
        visible: { root.layout.hostsInFront; root.hostList.hostCount; root.hostList.query;
                   return root.layout.sidebarHostArea(root.viewportHeight) }

        Rectangle {
            width: parent.width
            height: 30
            radius: 6
            color: root.roles.ground
            border.color: root.roles.line
            TextInput {
                id: search
                objectName: "host-search"
                anchors { fill: parent; leftMargin: 8; rightMargin: 8 }
                verticalAlignment: TextInput.AlignVCenter
                color: root.roles.text
                font.pixelSize: 13
                clip: true
                Accessible.name: root.shell.tr("hosts.search.label")
                // One search for the hosts: what the host list page's box holds shows here too.
                Component.onCompleted: text = root.hostList.searchText
                onTextEdited: root.hostList.search_changed(text)
                Connections {
                    target: root.hostList
                    function onChanged() { if (search.text !== root.hostList.searchText) search.text = root.hostList.searchText }
                }
            }
            Text {
                anchors { fill: parent; leftMargin: 8 }
                verticalAlignment: Text.AlignVCenter
                visible: search.text.length === 0
                text: root.shell.tr("hosts.search.placeholder")
                textFormat: Text.PlainText
                color: root.roles.caption
                font.pixelSize: 13
            }
        }

        ListView {
            id: hostList
            objectName: "terminal-sidebar-hosts"
            width: parent.width
            height: hostArea.height - 34
            clip: true
            // No model while hidden: a hidden list of thousands of rows kept the scene redrawing.
            model: hostArea.visible ? root.hostList.sidebarRows : null
            // Enter on the current host row opens it, as a click does.
            keyNavigationEnabled: true
            Keys.onReturnPressed: if (currentItem && currentItem.kind !== "heading") root.terminals.select_host(currentItem.hostId)
            Keys.onEnterPressed: if (currentItem && currentItem.kind !== "heading") root.terminals.select_host(currentItem.hostId)
            // The menu key (or Shift+F10) opens the current host row's menu.
            Keys.onPressed: (event) => {
                const menuKey = event.key === Qt.Key_Menu || (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier))
                if (!menuKey || !currentItem || currentItem.kind !== "host") return
                root.openRowMenu(currentItem.hostId, currentItem.name, currentItem, Qt.point(24, currentItem.height - 4))
                event.accepted = true
            }
            reuseItems: true
            delegate: Item {
                id: row
                required property int index
                required property string kind
                required property string title
                required property string countText
                required property string hostId
                required property string name
                required property string endpoint
                required property int status
                required property string statusText
                required property bool highlighted
                objectName: kind === "heading" ? "sidebar-group-heading-" + index : "sidebar-host-" + hostId
                width: hostList.width
                height: kind === "heading" ? 26 : 54
                Row {
                    visible: row.kind === "heading"
                    anchors { left: parent.left; leftMargin: 6; bottom: parent.bottom; bottomMargin: 4 }
                    spacing: 6
                    Text {
                        text: row.title
                        textFormat: Text.PlainText
                        color: root.roles.caption
                        font.pixelSize: 11
                        font.weight: Font.DemiBold
                        elide: Text.ElideRight
                        width: Math.min(implicitWidth, hostList.width - 80)
                    }
                    Text {
                        text: row.countText
                        textFormat: Text.PlainText
                        color: root.roles.caption
                        font.pixelSize: 11
                    }
                }
                Rectangle {
                    visible: row.kind !== "heading"
                    anchors.fill: parent
                    radius: 6
                    color: row.highlighted ? root.roles.raised : "transparent"
                    Accessible.role: Accessible.Button
                    Accessible.name: root.shell.tr("sidebar.open_host").replace("{host}", row.name)
                    Column {
                        anchors { left: parent.left; leftMargin: 6; right: edit.left; verticalCenter: parent.verticalCenter }
                        spacing: 2
                        Text {
                            width: parent.width
                            text: row.name
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: root.roles.text
                            font.family: "JetBrains Mono"
                            font.pixelSize: 12
                        }
                        Row {
                            spacing: 6
                            width: parent.width
                            Text {
                                text: root.shell.tr("sidebar.ssh")
                                textFormat: Text.PlainText
                                color: root.roles.caption
                                font.pixelSize: 11
                            }
                            Text {
                                width: parent.width - 40
                                text: row.endpoint
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                color: root.roles.text_muted
                                font.pixelSize: 11
                            }
                        }
                        StatusDot {
                            objectName: "sidebar-status-" + row.hostId
                            shell: root.shell
                            status: row.status
                            text: row.statusText
                            fontSize: 10
                        }
                    }
                    // A click opens a session to the host; a right click opens the host's menu at the pointer.
                    MouseArea {
                        anchors.fill: parent
                        acceptedButtons: Qt.LeftButton | Qt.RightButton
                        onClicked: (m) => {
                            if (m.button !== Qt.RightButton) return root.terminals.select_host(row.hostId)
                            if (row.kind !== "host") return
                            hostList.currentIndex = row.index
                            hostList.forceActiveFocus()
                            root.openRowMenu(row.hostId, row.name, this, Qt.point(m.x, m.y))
                        }
                    }
                    LayoutButton {
                        id: edit
                        objectName: "sidebar-edit-" + row.hostId
                        shell: root.shell
                        anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                        width: 28; height: 28
                        text: "✎"
                        enabled: root.hostPages !== null
                        onClicked: root.hostPages.edit_host(row.hostId)
                        Accessible.name: root.shell.tr("a11y.hosts.edit").replace("{host}", row.name)
                    }
                }
            }
        }
    }

    Column {
        id: footer
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom; margins: 8 }
        spacing: 4
        LayoutButton {
            id: chip
            objectName: "sidebar-clear-group"
            shell: root.shell
            width: parent.width
            visible: root.hostList.chipLabel.length > 0
            text: root.hostList.chipLabel
            Accessible.description: root.shell.tr("groups.clear_filter")
            onClicked: root.hostList.clear_group_filter()
        }
        LayoutButton {
            objectName: "sidebar-new-host"
            shell: root.shell
            width: parent.width; height: 34
            visible: !root.inFront
            text: root.shell.tr("hosts.add")
            enabled: root.hostPages !== null
            onClicked: root.hostPages.add_host()
        }
        LayoutButton {
            objectName: "sidebar-import"
            shell: root.shell
            // One line, 32 px high: a long label (German) is set smaller to show whole.
            width: parent.width; height: 32
            fit: true
            visible: !root.inFront
            text: root.shell.tr("import.open")
            enabled: root.importPage !== null
            onClicked: root.importPage.choose_file()
        }
        LayoutButton {
            objectName: "sidebar-sync-attention"
            shell: root.shell
            width: parent.width; height: Math.max(32, implicitHeight)
            wrap: true
            visible: root.syncAttention !== null && root.syncAttention.text !== ""
            text: visible ? root.syncAttention.text : ""
            textColour: root.roles.danger
            Accessible.role: Accessible.AlertMessage
            onClicked: root.syncAttention.open()
        }
        LayoutButton {
            objectName: "sidebar-settings"
            shell: root.shell
            width: parent.width; height: 34
            text: root.shell.tr("nav.settings")
            onClicked: if (root.workspace) root.workspace.open_settings(0)
        }
    }
}
