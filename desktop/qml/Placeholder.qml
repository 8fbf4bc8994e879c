import QtQuick

// Stands in for a page that a later part of the program draws.
Rectangle {
    id: root
    required property QtObject shell
    property string label
    color: "transparent"
    border.width: 1
    border.color: shell.roles.line
    radius: 6

    Text {
        anchors.centerIn: parent
        text: root.label
        color: root.shell.roles.caption
        font.pixelSize: 14
    }
}
