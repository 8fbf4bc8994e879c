import QtQuick

// The data export section of the settings over ExportPageModel: the formats,
// the private-key choice with its passphrase, the folder, the run and its
// outcome; while the run asks a safety question, only the question.
Flickable {
    id: root
    objectName: "export-settings"
    required property QtObject shell
    required property QtObject page
    readonly property var roles: shell.roles
    contentHeight: (root.page.asking ? question.height : body.height) + 48
    clip: true
    boundsBehavior: Flickable.StopAtBounds

    Component.onCompleted: root.page.opened()
    Component.onDestruction: root.page.left()
    Connections {
        target: root.page
        function onPassphraseTaken() { passphrase.text = "" }
        // A folder from the chooser shows in the field.
        function onChanged() {
            if (!pathInput.activeFocus && pathInput.text.trim() !== root.page.destination)
                pathInput.text = root.page.destination
        }
    }

    // The run's safety question: what goes with the export, where it goes.
    Rectangle {
        id: question
        objectName: "secret-export-confirmation"
        visible: root.page.asking
        x: 32; y: 24
        width: Math.min(root.width - 64, 560)
        height: questionColumn.implicitHeight + 40
        radius: 10
        color: root.roles.surface
        border.width: 1
        border.color: root.roles.line_strong
        // Shown from the top, with the focus on Cancel.
        onVisibleChanged: if (visible) { root.contentY = 0; denyButton.forceActiveFocus() }
        Column {
            id: questionColumn
            x: 20; y: 20
            width: parent.width - 40
            spacing: 10
            Text {
                objectName: "secret-export-confirmation-title"
                width: parent.width
                text: root.page.questionTitle
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: root.roles.text
                font.pixelSize: 16
                font.weight: Font.DemiBold
            }
            Text {
                objectName: "export-confirm-destination"
                width: parent.width
                text: root.page.questionPath
                textFormat: Text.PlainText
                wrapMode: Text.WrapAnywhere
                color: root.roles.text_muted
                font.family: "JetBrains Mono"; font.pixelSize: 12
            }
            Repeater {
                model: root.page.questionLines
                delegate: Text {
                    required property string modelData
                    objectName: modelData
                    width: questionColumn.width
                    // The JSON note stands apart from the list of secrets.
                    readonly property bool note: modelData === "export.confirm.json_protection"
                    text: (note ? "" : "•  ") + root.page.tr(modelData)
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: note ? root.roles.text_muted : root.roles.text
                    font.pixelSize: note ? 12 : 13
                    topPadding: note ? 6 : 0
                }
            }
            Row {
                spacing: 8
                topPadding: 6
                LayoutButton {
                    id: denyButton
                    objectName: "deny-export"
                    shell: root.shell
                    keys: true
                    text: root.page.tr("action.cancel")
                    onClicked: root.page.deny_question()
                }
                LayoutButton {
                    objectName: "accept-export"
                    shell: root.shell
                    keys: true
                    primary: true
                    text: root.page.tr("export.run")
                    onClicked: root.page.accept_question()
                }
            }
        }
    }

    Column {
        id: body
        visible: !root.page.asking
        x: 32; y: 24
        width: Math.min(root.width - 64, 720)
        spacing: 8

        Text {
            width: parent.width
            text: root.page.tr("export.intro")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: root.roles.text
            font.pixelSize: 14
            bottomPadding: 8
        }

        Hint { objectName: "export-format-heading"; text: root.page.tr("export.what.title") }
        Option { key: "export.what.ssh_config"; checked: root.page.sshConfig; hint: "export.what.ssh_config_hint" }
        Option { key: "export.what.known_hosts"; checked: root.page.knownHosts }
        Option { key: "export.what.keys"; checked: root.page.keyFiles }
        Option { key: "export.what.json"; checked: root.page.jsonFile; hint: "export.what.json_hint" }

        Hint { text: root.page.tr("export.private.title") }
        Radio { key: "export.private.public_only"; on: !root.page.includeSecrets || !root.page.secretsApply; secrets: false }
        Radio { key: "export.private.all"; on: root.page.includeSecrets && root.page.secretsApply; secrets: true
                enabled: root.page.secretsApply }
        Rectangle {
            visible: root.page.includeSecrets && root.page.secretsApply
            width: Math.min(body.width, 420); height: 32
            radius: 6
            color: root.roles.surface
            border.width: 1
            border.color: passphrase.activeFocus ? root.roles.line_strong : root.roles.line
            TextInput {
                id: passphrase
                objectName: "export-passphrase"
                anchors { fill: parent; leftMargin: 10; rightMargin: 10 }
                verticalAlignment: TextInput.AlignVCenter
                echoMode: TextInput.Password
                color: root.roles.text
                font.pixelSize: 13
                clip: true
                Accessible.name: root.page.tr("export.private.passphrase")
                onTextChanged: root.page.set_passphrase(text)
                Text {
                    anchors.fill: parent
                    verticalAlignment: Text.AlignVCenter
                    visible: passphrase.text.length === 0
                    text: root.page.tr("export.private.passphrase")
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: root.roles.caption
                    font.pixelSize: 13
                }
            }
        }

        Text {
            objectName: "export-hardware-note"
            visible: root.page.hardwareNote
            width: body.width
            text: root.page.tr("export.hardware.body")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: root.roles.caption
            font.pixelSize: 12
        }

        Hint { text: root.page.tr("export.dest.title") }
        Row {
            spacing: 8
            Rectangle {
                width: Math.min(body.width - chooseButton.width - 8, 520); height: 32
                radius: 6
                color: root.roles.surface
                border.width: 1
                border.color: pathInput.activeFocus ? root.roles.line_strong : root.roles.line
                TextInput {
                    id: pathInput
                    objectName: "export-path"
                    anchors { fill: parent; leftMargin: 10; rightMargin: 10 }
                    verticalAlignment: TextInput.AlignVCenter
                    color: root.roles.text
                    font.family: "JetBrains Mono"; font.pixelSize: 13
                    clip: true
                    Accessible.name: root.page.tr("export.dest.title")
                    onTextChanged: root.page.choose_folder(text)
                }
            }
            // The system's folder chooser; a path can be typed as well.
            LayoutButton {
                id: chooseButton
                objectName: "export-folder"
                shell: root.shell
                enabled: !root.page.running
                text: root.page.tr("export.dest.choose")
                onClicked: chooser.open()
            }
        }

        LayoutButton {
            objectName: "run-export"
            shell: root.shell
            primary: true
            enabled: root.page.canRun
            text: root.page.tr("export.run")
            onClicked: root.page.run()
        }
        Text {
            objectName: "export-result"
            visible: text.length > 0
            width: body.width
            text: root.page.result
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: root.roles.text
            font.pixelSize: 13
        }

        Hint { objectName: "export-preview-title"; text: root.page.tr("export.preview.title") }
        Text {
            objectName: "export-preview-tree"
            width: body.width
            text: root.page.previewTree
            textFormat: Text.PlainText
            color: root.roles.text
            font.family: "JetBrains Mono"; font.pixelSize: 12
        }
        Text {
            objectName: "export-preview-counts"
            visible: text.length > 0
            width: body.width
            text: root.page.previewCounts
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: root.roles.caption
            font.pixelSize: 12
        }
    }

    Loader {
        id: chooserLoader
        source: "SyncFolderChooser.qml"
        onStatusChanged: if (status === Loader.Error) root.page.folder_choice_failed()
    }
    QtObject {
        id: chooser
        function open() {
            const d = chooserLoader.item
            if (!d) { root.page.folder_choice_failed(); return }
            d.title = root.page.tr("export.dest.choose")
            d.currentFolder = root.page.startFolder
            d.open()
        }
    }
    Connections {
        target: chooserLoader.item
        function onChosen(url) { root.page.folder_chosen(url) }
    }

    component Hint: Text {
        width: body.width
        topPadding: 12
        textFormat: Text.PlainText
        color: root.roles.text_muted
        font.pixelSize: 12
        font.weight: Font.DemiBold
        font.capitalization: Font.AllUppercase
    }
    // A format's checkbox: its key is its element id.
    component Option: Item {
        id: o
        property string key
        property bool checked
        property string hint
        objectName: key
        width: body.width
        height: optionText.implicitHeight + (hint.length ? hintText.implicitHeight + 2 : 0) + 6
        activeFocusOnTab: true
        Keys.onSpacePressed: root.page.set_option(o.key, !o.checked)
        Accessible.role: Accessible.CheckBox
        Accessible.name: optionText.text
        Accessible.checked: checked
        Rectangle {
            id: box
            y: 2
            width: 18; height: 18; radius: 4
            color: o.checked ? root.roles.accent_fill : root.roles.raised
            border.width: o.activeFocus ? 2 : 1
            border.color: o.activeFocus ? root.roles.active : root.roles.line_strong
            Text {
                anchors.centerIn: parent
                visible: o.checked
                text: "✓"
                textFormat: Text.PlainText
                color: root.roles.on_accent
                font.pixelSize: 13
            }
        }
        Text {
            id: optionText
            anchors { left: box.right; leftMargin: 10; right: parent.right }
            text: root.page.tr(o.key)
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: root.roles.text
            font.pixelSize: 13
        }
        Text {
            id: hintText
            visible: o.hint.length > 0
            anchors { left: optionText.left; right: parent.right; top: optionText.bottom; topMargin: 2 }
            text: o.hint.length ? root.page.tr(o.hint) : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: root.roles.text_muted
            font.pixelSize: 12
        }
        MouseArea { anchors.fill: parent; onClicked: root.page.set_option(o.key, !o.checked) }
    }
    // One of the private-key choices: its key is its element id.
    component Radio: Item {
        id: r
        property string key
        property bool on
        property bool secrets
        objectName: key
        width: body.width
        height: radioText.implicitHeight + 6
        opacity: enabled ? 1 : 0.45
        activeFocusOnTab: enabled
        Keys.onSpacePressed: root.page.set_include_secrets(r.secrets)
        Accessible.role: Accessible.RadioButton
        Accessible.name: radioText.text
        Accessible.checked: on
        Rectangle {
            id: dot
            y: 1
            width: 18; height: 18; radius: 9
            color: root.roles.raised
            border.width: r.activeFocus ? 2 : 1
            border.color: r.activeFocus ? root.roles.active : root.roles.line_strong
            Rectangle {
                anchors.centerIn: parent
                visible: r.on
                width: 8; height: 8; radius: 4
                color: root.roles.accent_fill
            }
        }
        Text {
            id: radioText
            anchors { left: dot.right; leftMargin: 10; right: parent.right }
            text: root.page.tr(r.key)
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: root.roles.text
            font.pixelSize: 13
        }
        MouseArea { anchors.fill: parent; enabled: r.enabled; onClicked: root.page.set_include_secrets(r.secrets) }
    }
}
