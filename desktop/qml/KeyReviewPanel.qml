import QtQuick

// A server key the connection refused: what happened and where, the key the
// server presented, the way to the known hosts and a copy of the details.
// Every text arrives made safe and is drawn as plain text. Its items take
// their names only while it shows, so they never shadow the general panel's.
Rectangle {
    id: root
    objectName: on ? "connection-error" : ""
    required property QtObject shell
    required property QtObject terminals
    property QtObject knownHosts: null
    readonly property var f: terminals.failure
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
            objectName: root.on ? "connection-error-title" : ""
            text: root.f.title || ""
            textFormat: Text.PlainText
            color: root.shell.roles.text
            font.family: "Space Grotesk"
            font.pixelSize: 20
        }
        Text {
            objectName: root.on ? "connection-error-endpoint" : ""
            text: root.f.endpoint || ""
            Accessible.name: text
            textFormat: Text.PlainText
            color: root.shell.roles.text_muted
            font.family: "JetBrains Mono"
        }
        Text {
            // Where the dial stopped, when a jump host on the route refused.
            objectName: root.on ? "connection-error-station" : ""
            visible: (root.f.station || "").length > 0
            text: root.f.station || ""
            Accessible.name: text
            textFormat: Text.PlainText
            color: root.shell.roles.text
        }
        Text {
            objectName: root.on ? "connection-error-detail" : ""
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
            objectName: root.on ? "previous-key" : ""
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
            objectName: root.on ? "presented-key" : ""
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
                objectName: root.on ? "review-host-key" : ""; shell: root.shell
                text: root.f.reviewLabel || ""
                // The known hosts, filtered to the server as it was named.
                enabled: root.knownHosts !== null
                onClicked: root.knownHosts.open(root.f.reviewHost || "")
            }
            LayoutButton {
                objectName: root.on ? "copy-connection-error" : ""; shell: root.shell
                text: root.shell.tr("error.host_unreachable.copy_details")
                onClicked: { clip.text = root.terminals.copy_connection_error(); clip.selectAll(); clip.copy() }
            }
            TextEdit { id: clip; visible: false; textFormat: TextEdit.PlainText }
        }
    }
}
