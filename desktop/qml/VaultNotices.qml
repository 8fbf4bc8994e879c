import QtQuick

// The vault's notices over the bottom of the main column: what the open found,
// each with its dismiss button, and another copy holding the vault, with the
// retry once that copy has quit.
Column {
    id: root
    objectName: "vault-notices"
    required property QtObject shell
    required property QtObject notices
    spacing: 6
    visible: notices.items.length > 0 || notices.lockText.length > 0

    Rectangle {
        objectName: "vault-lock-notice"
        visible: root.notices.lockText.length > 0
        width: root.width
        height: visible ? Math.max(lockText.implicitHeight, retry.implicitHeight) + 16 : 0
        radius: 6
        color: root.shell.roles.raised
        border.width: 1
        border.color: root.shell.roles.line_strong
        Accessible.role: Accessible.AlertMessage
        Accessible.name: root.notices.lockText
        Text {
            id: lockText
            objectName: "vault-lock-notice-text"
            anchors { left: parent.left; leftMargin: 12; right: retry.left; rightMargin: 12; verticalCenter: parent.verticalCenter }
            text: root.notices.lockText
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            color: root.shell.roles.text
        }
        LayoutButton {
            id: retry
            objectName: "vault-lock-retry"
            anchors { right: parent.right; rightMargin: 8; verticalCenter: parent.verticalCenter }
            shell: root.shell
            primary: true
            text: root.notices.retryLabel
            onClicked: root.notices.retry_lock()
        }
    }

    Repeater {
        model: root.notices.items
        delegate: Rectangle {
            id: row
            required property string modelData
            required property int index
            objectName: "vault-notice-" + index
            width: root.width
            height: Math.max(rowText.implicitHeight, dismiss.implicitHeight) + 16
            radius: 6
            color: root.shell.roles.raised
            border.width: 1
            border.color: root.shell.roles.line_strong
            Accessible.role: Accessible.AlertMessage
            Accessible.name: row.modelData
            Text {
                id: rowText
                objectName: "vault-notice-text-" + row.index
                anchors { left: parent.left; leftMargin: 12; right: dismiss.left; rightMargin: 12; verticalCenter: parent.verticalCenter }
                text: row.modelData
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                color: root.shell.roles.text
            }
            LayoutButton {
                id: dismiss
                objectName: "vault-notice-dismiss-" + row.index
                anchors { right: parent.right; rightMargin: 8; verticalCenter: parent.verticalCenter }
                shell: root.shell
                text: root.notices.dismissLabel
                onClicked: root.notices.dismiss(row.index)
            }
        }
    }
}
