import QtQuick

// A session status: a dot and its text. Progress for connecting, attention for
// reconnecting and waiting, neutral otherwise.
Row {
    id: root
    required property QtObject shell
    property int status: 0
    property string text
    property int fontSize: 12
    // The widest the dot and its text may be; the text elides past it (0: no limit).
    property real maxWidth: 0
    spacing: 6
    Accessible.role: Accessible.StaticText
    Accessible.name: text
    Rectangle {
        anchors.verticalCenter: parent.verticalCenter
        width: 8; height: 8; radius: 4
        color: root.status === 3 ? root.shell.roles.running
             : (root.status === 4 || root.status === 6) ? root.shell.roles.active
             : root.shell.roles.text
    }
    Text {
        anchors.verticalCenter: parent.verticalCenter
        width: root.maxWidth > 0 ? Math.min(implicitWidth, Math.max(0, root.maxWidth - 8 - root.spacing)) : implicitWidth
        elide: Text.ElideRight
        text: root.text
        textFormat: Text.PlainText
        color: root.shell.roles.text_muted
        font.pixelSize: root.fontSize
    }
}
