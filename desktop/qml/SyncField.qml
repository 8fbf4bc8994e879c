import QtQuick

// A labelled text field of the sync page; `edited` on each change, `submitted` on Return.
Column {
    id: lf
    required property var roles
    property string label
    property string value
    property bool mono: true
    signal edited(string text)
    signal submitted()
    spacing: 6
    Text { text: lf.label; textFormat: Text.PlainText; color: lf.roles.caption; font.pixelSize: 12 }
    Rectangle {
        width: lf.width; height: 32; radius: 4
        color: lf.roles.ground
        border.color: input.activeFocus ? lf.roles.active : lf.roles.line
        TextInput {
            id: input
            objectName: lf.objectName + "-input"
            anchors.fill: parent; anchors.margins: 8
            text: lf.value
            color: lf.roles.text
            font.family: lf.mono ? "JetBrains Mono" : "Inter"; font.pixelSize: 13
            clip: true
            selectByMouse: true
            activeFocusOnTab: true
            Accessible.name: lf.label
            onTextEdited: lf.edited(text)
            Keys.onReturnPressed: lf.submitted()
            Keys.onEnterPressed: lf.submitted()
        }
    }
}
