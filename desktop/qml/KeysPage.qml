import QtQuick
import QtQuick.Controls
import Korvane.Keys
import Korvane.Secure

// The keys page over KeysPage: the keys and certificates on the left, the
// open panel (new key, key file, certificate, device line, rename) or the
// selected key's details on the right, the agent section below them.
Rectangle {
    id: root
    required property QtObject page
    required property var roles
    objectName: "keys-page"
    color: roles.ground
    Keys.onEscapePressed: root.page.escape()
    Component.onCompleted: root.forceActiveFocus()

    Connections {
        target: root.page
        function onFocus_field(name) { Qt.callLater(root.focusNamed, name) }
    }
    function focusNamed(name) {
        const fields = { "new-key-name": newName, "import-key-path": importPath,
                         "certificate-line": certLine, "device-line": deviceLine, "rename-key-field": renameField }
        const f = fields[name]
        if (f && f.takeFocus) f.takeFocus()
        else if (f) f.forceActiveFocus()
        else root.forceActiveFocus()
    }

    component Label: Text {
        textFormat: Text.PlainText
        color: root.roles.text_muted
        font.pixelSize: 12
    }
    component Btn: Rectangle {
        id: b
        property string label
        readonly property string text: label  // what the probe reads
        property bool selected: false
        property bool danger: false
        // The step's main answer, filled as a dialog's confirm button is.
        property bool primary: false
        // A hint shown while the pointer rests on the button.
        property string tip: ""
        signal clicked()
        width: t.implicitWidth + 20; height: 30; radius: 4
        opacity: enabled ? 1 : 0.45
        color: primary ? root.roles.accent_fill : selected ? root.roles.selected : root.roles.raised
        border.color: danger ? root.roles.danger : primary ? root.roles.accent_fill : selected ? root.roles.active : root.roles.line_strong
        Accessible.role: Accessible.Button
        Accessible.name: label
        Text { id: t; anchors.centerIn: parent; text: b.label; textFormat: Text.PlainText
               font.weight: b.primary ? Font.DemiBold : Font.Normal
               color: b.primary ? root.roles.on_accent : b.danger ? root.roles.danger : b.selected ? root.roles.on_selected : root.roles.text; font.pixelSize: 13 }
        Accessible.description: tip
        ToolTip {
            visible: b.tip.length > 0 && hover.containsMouse
            delay: 500
            text: b.tip
            contentItem: Text { objectName: "keys-tip"; text: b.tip; textFormat: Text.PlainText
                                color: root.roles.text; font.pixelSize: 12 }
            background: Rectangle { radius: 4; color: root.roles.raised; border.color: root.roles.line_strong }
        }
        MouseArea { id: hover; anchors.fill: parent; enabled: b.enabled; hoverEnabled: true; onClicked: b.clicked() }
    }
    // The saved hosts, to tick (one without a session is connected first), the
    // run, and its report. With reviewFirst the run shows its targets once more
    // before it writes.
    component Picker: Column {
        id: pk
        property string hostPrefix
        property string runName
        property bool reviewFirst: false
        readonly property QtObject inst: root.page.install
        readonly property bool inReview: reviewFirst && inst.reviewing
        visible: inst.open
        width: parent ? parent.width : 200; spacing: 4
        Label { visible: !pk.inReview; text: root.page.tr("keys.install.hosts") }
        Text { visible: !pk.inReview && pk.inst.hosts.length === 0; width: parent.width; wrapMode: Text.Wrap
               text: root.page.tr("hosts.empty"); textFormat: Text.PlainText; color: root.roles.text_muted; font.pixelSize: 12 }
        Flow { visible: !pk.inReview; width: parent.width; spacing: 4
            Repeater { model: pk.inst.hosts
                Btn { objectName: pk.hostPrefix + "-" + index; label: modelData.label; height: 24
                      selected: modelData.chosen === true; enabled: !pk.inst.running
                      Accessible.checkable: true; Accessible.checked: modelData.chosen === true
                      onClicked: pk.inst.toggle(modelData.id) } } }
        Btn { objectName: pk.runName; visible: !pk.inReview; enabled: pk.inst.chosenCount > 0 && !pk.inst.running
              label: root.page.plural("keys.device_line.install", pk.inst.chosenCount)
              onClicked: pk.reviewFirst ? pk.inst.review() : pk.inst.run() }
        Column { objectName: pk.runName + "-review"; visible: pk.inReview; width: parent.width; spacing: 4
            Label { text: root.page.tr("keys.install.review") }
            Text { width: parent.width; wrapMode: Text.Wrap; text: root.page.tr("keys.install.confirm")
                   textFormat: Text.PlainText; color: root.roles.text; font.pixelSize: 12 }
            Repeater { model: pk.inst.plan
                Text { objectName: pk.runName + "-review-" + index; width: parent.width; wrapMode: Text.Wrap; text: modelData
                       textFormat: Text.PlainText; color: root.roles.text; font.pixelSize: 12 } }
            Row { spacing: 6
                Btn { objectName: pk.runName + "-apply"; primary: true; label: root.page.tr("keys.install.apply"); onClicked: pk.inst.confirm() }
                Btn { objectName: pk.runName + "-back"; label: root.page.tr("action.cancel"); onClicked: pk.inst.back() } } }
        Text { visible: text.length > 0; text: pk.inst.notice; textFormat: Text.PlainText; color: root.roles.text_muted; font.pixelSize: 12 }
        Column { objectName: pk.runName + "-report"; visible: pk.inst.report.length > 0; width: parent.width; spacing: 2
            Label { text: root.page.tr("keys.install.report") }
            Repeater { model: pk.inst.report
                Text { objectName: pk.runName + "-report-" + index; width: parent.width; wrapMode: Text.Wrap; text: modelData
                       textFormat: Text.PlainText; color: root.roles.text; font.pixelSize: 12 } } }
    }
    component Field: Rectangle {
        id: f
        property alias text: input.text
        property string placeholder: ""
        signal edited(string text)
        signal submitted()
        function takeFocus() { input.forceActiveFocus() }
        width: parent ? parent.width : 200; height: 32; radius: 4
        color: root.roles.surface
        border.color: input.activeFocus ? root.roles.active : root.roles.line
        TextInput {
            id: input
            objectName: f.objectName + "-input"
            anchors.fill: parent; anchors.margins: 8
            color: root.roles.text
            font.family: "JetBrains Mono"; font.pixelSize: 13
            clip: true
            selectByMouse: true
            activeFocusOnTab: true
            Accessible.name: f.placeholder
            onTextEdited: f.edited(text)
            Keys.onReturnPressed: f.submitted()
            Keys.onEnterPressed: f.submitted()
            Keys.onEscapePressed: root.page.escape()
        }
        Text {
            visible: input.text.length === 0 && f.placeholder.length > 0
            anchors.fill: input
            text: f.placeholder
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: root.roles.caption
            font.pixelSize: 13
        }
    }

    Row {
        anchors { fill: parent; margins: 16 }
        spacing: 16

        // The keys, the certificates and the agent section scroll as one, so
        // that a long list never pushes the agent's controls out of reach.
        Flickable {
            id: listScroll
            objectName: "keys-list-scroll"
            width: Math.min(520, parent.width * 0.55); height: parent.height
            contentWidth: width; contentHeight: listColumn.height
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            Column {
                id: listColumn
                width: listScroll.width
                spacing: 8
                Text { text: root.page.tr("nav.keys"); textFormat: Text.PlainText
                       font.family: "Space Grotesk"; font.pixelSize: 24; color: root.roles.text }
                Flow {
                    width: parent.width; spacing: 8
                    Btn { objectName: "new-key"; label: root.page.tr("keys.new_key"); enabled: !root.page.busy
                          selected: root.page.panel === "new"; onClicked: root.page.open_panel("new") }
                    Btn { objectName: "import-key"; label: root.page.tr("keys.import_file"); enabled: !root.page.busy
                          selected: root.page.panel === "import"; onClicked: root.page.open_panel("import") }
                    Btn { objectName: "import-certificate"; label: root.page.tr("keys.import_certificate"); enabled: !root.page.busy
                          selected: root.page.panel === "certificate"; onClicked: root.page.open_panel("certificate") }
                    Btn { objectName: "keys-device-line"; label: root.page.tr("keys.device_line.add_key"); enabled: !root.page.busy
                          selected: root.page.panel === "device"; onClicked: root.page.open_panel("device") }
                    Btn { objectName: "load-resident-keys"; label: root.page.tr("keys.security_key.load_resident")
                          enabled: !root.page.busy && root.page.securityKeysReady; onClicked: root.page.load_resident_keys() }
                }
                Text { objectName: "security-keys-missing"; visible: root.page.securityKeysMissing; width: parent.width
                       wrapMode: Text.Wrap; text: root.page.tr("keys.security_key.missing_library"); textFormat: Text.PlainText
                       color: root.roles.text_muted; font.pixelSize: 12 }
                Text { objectName: "keys-notice"; visible: text.length > 0; width: parent.width; wrapMode: Text.Wrap
                       text: root.page.notice; textFormat: Text.PlainText; color: root.roles.text; font.pixelSize: 13 }
                Text { objectName: "key-replace-running"; visible: root.page.replacement.running === true; width: parent.width
                       text: root.page.replacement.runningText; textFormat: Text.PlainText; color: root.roles.text_muted; font.pixelSize: 13 }
                Column { objectName: "key-replace-report"; visible: (root.page.replacement.report || []).length > 0
                         width: parent.width; spacing: 2
                    Repeater { model: root.page.replacement.report || []
                        Text { objectName: "key-replace-report-" + index; width: parent.width; wrapMode: Text.Wrap
                               text: modelData; textFormat: Text.PlainText; color: root.roles.text; font.pixelSize: 12 } } }
                Text { objectName: "keys-count-error"; visible: text.length > 0; width: parent.width; wrapMode: Text.Wrap
                       text: root.page.countError; textFormat: Text.PlainText; color: root.roles.danger; font.pixelSize: 12 }
                Column {
                    objectName: "keys-empty"
                    visible: root.page.loaded && root.page.rows.length === 0
                    width: parent.width; spacing: 4
                    Text { text: root.page.tr("keys.empty"); textFormat: Text.PlainText; color: root.roles.text; font.pixelSize: 14 }
                    Text { width: parent.width; wrapMode: Text.Wrap; text: root.page.tr("keys.empty_hint")
                           textFormat: Text.PlainText; color: root.roles.caption; font.pixelSize: 12 }
                }
                Column {
                    id: keyList
                    objectName: "key-list"
                    width: parent.width
                    spacing: 4
                    Repeater {
                        model: root.page.rows
                        delegate: Rectangle {
                            id: keyRow
                            required property var modelData
                            required property int index
                            objectName: "key-row-" + index
                            readonly property string text: modelData.name
                            width: keyList.width; height: rowColumn.implicitHeight + 16; radius: 6
                            color: modelData.selected ? root.roles.raised : "transparent"
                            border.color: modelData.selected ? root.roles.active : root.roles.line
                            Accessible.role: Accessible.Button
                            Accessible.name: modelData.name
                            MouseArea { anchors.fill: parent; onClicked: root.page.select_key(keyRow.modelData.id) }
                            Column {
                                id: rowColumn
                                anchors { left: parent.left; right: parent.right; top: parent.top; margins: 8 }
                                spacing: 3
                                Row {
                                    spacing: 8
                                    Text { text: keyRow.modelData.name; textFormat: Text.PlainText; color: root.roles.text; font.pixelSize: 13 }
                                    Text { text: keyRow.modelData.kind; textFormat: Text.PlainText; color: root.roles.caption; font.pixelSize: 11 }
                                }
                                Text { objectName: "key-fingerprint-" + keyRow.index; width: parent.width; elide: Text.ElideRight
                                       text: keyRow.modelData.fingerprint; textFormat: Text.PlainText
                                       color: root.roles.text_muted; font.family: "JetBrains Mono"; font.pixelSize: 11 }
                                Text { objectName: "key-coverage-" + keyRow.index; visible: text.length > 0
                                       text: keyRow.modelData.missing; textFormat: Text.PlainText; color: root.roles.caption; font.pixelSize: 11 }
                                Flow {
                                    width: parent.width; spacing: 4
                                    visible: keyRow.modelData.assigned.length > 0
                                    Label { text: root.page.tr("keys.assigned_hosts") }
                                    Repeater {
                                        model: keyRow.modelData.assigned
                                        Btn { objectName: "assigned-host-" + modelData.id; label: modelData.label; height: 24; tip: modelData.tip
                                              onClicked: root.page.edit_host(modelData.id) }
                                    }
                                }
                            }
                        }
                    }
                }
                Text { visible: root.page.certificates.length > 0; text: root.page.tr("keys.certificates")
                       textFormat: Text.PlainText; color: root.roles.text; font.pixelSize: 14 }
                Repeater {
                    model: root.page.certificates
                    Rectangle {
                        required property var modelData
                        required property int index
                        objectName: "certificate-row-" + index
                        readonly property string text: modelData.name
                        width: listColumn.width; height: 44; radius: 6
                        color: "transparent"
                        Column {
                            anchors { fill: parent; margins: 6 }
                            Text { text: modelData.name; textFormat: Text.PlainText; color: root.roles.text; font.pixelSize: 13 }
                            Text { text: modelData.key + " · " + modelData.fingerprint; elide: Text.ElideRight; width: parent.width
                                   textFormat: Text.PlainText; color: root.roles.caption; font.pixelSize: 11 }
                        }
                        border.color: root.page.certDetail.id === modelData.id ? root.roles.active : root.roles.line
                        MouseArea { anchors.fill: parent; onClicked: root.page.select_certificate(modelData.id) }
                    }
                }
                // The client's own agent socket for the other programs on this computer.
                Column {
                    objectName: "agent-section"
                    width: parent.width; spacing: 4
                    Text { text: root.page.tr("keys.agent.title"); textFormat: Text.PlainText; color: root.roles.text; font.pixelSize: 14 }
                    Text { width: parent.width; wrapMode: Text.Wrap; text: root.page.tr("keys.agent.body")
                           textFormat: Text.PlainText; color: root.roles.text_muted; font.pixelSize: 12 }
                    Text { objectName: "agent-offered"; text: root.page.agentText; textFormat: Text.PlainText
                           color: root.roles.caption; font.pixelSize: 12 }
                    Btn { objectName: "ssh-agent-switch"; label: root.page.tr("keys.agent.enable")
                          selected: root.page.agentOn; enabled: root.page.loaded
                          Accessible.checkable: true; Accessible.checked: root.page.agentOn
                          onClicked: root.page.toggle_agent_socket() }
                    Text { objectName: "identity-agent-line"; visible: text.length > 0; width: parent.width
                           wrapMode: Text.WrapAtWordBoundaryOrAnywhere; text: root.page.agentLine; textFormat: Text.PlainText
                           color: root.roles.text; font.family: "JetBrains Mono"; font.pixelSize: 12 }
                    Btn { objectName: "copy-identity-agent"; visible: root.page.agentLine.length > 0
                          label: root.page.tr("keys.agent.copy_line"); onClicked: root.page.copy_agent_line() }
                    Text { objectName: "ssh-agent-error"; visible: text.length > 0; width: parent.width; wrapMode: Text.Wrap
                           text: root.page.agentError; textFormat: Text.PlainText; color: root.roles.danger; font.pixelSize: 12 }
                }
            }
        }

        Column {
            id: side
            width: parent.width - listColumn.width - 16
            spacing: 10

            // The recovery words, before the vault stores its first secret.
            Column {
                id: recoverySteps
                objectName: "key-recovery"
                readonly property QtObject steps: root.page.recovery
                visible: steps.step > 0
                width: parent.width; spacing: 8
                Text { text: root.page.tr("devices.recovery_key.title"); textFormat: Text.PlainText
                       font.pixelSize: 16; color: root.roles.text }
                Text { width: parent.width; wrapMode: Text.Wrap; visible: recoverySteps.steps.step === 1
                       text: root.page.tr("import.recovery_required"); textFormat: Text.PlainText
                       font.pixelSize: 13; color: root.roles.text }
                Text { width: parent.width; wrapMode: Text.Wrap; visible: recoverySteps.steps.step <= 2
                       text: root.page.tr("security.recovery.body"); textFormat: Text.PlainText
                       font.pixelSize: 12; color: root.roles.text_muted }
                Text { objectName: "key-recovery-error"; visible: text.length > 0; width: parent.width; wrapMode: Text.Wrap
                       text: recoverySteps.steps.error; textFormat: Text.PlainText; color: root.roles.danger; font.pixelSize: 12 }
                Grid {
                    visible: recoverySteps.steps.step === 2
                    columns: 4; columnSpacing: 12; rowSpacing: 6
                    Repeater {
                        model: recoverySteps.steps.words
                        Text { objectName: "recovery-word-" + index; width: (recoverySteps.width - 36) / 4
                               text: (index + 1) + ". " + modelData; textFormat: Text.PlainText; elide: Text.ElideRight
                               font.family: "JetBrains Mono"; font.pixelSize: 12; color: root.roles.text }
                    }
                }
                Repeater {
                    id: recoveryFields
                    model: recoverySteps.steps.step === 3 ? recoverySteps.steps.labels : []
                    Column {
                        property alias field: wordField
                        width: recoverySteps.width; spacing: 4
                        Label { objectName: "recovery-label-" + index; text: modelData }
                        Rectangle {
                            width: parent.width; height: 32; radius: 4
                            color: root.roles.surface
                            border.color: wordField.activeFocus ? root.roles.active : root.roles.line
                            CredentialField {
                                id: wordField
                                objectName: "recovery-field-" + index
                                anchors.fill: parent
                                echo: true
                                onAccepted: {
                                    if (index + 1 < recoveryFields.count) recoveryFields.itemAt(index + 1).field.forceActiveFocus()
                                    else recoverySteps.steps.confirm()
                                }
                                Component.onCompleted: {
                                    recoverySteps.steps.attach_field(index, wordField)
                                    if (index === 0) wordField.forceActiveFocus()
                                }
                                Text { anchors.verticalCenter: parent.verticalCenter; x: 8; text: wordField.displayText
                                    Rectangle { z: -1; anchors.fill: parent; visible: wordField.allSelected; color: root.roles.line_strong }
                                       textFormat: Text.PlainText; color: root.roles.text; font.pixelSize: 14 }
                            }
                        }
                    }
                }
                Row { spacing: 8
                    Btn { objectName: "show-recovery"; visible: recoverySteps.steps.step === 1; enabled: !recoverySteps.steps.busy
                          label: root.page.tr("security.recovery.show"); onClicked: recoverySteps.steps.show_words() }
                    Btn { objectName: "check-words"; visible: recoverySteps.steps.step === 2; enabled: !recoverySteps.steps.busy
                          label: root.page.tr("action.continue"); onClicked: recoverySteps.steps.check_words() }
                    Btn { objectName: "confirm-words"; visible: recoverySteps.steps.step === 3; enabled: !recoverySteps.steps.busy
                          label: root.page.tr("security.recovery.verify"); onClicked: recoverySteps.steps.confirm() }
                    Btn { objectName: "cancel-recovery"; label: root.page.tr("action.cancel"); enabled: !recoverySteps.steps.busy
                          onClicked: root.page.close_panel() } }
            }

            // A new key in the vault.
            Column {
                objectName: "new-key-panel"
                visible: root.page.panel === "new" && root.page.recovery.step === 0
                width: parent.width; spacing: 6
                Label { text: root.page.tr("keys.new.name") }
                Field { id: newName; objectName: "new-key-name"; text: root.page.formName
                        placeholder: root.page.tr("keys.new.name_hint")
                        onEdited: (t) => root.page.formName = t; onSubmitted: root.page.create() }
                Label { text: root.page.tr("keys.new.storage_location") }
                Flow { width: parent.width; spacing: 4
                    Btn { objectName: "key-where-vault"; label: root.page.tr("keys.group.vault_synced")
                          selected: root.page.formWhere === 0; onClicked: root.page.set_form_where(0) }
                    Btn { objectName: "key-where-tpm"; label: root.page.tr("keys.new.device.title")
                          enabled: root.page.tpmReady; selected: root.page.formWhere === 1
                          onClicked: root.page.set_form_where(1) }
                    Btn { objectName: "security-key-location-choice"; label: root.page.tr("keys.new.security_key.title")
                          enabled: root.page.securityKeysReady; selected: root.page.formWhere === 2
                          onClicked: root.page.set_form_where(2) } }
                Text { objectName: "security-key-state"; visible: root.page.securityKeysMissing; width: parent.width
                       wrapMode: Text.Wrap; textFormat: Text.PlainText; text: root.page.tr("keys.security_key.missing_library")
                       color: root.roles.text_muted; font.pixelSize: 12 }
                Text { objectName: "key-where-tpm-state"; width: parent.width; wrapMode: Text.Wrap; textFormat: Text.PlainText
                       text: root.page.tpmReady ? (root.page.formWhere === 1 ? root.page.tr("keys.new.device.body") : "")
                                                : root.page.tpmState
                       visible: text.length > 0; color: root.roles.text_muted; font.pixelSize: 12 }
                // A key on a security key: its algorithm, whether the device asks its PIN
                // at every use, and whether it keeps the key for other computers.
                Column { objectName: "new-key-security-key"; visible: root.page.formWhere === 2; width: parent.width; spacing: 4
                    Text { width: parent.width; wrapMode: Text.Wrap; textFormat: Text.PlainText
                           text: root.page.tr("keys.new.store.security_key_body_desktop"); color: root.roles.text_muted; font.pixelSize: 12 }
                    Label { text: root.page.tr("keys.new.algorithm_group") }
                    Flow { width: parent.width; spacing: 4
                        Btn { objectName: "security-key-algorithm-0"; label: root.page.tr("keys.algorithm.p256")
                              selected: root.page.formSkType === 0; onClicked: root.page.set_form_sk_type(0) }
                        Btn { objectName: "security-key-algorithm-1"; label: root.page.tr("keys.algorithm.ed25519")
                              selected: root.page.formSkType === 1; onClicked: root.page.set_form_sk_type(1) } }
                    Btn { objectName: "security-key-pin"; label: root.page.tr("keys.new.security_key.pin"); selected: root.page.formSkPin
                          Accessible.checkable: true; Accessible.checked: root.page.formSkPin
                          onClicked: root.page.set_form_sk_pin(!root.page.formSkPin) }
                    Text { width: parent.width; wrapMode: Text.Wrap; textFormat: Text.PlainText
                           text: root.page.tr("keys.new.security_key.pin_hint"); color: root.roles.text_muted; font.pixelSize: 12 }
                    Btn { objectName: "security-key-resident"; label: root.page.tr("keys.new.security_key.resident"); selected: root.page.formResident
                          Accessible.checkable: true; Accessible.checked: root.page.formResident
                          onClicked: root.page.set_form_resident(!root.page.formResident) }
                    Text { width: parent.width; wrapMode: Text.Wrap; textFormat: Text.PlainText
                           text: root.page.tr("keys.new.security_key.resident_hint"); color: root.roles.text_muted; font.pixelSize: 12 } }
                // A TPM key is P-256; its PIN guards every signature and is asked for once the key is made.
                Column { objectName: "new-key-tpm-pin"; visible: root.page.formWhere === 1; width: parent.width; spacing: 4
                    Btn { objectName: "key-tpm-use-pin"; label: root.page.tr("dialog.tpm.use_pin"); selected: root.page.formPin
                          Accessible.checkable: true; Accessible.checked: root.page.formPin
                          onClicked: root.page.set_form_pin(!root.page.formPin) }
                    Text { objectName: "new-key-pin-rule"; visible: root.page.formPin; width: parent.width; wrapMode: Text.Wrap
                           textFormat: Text.PlainText; text: root.page.tr("dialog.tpm.pin_length"); color: root.roles.text_muted
                           font.pixelSize: 12 } }
                Label { visible: root.page.formWhere === 0; text: root.page.tr("keys.new.algorithm_group") }
                Flow { objectName: "software-algorithms"; visible: root.page.formWhere === 0; width: parent.width; spacing: 4
                    Repeater { model: root.page.typeOptions
                        Btn { objectName: "key-type-" + index; label: modelData; selected: root.page.formType === index
                              onClicked: root.page.set_form_type(index) } } }
                // A security key's own touch is its confirmation.
                Label { visible: root.page.formWhere !== 2; text: root.page.tr("keys.detail.confirmation") }
                Flow { objectName: "key-policies"; visible: root.page.formWhere !== 2; width: parent.width; spacing: 4
                    Repeater { model: ["keys.detail.confirm_every_use", "keys.detail.confirm_once", "keys.detail.confirm_on_unlock"]
                        Btn { objectName: modelData; label: root.page.tr(modelData); selected: root.page.formPolicy === index
                              Accessible.role: Accessible.RadioButton; Accessible.checkable: true
                              Accessible.checked: selected; onClicked: root.page.set_form_policy(index) } } }
                // What happens next, for a key made here (a security key tells its own steps).
                Column { objectName: "new-key-next"; visible: root.page.formWhere !== 2; width: parent.width; spacing: 6
                    Label { text: root.page.tr("keys.new.next.title") }
                    Repeater { model: [root.page.formWhere === 1 ? "keys.new.next.step1" : "keys.new.vault_next",
                                       "keys.new.next.step2", "keys.new.next.step3"]
                        Row { spacing: 10; width: parent.width
                            Text { objectName: "new-key-next-number-" + index; text: String(index + 1); textFormat: Text.PlainText
                                   font.family: "JetBrains Mono"; font.pixelSize: 12; color: root.roles.accent }
                            Text { objectName: "new-key-next-" + index; width: parent.width - 30; wrapMode: Text.Wrap
                                   textFormat: Text.PlainText; text: root.page.tr(modelData); color: root.roles.text
                                   font.pixelSize: 12 } } } }
                Row { spacing: 8
                    Btn { objectName: "generate-key"; label: root.page.tr("keys.create"); enabled: !root.page.busy
                          onClicked: root.page.create() }
                    Btn { objectName: "cancel-new-key"; label: root.page.tr("action.cancel"); onClicked: root.page.close_panel() } }
            }

            // A key file: typed, or one of ~/.ssh's (the host editor's chooser).
            Column {
                objectName: "import-key-panel"
                visible: root.page.panel === "import" && root.page.recovery.step === 0
                width: parent.width; spacing: 6
                Text { objectName: "private-file-title"; visible: root.page.privateFile; width: parent.width; wrapMode: Text.Wrap
                       text: root.page.tr("keys.private.body"); textFormat: Text.PlainText; color: root.roles.text; font.pixelSize: 13 }
                Label { text: root.page.tr("keys.import.path") }
                Field { id: importPath; objectName: "import-key-path"; text: root.page.importPath
                        onEdited: (t) => root.page.importPath = t; onSubmitted: root.page.import_file() }
                KeyFileList { id: keyFiles }
                Flow { objectName: "import-key-files"; width: parent.width; spacing: 4
                    Repeater { model: keyFiles.files
                        Btn { objectName: "key-file-" + modelData.slice(modelData.lastIndexOf("/") + 1)
                              label: modelData.slice(modelData.lastIndexOf("/") + 1)
                              selected: root.page.importPath === modelData
                              onClicked: root.page.importPath = modelData } } }
                Label { visible: !root.page.privateFile; text: root.page.tr("keys.new.name") }
                Field { objectName: "import-key-name"; visible: !root.page.privateFile; text: root.page.formName
                        onEdited: (t) => root.page.formName = t; onSubmitted: root.page.import_file() }
                Row { spacing: 8
                    Btn { objectName: "import-key-submit"; label: root.page.tr("action.import"); enabled: !root.page.busy
                          onClicked: root.page.import_file() }
                    Btn { objectName: "cancel-import-key"; label: root.page.tr("action.cancel"); onClicked: root.page.close_panel() } }
                Component.onCompleted: keyFiles.refresh()
                onVisibleChanged: if (visible) keyFiles.refresh()
            }

            // A user certificate for a key of the vault.
            Column {
                objectName: "certificate-panel"
                visible: root.page.panel === "certificate"
                width: parent.width; spacing: 6
                Label { text: root.page.tr("keys.cert.line") }
                Field { id: certLine; objectName: "certificate-line"; text: root.page.certLine
                        onEdited: (t) => root.page.certLine = t; onSubmitted: root.page.import_certificate() }
                Label { text: root.page.tr("keys.new.name") }
                Field { objectName: "certificate-name"; text: root.page.formName
                        onEdited: (t) => root.page.formName = t; onSubmitted: root.page.import_certificate() }
                Row { spacing: 8
                    Btn { objectName: "certificate-submit"; label: root.page.tr("action.import"); enabled: !root.page.busy
                          onClicked: root.page.import_certificate() }
                    Btn { objectName: "cancel-certificate"; label: root.page.tr("action.cancel"); onClicked: root.page.close_panel() } }
            }

            // Another device's public key line.
            Column {
                objectName: "device-line-panel"
                visible: root.page.panel === "device"
                width: parent.width; spacing: 6
                Text { width: parent.width; wrapMode: Text.Wrap; text: root.page.tr("keys.device_line.body")
                       textFormat: Text.PlainText; color: root.roles.text; font.pixelSize: 13 }
                Label { text: root.page.tr("keys.device_line.field") }
                Field { id: deviceLine; objectName: "device-line"; text: root.page.deviceLine
                        onEdited: (t) => root.page.deviceLine = t; onSubmitted: root.page.check_device_line() }
                Text { objectName: "device-line-result"; visible: text.length > 0; width: parent.width; wrapMode: Text.Wrap
                       text: root.page.deviceCheck; textFormat: Text.PlainText; color: root.roles.text_muted
                       font.family: "JetBrains Mono"; font.pixelSize: 12 }
                Label { text: root.page.tr("keys.new.name") }
                Field { objectName: "device-line-name"; text: root.page.formName; onEdited: (t) => root.page.formName = t }
                Label { text: root.page.tr("keys.device_line.platform") }
                Flow { width: parent.width; spacing: 4
                    Repeater { model: root.page.devicePlatforms
                        Btn { objectName: "device-line-platform-option-" + index; label: modelData; height: 24
                              selected: root.page.devicePlatform === index; enabled: !root.page.busy && !root.page.deviceAdded
                              onClicked: root.page.set_device_platform(index) } } }
                Text { objectName: "device-line-error"; visible: text.length > 0; width: parent.width; wrapMode: Text.Wrap
                       text: root.page.deviceError; textFormat: Text.PlainText; color: root.roles.danger; font.pixelSize: 12 }
                Row { spacing: 8
                    Btn { objectName: "device-line-read"; label: root.page.tr("keys.device_line.check"); enabled: !root.page.busy
                          onClicked: root.page.check_device_line() }
                    Btn { objectName: "device-line-add"; label: root.page.tr("keys.device_line.add")
                          enabled: root.page.deviceChecked && !root.page.busy && !root.page.deviceAdded
                          onClicked: root.page.add_device_line() }
                    Btn { objectName: "device-line-close"; label: root.page.tr(root.page.deviceAdded ? "action.dismiss" : "action.cancel")
                          enabled: !root.page.install.running; onClicked: root.page.close_panel() } }
                Picker { hostPrefix: "device-line-host"; runName: "device-line-install"
                         visible: root.page.deviceAdded && root.page.install.open }
            }

            // The selected certificate.
            Column {
                objectName: "certificate-detail"
                visible: root.page.panel === "" && root.page.certDetail.id !== undefined
                width: parent.width; spacing: 6
                Text { objectName: "cert-detail-name"; text: root.page.certDetail.name || ""; textFormat: Text.PlainText
                       font.pixelSize: 18; color: root.roles.text }
                Text { objectName: "cert-status"; text: root.page.certDetail.status || ""; textFormat: Text.PlainText
                       font.pixelSize: 13; color: root.roles.text }
                Repeater {
                    model: [["keys.cert.principals", "principals", "cert-principals"], ["keys.cert.from", "from", "cert-valid-from"],
                            ["keys.cert.until", "until", "cert-valid-until"], ["keys.cert.serial", "serial", "cert-serial"],
                            ["keys.cert.key_id", "keyId", "cert-key-id"], ["keys.cert.subject_fingerprint", "subject", "cert-subject"],
                            ["keys.cert.ca", "ca", "cert-ca"]]
                    Column { width: parent.width; spacing: 2
                        Label { text: root.page.tr(modelData[0]) }
                        Text { objectName: modelData[2]; width: parent.width; wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                               text: root.page.certDetail[modelData[1]] || ""; textFormat: Text.PlainText
                               color: root.roles.text; font.pixelSize: 12 } }
                }
                Flow { width: parent.width; spacing: 6
                    Btn { objectName: "cert-identity"; label: root.page.tr("keys.cert.identity") + " · " + (root.page.certDetail.identity || "")
                          onClicked: root.page.select_key(root.page.certDetail.identityId) }
                    Btn { objectName: "copy-certificate"; label: root.page.tr("keys.cert.copy"); onClicked: root.page.copy_certificate() } }
            }

            // The selected key.
            Column {
                objectName: "key-detail"
                visible: root.page.panel !== "new" && root.page.panel !== "import" && root.page.panel !== "certificate"
                         && root.page.panel !== "device" && root.page.detail.id !== undefined
                width: parent.width; spacing: 6
                Row { spacing: 8; width: parent.width
                    Text { objectName: "key-detail-name"; text: root.page.detail.name || ""; textFormat: Text.PlainText
                           font.pixelSize: 18; color: root.roles.text }
                    Text { objectName: "key-detail-kind"; anchors.baseline: parent.children[0].baseline; text: root.page.detail.kind || ""
                           textFormat: Text.PlainText; font.pixelSize: 12; color: root.roles.caption } }
                Text { objectName: "key-detail-invalidated"; visible: root.page.detail.invalidated === true
                       width: parent.width; wrapMode: Text.WordWrap; text: root.page.tr("keys.invalidated")
                       textFormat: Text.PlainText; font.pixelSize: 13; color: root.roles.danger }
                Label { text: root.page.tr("keys.detail.fingerprint") }
                Text { objectName: "key-detail-fingerprint"; width: parent.width; wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                       text: root.page.detail.listing || ""; textFormat: Text.PlainText
                       color: root.roles.text; font.family: "JetBrains Mono"; font.pixelSize: 12 }
                Label { text: root.page.tr("keys.detail.public_key") }
                Text { objectName: "key-detail-public"; width: parent.width; wrapMode: Text.WrapAnywhere; maximumLineCount: 4
                       elide: Text.ElideRight; text: root.page.detail.publicLine || ""; textFormat: Text.PlainText
                       color: root.roles.text_muted; font.family: "JetBrains Mono"; font.pixelSize: 11 }
                // How a use is confirmed, shown as the choice it was made from; it cannot be changed here.
                Label { visible: (root.page.detail.policies || []).length > 0; text: root.page.tr("keys.detail.confirmation") }
                Column { objectName: "key-detail-policy"; visible: (root.page.detail.policies || []).length > 0
                         width: parent.width; spacing: 4
                    Repeater { model: root.page.detail.policies || []
                        Row { id: policyRow; objectName: modelData.id; spacing: 8
                              readonly property string text: modelData.label
                              Accessible.role: Accessible.RadioButton; Accessible.name: modelData.label
                              Accessible.checkable: true; Accessible.checked: modelData.selected === true
                            Rectangle { width: 14; height: 14; radius: 7; anchors.verticalCenter: parent.verticalCenter
                                        color: "transparent"; border.width: 1
                                        border.color: modelData.selected === true ? root.roles.active : root.roles.line_strong
                                Rectangle { objectName: policyRow.objectName + "-mark"; visible: modelData.selected === true
                                            anchors.centerIn: parent; width: 8; height: 8; radius: 4; color: root.roles.active } }
                            Text { text: modelData.label; textFormat: Text.PlainText; font.pixelSize: 13
                                   color: modelData.selected === true ? root.roles.text : root.roles.text_muted } } } }
                Flow { width: parent.width; spacing: 6
                    Btn { objectName: "copy-public-key"; label: root.page.tr("keys.copy_public")
                          onClicked: root.page.copy_public(root.page.detail.id) }
                    Btn { objectName: "key-qr-toggle"; label: root.page.tr(root.page.detail.qrShown ? "keys.hide_qr" : "keys.detail.show_qr")
                          onClicked: root.page.toggle_qr() }
                    Btn { objectName: "key-offer-in-agent"
                          visible: root.page.detail.invalidated !== true || root.page.detail.offered === true
                          label: root.page.tr("keys.detail.offer_in_agent")
                          selected: root.page.detail.offered === true; onClicked: root.page.toggle_agent(root.page.detail.id) }
                    Btn { objectName: "install-on-hosts"; visible: root.page.detail.invalidated !== true
                          label: root.page.tr("keys.detail.install_on_more_hosts")
                          selected: root.page.install.open; enabled: !root.page.install.running
                          onClicked: root.page.toggle_install() }
                    Btn { objectName: "complete-key"; visible: root.page.detail.publicOnly === true
                          label: root.page.tr("keys.private.complete"); enabled: !root.page.busy
                          onClicked: root.page.open_private_file() }
                    Btn { objectName: "replace-private-key"; visible: root.page.detail.software === true && root.page.detail.publicOnly !== true
                          label: root.page.tr("keys.private.replace"); enabled: !root.page.busy
                          onClicked: root.page.open_private_file() }
                    Btn { objectName: "replace-key"; visible: root.page.detail.software === true && root.page.detail.publicOnly !== true
                          label: root.page.replacement.label; enabled: !root.page.busy && !root.page.install.running
                          onClicked: root.page.ask_replace() }
                    Btn { objectName: "rename-key"; label: root.page.tr("keys.rename"); enabled: !root.page.busy
                          onClicked: root.page.open_panel("rename") }
                    Btn { objectName: "delete-key"; label: root.page.tr("action.delete"); danger: true; enabled: !root.page.busy
                          onClicked: root.page.ask_delete() } }
                Row { objectName: "rename-key-panel"; visible: root.page.panel === "rename"; spacing: 6; width: parent.width
                    Field { id: renameField; objectName: "rename-key-field"; width: parent.width - 180; text: root.page.renameText
                            onEdited: (t) => root.page.renameText = t; onSubmitted: root.page.save_rename() }
                    Btn { objectName: "save-key-name"; label: root.page.tr("action.save"); onClicked: root.page.save_rename() }
                    Btn { objectName: "cancel-key-name"; label: root.page.tr("action.cancel"); onClicked: root.page.close_panel() } }
                Picker { hostPrefix: "install-target"; runName: "review-install-targets"; reviewFirst: true }
                // The hosts that still lack the key, and those it is verified on, each list unfolded on demand.
                Row { spacing: 8
                    Btn { objectName: "key-missing-hosts"; visible: (root.page.detail.missingHosts || []).length > 0
                          label: root.page.detail.missingLabel || ""; selected: root.page.detail.hostList === 1
                          Accessible.checkable: true; Accessible.checked: root.page.detail.hostList === 1
                          onClicked: root.page.toggle_host_list(1) }
                    Btn { objectName: "key-verified-hosts"; visible: (root.page.detail.verifiedHosts || []).length > 0
                          label: root.page.tr("keys.show_verified"); selected: root.page.detail.hostList === 2
                          Accessible.checkable: true; Accessible.checked: root.page.detail.hostList === 2
                          onClicked: root.page.toggle_host_list(2) } }
                Label { visible: root.page.detail.hostList === 1 && (root.page.detail.missingHosts || []).length > 0
                        text: root.page.tr("keys.missing_hosts") }
                Flow { width: parent.width; spacing: 4; visible: root.page.detail.hostList === 1
                    Repeater { model: root.page.detail.missingHosts || []
                        Btn { objectName: "key-missing-host-" + index; label: modelData.label; height: 24
                              onClicked: root.page.edit_host(modelData.id) } } }
                Label { visible: root.page.detail.hostList === 2 && (root.page.detail.verifiedHosts || []).length > 0
                        text: root.page.tr("keys.verified_hosts") }
                Flow { width: parent.width; spacing: 4; visible: root.page.detail.hostList === 2
                    Repeater { model: root.page.detail.verifiedHosts || []
                        Btn { objectName: "key-verified-host-" + index; label: modelData.label; height: 24
                              onClicked: root.page.edit_host(modelData.id) } } }
                // The code with a quiet zone of four modules, each module a
                // whole number of pixels; one rectangle per run of dark modules.
                Rectangle {
                    id: qr
                    objectName: "public-key-qr"
                    visible: root.page.detail.qrShown === true && root.page.qrSide > 0
                    readonly property int n: root.page.qrSide + 8
                    readonly property int m: n > 0 ? Math.floor(264 / n) : 0
                    readonly property color lightColor: Qt.color(root.roles.ground).hslLightness > Qt.color(root.roles.text).hslLightness
                                                        ? root.roles.ground : root.roles.text
                    readonly property color darkColor: lightColor === Qt.color(root.roles.ground) ? root.roles.text : root.roles.ground
                    width: n * m; height: n * m
                    color: lightColor
                    Accessible.role: Accessible.Graphic
                    Accessible.name: root.page.tr("keys.qr_image")
                    Repeater {
                        model: qr.visible ? root.page.qrRuns : []
                        Rectangle {
                            required property var modelData
                            x: (modelData.column + 4) * qr.m; y: (modelData.row + 4) * qr.m
                            width: modelData.length * qr.m; height: qr.m
                            color: qr.darkColor
                        }
                    }
                }
            }
        }
    }
}
