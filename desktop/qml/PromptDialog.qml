import QtQuick
import Korvane.Secure

// One question of the core in the modal slot. `dialog` is a PromptDialog model;
// every server-given text arrives made safe and is drawn as plain text.
Rectangle {
    id: root
    required property QtObject dialog
    required property var roles
    objectName: "prompt-dialog"
    // Wider when the answers take more room (longer in German), never past the window.
    width: Math.min(Math.max(480, answerRow.implicitWidth + 48), Window.width > 0 ? Window.width - 32 : 480)
    height: body.implicitHeight + 48
    radius: 8
    color: roles.raised
    border.color: roles.line

    // Escape leaves the recovery words for the password; else it refuses the question.
    Keys.onEscapePressed: dialog.recoveryStep > 0 ? dialog.recovery_back() : dialog.cancel()
    // Tab and Shift+Tab go round the fields, the save box and the buttons.
    Keys.onTabPressed: move(true)
    Keys.onBacktabPressed: move(false)
    function focusables() {
        const out = []
        if (dialog.recoveryStep !== 0) return out
        for (let i = 0; i < passwordFields.count; ++i) out.push(passwordFields.itemAt(i).field)
        if (saveItem.visible && saveItem.enabled) out.push(saveItem)
        for (let i = 0; i < promptButtons.count; ++i) out.push(promptButtons.itemAt(i))
        return out
    }
    function move(forward) {
        const list = focusables()
        if (list.length === 0) return
        let at = list.findIndex((x) => x.activeFocus)
        if (at < 0) at = forward ? -1 : 0
        list[(at + (forward ? 1 : list.length - 1)) % list.length].forceActiveFocus(Qt.TabFocusReason)
    }
    // A question without a field starts on its safe answer.
    Component.onCompleted: if (passwordFields.count === 0) Qt.callLater(() => {
        for (let i = 0; i < promptButtons.count; ++i)
            if (promptButtons.itemAt(i).role === 0) promptButtons.itemAt(i).forceActiveFocus()
    })
    Connections {
        target: root.dialog
        function onRecovery_changed() {
            if (root.dialog.recoveryStep === 0) Qt.callLater(() => { if (passwordFields.count > 0) passwordFields.itemAt(0).field.forceActiveFocus() })
            else if (root.dialog.recoveryStep === 1) Qt.callLater(() => recoveryPanel.forceActiveFocus())
            else Qt.callLater(() => { if (recoveryFields.count > 0) recoveryFields.itemAt(0).field.forceActiveFocus() })
        }
    }

    Column {
        id: body
        x: 24; y: 24
        width: parent.width - 48
        spacing: 12

        Text {
            objectName: "dialog-title"
            width: parent.width
            text: root.dialog.title
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.family: "Space Grotesk"; font.weight: Font.DemiBold; font.pixelSize: 18
            color: root.roles.text
        }
        Text {
            objectName: "prompt-session"
            visible: root.dialog.sessionName.length > 0
            width: parent.width
            text: root.dialog.sessionName
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 12
            color: root.roles.caption
        }
        Text {
            objectName: "login-route"
            visible: root.dialog.routeLine.length > 0
            width: parent.width
            text: root.dialog.routeLine
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: root.roles.caption
        }
        Repeater {
            model: root.dialog.recoveryStep === 0 ? root.dialog.paragraphs : []
            // A key's paragraph: its caption, then the fingerprint in the
            // monospace font (l, I and 1 apart).
            Column {
                id: para
                required property string modelData
                required property int index
                readonly property bool mono: root.dialog.paragraphMono[index] === true
                readonly property int cut: mono ? modelData.lastIndexOf("\n") : -1
                width: body.width
                Text {
                    objectName: "dialog-paragraph-caption"
                    visible: para.cut >= 0
                    width: parent.width
                    text: visible ? para.modelData.slice(0, para.cut) : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                    font.pixelSize: 13
                    color: root.roles.text_muted
                }
                Text {
                    objectName: "dialog-paragraph"
                    width: parent.width
                    text: para.cut >= 0 ? para.modelData.slice(para.cut + 1) : para.modelData
                    textFormat: Text.PlainText
                    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                    font.pixelSize: para.mono ? 12 : 13
                    font.family: para.mono ? "JetBrains Mono" : Qt.application.font.family
                    color: para.mono ? root.roles.text : root.roles.text_muted
                }
            }
        }
        // A forwarded agent signature: what it is for, the host in the
        // monospace font.
        Row {
            objectName: "use-key-target"
            readonly property string text: root.dialog.targetLabel + root.dialog.target
            visible: root.dialog.target.length > 0
            width: body.width
            Text {
                text: root.dialog.targetLabel
                textFormat: Text.PlainText
                font.pixelSize: 13
                color: root.roles.text_muted
            }
            Text {
                width: parent.width - x
                text: root.dialog.target
                textFormat: Text.PlainText
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                font.pixelSize: root.dialog.targetMono ? 12 : 13
                font.family: root.dialog.targetMono ? "JetBrains Mono" : Qt.application.font.family
                color: root.dialog.targetMono ? root.roles.text : root.roles.text_muted
            }
        }
        Item {
            id: rememberItem
            objectName: "use-key-remember"
            readonly property string text: root.dialog.rememberLabel
            readonly property bool checked: root.dialog.remember
            activeFocusOnTab: visible
            Keys.onSpacePressed: root.dialog.remember = !root.dialog.remember
            Accessible.role: Accessible.CheckBox
            Accessible.name: root.dialog.rememberLabel
            Accessible.checked: root.dialog.remember
            visible: root.dialog.rememberLabel.length > 0
            width: rememberRow.implicitWidth; height: rememberRow.implicitHeight
            Row {
                id: rememberRow
                spacing: 8
                Rectangle {
                    objectName: "use-key-remember-box"
                    width: 16; height: 16; radius: 3
                    border.width: rememberItem.activeFocus ? 2 : 1
                    color: root.dialog.remember ? root.roles.accent_fill : root.roles.surface
                    border.color: root.roles.line_strong
                    Text {
                        anchors.centerIn: parent
                        visible: root.dialog.remember
                        text: "\u2713"
                        textFormat: Text.PlainText
                        color: root.roles.on_accent
                        font.pixelSize: 12
                    }
                }
                Text {
                    text: root.dialog.rememberLabel; textFormat: Text.PlainText; font.pixelSize: 13
                    color: root.roles.text
                }
            }
            MouseArea {
                anchors.fill: parent
                onClicked: root.dialog.remember = !root.dialog.remember
            }
        }
        Text {
            visible: root.dialog.serverLabel.length > 0
            text: root.dialog.serverLabel
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: root.roles.caption
        }
        Column {
            objectName: "server-prompt"
            visible: root.dialog.serverLines.length > 0
            width: parent.width
            Repeater {
                model: root.dialog.serverLines
                Text {
                    objectName: "server-text"
                    width: body.width
                    text: modelData
                    textFormat: Text.PlainText
                    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                    font.family: "JetBrains Mono"; font.pixelSize: 12
                    color: root.roles.text
                }
            }
        }
        Repeater {
            id: passwordFields
            model: root.dialog.fieldLabels
            Column {
                property alias field: field
                visible: root.dialog.recoveryStep === 0
                width: body.width
                spacing: 4
                Text {
                    text: modelData
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: root.roles.caption
                }
                Rectangle {
                    width: parent.width; height: 32; radius: 4
                    color: root.roles.surface
                    border.color: field.activeFocus ? root.roles.accent : root.roles.line
                    CredentialField {
                        id: field
                        objectName: "credential"
                        anchors.fill: parent
                        echo: root.dialog.fieldEcho[index]
                        focus: index === 0
                        onAccepted: root.dialog.submit()
                        Component.onCompleted: root.dialog.attach_field(index, field)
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
            }
        }
        Text {
            objectName: "prompt-error"
            visible: root.dialog.error.length > 0
            width: parent.width
            text: root.dialog.error
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: root.roles.danger
        }
        Text {
            visible: root.dialog.hint.length > 0
            width: parent.width
            text: root.dialog.hint
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: root.roles.caption
        }
        Item {
            id: saveItem
            objectName: "password-save"
            Keys.onSpacePressed: if (enabled) root.dialog.savePassword = !root.dialog.savePassword
            Accessible.role: Accessible.CheckBox
            Accessible.name: root.dialog.saveLabel
            Accessible.checked: root.dialog.savePassword
            visible: root.dialog.saveOffer > 0 && root.dialog.recoveryStep === 0
            enabled: root.dialog.saveOffer === 1
            width: saveRow.implicitWidth; height: saveRow.implicitHeight
            Row {
                id: saveRow
                spacing: 8
                Rectangle {
                    width: 16; height: 16; radius: 3
                    border.width: saveItem.activeFocus ? 2 : 1
                    color: root.dialog.savePassword ? root.roles.accent_fill : root.roles.surface
                    border.color: root.roles.line_strong
                    opacity: root.dialog.saveOffer === 1 ? 1 : 0.4
                    Text {
                        anchors.centerIn: parent
                        visible: root.dialog.savePassword
                        text: "\u2713"
                        textFormat: Text.PlainText
                        color: root.roles.on_accent
                        font.pixelSize: 12
                    }
                }
                Text {
                    text: root.dialog.saveLabel; textFormat: Text.PlainText; font.pixelSize: 13
                    color: root.dialog.saveOffer === 1 ? root.roles.text : root.roles.text_muted
                }
            }
            // The whole row toggles, box and label.
            MouseArea {
                anchors.fill: parent
                enabled: root.dialog.saveOffer === 1
                onClicked: root.dialog.savePassword = !root.dialog.savePassword
            }
        }
        Text {
            objectName: "password-save-hint"
            visible: root.dialog.saveHint.length > 0 && root.dialog.recoveryStep === 0
            width: parent.width
            text: root.dialog.saveHint
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: root.roles.caption
        }
        Text {
            objectName: "recovery-error"
            visible: root.dialog.recoveryError.length > 0
            width: parent.width
            text: root.dialog.recoveryError
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: root.roles.danger
        }
        LayoutButton {
            objectName: "password-save-recovery"
            visible: root.dialog.saveOffer === 2 && root.dialog.recoveryStep === 0
            enabled: root.dialog.recoveryAvailable && !root.dialog.recoveryBusy
            roles: root.roles
            text: root.dialog.tr("security.recovery.verify")
            onClicked: root.dialog.start_recovery()
        }
        // The recovery words: shown, then three of them asked back.
        FocusScope {
            id: recoveryPanel
            objectName: "recovery-words"
            visible: root.dialog.recoveryStep > 0
            width: parent.width
            height: recoveryColumn.implicitHeight
            Keys.onReturnPressed: if (root.dialog.recoveryStep === 1) root.dialog.recovery_continue()
            Column {
                id: recoveryColumn
                width: parent.width
                spacing: 10
                Text {
                    width: parent.width
                    text: root.dialog.tr("devices.recovery_key.title")
                    textFormat: Text.PlainText
                    font.weight: Font.DemiBold; font.pixelSize: 14
                    color: root.roles.text
                }
                Text {
                    width: parent.width
                    visible: root.dialog.recoveryStep === 1
                    text: root.dialog.tr("security.recovery.body")
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 12
                    color: root.roles.text_muted
                }
                Grid {
                    visible: root.dialog.recoveryStep === 1
                    columns: 4
                    columnSpacing: 12; rowSpacing: 6
                    Repeater {
                        model: root.dialog.recoveryWords
                        Text {
                            objectName: "recovery-word"
                            width: (recoveryColumn.width - 36) / 4
                            text: (index + 1) + ". " + modelData
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font.family: "JetBrains Mono"; font.pixelSize: 12
                            color: root.roles.text
                        }
                    }
                }
                Repeater {
                    id: recoveryFields
                    model: root.dialog.recoveryStep === 2 ? root.dialog.recoveryLabels : []
                    Column {
                        property alias field: wordField
                        width: recoveryColumn.width
                        spacing: 4
                        Text {
                            objectName: "recovery-label"
                            text: modelData
                            textFormat: Text.PlainText
                            font.pixelSize: 12
                            color: root.roles.caption
                        }
                        Rectangle {
                            width: parent.width; height: 32; radius: 4
                            color: root.roles.surface
                            border.color: wordField.activeFocus ? root.roles.accent : root.roles.line
                            CredentialField {
                                id: wordField
                                objectName: "recovery-credential"
                                anchors.fill: parent
                                echo: true
                                onAccepted: {
                                    if (index + 1 < recoveryFields.count) recoveryFields.itemAt(index + 1).field.forceActiveFocus()
                                    else root.dialog.recovery_submit()
                                }
                                Component.onCompleted: root.dialog.attach_recovery_field(index, wordField)
                                Text {
                                    anchors.verticalCenter: parent.verticalCenter
                                    x: 8
                                    text: wordField.displayText
                                    Rectangle { z: -1; anchors.fill: parent; visible: wordField.allSelected; color: root.roles.line_strong }
                                    textFormat: Text.PlainText
                                    color: root.roles.text
                                    font.pixelSize: 14
                                }
                            }
                        }
                    }
                }
                Row {
                    anchors.right: parent.right
                    spacing: 8
                    LayoutButton {
                        objectName: "recovery-back"
                        roles: root.roles
                        enabled: !root.dialog.recoveryBusy
                        text: root.dialog.tr("action.cancel")
                        onClicked: root.dialog.recovery_back()
                    }
                    LayoutButton {
                        objectName: root.dialog.recoveryStep === 1 ? "recovery-continue" : "recovery-submit"
                        roles: root.roles
                        primary: true
                        enabled: !root.dialog.recoveryBusy
                        text: root.dialog.recoveryStep === 1 ? root.dialog.tr("action.continue")
                                                            : root.dialog.tr("security.recovery.verify")
                        onClicked: root.dialog.recoveryStep === 1 ? root.dialog.recovery_continue()
                                                                  : root.dialog.recovery_submit()
                    }
                }
            }
        }
        // In the order the model gives (the safe answer last for a changed key).
        Row {
            id: answerRow
            visible: root.dialog.recoveryStep === 0
            anchors.right: parent.right
            spacing: 8
            Repeater {
                id: promptButtons
                model: root.dialog.buttons
                DialogButton {
                    required property var modelData
                    readonly property int role: modelData.role
                    objectName: "dialog-button-" + modelData.index
                    roles: root.roles
                    text: modelData.text
                    look: modelData.style
                    onPressed: root.dialog.press(modelData.index)
                    onMoved: (forward) => root.move(forward)
                }
            }
        }
    }
}
