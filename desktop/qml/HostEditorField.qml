import QtQuick

// A text field of the host editor: what is typed goes to the editor's property
// of the same name, and the field is marked when the editor's error names it.
Rectangle {
    id: field
    required property QtObject editor
    required property var roles
    property alias text: input.text
    property string fieldId
    // The editor's property the typed text goes to: "host-address" edits "address".
    property string prop: fieldId.replace("host-", "")
    property bool bad: editor.errorField === fieldId
    // Shown while the field is empty, and its accessible name.
    property string placeholder: ""
    // The inherited value an empty field takes, shown as the placeholder is.
    property string inherited: ""
    objectName: fieldId
    function takeFocus() { input.forceActiveFocus() }
    width: parent ? parent.width : 200; height: 32; radius: 4
    color: roles.surface
    border.color: bad ? roles.danger : roles.line
    TextInput {
        id: input
        objectName: field.fieldId + "-input"
        anchors.fill: parent; anchors.margins: 8
        color: field.roles.text
        font.family: "JetBrains Mono"; font.pixelSize: 13
        clip: true
        Accessible.name: field.placeholder
        Accessible.description: field.inherited
        // A block, not the one-expression handler: written that way in this
        // file the write never reached the editor.
        onTextEdited: {
            const target = field.editor
            target[field.prop] = input.text
        }
    }
    Text {
        objectName: field.fieldId + "-placeholder"
        visible: input.text.length === 0 && text.length > 0
        anchors.fill: input
        text: field.placeholder.length > 0 ? field.placeholder : field.inherited
        textFormat: Text.PlainText
        elide: Text.ElideRight
        color: field.roles.caption
        font.family: "Inter"; font.pixelSize: 13
    }
}
