import QtQuick

// Right of the sidebar: the top bar with the tabs, the content the workspace
// shows (hosts, the busy line while connecting, the terminal area, or a page),
// and the notice line.
Item {
    id: root
    objectName: "workspace-main"
    required property QtObject shell
    required property QtObject layout
    required property QtObject hostList
    required property QtObject terminals
    property QtObject workspace: null
    property QtObject hostPages: null
    property QtObject filesPage: null
    property QtObject tunnels: null
    property QtObject snippetsPage: null
    property QtObject keysPage: null
    property QtObject knownHosts: null
    property QtObject palette: null
    property QtObject recorder: null
    property QtObject imageSender: null
    // The first-run screen and the import review; absent without a core.
    property QtObject onboarding: null
    property QtObject importPage: null
    property real windowWidth: width

    TopBar {
        id: topBar
        z: 2  // its tab menu opens over the content
        shell: root.shell
        layout: root.layout
        terminals: root.terminals
        workspace: root.workspace
        palette: root.palette
        windowWidth: root.windowWidth
        anchors { left: parent.left; right: parent.right; top: parent.top }
    }

    Item {
        id: content
        objectName: "workspace-content"
        anchors { left: parent.left; right: parent.right; top: topBar.bottom; bottom: notice.top }

        // Built only while shown: a hidden list of thousands of rows kept the scene redrawing.
        Loader {
            anchors { fill: parent; margins: 16 }
            active: root.layout.content === "hosts"
            sourceComponent: HostList { shell: root.shell; hostList: root.hostList; terminals: root.terminals; hostPages: root.hostPages
                                        importPage: root.importPage
                                        knownHosts: root.knownHosts; palette: root.palette }
        }

        Loader {
            anchors.fill: parent
            active: root.layout.content === "host-editor" && root.hostPages !== null && root.hostPages.editor !== null
            sourceComponent: HostEditor { editor: root.hostPages.editor; roles: root.shell.roles }
        }

        Loader {
            anchors.fill: parent
            active: root.layout.content === "group-editor" && root.hostPages !== null
            sourceComponent: GroupsPage { groups: root.hostPages.groups; roles: root.shell.roles }
        }

        Loader {
            anchors.fill: parent
            active: root.layout.content === "files-page" && root.filesPage !== null
            sourceComponent: FilesPage { page: root.filesPage; roles: root.shell.roles }
        }

        Loader {
            anchors.fill: parent
            active: root.layout.content === "tunnels-page" && root.tunnels !== null
            sourceComponent: TunnelsPage { page: root.tunnels; shell: root.shell }
        }

        Loader {
            anchors.fill: parent
            active: root.layout.content === "snippets-page" && root.snippetsPage !== null
            sourceComponent: SnippetsPage { page: root.snippetsPage; roles: root.shell.roles }
        }

        Loader {
            anchors.fill: parent
            active: root.layout.content === "keys-page" && root.keysPage !== null
            sourceComponent: KeysPage { page: root.keysPage; roles: root.shell.roles }
        }

        Loader {
            anchors.fill: parent
            active: root.layout.content === "onboarding" && root.onboarding !== null
            sourceComponent: Onboarding { screen: root.onboarding; shell: root.shell; windowWidth: root.windowWidth }
        }

        Loader {
            anchors.fill: parent
            active: root.layout.content === "import-page" && root.importPage !== null
            sourceComponent: ImportPage { page: root.importPage; shell: root.shell }
        }

        Loader {
            anchors.fill: parent
            active: root.layout.content === "known-hosts" && root.knownHosts !== null
            sourceComponent: KnownHostsView { page: root.knownHosts; shell: root.shell; standalone: true }
        }

        Column {
            objectName: "workspace-busy"
            visible: root.layout.content === "busy"
            anchors.centerIn: parent
            spacing: 8
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: root.shell.tr("workspace.busy")
                textFormat: Text.PlainText
                color: root.shell.roles.text
            }
            LayoutButton {
                objectName: "cancel-connect"
                anchors.horizontalCenter: parent.horizontalCenter
                shell: root.shell
                text: root.shell.tr("action.cancel")
                onClicked: root.layout.cancel_connect()
            }
        }

        Loader {
            anchors.fill: parent
            active: root.layout.content === "terminal"
            sourceComponent: TerminalArea { shell: root.shell; terminals: root.terminals; workspace: root.workspace; tunnels: root.tunnels
                                            recorder: root.recorder; imageSender: root.imageSender }
        }
    }

    Rectangle {
        id: notice
        objectName: "workspace-notice"
        visible: root.layout.notice.length > 0
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: visible ? Math.max(noticeText.implicitHeight, noticeButton.visible ? noticeButton.height : 0) + 16 : 0
        color: "transparent"
        Accessible.name: root.layout.notice
        Text {
            id: noticeText
            objectName: "workspace-notice-text"
            anchors { left: parent.left; leftMargin: 16; verticalCenter: parent.verticalCenter }
            text: root.layout.notice
            textFormat: Text.PlainText
            color: root.shell.roles.running
        }
        LayoutButton {
            id: noticeButton
            objectName: "workspace-notice-action"
            visible: root.layout.noticeAction.length > 0
            anchors { left: noticeText.right; leftMargin: 12; verticalCenter: parent.verticalCenter }
            height: 28
            shell: root.shell
            text: root.layout.noticeAction
            onClicked: root.layout.run_notice_action()
        }
    }
}
