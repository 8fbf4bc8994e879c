import QtQuick

// A caption over a field of the host editor.
Text {
    required property var roles
    textFormat: Text.PlainText
    color: roles.text_muted
    font.pixelSize: 12
}
