import QtQuick

// The update dialog in the modal slot, drawn from its own model: the offer,
// the download's progress, the result and the answers for each state.
// Escape is the workspace's: it answers "later".
Rectangle {
    id: root
    required property QtObject dialog
    required property var roles
    objectName: "update-dialog"
    width: 480
    height: column.implicitHeight + 40
    radius: 8
    border.width: 1
    color: roles.surface
    border.color: roles.line

    // A new set of answers starts on the safe one (or the only one).
    readonly property string shownButtons: dialog.updateState + "\n" + dialog.buttons.length
    onShownButtonsChanged: Qt.callLater(focusSafe)
    Component.onCompleted: Qt.callLater(focusSafe)
    function focusSafe() {
        for (let i = 0; i < buttonRow.count; ++i)
            if (dialog.buttons[i] && dialog.buttons[i].role === 0) { buttonRow.itemAt(i).forceActiveFocus(); return }
        if (buttonRow.count > 0) buttonRow.itemAt(0).forceActiveFocus()
        else keyCatcher.forceActiveFocus()
    }
    function moveFrom(index, forward) {
        const n = buttonRow.count
        if (n === 0) return
        buttonRow.itemAt((index + (forward ? 1 : n - 1)) % n).forceActiveFocus(Qt.TabFocusReason)
    }
    // Holds the keys while no answer is offered (the installation runs).
    Item { id: keyCatcher; width: 1; height: 1 }

    Column {
        id: column
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 20 }
        spacing: 12
        Text {
            objectName: "dialog-title"
            text: root.dialog.title
            textFormat: Text.PlainText
            color: root.roles.text
            font.family: "Space Grotesk"; font.weight: Font.DemiBold; font.pixelSize: 20
            wrapMode: Text.Wrap; width: parent.width
        }
        Repeater {
            model: root.dialog.paragraphs
            Text {
                required property string modelData
                required property int index
                objectName: "update-paragraph-" + index
                text: modelData
                textFormat: Text.PlainText
                color: root.roles.text_muted
                font.pixelSize: 14
                wrapMode: Text.Wrap; width: column.width
            }
        }
        Text {
            objectName: "update-security-notice"
            visible: root.dialog.security
            text: root.dialog.securityText
            textFormat: Text.PlainText
            color: root.roles.danger
            wrapMode: Text.Wrap; width: parent.width
        }
        Text {
            objectName: "update-state-line"
            visible: text !== ""
            text: root.dialog.stateLine
            textFormat: Text.PlainText
            color: root.roles.text
            font.pixelSize: 14
            wrapMode: Text.Wrap; width: parent.width
        }
        Text {
            objectName: "dialog-notice"
            visible: text !== ""
            text: root.dialog.notice
            textFormat: Text.PlainText
            color: root.roles.danger
            font.pixelSize: 14
            wrapMode: Text.Wrap; width: parent.width
        }
        Row {
            objectName: "dialog-buttons"
            anchors.right: parent.right
            spacing: 8
            Repeater {
                id: buttonRow
                model: root.dialog.buttons.length
                delegate: DialogButton {
                    required property int index
                    readonly property var entry: root.dialog.buttons[index] || ({})
                    objectName: entry.key || ""
                    roles: root.roles
                    text: entry.label || ""
                    look: entry.style || "plain"
                    enabled: entry.enabled !== false
                    onPressed: root.dialog.answer(entry.role)
                    onMoved: (forward) => root.moveFrom(index, forward)
                }
            }
        }
    }
}
