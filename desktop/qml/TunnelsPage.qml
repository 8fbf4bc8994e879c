import QtQuick

// The tunnels page over TunnelsPageModel: the header, the notice, then the
// list of saved tunnels beside the editor (or, while the vault is locked,
// only the unlock button).
Flickable {
    id: root
    required property QtObject page
    required property QtObject shell
    readonly property var roles: shell.roles
    objectName: "tunnels-page"
    contentHeight: body.height + 40
    clip: true
    Accessible.name: shell.tr("nav.tunnels")
    Keys.onEscapePressed: root.page.escape()

    Column {
        id: body
        x: 24; y: 20
        width: root.width - 48
        spacing: 24

        Row {
            width: parent.width
            spacing: 16
            Column {
                width: parent.width - newTunnel.width - 16
                spacing: 4
                Text {
                    objectName: "tunnels-title"
                    text: root.shell.tr("nav.tunnels")
                    textFormat: Text.PlainText
                    color: root.roles.text
                    font.family: "Space Grotesk"; font.weight: Font.DemiBold; font.pixelSize: 28
                    Accessible.name: text
                }
                Text {
                    width: parent.width
                    text: root.shell.tr("tunnels.intro")
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: root.roles.text_muted
                    font.pixelSize: 13
                }
            }
            LayoutButton {
                id: newTunnel
                objectName: "new-tunnel"
                anchors.bottom: parent.bottom
                shell: root.shell
                text: root.shell.tr("tunnels.new")
                enabled: !root.page.locked
                onClicked: root.page.select_tunnel("")
            }
        }

        Text {
            objectName: "tunnels-notice"
            visible: root.page.notice.length > 0
            width: parent.width
            text: root.page.notice
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: root.roles.accent
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }

        LayoutButton {
            objectName: "unlock-tunnels"
            visible: root.page.locked
            shell: root.shell
            text: root.shell.tr("dialog.unlock.submit")
            onClicked: root.page.unlock()
        }

        Flow {
            visible: !root.page.locked
            width: parent.width
            spacing: 24

            Column {
                id: list
                objectName: "tunnel-list"
                // Beside the editor when both fit; the editor as wide as its direction buttons on one line.
                readonly property real editorWidth: Math.max(360, editor.neededWidth)
                width: parent.width >= 460 + 24 + editorWidth ? parent.width - editorWidth - 24 : parent.width
                spacing: 8
                Accessible.role: Accessible.List
                Accessible.name: root.shell.tr("nav.tunnels")

                Rectangle {
                    visible: root.page.rows.length === 0
                    width: parent.width
                    height: emptyColumn.implicitHeight + 24
                    radius: 8
                    color: root.roles.surface
                    border.color: root.roles.line
                    Column {
                        id: emptyColumn
                        x: 12; y: 12
                        width: parent.width - 24
                        spacing: 8
                        Text {
                            objectName: "empty-tunnels"
                            text: root.shell.tr("tunnels.empty")
                            textFormat: Text.PlainText
                            color: root.roles.text
                            font.weight: Font.DemiBold
                        }
                        Text {
                            width: parent.width
                            text: root.shell.tr("tunnels.empty_hint")
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            color: root.roles.text_muted
                            font.pixelSize: 12
                        }
                    }
                }

                Repeater {
                    model: root.page.rowIds
                    delegate: TunnelRow {
                        width: list.width
                        page: root.page
                        shell: root.shell
                    }
                }
            }

            TunnelEditor {
                id: editor
                width: list.width === parent.width ? parent.width : list.editorWidth
                page: root.page
                shell: root.shell
            }
        }
    }
}
