import QtQuick

// A server key the connection refused: what happened and where, the key the
// server presented, the way to the known hosts and a copy of the details.
// Every text arrives made safe and is drawn as plain text. Its items take
// their names only while it shows, so they never shadow the general panel's.
// A tab whose recovery a changed key stopped shows it too (`f` is the tab's,
// its names begin with "tab-"), with a Reconnect for after the review.
Rectangle {
    id: root
    property string prefix: ""
    objectName: on ? prefix + "connection-error" : ""
    required property QtObject shell
    required property QtObject terminals
    property QtObject knownHosts: null
    property var f: terminals.failure
    readonly property bool on: f.keyReview === true
    visible: on
    height: visible ? column.implicitHeight + 32 : 0
    radius: 8
    color: shell.roles.raised
    border.color: shell.roles.danger
    border.width: f.changed ? 2 : 1
    Accessible.role: Accessible.AlertMessage

    Column {
        id: column
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 16 }
        spacing: 12
        Text {
            objectName: root.on ? root.prefix + "connection-error-title" : ""
            text: root.f.title || ""
            textFormat: Text.PlainText
            color: root.shell.roles.text
            font.family: "Space Grotesk"
            font.pixelSize: 20
        }
        Text {
            objectName: root.on ? root.prefix + "connection-error-endpoint" : ""
            text: root.f.endpoint || ""
            Accessible.name: text
            textFormat: Text.PlainText
            color: root.shell.roles.text_muted
            font.family: "JetBrains Mono"
        }
        Text {
            // Where the dial stopped, when a jump host on the route refused.
            objectName: root.on ? root.prefix + "connection-error-station" : ""
            visible: (root.f.station || "").length > 0
            text: root.f.station || ""
            Accessible.name: text
            textFormat: Text.PlainText
            color: root.shell.roles.text
        }
        Text {
            objectName: root.on ? root.prefix + "connection-error-detail" : ""
            text: root.f.detail || ""
            Accessible.name: text
            textFormat: Text.PlainText
            color: root.shell.roles.text
            wrapMode: Text.Wrap
            width: parent.width
        }
        Text {
            visible: (root.f.previousText || "").length > 0
            text: root.f.previousCaption || ""
            textFormat: Text.PlainText
            color: root.shell.roles.caption
        }
        Text {
            objectName: root.on ? root.prefix + "previous-key" : ""
            visible: (root.f.previousText || "").length > 0
            text: root.f.previousText || ""
            textFormat: Text.PlainText
            color: root.shell.roles.text
            font.family: "JetBrains Mono"
            wrapMode: Text.WrapAnywhere
            width: parent.width
        }
        Text {
            text: root.f.keyCaption || ""
            textFormat: Text.PlainText
            color: root.shell.roles.caption
        }
        Text {
            objectName: root.on ? root.prefix + "presented-key" : ""
            text: root.f.keyText || ""
            textFormat: Text.PlainText
            color: root.shell.roles.text
            font.family: "JetBrains Mono"
            wrapMode: Text.WrapAnywhere
            width: parent.width
        }
        Flow {
            width: parent.width
            spacing: 8
            LayoutButton {
                objectName: root.on ? root.prefix + "review-host-key" : ""; shell: root.shell
                text: root.f.reviewLabel || ""
                // The known hosts, filtered to the server as it was named.
                enabled: root.knownHosts !== null
                onClicked: root.knownHosts.open(root.f.reviewHost || "")
            }
            LayoutButton {
                objectName: root.on ? root.prefix + "retry-host-key" : ""; shell: root.shell
                visible: root.f.retry === true
                text: root.shell.tr("action.reconnect")
                onClicked: root.terminals.retry_recovery()
            }
            LayoutButton {
                objectName: root.on ? root.prefix + "copy-connection-error" : ""; shell: root.shell
                text: root.shell.tr("error.host_unreachable.copy_details")
                onClicked: {
                    clip.text = root.f.copyText !== undefined ? root.f.copyText : root.terminals.copy_connection_error()
                    clip.selectAll(); clip.copy()
                }
            }
            TextEdit { id: clip; visible: false; textFormat: TextEdit.PlainText }
        }
    }
}
