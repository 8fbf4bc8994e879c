import QtQuick

// A session status: a dot, read out as its text; the text is shown only while
// the session waits for the user (`everyWord`: always, as the tab strip has it).
// Progress for connecting (a square dot), attention for reconnecting and
// waiting, neutral otherwise.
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
    property bool everyWord: false
    readonly property real textRoom: maxWidth > 0 ? Math.max(0, maxWidth - 8 - spacing) : Infinity
    spacing: 6
    Accessible.role: Accessible.StaticText
    Accessible.name: text
    Rectangle {
        anchors.verticalCenter: parent.verticalCenter
        width: 7; height: 7; radius: root.status === 3 ? 0 : 3.5
        border.width: 1
        border.color: color
        color: root.status === 3 ? root.roles.running
             : (root.status === 4 || root.status === 6) ? root.roles.active
             : root.roles.text
    }
    Text {
        objectName: root.objectName !== "" ? root.objectName + "-word" : ""
        anchors.verticalCenter: parent.verticalCenter
        visible: (root.everyWord || root.status === 6) && (!root.wholeText || implicitWidth <= root.textRoom)
        width: Math.min(implicitWidth, root.textRoom)
        elide: Text.ElideRight
        text: root.text
        textFormat: Text.PlainText
        color: root.roles.text_muted
        font.pixelSize: root.fontSize
    }
}
