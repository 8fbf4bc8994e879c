import QtQuick

// A session status: a dot and its text. Progress for connecting, attention for
// reconnecting and waiting, neutral otherwise.
Row {
    id: root
    required property QtObject shell
    // The theme roles: the shell's, or those a list reads once for all its rows.
    property var roles: shell.roles
    property int status: 0
    property string text
    property int fontSize: 12
    // The widest the dot and its text may be; the text elides past it (0: no limit).
    property real maxWidth: 0
    // Past maxWidth the text goes instead of being cut: a word cut short reads as another.
    property bool wholeText: false
    readonly property real textRoom: maxWidth > 0 ? Math.max(0, maxWidth - 8 - spacing) : Infinity
    spacing: 6
    Accessible.role: Accessible.StaticText
    Accessible.name: text
    Rectangle {
        anchors.verticalCenter: parent.verticalCenter
        width: 8; height: 8; radius: 4
        color: root.status === 3 ? root.roles.running
             : (root.status === 4 || root.status === 6) ? root.roles.active
             : root.roles.text
    }
    Text {
        objectName: root.objectName !== "" ? root.objectName + "-word" : ""
        anchors.verticalCenter: parent.verticalCenter
        visible: !root.wholeText || implicitWidth <= root.textRoom
        width: Math.min(implicitWidth, root.textRoom)
        elide: Text.ElideRight
        text: root.text
        textFormat: Text.PlainText
        color: root.roles.text_muted
        font.pixelSize: root.fontSize
    }
}
