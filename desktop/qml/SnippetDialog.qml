import QtQuick
import Korvane.Secure

// The snippet dialogs in the modal slot: the fill dialog with one field per
// placeholder, the question before several lines are sent, the delete question.
Rectangle {
    id: root
    required property QtObject dialog
    required property QtObject workspace
    required property var roles
    objectName: "snippet-dialog"
    width: 460
    height: body.implicitHeight + 40
    radius: 8
    border.width: 1
    color: roles.surface
    border.color: roles.line

    component Btn: Rectangle {
        id: b
        property string label
        readonly property string text: label  // what the probe reads
        property bool selected: false
        signal clicked()
        width: t.implicitWidth + 24; height: 32; radius: 6
        color: selected ? root.roles.selected : root.roles.raised
        border.color: selected ? root.roles.active : root.roles.line
        Accessible.role: Accessible.Button
        Accessible.name: label
        Text { id: t; anchors.centerIn: parent; text: b.label; textFormat: Text.PlainText
               color: b.selected ? root.roles.on_selected : root.roles.text }
        MouseArea { anchors.fill: parent; onClicked: b.clicked() }
    }

    Column {
        id: body
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 20 }
        spacing: 12
        Text {
            text: root.dialog.title
            textFormat: Text.PlainText
            color: root.roles.text
            font.family: "Space Grotesk"; font.weight: Font.DemiBold; font.pixelSize: 18
            wrapMode: Text.Wrap; width: parent.width
        }
        Text {
            objectName: "snippet-dialog-body"
            visible: text.length > 0
            text: root.dialog.body
            textFormat: Text.PlainText
            color: root.roles.text_muted
            font.family: root.dialog.snippetMode === "send" ? "JetBrains Mono" : font.family
            wrapMode: Text.Wrap; width: parent.width
        }
        // The hosts to run on: a row each, clicked or Space to choose.
        Column {
            objectName: "snippet-hosts"
            visible: root.dialog.snippetMode === "hosts"
            width: parent.width
            spacing: 4
            Repeater {
                model: root.dialog.hosts
                Rectangle {
                    id: hostRow
                    required property var modelData
                    required property int index
                    objectName: "snippet-host-" + index
                    // What the row shows, the check mark of a chosen host included (the probe reads it).
                    readonly property string text: (modelData.checked ? "\u2713  " : "") + modelData.name
                    width: body.width; height: 30; radius: 4
                    color: modelData.checked ? root.roles.selected : root.roles.raised
                    border.color: activeFocus ? root.roles.active : root.roles.line
                    activeFocusOnTab: true
                    focus: index === 0
                    Accessible.role: Accessible.CheckBox
                    Accessible.name: modelData.name
                    Accessible.checked: modelData.checked
                    Keys.onSpacePressed: root.dialog.toggle_host(index)
                    Keys.onReturnPressed: root.dialog.submit()
                    Keys.onEnterPressed: root.dialog.submit()
                    Keys.onDownPressed: nextItemInFocusChain(true).forceActiveFocus()
                    Keys.onUpPressed: nextItemInFocusChain(false).forceActiveFocus()
                    Text { anchors.verticalCenter: parent.verticalCenter; x: 10
                           text: hostRow.text
                           textFormat: Text.PlainText
                           color: hostRow.modelData.checked ? root.roles.on_selected : root.roles.text; font.pixelSize: 13 }
                    MouseArea { anchors.fill: parent; onClicked: root.dialog.toggle_host(hostRow.index) }
                }
            }
        }
        Text {
            objectName: "snippet-dialog-message"
            visible: text.length > 0
            text: root.dialog.message
            textFormat: Text.PlainText
            color: root.roles.danger
            wrapMode: Text.Wrap; width: parent.width
        }
        Column {
            objectName: "snippet-fill"
            visible: root.dialog.snippetMode === "fill"
            width: parent.width
            spacing: 12
            Repeater {
                model: root.dialog.fields
                Column {
                    id: fieldColumn
                    required property var modelData
                    required property int index
                    objectName: "snippet-fill-field-" + index
                    width: body.width
                    spacing: 4
                    Text { objectName: "snippet-fill-label-" + index; text: modelData.label; textFormat: Text.PlainText
                           color: root.roles.text; font.pixelSize: 14 }
                    Rectangle {
                        visible: modelData.kind === "text"
                        width: parent.width; height: 32; radius: 4
                        color: root.roles.ground
                        border.color: input.activeFocus ? root.roles.active : root.roles.line
                        TextInput {
                            id: input
                            objectName: "snippet-fill-input-" + fieldColumn.index
                            anchors.fill: parent; anchors.margins: 8
                            color: root.roles.text; font.pixelSize: 13; clip: true
                            text: fieldColumn.modelData.text
                            focus: fieldColumn.index === 0 && fieldColumn.modelData.kind === "text"
                            onTextEdited: root.dialog.set_text(fieldColumn.index, text)
                            onAccepted: root.dialog.submit()
                            Text { anchors.fill: parent; visible: parent.text.length === 0; text: fieldColumn.modelData.label
                                   textFormat: Text.PlainText; color: root.roles.caption; font.pixelSize: 13 }
                        }
                    }
                    Rectangle {
                        visible: modelData.kind === "secret"
                        width: parent.width; height: 32; radius: 4
                        color: root.roles.ground
                        border.color: secret.activeFocus ? root.roles.active : root.roles.line
                        CredentialField {
                            id: secret
                            objectName: "snippet-fill-secret-" + fieldColumn.index
                            anchors.fill: parent
                            enabled: fieldColumn.modelData.kind === "secret"
                            focus: fieldColumn.index === 0 && fieldColumn.modelData.kind === "secret"
                            onAccepted: root.dialog.submit()
                            Component.onCompleted: root.dialog.attach_field(fieldColumn.index, secret)
                            Text { anchors.verticalCenter: parent.verticalCenter; x: 8; text: secret.displayText
                                Rectangle { z: -1; anchors.fill: parent; visible: secret.allSelected; color: root.roles.line_strong }
                                   textFormat: Text.PlainText; color: root.roles.text; font.pixelSize: 14 }
                        }
                    }
                    Text {
                        objectName: "snippet-fill-secret-hint-" + index
                        visible: modelData.kind === "secret"
                        text: root.dialog.tr("snippets.fill.secret_hint")
                        textFormat: Text.PlainText; color: root.roles.caption; font.pixelSize: 12
                    }
                    Flow {
                        objectName: "snippet-fill-choice-" + index
                        visible: modelData.kind === "choice"
                        width: parent.width; spacing: 4
                        Repeater {
                            model: fieldColumn.modelData.options
                            Btn {
                                required property var modelData
                                required property int index
                                objectName: "snippet-fill-option-" + (64 * fieldColumn.index + index)
                                label: modelData
                                selected: fieldColumn.modelData.chosen === index
                                onClicked: root.dialog.choose(fieldColumn.index, index)
                            }
                        }
                    }
                }
            }
        }
        // Keys for a dialog without a field: Enter sends, Escape cancels (the workspace's).
        Item {
            focus: (root.dialog.snippetMode !== "fill" || root.dialog.fields.length === 0)
                   && (root.dialog.snippetMode !== "hosts" || root.dialog.hosts.length === 0)
            width: 1; height: 1
            Keys.onReturnPressed: root.dialog.submit()
            Keys.onEnterPressed: root.dialog.submit()
        }
        Row {
            spacing: 8
            Btn { objectName: "snippet-dialog-cancel"; label: root.dialog.tr("action.cancel"); onClicked: root.workspace.submit_dialog(0) }
            Btn { objectName: "snippet-dialog-submit"; label: root.dialog.submitText; selected: true; onClicked: root.dialog.submit() }
        }
    }
}
