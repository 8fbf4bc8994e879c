import QtQuick

// Right of the sidebar: the top bar with the tabs, the content the workspace
// shows (hosts, the busy line while connecting, the terminal area, or a page),
// and the notice line.
Item {
    id: root
    objectName: "workspace-main"
    required property QtObject shell
    // Read once: each read of the shell's roles makes a new object.
    readonly property var roles: shell.roles
    required property QtObject layout
    required property QtObject hostList
    required property QtObject terminals
    property QtObject workspace: null
    property QtObject hostPages: null
    property QtObject filesPage: null
    property QtObject tunnels: null
    property QtObject sessionsPage: null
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
    // The pages not shown at start are compiled when first shown.
    Component.onCompleted: {
        for (const slot of [hostEditorSlot, groupEditorSlot, filesPageSlot, tunnelsPageSlot, sessionsPageSlot, snippetsPageSlot, keysPageSlot, onboardingSlot, importPageSlot, knownHostsSlot, terminalSlot])
            slot.build()
    }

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

        PageSlot {
            id: hostEditorSlot
            anchors.fill: parent
            shown: root.layout.content === "host-editor" && root.hostPages !== null && root.hostPages.editor !== null
            file: "HostEditor.qml"
            properties: () => ({ editor: Qt.binding(() => root.hostPages.editor), roles: Qt.binding(() => root.roles) })
        }

        PageSlot {
            id: groupEditorSlot
            anchors.fill: parent
            shown: root.layout.content === "group-editor" && root.hostPages !== null
            file: "GroupsPage.qml"
            properties: () => ({ groups: Qt.binding(() => root.hostPages.groups), roles: Qt.binding(() => root.roles) })
        }

        PageSlot {
            id: filesPageSlot
            anchors.fill: parent
            shown: root.layout.content === "files-page" && root.filesPage !== null
            file: "FilesPage.qml"
            properties: () => ({ page: Qt.binding(() => root.filesPage), roles: Qt.binding(() => root.roles) })
        }

        PageSlot {
            id: tunnelsPageSlot
            anchors.fill: parent
            shown: root.layout.content === "tunnels-page" && root.tunnels !== null
            file: "TunnelsPage.qml"
            properties: () => ({ page: Qt.binding(() => root.tunnels), shell: Qt.binding(() => root.shell) })
        }

        PageSlot {
            id: sessionsPageSlot
            anchors.fill: parent
            shown: root.layout.content === "sessions-page" && root.sessionsPage !== null
            file: "SessionsPage.qml"
            properties: () => ({ page: Qt.binding(() => root.sessionsPage), shell: Qt.binding(() => root.shell) })
        }

        PageSlot {
            id: snippetsPageSlot
            anchors.fill: parent
            shown: root.layout.content === "snippets-page" && root.snippetsPage !== null
            file: "SnippetsPage.qml"
            properties: () => ({ page: Qt.binding(() => root.snippetsPage), roles: Qt.binding(() => root.roles),
                                 shell: Qt.binding(() => root.shell) })
        }

        PageSlot {
            id: keysPageSlot
            anchors.fill: parent
            shown: root.layout.content === "keys-page" && root.keysPage !== null
            file: "KeysPage.qml"
            properties: () => ({ page: Qt.binding(() => root.keysPage), roles: Qt.binding(() => root.roles) })
        }

        PageSlot {
            id: onboardingSlot
            anchors.fill: parent
            shown: root.layout.content === "onboarding" && root.onboarding !== null
            file: "Onboarding.qml"
            properties: () => ({ screen: Qt.binding(() => root.onboarding), shell: Qt.binding(() => root.shell),
                                    windowWidth: Qt.binding(() => root.windowWidth) })
        }

        PageSlot {
            id: importPageSlot
            anchors.fill: parent
            shown: root.layout.content === "import-page" && root.importPage !== null
            file: "ImportPage.qml"
            properties: () => ({ page: Qt.binding(() => root.importPage), shell: Qt.binding(() => root.shell) })
        }

        PageSlot {
            id: knownHostsSlot
            anchors.fill: parent
            shown: root.layout.content === "known-hosts" && root.knownHosts !== null
            file: "KnownHostsView.qml"
            properties: () => ({ page: Qt.binding(() => root.knownHosts), shell: Qt.binding(() => root.shell), standalone: true })
        }

        Column {
            objectName: "workspace-busy"
            visible: root.layout.content === "busy"
            anchors.centerIn: parent
            spacing: 8
            Text {
                visible: !chooser.visible
                anchors.horizontalCenter: parent.horizontalCenter
                text: root.shell.tr("workspace.busy")
                textFormat: Text.PlainText
                color: root.roles.text
            }
            // The agent holds several keys and the host names none: which one it is offered.
            Column {
                objectName: "agent-key-chooser"
                visible: root.terminals.agentKeys.length > 0
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 4
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: root.shell.tr("host_edit.key")
                    textFormat: Text.PlainText
                    color: root.roles.text_muted
                }
                Repeater {
                    model: root.terminals.agentKeys
                    LayoutButton {
                        objectName: "agent-key-" + index
                        anchors.horizontalCenter: parent.horizontalCenter
                        shell: root.shell
                        text: modelData
                        onClicked: root.terminals.choose_agent_key(index)
                    }
                }
            }
            // The host's connection offers sessions: which one its tab shows.
            Column {
                id: chooser
                objectName: "session-chooser"
                readonly property var choice: root.terminals.sessionChooser
                visible: choice.rows !== undefined
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 6
                Text {
                    objectName: "session-chooser-title"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: chooser.choice.title !== undefined ? chooser.choice.title : ""
                    textFormat: Text.PlainText
                    font.family: "Space Grotesk"
                    font.pixelSize: 18
                    color: root.roles.text
                }
                Repeater {
                    model: chooser.choice.rows !== undefined ? chooser.choice.rows : []
                    Column {
                        anchors.horizontalCenter: parent.horizontalCenter
                        spacing: 2
                        LayoutButton {
                            objectName: modelData.objectName
                            anchors.horizontalCenter: parent.horizontalCenter
                            shell: root.shell
                            text: modelData.label
                            selected: modelData.remembered
                            onClicked: root.terminals.answer_session_choice(index)
                        }
                        Text {
                            objectName: modelData.objectName + "-details"
                            visible: modelData.details.length > 0
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: modelData.details
                            textFormat: Text.PlainText
                            color: root.roles.text_muted
                        }
                    }
                }
            }
            LayoutButton {
                objectName: "cancel-connect"
                visible: !chooser.visible
                anchors.horizontalCenter: parent.horizontalCenter
                shell: root.shell
                text: root.shell.tr("action.cancel")
                onClicked: root.layout.cancel_connect()
            }
        }

        PageSlot {
            id: terminalSlot
            anchors.fill: parent
            shown: root.layout.content === "terminal"
            file: "TerminalArea.qml"
            properties: () => ({ shell: Qt.binding(() => root.shell), terminals: Qt.binding(() => root.terminals),
                                 workspace: Qt.binding(() => root.workspace), tunnels: Qt.binding(() => root.tunnels),
                                 recorder: Qt.binding(() => root.recorder), imageSender: Qt.binding(() => root.imageSender),
                                 knownHosts: Qt.binding(() => root.knownHosts) })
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
            color: root.roles.danger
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
