import QtQuick
import Korvane.Secure

// The security section of the settings over SecurityPage: the vault on this
// computer with its password block, the lock settings and "Lock now", the
// recovery words, host key checking, the known hosts (their own view opens in
// place of the page), the page notice and who can read what.
Item {
    id: root
    required property QtObject shell
    required property QtObject page
    readonly property var roles: shell.roles
    readonly property bool sub: page.subView === "known-hosts"

    Connections {
        target: root.page
        function onFocusRequested(element) {
            if (element === "security-show-words") showWords.forceActiveFocus()
            else if (element === "review-known-hosts") reviewButton.forceActiveFocus()
            else if (element === "security-password-new") {
                newField.field.forceActiveFocus()
                // A refused password names its reason in the page notice, far below the form.
                Qt.callLater(root.revealNotice)
            }
        }
    }
    // Scrolls the page just enough that the notice stands in the view.
    function revealNotice() {
        if (!pageNotice.visible) return
        body.forceLayout()  // the notice was just shown: its place is not laid out yet
        const top = body.y + pageNotice.y
        const bottom = top + pageNotice.height + 16
        if (bottom > scroller.contentY + scroller.height)
            scroller.contentY = Math.min(bottom - scroller.height, Math.max(0, scroller.contentHeight - scroller.height))
        else if (top < scroller.contentY)
            scroller.contentY = Math.max(0, top - 16)
    }

    Flickable {
        id: scroller
        objectName: "security-settings"
        visible: !root.sub
        anchors.fill: parent
        contentHeight: body.height + 48
        clip: true

        Column {
            id: body
            x: 32; y: 24
            width: Math.min(scroller.width - 64, 640)
            spacing: 14

            // ---- the vault on this computer
            Heading { visible: root.page.loaded; text: root.page.tr("security.vault.title") }
            Body { objectName: "vault-protection-mode"; visible: root.page.loaded; text: root.page.modeText }

            Column {
                objectName: "security-password"
                visible: root.page.loaded
                width: parent.width
                spacing: 8
                Accessible.name: root.page.tr("common.vault_password")
                Muted { text: root.page.tr("common.vault_password") }
                Column {
                    visible: root.page.showChoice
                    spacing: 6
                    Accessible.role: Accessible.Grouping
                    Radio { objectName: "security.password.never_store"; text: root.page.tr("security.password.never_store")
                            checked: !root.page.keepPassword; onClicked: root.page.choose_keep(false) }
                    Radio { objectName: "security.password.every_start_store"; text: root.page.tr("security.password.every_start_store")
                            checked: root.page.keepPassword; onClicked: root.page.choose_keep(true) }
                }
                SecretRow { id: currentField; objectName: "security-password-current"; index: 0; visible: root.page.showCurrent
                            label: root.page.tr("security.password.current") }
                SecretRow { id: newField; objectName: "security-password-new"; index: 1; visible: root.page.showNew
                            label: root.page.tr("security.password.new") }
                SecretRow { objectName: "security-password-repeat"; index: 2; visible: root.page.showNew
                            label: root.page.tr("security.password.repeat"); last: true }
                Secondary { visible: root.page.showWeakest; text: root.page.tr("security.password.weakest") }
                Row {
                    spacing: 8
                    LayoutButton { objectName: "save-vault-password"; visible: root.page.showSave; shell: root.shell
                                   primary: true; text: root.page.saveLabel; enabled: !root.page.busy
                                   onClicked: root.page.save_password() }
                    LayoutButton { objectName: "remove-vault-password"; visible: root.page.showRemove; shell: root.shell
                                   text: root.page.tr("security.password.remove"); enabled: !root.page.busy
                                   onClicked: root.page.remove_password() }
                }
                Secondary { objectName: "security-password-status"; visible: root.page.hasPasswordMessage
                            text: root.page.passwordMessage }
            }

            // ---- the lock
            Column {
                objectName: "lock-settings"
                visible: root.page.vaultOpen
                width: parent.width
                spacing: 6
                Muted { text: root.page.tr("security.lock.title") }
                Column {
                    objectName: "auto-lock"
                    spacing: 6
                    Accessible.role: Accessible.Grouping
                    Accessible.name: root.page.tr("security.lock.auto")
                    Repeater {
                        model: root.page.lockChoices
                        delegate: Radio {
                            required property var modelData
                            required property int index
                            objectName: modelData.id
                            text: modelData.label
                            checked: modelData.checked
                            onClicked: root.page.choose_lock(index)
                        }
                    }
                }
                Secondary { text: root.page.tr("security.lock.hint") }
                Danger { objectName: "lock-settings-notice"; text: root.page.lockNotice }
                LayoutButton { objectName: "lock-now"; shell: root.shell; text: root.page.tr("security.lock.now")
                               onClicked: root.page.lock_now() }
            }

            // ---- the recovery words
            Heading { visible: root.page.loaded; text: root.page.tr("devices.recovery_key.title") }
            Body { visible: root.page.loaded; text: root.page.tr("security.recovery.body") }
            Secondary { objectName: "vault-backup-status"; visible: root.page.loaded; text: root.page.recoveryText }
            LayoutButton { id: showWords; objectName: "security-show-words"; shell: root.shell
                           visible: root.page.showRecoveryButton && root.page.recoveryStep === 0
                           text: root.page.tr("security.recovery.show"); enabled: !root.page.busy
                           activeFocusOnTab: true; onClicked: root.page.show_recovery() }
            Rectangle {
                objectName: "recovery-words"
                visible: root.page.recoveryStep > 0
                width: parent.width
                height: words.implicitHeight + 24
                radius: 8
                color: root.roles.surface
                border.color: root.roles.line
                Column {
                    id: words
                    x: 12; y: 12
                    width: parent.width - 24
                    spacing: 8
                    Grid {
                        visible: root.page.recoveryStep === 1
                        columns: 4
                        columnSpacing: 12; rowSpacing: 6
                        Repeater {
                            model: root.page.recoveryWords
                            Text {
                                required property string modelData
                                required property int index
                                objectName: "recovery-word-" + (index + 1)
                                width: (words.width - 36) / 4
                                text: (index + 1) + ". " + modelData
                                textFormat: Text.PlainText
                                font.family: "JetBrains Mono"; font.pixelSize: 12
                                color: root.roles.text
                            }
                        }
                    }
                    Repeater {
                        id: checkFields
                        model: root.page.recoveryStep === 2 ? root.page.recoveryLabels : []
                        delegate: SecretRow {
                            objectName: "recovery-check-" + model.index
                            index: model.index
                            label: modelData
                            recovery: true
                            last: model.index === 2
                        }
                    }
                    Row {
                        spacing: 8
                        LayoutButton { objectName: "recovery-back"; shell: root.shell; text: root.page.tr("action.cancel")
                                       onClicked: root.page.recovery_back() }
                        LayoutButton { objectName: "recovery-continue"; shell: root.shell; primary: true
                                       text: root.page.tr("action.continue"); enabled: !root.page.busy
                                       onClicked: root.page.recoveryStep === 1 ? root.page.recovery_continue()
                                                                               : root.page.recovery_submit() }
                    }
                }
            }

            // ---- known hosts
            Heading { text: root.page.tr("security.known_hosts.title") }
            LayoutButton { objectName: "unlock-security-settings"; visible: !root.page.vaultOpen; shell: root.shell
                           primary: true; text: root.page.unlockLabel; onClicked: root.page.unlock() }
            Column {
                visible: root.page.vaultOpen && root.page.loaded
                width: parent.width
                spacing: 6
                Muted { text: root.page.tr("security.host_keys.title") }
                Column {
                    objectName: "host-key-checking"
                    spacing: 6
                    Accessible.role: Accessible.Grouping
                    Accessible.name: root.page.tr("security.host_keys.title")
                    Radio { objectName: "host-key-ask"; text: root.page.tr("security.host_keys.ask")
                            hint: root.page.tr("security.host_keys.ask_hint")
                            checked: root.page.hostKeyChecking === 0; onClicked: root.page.set_host_key_checking(0) }
                    Radio { objectName: "host-key-strict"; text: root.page.tr("security.host_keys.strict")
                            hint: root.page.tr("security.host_keys.strict_hint")
                            checked: root.page.hostKeyChecking === 1; onClicked: root.page.set_host_key_checking(1) }
                }
                Secondary { objectName: "security.host_keys.shared"; text: root.page.tr("security.host_keys.shared") }
            }
            LayoutButton { id: reviewButton; objectName: "review-known-hosts"; visible: root.page.vaultOpen
                           shell: root.shell; text: root.page.tr("security.known_hosts.review")
                           activeFocusOnTab: true; onClicked: root.page.open_known_hosts() }

            Danger { id: pageNotice; objectName: "security-notice"; text: root.page.notice }

            // ---- who can read what
            Rectangle {
                objectName: "security-who"
                width: parent.width
                height: who.implicitHeight + 24
                radius: 8
                color: root.roles.surface
                border.color: root.roles.line
                Accessible.name: root.page.tr("security.who.title")
                Column {
                    id: who
                    x: 12; y: 12
                    width: parent.width - 24
                    spacing: 8
                    Text { text: root.page.tr("security.who.title"); textFormat: Text.PlainText
                           font.family: "Space Grotesk"; font.weight: Font.DemiBold; font.pixelSize: 15; color: root.roles.text }
                    Repeater {
                        model: [["common.this_computer", "security.who.computer_body"], ["security.who.chip", "security.who.chip_body"],
                                ["security.who.us", "security.who.us_body"]]
                        delegate: Column {
                            required property var modelData
                            width: who.width
                            spacing: 2
                            Text { text: root.page.tr(modelData[0]); textFormat: Text.PlainText; color: root.roles.text
                                   font.pixelSize: 13; font.weight: Font.DemiBold }
                            Text { width: parent.width; text: root.page.tr(modelData[1]); textFormat: Text.PlainText
                                   wrapMode: Text.Wrap; color: root.roles.text_muted; font.pixelSize: 13 }
                        }
                    }
                }
            }
        }
    }

    // The known hosts in place of the page: their own view, or a placeholder
    // while this program has none.
    Item {
        objectName: "known-hosts-slot"
        visible: root.sub
        anchors.fill: parent
        LayoutButton { id: backButton; objectName: "close-known-hosts"; shell: root.shell; x: 24; y: 12
                       text: root.page.tr("a11y.back"); onClicked: root.page.close_sub_view() }
        Loader {
            id: knownHosts
            anchors { left: parent.left; right: parent.right; top: backButton.bottom; bottom: parent.bottom; topMargin: 8 }
            readonly property bool ready: root.sub && root.page.knownHostsView !== "" && root.page.knownHosts !== null
            // The page has the stored keys read afresh, with the search it was opened with.
            onReadyChanged: ready ? setSource(root.page.knownHostsView, { shell: root.shell, page: root.page.knownHosts })
                                  : setSource("")
        }
        Placeholder {
            objectName: "known-hosts-placeholder"
            visible: root.sub && !knownHosts.ready
            anchors.fill: knownHosts
            shell: root.shell
            label: root.page.tr("security.known_hosts.title")
        }
    }

    component Heading: Text {
        width: parent ? parent.width : 0
        textFormat: Text.PlainText
        font.family: "Space Grotesk"; font.weight: Font.DemiBold; font.pixelSize: 17
        color: root.roles.text
    }
    component Body: Text {
        width: parent ? parent.width : 0
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: root.roles.text
        font.pixelSize: 13
    }
    component Muted: Text {
        textFormat: Text.PlainText
        color: root.roles.text_muted
        font.pixelSize: 12
        font.weight: Font.DemiBold
    }
    component Secondary: Text {
        width: parent ? parent.width : 0
        visible: text !== ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: root.roles.caption
        font.pixelSize: 12
    }
    component Danger: Text {
        width: parent ? parent.width : 0
        visible: text !== ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: root.roles.danger
        Accessible.role: Accessible.AlertMessage
        Accessible.name: text
    }
    component Radio: Rectangle {
        id: radio
        property string text
        property string hint
        property bool checked: false
        signal clicked()
        // Never wider than its column: a long (German) label wraps instead of running off the page.
        width: Math.min(560, Math.max(radioLabel.implicitWidth, radio.hint !== "" ? radioHint.implicitWidth : 0) + 36,
                        body.width)
        height: radioColumn.implicitHeight + 8
        color: "transparent"
        activeFocusOnTab: true
        Accessible.role: Accessible.RadioButton
        Accessible.name: text
        Accessible.checked: checked
        Keys.onSpacePressed: radio.clicked()
        Rectangle {
            id: dot
            x: 2; y: 5
            width: 14; height: 14; radius: 7
            color: "transparent"
            border.width: radio.activeFocus ? 2 : 1
            // The open ring in the muted text colour: the line colours are too faint for a control
            border.color: radio.checked || radio.activeFocus ? root.roles.active : root.roles.text_muted
            Rectangle { objectName: radio.objectName ? radio.objectName + "-on" : ""; anchors.centerIn: parent; width: 6; height: 6; radius: 3
                        visible: radio.checked; color: root.roles.active }
        }
        Column {
            id: radioColumn
            x: 24; y: 3
            width: radio.width - 24
            Text { id: radioLabel; width: Math.min(implicitWidth, radioColumn.width); text: radio.text; textFormat: Text.PlainText
                   wrapMode: Text.Wrap; color: root.roles.text; font.pixelSize: 13 }
            Text { id: radioHint; visible: radio.hint !== ""; width: radioColumn.width; text: radio.hint; textFormat: Text.PlainText
                   wrapMode: Text.Wrap; color: root.roles.caption; font.pixelSize: 12 }
        }
        MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: radio.clicked() }
    }
    // A labelled secret input: the password block's (index 0-2) or a recovery word's.
    component SecretRow: Column {
        id: row
        property int index: 0
        property string label
        property bool recovery: false
        property bool last: false
        property alias field: secret
        width: 360
        spacing: 4
        Text { objectName: row.objectName + "-label"; text: row.label; textFormat: Text.PlainText
               font.pixelSize: 12; color: root.roles.caption }
        Rectangle {
            width: parent.width; height: 32; radius: 4
            color: root.roles.surface
            border.color: secret.activeFocus ? root.roles.accent : root.roles.line
            CredentialField {
                id: secret
                objectName: row.objectName + "-input"
                anchors.fill: parent
                echo: row.recovery
                onAccepted: {
                    if (!row.last) nextItemInFocusChain().forceActiveFocus()
                    else if (row.recovery) root.page.recovery_submit()
                    else if (root.page.showSave) root.page.save_password()
                }
                Component.onCompleted: {
                    if (row.recovery) {
                        root.page.attach_recovery_field(row.index, secret)
                        if (row.index === 0) secret.forceActiveFocus()
                    } else {
                        root.page.attach_field(row.index, secret)
                    }
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    x: 8
                    text: secret.displayText
                    Rectangle { z: -1; anchors.fill: parent; visible: secret.allSelected; color: root.roles.line_strong }
                    textFormat: Text.PlainText
                    color: root.roles.text
                    font.pixelSize: 14
                }
            }
        }
    }
}
