import QtQuick
import Korvane.Secure

// In place of every page while the vault is locked; the vault's password
// questions open above it, on a backdrop.
Rectangle {
    id: root
    required property QtObject lock
    required property var roles
    // Erasing the local data needs no unlock (a forgotten password is the reason
    // to erase); none without the erase flow.
    property QtObject erase: null
    objectName: "lock-screen"
    anchors.fill: parent
    color: roles.ground

    Column {
        anchors.centerIn: parent
        spacing: 16
        Image {
            anchors.horizontalCenter: parent.horizontalCenter
            source: "qrc:/Korvane/icons/korvane.png"
            width: 48; height: 48
        }
        Text {
            objectName: "lock-title"
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.lock.title
            textFormat: Text.PlainText
            font.family: "Space Grotesk"; font.weight: Font.DemiBold; font.pixelSize: 24
            color: root.roles.text
        }
        Text {
            width: Math.min(420, root.width - 48)
            anchors.horizontalCenter: parent.horizontalCenter
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: root.lock.hint
            textFormat: Text.PlainText
            color: root.roles.text_muted
        }
        // While a question is open its card says it all: nothing of the bare
        // lock screen shows around it.
        Text {
            objectName: "lock-notice"
            visible: root.lock.notice.length > 0 && root.lock.prompt.length === 0
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.lock.notice
            textFormat: Text.PlainText
            color: root.roles.accent
        }
        Rectangle {
            id: unlockButton
            objectName: "unlock-after-lock"
            visible: root.lock.prompt.length === 0
            // The keys come here while locked: nothing behind the lock screen takes them.
            activeFocusOnTab: true
            border.width: activeFocus ? 2 : 0
            border.color: root.roles.accent
            Keys.onReturnPressed: root.lock.unlock()
            Keys.onEnterPressed: root.lock.unlock()
            Keys.onSpacePressed: root.lock.unlock()
            Component.onCompleted: if (visible) forceActiveFocus()
            anchors.horizontalCenter: parent.horizontalCenter
            width: label.implicitWidth + 40; height: 36; radius: 6
            color: root.roles.active
            Text {
                id: label
                anchors.centerIn: parent
                text: root.lock.unlockLabel
                textFormat: Text.PlainText
                font.weight: Font.DemiBold
                color: root.roles.on_active
            }
            MouseArea { anchors.fill: parent; onClicked: root.lock.unlock() }
        }
        Rectangle {
            objectName: "erase-begin"
            visible: root.erase !== null && root.lock.prompt.length === 0
            anchors.horizontalCenter: parent.horizontalCenter
            activeFocusOnTab: true
            Keys.onReturnPressed: root.erase.begin()
            Keys.onEnterPressed: root.erase.begin()
            Keys.onSpacePressed: root.erase.begin()
            width: eraseLabel.implicitWidth + 32; height: 32; radius: 6
            color: "transparent"
            border.width: activeFocus ? 2 : 1
            border.color: activeFocus ? root.roles.accent : root.roles.line
            Accessible.role: Accessible.Button
            Accessible.name: eraseLabel.text
            Text {
                id: eraseLabel
                anchors.centerIn: parent
                text: root.erase ? root.erase.tr("erase.button") : ""
                textFormat: Text.PlainText
                color: root.roles.text_muted
            }
            MouseArea { anchors.fill: parent; onClicked: root.erase.begin() }
        }
        Text {
            objectName: "settings-error"
            visible: root.erase !== null && root.lock.prompt.length === 0 && text.length > 0
            width: Math.min(420, root.width - 48)
            anchors.horizontalCenter: parent.horizontalCenter
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: root.erase ? root.erase.error : ""
            textFormat: Text.PlainText
            color: root.roles.danger
        }
    }

    // The password question: the vault's password, or a new vault's first one.
    Rectangle {
        objectName: "vault-dialog-backdrop"
        anchors.fill: parent
        visible: root.lock.prompt.length > 0
        color: root.roles.backdrop
        MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons; onPressed: (m) => m.accepted = true }

        Loader {
            anchors.centerIn: parent
            // A new question brings new fields.
            sourceComponent: root.lock.prompt === "unlock" ? unlockCard
                             : root.lock.prompt === "recovery" ? recoveryCard
                             : root.lock.prompt === "create" ? createCard : null
        }
    }

    component SecretInput: Rectangle {
        id: box
        property int index: 0
        property bool last: true
        property alias field: field
        width: parent ? parent.width : 360; height: 34; radius: 4
        color: root.roles.surface
        border.color: field.activeFocus ? root.roles.accent : root.roles.line
        CredentialField {
            id: field
            objectName: "vault-password-" + box.index
            anchors.fill: parent
            focus: box.index === 0
            onChanged: root.lock.fields_changed()
            onAccepted: if (box.last) root.lock.submit()
            Keys.onEscapePressed: root.lock.cancel()
            // A new question takes the keys in its first field.
            Component.onCompleted: {
                root.lock.attach_field(box.index, field)
                if (box.index === 0) field.forceActiveFocus()
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                x: 8
                text: field.displayText
                Rectangle { z: -1; anchors.fill: parent; visible: field.allSelected; color: root.roles.line_strong }
                textFormat: Text.PlainText
                color: root.roles.text
                font.pixelSize: 14
            }
        }
    }

    component DialogButton: Rectangle {
        id: btn
        property string label
        property bool primary: false
        signal clicked()
        width: t.implicitWidth + 28; height: 32; radius: 6
        color: primary ? root.roles.active : root.roles.raised
        border.color: root.roles.line
        opacity: root.lock.busy && primary ? 0.6 : 1
        Text {
            id: t
            anchors.centerIn: parent
            text: btn.label
            textFormat: Text.PlainText
            font.weight: btn.primary ? Font.DemiBold : Font.Normal
            color: btn.primary ? root.roles.on_active : root.roles.text
        }
        MouseArea { anchors.fill: parent; onClicked: btn.clicked() }
    }

    component Card: Rectangle {
        default property alias content: body.data
        width: 440
        height: body.implicitHeight + 48
        radius: 8
        color: root.roles.raised
        border.color: root.roles.line
        Column {
            id: body
            x: 24; y: 24
            width: parent.width - 48
            spacing: 12
            Text {
                objectName: "vault-dialog-title"
                width: parent.width
                text: root.lock.promptTitle
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.family: "Space Grotesk"; font.weight: Font.DemiBold; font.pixelSize: 18
                color: root.roles.text
            }
        }
    }

    component ErrorRow: Text {
        width: parent ? parent.width : 360
        visible: text.length > 0
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: root.roles.danger
    }

    Component {
        id: unlockCard
        Card {
            objectName: "unlock-vault-dialog"
            Text { text: root.lock.fieldLabels[0]; textFormat: Text.PlainText; font.pixelSize: 12; color: root.roles.caption }
            SecretInput { index: 0; last: true }
            ErrorRow { objectName: "vault-dialog-error"; text: root.lock.promptError || root.lock.notice }
            // The buttons wrap inside the card: German labels are wider than one row.
            Flow {
                width: parent.width
                spacing: 8
                DialogButton { objectName: "vault-dialog-cancel"; label: root.lock.cancelLabel; onClicked: root.lock.cancel() }
                DialogButton { objectName: "vault-dialog-recovery"; visible: root.lock.recoveryOffered
                               label: root.lock.recoveryLabel; onClicked: root.lock.use_recovery() }
                DialogButton { objectName: "vault-dialog-submit"; primary: true; label: root.lock.submitLabel; onClicked: root.lock.submit() }
            }
        }
    }

    // The recovery phrase instead of the password; Cancel goes back to the password.
    Component {
        id: recoveryCard
        Card {
            objectName: "recovery-vault-dialog"
            Text { width: parent.width; text: root.lock.promptBody; textFormat: Text.PlainText; wrapMode: Text.Wrap; color: root.roles.text_muted }
            Text { text: root.lock.fieldLabels[0]; textFormat: Text.PlainText; font.pixelSize: 12; color: root.roles.caption }
            SecretInput { index: 0; last: true }
            ErrorRow { objectName: "vault-dialog-error"; text: root.lock.promptError || root.lock.notice }
            // The buttons wrap inside the card: German labels are wider than one row.
            Flow {
                width: parent.width
                spacing: 8
                DialogButton { objectName: "vault-dialog-cancel"; label: root.lock.cancelLabel; onClicked: root.lock.cancel() }
                DialogButton { objectName: "vault-dialog-submit"; primary: true; label: root.lock.submitLabel; onClicked: root.lock.submit() }
            }
        }
    }

    Component {
        id: createCard
        Card {
            objectName: "create-vault-dialog"
            Text { width: parent.width; text: root.lock.promptBody; textFormat: Text.PlainText; wrapMode: Text.Wrap; color: root.roles.text_muted }
            Text { text: root.lock.fieldLabels[0]; textFormat: Text.PlainText; font.pixelSize: 12; color: root.roles.caption }
            SecretInput { index: 0; last: false }
            Text { text: root.lock.fieldLabels[1]; textFormat: Text.PlainText; font.pixelSize: 12; color: root.roles.caption }
            SecretInput { index: 1; last: true }
            Column {
                objectName: "vault-password-rules"
                width: parent.width
                spacing: 4
                Text { width: parent.width; text: root.lock.rulesLine; textFormat: Text.PlainText; wrapMode: Text.Wrap
                       font.pixelSize: 12; color: root.roles.caption }
                Text { objectName: "vault-password-length"; visible: text.length > 0; text: root.lock.lengthLine
                       textFormat: Text.PlainText; font.pixelSize: 12
                       color: root.lock.lengthOk ? root.roles.text_muted : root.roles.danger }
                Text { objectName: "vault-password-mismatch"; visible: text.length > 0; text: root.lock.mismatchLine
                       textFormat: Text.PlainText; font.pixelSize: 12; color: root.roles.danger }
            }
            ErrorRow { objectName: "vault-dialog-error"; text: root.lock.promptError || root.lock.notice }
            // The buttons wrap inside the card: German labels are wider than one row.
            Flow {
                width: parent.width
                spacing: 8
                DialogButton { objectName: "vault-dialog-cancel"; label: root.lock.cancelLabel; onClicked: root.lock.cancel() }
                DialogButton { objectName: "vault-dialog-submit"; primary: true; label: root.lock.submitLabel; onClicked: root.lock.submit() }
            }
        }
    }
}
