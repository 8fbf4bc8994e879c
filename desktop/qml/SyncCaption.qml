import QtQuick

// A caption line of the sync page: hidden while it has no text.
Text {
    required property var roles
    width: parent ? parent.width : 0
    visible: text !== ""
    textFormat: Text.PlainText; wrapMode: Text.Wrap
    color: roles.caption
    font.pixelSize: 12
}
