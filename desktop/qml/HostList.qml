import QtQuick

// The hosts page: header with its toolbar, the connection error panel, the
// search and group filter bar, the saved-hosts notice, the hint, and the list
// in sections ("Other hosts" last). Only the rows in view are built.
Item {
    id: root
    objectName: "host-list-page"
    required property QtObject shell
    required property QtObject hostList
    required property QtObject terminals
    property QtObject hostPages: null
    // The import review; absent without a core.
    property QtObject importPage: null
    property QtObject knownHosts: null  // absent without a core
    property QtObject palette: null  // the group picker's slot; absent without a core
    // Read once: each read of the shell's roles makes a new object, and every row reads many.
    readonly property var roles: shell.roles

    // The saved-hosts notice waits for the pointer to leave the page before
    // it goes, so the rows do not move up under a click; a row's open menu
    // (drawn over the window) counts as the pointer on the page.
    function tellPointer() { root.hostList.pointer_on_page((pagePointer.hovered || (root.rowMenu !== null && root.rowMenu.visible)) && root.visible) }
    HoverHandler {
        id: pagePointer
        onHoveredChanged: root.tellPointer()
    }
    onVisibleChanged: root.tellPointer()
    // The page is dropped, not hidden, when another one is shown.
    Component.onDestruction: root.hostList.pointer_on_page(false)

    Column {
        id: top
        anchors { left: parent.left; right: parent.right; top: parent.top }
        spacing: 12

        Row {
            width: parent.width
            spacing: 12
            Text {
                objectName: "page-title"
                width: parent.width - toolbar.width - 12
                text: root.shell.tr("nav.hosts")
                textFormat: Text.PlainText
                color: root.roles.text
                font.family: "Space Grotesk"
                font.weight: Font.DemiBold
                font.pixelSize: 28
            }
            Row {
                id: toolbar
                spacing: 8
                anchors.verticalCenter: parent.verticalCenter
                LayoutButton { objectName: "import-config"; shell: root.shell; text: root.shell.tr("import.open")
                               enabled: root.importPage !== null; onClicked: root.importPage.choose_file() }
                LayoutButton { objectName: "manage-groups"; shell: root.shell; text: root.shell.tr("groups.manage")
                               enabled: root.hostPages !== null; onClicked: root.hostPages.open_groups() }
                LayoutButton { objectName: "add-host"; shell: root.shell; primary: true; text: root.shell.tr("hosts.add")
                               enabled: root.hostPages !== null; onClicked: root.hostPages.add_host() }
            }
        }

        Rectangle {
            id: failure
            objectName: "connection-error"
            readonly property var f: root.terminals.failure
            visible: f.title !== undefined && !f.keyReview
            width: parent.width
            height: visible ? errorColumn.implicitHeight + 32 : 0
            radius: 8
            color: root.roles.raised
            border.color: f.signIn ? root.roles.active : root.roles.danger
            Accessible.role: Accessible.AlertMessage
            Column {
                id: errorColumn
                anchors { left: parent.left; right: parent.right; top: parent.top; margins: 16 }
                spacing: 12
                Text {
                    text: failure.f.title || ""
                    textFormat: Text.PlainText
                    color: root.roles.text
                    font.family: "Space Grotesk"
                    font.pixelSize: 20
                }
                Text {
                    objectName: "connection-error-endpoint"
                    text: failure.f.endpoint || ""
                    textFormat: Text.PlainText
                    color: root.roles.text_muted
                    font.family: "JetBrains Mono"
                }
                Text {
                    objectName: "connection-error-detail"
                    text: failure.f.detail || ""
                    textFormat: Text.PlainText
                    color: root.roles.text
                    wrapMode: Text.Wrap
                    width: parent.width
                }
                Text {
                    objectName: "connection-error-attempt"
                    visible: (failure.f.attempt || "").length > 0
                    text: failure.f.attempt || ""
                    textFormat: Text.PlainText
                    color: root.roles.text_muted
                }
                Flow {
                    width: parent.width
                    spacing: 8
                    LayoutButton {
                        objectName: "retry-connection"; shell: root.shell
                        text: root.shell.tr("error.host_unreachable.try_again")
                        onClicked: root.terminals.retry_connection(failure.f.hostId)
                    }
                    LayoutButton {
                        objectName: "edit-connection"; shell: root.shell
                        text: root.shell.tr("workspace.edit_host")
                        enabled: root.hostPages !== null
                        onClicked: root.hostPages.edit_host(failure.f.hostId)
                    }
                    LayoutButton {
                        objectName: "copy-connection-error"; shell: root.shell
                        text: root.shell.tr("error.host_unreachable.copy_details")
                        onClicked: { clip.text = root.terminals.copy_connection_error(); clip.selectAll(); clip.copy() }
                    }
                    TextEdit { id: clip; visible: false; textFormat: TextEdit.PlainText }
                }
            }
        }

        KeyReviewPanel { width: parent.width; shell: root.shell; terminals: root.terminals; knownHosts: root.knownHosts }

        Row {
            id: bar
            width: parent.width
            spacing: 8
            Rectangle {
                width: bar.width - (filterButton.visible ? filterButton.width + 8 : 0)
                       - (subgroups.visible ? subgroups.width + 8 : 0) - (clear.visible ? clear.width + 8 : 0)
                height: 32
                radius: 6
                color: root.roles.ground
                border.color: root.roles.line
                TextInput {
                    id: search
                    objectName: "host-list-search"
                    anchors { fill: parent; leftMargin: 10; rightMargin: 10 }
                    verticalAlignment: TextInput.AlignVCenter
                    color: root.roles.text
                    font.pixelSize: 13
                    clip: true
                    Accessible.name: root.shell.tr("hosts.search.label")
                    // The list is made again each time the page comes back: the search it filters by stays in view.
                    Component.onCompleted: text = root.hostList.searchText
                    onTextEdited: root.hostList.search_changed(text)
                }
                Text {
                    anchors { fill: parent; leftMargin: 10 }
                    verticalAlignment: Text.AlignVCenter
                    visible: search.text.length === 0
                    text: root.shell.tr("hosts.search.placeholder")
                    textFormat: Text.PlainText
                    color: root.roles.caption
                    font.pixelSize: 13
                }
            }
            LayoutButton {
                id: filterButton
                objectName: "host-group-filter"
                shell: root.shell
                visible: root.hostList.hasGroups
                width: 180; height: 32
                text: root.hostList.groupFilterLabel + "  ▾"
                Accessible.description: root.shell.tr("groups.filter")
                enabled: root.palette !== null
                onClicked: root.palette.open_group_picker()
            }
            LayoutButton {
                id: subgroups
                objectName: "include-subgroups"
                shell: root.shell
                visible: root.hostList.groupFilterMode === 2
                height: 32
                selected: root.hostList.includeSubgroups
                text: (root.hostList.includeSubgroups ? "✓ " : "") + root.shell.tr("groups.include_children")
                onClicked: root.hostList.toggle_include_subgroups()
            }
            LayoutButton {
                id: clear
                objectName: "clear-group-filter"
                shell: root.shell
                visible: root.hostList.groupFilterMode !== 0
                height: 32
                text: root.shell.tr("groups.clear_filter")
                onClicked: root.hostList.clear_group_filter_and_show_hosts()
            }
        }

        Rectangle {
            objectName: "saved-hosts-notice"
            readonly property var n: root.hostList.savedNotice
            visible: n.title !== undefined
            width: parent.width
            height: visible ? 56 : 0
            radius: 6
            color: root.roles.raised
            border.color: root.roles.line_strong
            Accessible.name: (n.title || "") + " " + (n.detail || "")
            Column {
                anchors { left: parent.left; leftMargin: 16; verticalCenter: parent.verticalCenter; right: noticeAction.left }
                Text { objectName: "saved-hosts-title"; text: parent.parent.n.title || ""; textFormat: Text.PlainText
                       color: root.roles.text; font.weight: Font.DemiBold }
                Text { objectName: "saved-hosts-detail"; text: parent.parent.n.detail || ""; textFormat: Text.PlainText
                       color: root.roles.text_muted; visible: text.length > 0 }
            }
            LayoutButton {
                id: noticeAction
                objectName: parent.n.actionId || ""
                shell: root.shell
                visible: (parent.n.action || "").length > 0
                anchors { right: parent.right; rightMargin: 12; verticalCenter: parent.verticalCenter }
                text: parent.n.action || ""
                onClicked: root.hostList.saved_notice_show()
            }
        }

        Text {
            objectName: "host-list-hint"
            visible: root.hostList.hint.length > 0
            text: root.hostList.hint
            textFormat: Text.PlainText
            color: root.roles.text_muted
        }
    }

    ListView {
        id: list
        objectName: "host-list"
        anchors { left: parent.left; right: parent.right; top: top.bottom; topMargin: 8; bottom: parent.bottom }
        clip: true
        reuseItems: true
        // The first rows go on screen before the rows past the view are made;
        // from the frame after, the view keeps its usual margin of made rows.
        property int rowsBuffer: 0
        Component.onCompleted: { rowsBuffer = cacheBuffer; cacheBuffer = 0 }
        model: root.hostList.hostRows
        // Enter on the current host row opens it, as a click does.
        keyNavigationEnabled: true
        Keys.onReturnPressed: if (currentItem && currentItem.kind !== "heading") root.terminals.select_host(currentItem.hostId)
        Keys.onEnterPressed: if (currentItem && currentItem.kind !== "heading") root.terminals.select_host(currentItem.hostId)
        // The menu key (or Shift+F10) opens the current host row's menu under its name.
        Keys.onPressed: (event) => {
            const menuKey = event.key === Qt.Key_Menu || (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier))
            if (!menuKey || !currentItem || currentItem.kind !== "host") return
            root.openRowMenu(currentItem.hostId, currentItem.name, currentItem, Qt.point(160, currentItem.height - 8))
            event.accepted = true
        }
        delegate: hostRow
    }

    // The row menu is made at its first opening: the controls it is built of
    // are not loaded with the window.
    property QtObject rowMenu: null
    function openRowMenu(id, name, from, at) {
        if (root.rowMenu === null) {
            const menu = Qt.createComponent("HostRowMenu.qml").createObject(root, {
                shell: root.shell, hostList: root.hostList, terminals: root.terminals, hostPages: root.hostPages,
                returnFocus: list })
            menu.hostPages = Qt.binding(() => root.hostPages)
            menu.visibleChanged.connect(root.tellPointer)
            root.rowMenu = menu
        }
        root.rowMenu.openFor(id, name, from, at)
    }

    Connections {
        target: root.Window.window
        enabled: list.cacheBuffer === 0
        function onFrameSwapped() {
            if (list.count > 0) Qt.callLater(() => { list.cacheBuffer = list.rowsBuffer })
        }
    }

    // One host row. While the vault is locked the page is hidden and empty:
    // one row made and dropped then readies what building rows needs, so the
    // first rows after the unlock cost less.
    Component {
        id: hostRow
        Item {
            id: row
            required property int index
            required property string kind
            required property string title
            required property string countText
            required property int section
            required property string hostId
            required property string name
            required property string endpoint
            required property string tags
            required property int status
            required property string statusText
            required property bool highlighted
            objectName: kind === "heading" ? "host-section-" + section : "host-row-" + hostId
            width: list.width
            height: kind === "heading" ? 34 : (tags.length > 0 ? 74 : 60)
            Accessible.name: kind === "unsupported" ? name + " · " + root.shell.tr("hosts.unsupported") : (kind === "heading" ? title : name)

            Item {
                visible: row.kind === "heading"
                anchors.fill: parent
                Text {
                    objectName: "host-group-heading-" + row.section
                    anchors { left: parent.left; leftMargin: 16; bottom: parent.bottom; bottomMargin: 6 }
                    text: row.title.toUpperCase()
                    textFormat: Text.PlainText
                    color: root.roles.caption
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                    MouseArea {
                        anchors.fill: parent
                        enabled: row.hostId.length > 0
                        onClicked: root.hostList.show_group_hosts(row.hostId)
                    }
                }
                Text {
                    anchors { right: parent.right; rightMargin: 16; bottom: parent.bottom; bottomMargin: 6 }
                    text: row.countText
                    textFormat: Text.PlainText
                    color: root.roles.text_muted
                    font.pixelSize: 12
                }
            }

            Rectangle {
                visible: row.kind !== "heading"
                anchors.fill: parent
                color: row.highlighted ? root.roles.raised : "transparent"
                // A click on a host row makes it the current row (the menu key opens
                // its menu); a right click opens its menu at the pointer.
                MouseArea {
                    anchors.fill: parent
                    enabled: row.kind === "host"
                    acceptedButtons: Qt.LeftButton | Qt.RightButton
                    onClicked: (m) => {
                        list.currentIndex = row.index
                        list.forceActiveFocus()
                        if (m.button === Qt.RightButton) root.openRowMenu(row.hostId, row.name, this, Qt.point(m.x, m.y))
                    }
                }
                Rectangle {
                    width: 2; visible: row.highlighted
                    anchors { left: parent.left; top: parent.top; bottom: parent.bottom }
                    color: root.roles.active
                }
                Rectangle {
                    height: 1
                    anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
                    color: root.roles.line
                }
                StatusDot {
                    id: state
                    objectName: "host-state-" + row.hostId
                    visible: row.kind === "host"
                    shell: root.shell
                    roles: root.roles
                    width: 140
                    anchors { left: parent.left; leftMargin: 16; verticalCenter: parent.verticalCenter }
                    status: row.status
                    text: row.statusText
                }
                Column {
                    anchors { left: state.right; leftMargin: 12; right: actions.left; rightMargin: 12; verticalCenter: parent.verticalCenter }
                    spacing: 4
                    Text {
                        objectName: "host-name-" + row.hostId
                        width: parent.width
                        text: row.name
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: root.roles.text
                        font.pixelSize: 14
                    }
                    Text {
                        objectName: "host-endpoint-" + row.hostId
                        width: parent.width
                        text: row.kind === "host" ? row.endpoint : root.shell.tr("hosts.unsupported")
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: root.roles.text_muted
                        font.family: row.kind === "host" ? "JetBrains Mono" : "Inter"
                        font.pixelSize: 12
                    }
                    Text {
                        objectName: "host-tags-" + row.hostId
                        visible: row.tags.length > 0
                        text: row.tags
                        textFormat: Text.PlainText
                        color: root.roles.text_muted
                        font.pixelSize: 12
                    }
                }
                Row {
                    id: actions
                    visible: row.kind === "host"
                    anchors { right: parent.right; rightMargin: 16; verticalCenter: parent.verticalCenter }
                    spacing: 8
                    LayoutButton {
                        objectName: "edit-" + row.hostId; shell: root.shell; roles: root.roles; text: root.shell.tr("workspace.edit_host")
                        enabled: root.hostPages !== null
                        onClicked: root.hostPages.edit_host(row.hostId)
                    }
                    LayoutButton {
                        objectName: "connect-" + row.hostId
                        shell: root.shell
                        roles: root.roles
                        text: root.shell.tr("sessions.card.connect")
                        onClicked: root.terminals.select_host(row.hostId)
                    }
                }
            }
        }
    }

    Timer {
        interval: 1
        running: !root.visible && root.hostList.hostCount === 0
        onTriggered: {
            const made = hostRow.createObject(null, {
                index: 0, kind: "host", title: "", countText: "", section: 0, hostId: "", name: "host",
                endpoint: "user@host:22", tags: "tag", status: 0, statusText: root.shell.tr("workspace.not_connected"),
                highlighted: false })
            if (made) made.destroy()
        }
    }
}
