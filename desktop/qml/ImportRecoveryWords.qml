import QtQuick
import Korvane.Secure

// The recovery words an import with secrets waits for, on the import page:
// the intro, the 24 words, three of them asked back. Over a RecoverySteps
// object (`steps`); once confirmed, the page applies the same import again.
Column {
    id: panel
    required property QtObject steps
    required property QtObject shell
    readonly property var roles: shell.roles
    signal cancelled()
    objectName: "import-recovery"
    visible: steps.step > 0
    spacing: 8

    Text {
        text: panel.shell.tr("devices.recovery_key.title")
        textFormat: Text.PlainText
        color: panel.roles.text
        font.pixelSize: 16
    }
    Text {
        width: panel.width
        visible: panel.steps.step === 1
        wrapMode: Text.Wrap
        text: panel.shell.tr("import.recovery_required")
        textFormat: Text.PlainText
        color: panel.roles.text
        font.pixelSize: 13
    }
    Text {
        width: panel.width
        visible: panel.steps.step <= 2
        wrapMode: Text.Wrap
        text: panel.shell.tr("security.recovery.body")
        textFormat: Text.PlainText
        color: panel.roles.text_muted
        font.pixelSize: 12
    }
    Text {
        objectName: "import-recovery-error"
        visible: text.length > 0
        width: panel.width
        wrapMode: Text.Wrap
        text: panel.steps.error
        textFormat: Text.PlainText
        color: panel.roles.danger
        font.pixelSize: 12
    }
    Grid {
        visible: panel.steps.step === 2
        columns: 4; columnSpacing: 12; rowSpacing: 6
        Repeater {
            model: panel.steps.words
            Text {
                required property int index
                required property string modelData
                objectName: "recovery-word-" + index
                width: (panel.width - 36) / 4
                text: (index + 1) + ". " + modelData
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: panel.roles.text
                font.family: "JetBrains Mono"; font.pixelSize: 12
            }
        }
    }
    Repeater {
        id: fields
        model: panel.steps.step === 3 ? panel.steps.labels : []
        Column {
            required property int index
            required property string modelData
            property alias field: wordField
            width: Math.min(panel.width, 420)
            spacing: 4
            Text {
                objectName: "recovery-label-" + index
                text: modelData
                textFormat: Text.PlainText
                color: panel.roles.text_muted
                font.pixelSize: 12
            }
            Rectangle {
                width: parent.width; height: 32; radius: 6
                color: panel.roles.surface
                border.width: 1
                border.color: wordField.activeFocus ? panel.roles.line_strong : panel.roles.line
                CredentialField {
                    id: wordField
                    objectName: "recovery-field-" + index
                    anchors.fill: parent
                    echo: true
                    onAccepted: {
                        if (index + 1 < fields.count) fields.itemAt(index + 1).field.forceActiveFocus()
                        else panel.steps.confirm()
                    }
                    Component.onCompleted: {
                        panel.steps.attach_field(index, wordField)
                        if (index === 0) wordField.forceActiveFocus()
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        x: 10
                        text: wordField.displayText
                        textFormat: Text.PlainText
                        color: panel.roles.text
                        font.pixelSize: 14
                    }
                }
            }
        }
    }
    Row {
        spacing: 8
        LayoutButton {
            objectName: "show-recovery"
            visible: panel.steps.step === 1
            enabled: !panel.steps.busy
            shell: panel.shell
            primary: true
            text: panel.shell.tr("security.recovery.show")
            onClicked: panel.steps.show_words()
        }
        LayoutButton {
            objectName: "check-words"
            visible: panel.steps.step === 2
            enabled: !panel.steps.busy
            shell: panel.shell
            primary: true
            text: panel.shell.tr("action.continue")
            onClicked: panel.steps.check_words()
        }
        LayoutButton {
            objectName: "confirm-words"
            visible: panel.steps.step === 3
            enabled: !panel.steps.busy
            shell: panel.shell
            primary: true
            text: panel.shell.tr("security.recovery.verify")
            onClicked: panel.steps.confirm()
        }
        LayoutButton {
            objectName: "cancel-recovery"
            enabled: !panel.steps.busy
            shell: panel.shell
            text: panel.shell.tr("action.cancel")
            onClicked: panel.cancelled()
        }
    }
}
