import QtQuick
import QtQuick.Window
import Korvane.Secure

// The "Sync and devices" section of the settings over SyncPage: the target
// with its state and "Sync now", the question (a server certificate, a
// changed one, stopping sync), the set-up panel, the target form (a folder, or
// a WebDAV server), joining the vault a target holds, and the devices.
// Controls whose action comes with a later change are dimmed.
Item {
    id: root
    required property QtObject shell
    required property QtObject page
    readonly property var roles: shell.roles
    readonly property var form: page.form
    readonly property var target: page.target
    readonly property var question: page.question
    readonly property var join: page.join
    readonly property var protection: page.protection

    // A plain device row's height, taken from the rows made (see the list).
    property real deviceRowHeight: 87

    Component.onCompleted: page.enter()
    Component.onDestruction: page.leave()

    Flickable {
        id: scroller
        objectName: "sync-settings"
        anchors.fill: parent
        contentHeight: body.height + 48
        clip: true

        Column {
            id: body
            x: 32; y: 24
            width: Math.min(scroller.width - 64, 640)
            spacing: 28

            Text {
                objectName: "sync-heading"
                text: root.shell.tr("settings.nav.sync_and_devices")
                textFormat: Text.PlainText; color: root.roles.text
                font.family: "Space Grotesk"; font.weight: Font.DemiBold; font.pixelSize: 22
                Accessible.name: text
            }
            Text {
                objectName: "sync-error"
                visible: text !== ""; width: parent.width
                text: root.page.errorText
                textFormat: Text.PlainText; wrapMode: Text.Wrap
                color: root.roles.danger
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }
            Text {
                objectName: "sync-message"
                visible: text !== ""; width: parent.width
                text: root.page.messageText
                textFormat: Text.PlainText; wrapMode: Text.Wrap
                color: root.roles.text
                Accessible.name: text
            }

            // ---- the vault is locked: an introduction and the way to open it
            Column {
                objectName: "sync-locked"
                visible: root.page.lockedIntro
                width: Math.min(parent.width, 560)
                spacing: 12
                Caption { text: root.shell.tr("sync.intro") }
                LayoutButton { objectName: "unlock-sync-settings"; shell: root.shell; primary: true
                               text: root.page.unlockLabel; onClicked: root.page.unlock() }
            }

            // ---- the question (made only while one is asked, as are the
            // other panels below that a load seldom shows)
            Loader { width: parent.width; visible: active; active: root.question.kind !== undefined; sourceComponent: Panel {
                objectName: "sync-question"
                Accessible.name: root.question.title || ""
                Title { objectName: "sync-question-title"; text: root.question.title || "" }
                Caption { objectName: "sync-question-body"; text: root.question.body || "" }
                Caption { objectName: "sync-question-caption"; visible: root.question.kind === "certificate"
                          text: root.shell.tr("sync.certificate.fingerprint") }
                Fingerprint { objectName: "sync-question-fingerprint"; text: root.question.fingerprint || "" }
                Caption { objectName: "sync-question-previous"; text: root.question.previousCaption || "" }
                Fingerprint { objectName: "sync-question-pinned"; text: root.question.pinned || "" }
                Caption { objectName: "sync-question-now"; text: root.question.nowCaption || "" }
                Fingerprint { objectName: "sync-question-presented"; text: root.question.presented || "" }
                Row {
                    spacing: 8
                    layoutDirection: root.question.cancelFirst === true ? Qt.RightToLeft : Qt.LeftToRight
                    LayoutButton { objectName: root.question.confirmId || "sync-question-confirm"; shell: root.shell
                                   primary: true; text: root.question.confirm || ""; onClicked: root.page.confirm_question() }
                    LayoutButton { objectName: root.question.cancelId || "sync-question-cancel"; shell: root.shell
                                   text: root.question.cancel || ""; onClicked: root.page.cancel_question() }
                }
            } }

            // ---- joining the vault the target holds: by this device's link
            // (its QR code read by a member, then the same six digits on both
            // devices) or by the vault password or the recovery words
            // (made only while shown: the page opens faster without it)
            Loader { width: parent.width; visible: active; active: root.join.shown === true; sourceComponent: Panel {
                id: joinPanel
                objectName: "sync-join"
                visible: root.join.shown === true
                readonly property bool open: visible && root.join.asking !== true
                readonly property string step: root.join.step || ""
                Accessible.name: root.shell.tr("devices.join.title")
                Title { objectName: "sync-join-title"; text: root.shell.tr("devices.join.title") }
                Caption { objectName: "sync-join-body"
                          text: root.shell.tr(root.join.offerMethod === true ? "devices.join.body_password" : "devices.join.body") }

                // The secret: the vault password or the recovery words.
                Row {
                    visible: joinPanel.open && joinPanel.step === "secret"
                    LayoutButton { objectName: "sync-show-code"; shell: root.shell
                                   text: root.shell.tr("devices.join.show_code"); onClicked: root.page.show_code() }
                }
                Column {
                    objectName: "sync-join-secret-block"
                    visible: joinPanel.open && joinPanel.step === "secret"
                    width: parent.width
                    spacing: 12
                    Accessible.name: root.shell.tr("devices.link.no_other_device")
                    Rectangle { width: parent.width; height: 1; color: root.roles.line }
                    Title { objectName: "sync-join-secret-title"; text: root.shell.tr("devices.link.no_other_device") }
                    Column {
                        objectName: "sync-join-method"
                        visible: root.join.offerMethod === true
                        spacing: 6
                        Accessible.name: root.shell.tr("devices.link.no_other_device")
                        Choice { objectName: "sync-join-method-option-0"; text: root.shell.tr("devices.recovery_key.title")
                                 checked: root.join.method === 0; onClicked: root.page.set_join_method(0) }
                        Choice { objectName: "sync-join-method-option-1"; text: root.shell.tr("common.vault_password")
                                 checked: root.join.method === 1; onClicked: root.page.set_join_method(1) }
                    }
                    // Masked like every secret: the words open the whole vault.
                    SecretBox {
                        objectName: "sync-join-secret"
                        label: root.shell.tr(root.join.method === 1 ? "common.vault_password" : "devices.join.recovery_words")
                        onReady: (f) => root.page.attach_join_secret(f)
                    }
                    SecretBox {
                        objectName: "sync-join-local-password"
                        visible: root.join.localPassword === true
                        label: root.shell.tr("devices.join.local_password")
                        hint: root.shell.tr("devices.join.local_password_hint")
                        onReady: (f) => root.page.attach_local_password(f)
                    }
                    Row {
                        spacing: 8
                        LayoutButton { objectName: "sync-join-submit"; shell: root.shell; primary: true
                                       text: root.shell.tr("devices.join.submit"); onClicked: root.page.join_submit() }
                        LayoutButton { objectName: "sync-join-cancel"; shell: root.shell
                                       text: root.shell.tr("action.cancel"); onClicked: root.page.join_cancel() }
                    }
                }

                // The link: the code a member reads, then the digits to compare.
                Column {
                    objectName: "sync-join-code"
                    visible: joinPanel.open && (joinPanel.step === "waiting" || joinPanel.step === "verify")
                    width: parent.width
                    spacing: 12
                    Accessible.name: root.shell.tr("devices.link.title_computer")
                    Title { objectName: "sync-join-code-title"; text: root.shell.tr("devices.link.title_computer") }
                    Caption { objectName: "sync-join-code-body"; text: root.shell.tr("devices.link.body") }
                    // A white square with a quiet zone of four modules, each
                    // module a whole number of device pixels, one black
                    // rectangle per run of dark modules.
                    Item {
                        id: qr
                        objectName: "sync-qr"
                        width: 248; height: square.height
                        readonly property int n: root.join.qrSide || 0
                        readonly property real scale_: Screen.devicePixelRatio > 0 ? Screen.devicePixelRatio : 1
                        readonly property real m: n > 0 ? Math.floor(248 * scale_ / (n + 8)) / scale_ : 0
                        Accessible.role: Accessible.Graphic
                        Accessible.name: root.shell.tr("a11y.devices.qr_code")
                        Rectangle {
                            id: square
                            visible: qr.m > 0
                            x: (248 - width) / 2
                            width: (qr.n + 8) * qr.m; height: width
                            color: "white"
                            Repeater {
                                model: parent.visible ? (root.join.qrRuns || []) : []
                                Rectangle {
                                    required property var modelData
                                    x: (modelData[0] + 4) * qr.m; y: (modelData[1] + 4) * qr.m
                                    width: modelData[2] * qr.m; height: qr.m
                                    color: "black"
                                }
                            }
                        }
                    }
                    // The same link as text, to be typed or copied on the other device.
                    TextEdit {
                        objectName: "sync-join-link"
                        width: parent.width
                        text: root.join.link || ""
                        readOnly: true; selectByMouse: true
                        textFormat: TextEdit.PlainText; wrapMode: TextEdit.WrapAnywhere
                        color: root.roles.caption; selectionColor: root.roles.active
                        font.family: "JetBrains Mono"; font.pixelSize: 11
                        Accessible.name: root.shell.tr("devices.link.title_computer")
                    }
                    Caption { objectName: "sync-join-transferred"; text: root.shell.tr("devices.link.what_is_transferred") }
                    Column {
                        visible: joinPanel.step === "verify"
                        width: parent.width
                        spacing: 12
                        Caption { objectName: "sync-join-check-caption"; text: root.shell.tr("devices.link.verification_code") }
                        Text {
                            objectName: "sync-join-check"
                            text: root.join.code || ""
                            textFormat: Text.PlainText
                            color: root.roles.text
                            font.family: "JetBrains Mono"; font.pixelSize: 28; font.weight: Font.Bold
                            Accessible.name: root.shell.tr("devices.link.verification_code") + ": " + text
                        }
                        Caption { objectName: "sync-join-compare"; text: root.shell.tr("devices.link.compare") }
                        // The link brings no password: this device's own is needed, so no "only if" hint.
                        SecretBox {
                            objectName: "sync-link-local-password"
                            visible: root.join.localPassword === true
                            label: root.shell.tr("devices.join.local_password")
                            link: true
                            onReady: (f) => root.page.attach_local_password(f)
                        }
                        Row {
                            spacing: 8
                            LayoutButton { objectName: "sync-codes-differ"; shell: root.shell; textColour: root.roles.danger
                                           text: root.shell.tr("devices.link.codes_differ"); onClicked: root.page.codes_differ() }
                            LayoutButton { objectName: "sync-codes-match"; shell: root.shell; primary: true
                                           text: root.shell.tr("devices.link.codes_match"); onClicked: root.page.codes_match() }
                        }
                    }
                    Column {
                        visible: joinPanel.step === "waiting"
                        width: parent.width
                        spacing: 6
                        Text { objectName: "sync-join-waiting"; text: root.shell.tr("devices.link.waiting")
                               textFormat: Text.PlainText; color: root.roles.text; font.pixelSize: 14 }
                        Caption { objectName: "sync-join-expires"
                                  text: root.shell.tr("devices.link.expires").replace("{time}",
                                        root.shell.tr("tunnels.duration.minutes.other").replace("{count}", "10")) }
                    }
                    Row {
                        LayoutButton { objectName: "sync-no-other-device"; shell: root.shell
                                       text: root.shell.tr("devices.link.no_other_device"); onClicked: root.page.no_other_device() }
                    }
                }
            } }

            // ---- the target
            Panel {
                objectName: "sync-target"
                visible: root.target.shown === true
                Accessible.name: root.target.title || ""
                Title { objectName: "sync-target-title"; text: root.target.title || "" }
                Mono { objectName: "sync-target-location"; text: root.target.location || "" }
                Caption { objectName: "sync-target-state"; text: root.target.stateLine || "" }
                Repeater {
                    model: root.target.warnings || []
                    delegate: Caption {
                        required property string modelData
                        required property int index
                        objectName: "sync-warning-" + index
                        text: modelData
                        color: root.roles.danger
                    }
                }
                Row {
                    spacing: 8
                    LayoutButton { objectName: "sync-now"; shell: root.shell; primary: true; visible: root.target.syncNow === true
                                   text: root.shell.tr("sync.sync_now"); onClicked: root.page.sync_now() }
                    LayoutButton { objectName: "sync-show-words"; shell: root.shell; visible: root.target.showWords === true
                                   text: root.shell.tr("security.recovery.show"); onClicked: root.page.show_recovery_words() }
                    LayoutButton { objectName: "sync-change-target"; shell: root.shell; visible: root.target.change === true
                                   text: root.shell.tr("sync.change_target"); onClicked: root.page.show_form() }
                }
            }

            // ---- set-up
            Panel {
                objectName: "sync-setup"
                visible: root.page.setUp
                Accessible.name: root.shell.tr("sync.own_storage.title")
                Title { objectName: "sync-setup-title"; text: root.shell.tr("sync.own_storage.title") }
                Caption { objectName: "sync-intro"; text: root.shell.tr("sync.intro") }
                Caption { objectName: "sync-hardware-keys"; text: root.shell.tr("sync.hardware_keys_hint") }
                LayoutButton { objectName: "sync-set-up"; shell: root.shell; primary: true
                               text: root.shell.tr("onboarding.other_devices.connect"); onClicked: root.page.show_form() }
            }

            // ---- the target form
            Loader { width: parent.width; visible: active; active: root.form.shown === true; sourceComponent: Panel {
                objectName: "sync-target-form"
                visible: root.form.shown === true
                Accessible.name: root.shell.tr("sync.change_target")
                Column {
                    objectName: "sync-target-kind"
                    spacing: 6
                    Accessible.name: root.shell.tr("sync.own_storage.title")
                    Caption { text: root.shell.tr("sync.own_storage.title") }
                    Choice { objectName: "sync.own_storage.folder"; text: root.shell.tr("sync.own_storage.folder")
                             hint: root.shell.tr("sync.own_storage.folder_hint"); checked: root.form.kind === 0
                             onClicked: root.page.set_kind(0) }
                    Choice { objectName: "sync.own_storage.webdav"; text: root.shell.tr("sync.own_storage.webdav")
                             checked: root.form.kind === 1; onClicked: root.page.set_kind(1) }
                }
                Caption { objectName: "sync-form-intro"; text: root.shell.tr("sync.intro") }
                Row {
                    visible: root.form.kind === 0
                    spacing: 8
                    Labelled {
                        id: folderField
                        objectName: "sync-folder-path"
                        width: 420
                        label: root.shell.tr("sync.folder.path")
                        value: root.form.folderPath || ""
                        onEdited: (t) => root.page.set_folder_path(t)
                        onSubmitted: root.page.connect_target()
                    }
                    LayoutButton { objectName: "sync-choose-folder"; shell: root.shell; anchors.bottom: parent.bottom
                                   text: root.shell.tr("export.dest.choose"); onClicked: chooser.open() }
                }
                Column {
                    visible: root.form.kind === 1
                    width: parent.width
                    spacing: 10
                    Labelled { objectName: "sync-address"; width: 420; label: root.shell.tr("host_edit.address")
                               value: root.form.address || ""; onEdited: (t) => root.page.set_address(t)
                               onSubmitted: root.page.connect_target() }
                    Labelled { objectName: "sync-user"; width: 420; label: root.shell.tr("host_edit.user"); mono: false
                               value: root.form.user || ""; onEdited: (t) => root.page.set_user(t)
                               onSubmitted: root.page.connect_target() }
                    Column {
                        spacing: 6
                        width: 420
                        Caption { text: root.shell.tr("sync.webdav.app_password") }
                        Rectangle {
                            width: parent.width; height: 32; radius: 4
                            color: root.roles.ground
                            border.color: secret.activeFocus ? root.roles.active : root.roles.line
                            CredentialField {
                                id: secret
                                objectName: "sync-app-password"
                                anchors.fill: parent
                                Accessible.name: root.shell.tr("sync.webdav.app_password")
                                onAccepted: root.page.connect_target()
                                Component.onCompleted: root.page.attach_password(secret)
                                Text {
                                    anchors.verticalCenter: parent.verticalCenter
                                    x: 8
                                    text: secret.displayText
                                    textFormat: Text.PlainText
                                    color: root.roles.text
                                    font.pixelSize: 14
                                }
                            }
                        }
                        Caption { text: root.shell.tr("sync.webdav.app_password_hint") }
                    }
                    Caption { objectName: "sync-http-warning"; visible: root.form.httpWarning === true
                              text: root.shell.tr("sync.webdav.http_warning"); color: root.roles.danger }
                    Choice { objectName: "sync-allow-http"; visible: root.form.httpWarning === true; box: true
                             text: root.shell.tr("sync.webdav.allow_http"); checked: root.form.allowHttp === true
                             onClicked: root.page.set_allow_http(!root.form.allowHttp) }
                    Caption { objectName: "sync-form-trust-caption"; visible: (root.form.trust || "") !== ""
                              text: root.shell.tr("sync.certificate.fingerprint") }
                    Fingerprint { objectName: "sync-form-trust"; text: root.form.trust || "" }
                }
                Caption { objectName: "sync-form-keys"; text: root.shell.tr("sync.hardware_keys_hint") }
                Row {
                    spacing: 8
                    LayoutButton { objectName: "sync-connect"; shell: root.shell; primary: true
                                   text: root.shell.tr("onboarding.other_devices.connect"); onClicked: root.page.connect_target() }
                    LayoutButton { objectName: "sync-form-cancel"; shell: root.shell; visible: root.form.cancellable === true
                                   text: root.shell.tr("action.cancel"); onClicked: root.page.cancel_form() }
                }
                Column {
                    visible: root.form.disconnect === true
                    width: parent.width
                    spacing: 4
                    Rectangle { width: parent.width; height: 1; color: root.roles.line }
                    LayoutButton { objectName: "sync-disconnect"; shell: root.shell
                                   text: root.shell.tr("sync.disconnect"); onClicked: root.page.ask_disconnect() }
                    Caption { text: root.shell.tr("sync.disconnect_hint") }
                }
            } }

            // ---- the vault password changed on another device
            Loader { width: parent.width; visible: active; active: root.page.newPassword.shown === true; sourceComponent: Panel {
                objectName: "sync-new-password"
                Accessible.name: root.page.newPassword.title || ""
                Title { objectName: "sync-new-password-title"; text: root.page.newPassword.title || "" }
                Caption { objectName: "sync-new-password-body"; text: root.page.newPassword.body || "" }
                SecretBox { objectName: "sync-new-password-current"; label: root.page.newPassword.currentLabel || ""
                            submit: root.page.apply_new_password; onReady: (f) => root.page.attach_current_password(f) }
                SecretBox { objectName: "sync-new-password-next"; label: root.page.newPassword.nextLabel || ""
                            submit: root.page.apply_new_password; onReady: (f) => root.page.attach_next_password(f) }
                LayoutButton { objectName: "sync-new-password-apply"; shell: root.shell; primary: true
                               text: root.page.newPassword.apply || ""; onClicked: root.page.apply_new_password() }
            } }

            // ---- after a removal: what was done, what is left, the keys to replace
            Loader { width: parent.width; visible: active
                     active: root.page.removal.title !== undefined || root.page.replacement.title !== undefined || root.page.unfinished.length > 0
                     sourceComponent: SyncRemoval { shell: root.shell; page: root.page } }

            Loader { width: parent.width; visible: active; active: root.page.deviceKeys.shown === true
                     sourceComponent: SyncDeviceKeys { shell: root.shell; page: root.page } }
            // ---- the devices
            Panel {
                id: devicesPanel
                objectName: "sync-devices"
                visible: root.page.devicesShown
                Accessible.name: root.shell.tr("devices.list.title")
                SyncDevicesHeader { id: devicesHeader; width: parent.width; shell: root.shell; page: root.page }
                // Each row is made once it comes within half a screen of the view
                // and kept from then on; until then a slot as tall as another
                // device's row holds its place, so the page scrolls over all of them.
                Repeater {
                    model: root.page.devices
                    delegate: Item {
                        id: slot
                        required property var modelData
                        required property int index
                        // About where the row stands on the page (a fixed row height:
                        // what a made row measures never feeds back into what is made).
                        readonly property real rowTop: body.y + devicesPanel.y + 14 + devicesHeader.height + 14
                                                    + index * 101
                        readonly property bool near: rowTop < scroller.contentY + 1.5 * scroller.height
                                                     && rowTop + 101 > scroller.contentY - 0.5 * scroller.height
                        property bool made: false
                        onNearChanged: if (near) made = true
                        Component.onCompleted: if (near) made = true
                        width: parent.width
                        height: row.item ? row.item.height : root.deviceRowHeight
                        Loader {
                            id: row
                            width: parent.width
                            active: slot.made
                            sourceComponent: SyncDeviceRow {
                                shell: root.shell; page: root.page; entry: slot.modelData; row: slot.index
                                // Another device's plain row stands for those not made yet.
                                onPlainHeight: (h) => root.deviceRowHeight = h
                            }
                        }
                    }
                }
            }

            // ---- how the vault is protected: the recovery key and the vault password
            Column {
                objectName: "sync-recovery"
                width: parent.width
                spacing: 28
                Accessible.name: root.shell.tr("a11y.devices.recovery")
                Panel {
                    objectName: "sync-recovery-key"
                    visible: root.protection.mode !== undefined
                    Accessible.name: root.shell.tr("devices.recovery_key.title")
                    Title { text: root.shell.tr("devices.recovery_key.title") }
                    Caption { objectName: "sync-recovery-body"; text: root.shell.tr("devices.recovery_key.body") }
                    // Two rows of four blank cells: where the words go, never the words.
                    Column {
                        width: parent.width
                        spacing: 6
                        Repeater {
                            model: 2
                            Row {
                                spacing: 6
                                Repeater {
                                    model: 4
                                    Rectangle { width: (parent.parent.width - 18) / 4; height: 24; radius: 4
                                                color: root.roles.raised }
                                }
                            }
                        }
                    }
                    Row {
                        spacing: 8
                        LayoutButton { objectName: "sync-recovery-show"; shell: root.shell
                                       visible: root.protection.showRecovery === true
                                       text: root.shell.tr("devices.recovery_key.show"); onClicked: root.page.show_recovery_words() }
                        LayoutButton { objectName: "sync-recovery-regenerate"; shell: root.shell
                                       visible: root.protection.regenerate === true
                                       text: root.shell.tr("devices.recovery_key.regenerate"); onClicked: root.page.ask_regenerate() }
                    }
                    Caption { objectName: "sync-recovery-state"; text: root.protection.recoveryState || "" }
                    Rectangle {
                        objectName: "sync-regenerate-question"
                        visible: root.protection.asking === true
                        width: parent.width
                        height: visible ? regenerateColumn.implicitHeight + 24 : 0
                        radius: 6
                        color: "transparent"
                        border.color: root.roles.line
                        Accessible.name: root.shell.tr("devices.recovery_key.regenerate")
                        Column {
                            id: regenerateColumn
                            x: 12; y: 12; width: parent.width - 24
                            spacing: 10
                            Caption { objectName: "sync-regenerate-body"; text: root.shell.tr("devices.recovery_key.regenerate_confirm") }
                            Row {
                                spacing: 8
                                LayoutButton { objectName: "sync-regenerate-confirm"; shell: root.shell; primary: true
                                               text: root.shell.tr("devices.recovery_key.regenerate"); onClicked: root.page.regenerate() }
                                LayoutButton { objectName: "sync-regenerate-cancel"; shell: root.shell
                                               text: root.shell.tr("action.cancel"); onClicked: root.page.cancel_regenerate() }
                            }
                        }
                    }
                }
                Panel {
                    objectName: "sync-vault-password"
                    visible: root.protection.mode !== undefined
                    Accessible.name: root.shell.tr("common.vault_password")
                    Title { text: root.shell.tr("common.vault_password") }
                    Text { objectName: "sync-vault-password-mode"; width: parent.width; text: root.protection.mode || ""
                           textFormat: Text.PlainText; wrapMode: Text.Wrap; color: root.roles.text; font.pixelSize: 13 }
                    Caption { objectName: "sync-vault-password-hint"; text: root.shell.tr("sync.vault_password_hint") }
                    LayoutButton { objectName: "sync-vault-password-open"; shell: root.shell
                                   text: root.protection.passwordButton || ""; onClicked: root.page.open_security() }
                }
            }
        }
    }

    // The system's chooser, made when first asked for.
    Loader {
        id: chooserLoader
        active: false
        source: "SyncFolderChooser.qml"
        onStatusChanged: if (status === Loader.Error) root.page.folder_choice_failed()
    }
    QtObject {
        id: chooser
        function open() {
            chooserLoader.active = true
            if (chooserLoader.item) chooserLoader.item.open()
            else root.page.folder_choice_failed()
        }
    }
    Connections {
        target: chooserLoader.item
        function onChosen(url) { root.page.folder_chosen(url) }
    }

    component Panel: Rectangle {
        default property alias content: inner.data
        width: parent ? parent.width : 0
        height: visible ? inner.implicitHeight + 28 : 0
        radius: 8
        color: root.roles.surface
        border.color: root.roles.line
        Column { id: inner; x: 14; y: 14; width: parent.width - 28; spacing: 14 }
    }
    component SecretBox: Column {
        id: box
        property string label
        property string hint
        property bool echo: false
        // Enter in the field: the link's codes match, or the secret is sent.
        property bool link: false
        // Or what Enter does instead.
        property var submit: null
        signal ready(var field)
        // Two boxes may feed one field of the page: the one shown is the one it reads.
        onVisibleChanged: if (visible) box.ready(boxField)
        width: 420
        spacing: 6
        Caption { text: box.label }
        Rectangle {
            width: parent.width; height: 32; radius: 4
            color: root.roles.ground
            border.color: boxField.activeFocus ? root.roles.active : root.roles.line
            CredentialField {
                id: boxField
                objectName: box.objectName + "-input"
                anchors.fill: parent
                echo: box.echo
                Accessible.name: box.label
                onAccepted: box.submit ? box.submit() : box.link ? root.page.codes_match() : root.page.join_submit()
                Component.onCompleted: if (box.visible) box.ready(boxField)
                Text {
                    // What the field draws (masked unless it echoes).
                    objectName: box.objectName + "-shown"
                    anchors.verticalCenter: parent.verticalCenter
                    x: 8; width: parent.width - 16
                    elide: Text.ElideLeft
                    text: boxField.displayText
                    textFormat: Text.PlainText
                    color: root.roles.text
                    font.pixelSize: 14
                }
            }
        }
        Caption { text: box.hint }
    }
    component Title: Text {
        width: parent ? parent.width : 0
        textFormat: Text.PlainText; wrapMode: Text.Wrap
        color: root.roles.text
        font.pixelSize: 15; font.weight: Font.DemiBold
        Accessible.name: text
    }
    component Caption: SyncCaption { roles: root.roles }
    component Mono: Text {
        width: parent ? parent.width : 0
        visible: text !== ""
        textFormat: Text.PlainText; wrapMode: Text.WrapAnywhere
        color: root.roles.caption
        font.family: "JetBrains Mono"; font.pixelSize: 12
    }
    // A certificate's fingerprint in a box of its own, apart from the texts around it.
    component Fingerprint: Rectangle {
        property alias text: fingerprintText.text
        width: parent ? parent.width : 0
        visible: fingerprintText.text !== ""
        height: fingerprintText.implicitHeight + 16
        radius: 6
        color: root.roles.ground
        border.width: 1
        border.color: root.roles.line
        Accessible.role: Accessible.StaticText
        Accessible.name: fingerprintText.text
        Text {
            id: fingerprintText
            x: 8; y: 8
            width: parent.width - 16
            textFormat: Text.PlainText; wrapMode: Text.WrapAnywhere
            color: root.roles.text
            font.family: "JetBrains Mono"; font.pixelSize: 12
        }
    }
    component Labelled: SyncField { roles: root.roles }
    component Choice: SyncChoice { roles: root.roles }
}
