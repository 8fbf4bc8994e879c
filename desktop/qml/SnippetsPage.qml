import QtQuick

// The snippets page over SnippetsPage: the saved snippets on the left, the
// editor of one snippet beside them.
Rectangle {
    id: root
    required property QtObject page
    required property var roles
    required property QtObject shell
    objectName: "snippets-page"
    color: roles.ground

    component Label: Text {
        textFormat: Text.PlainText
        color: root.roles.text_muted
        font.pixelSize: 12
    }
    // The layout's own button, as the tunnels page draws its buttons and its chosen option.
    component Btn: LayoutButton {
        property string label
        property bool danger: false
        shell: root.shell
        roles: root.roles
        text: label
        textColour: danger ? roles.danger : primary ? roles.on_accent : roles.text
        border.color: selected ? roles.active : roles.line
    }
    component Check: Row {
        id: c
        property string label
        property bool checked: false
        signal toggled(bool on)
        spacing: 8
        Accessible.role: Accessible.CheckBox
        Accessible.name: label
        Accessible.checked: checked
        Rectangle {
            width: 16; height: 16; radius: 3
            color: c.checked ? root.roles.accent_fill : "transparent"
            border.color: c.checked ? root.roles.active : root.roles.line_strong
            Text { anchors.centerIn: parent; visible: c.checked; text: "✓"; color: root.roles.on_accent; font.pixelSize: 12 }
        }
        Text { text: c.label; textFormat: Text.PlainText; color: root.roles.text; font.pixelSize: 13 }
        TapHandler { onTapped: c.toggled(!c.checked) }
    }
    component Line: Rectangle {
        id: l
        property alias text: input.text
        property alias input: input
        signal edited(string text)
        width: parent ? parent.width : 200; height: 32; radius: 4
        color: root.roles.ground
        border.color: input.activeFocus ? root.roles.active : root.roles.line
        TextInput {
            id: input
            anchors.fill: parent; anchors.margins: 8
            color: root.roles.text
            font.pixelSize: 13
            clip: true
            onTextEdited: l.edited(text)
        }
    }

    Row {
        anchors.fill: parent; anchors.margins: 16
        spacing: 16

        Column {
            id: listColumn
            width: 260; height: parent.height
            spacing: 8
            Row {
                spacing: 12
                Text { objectName: "snippets-title"; text: root.page.tr("nav.snippets"); textFormat: Text.PlainText
                       font.family: "Space Grotesk"; font.weight: Font.DemiBold; font.pixelSize: 28; color: root.roles.text
                       Accessible.name: text }
                Btn { objectName: "new-snippet"; label: root.page.tr("a11y.snippets.new"); onClicked: root.page.new_snippet() }
            }
            Column {
                objectName: "snippets-empty"
                visible: root.page.loaded && root.page.rows.length === 0
                width: parent.width; spacing: 4
                Text { text: root.page.tr("snippets.empty"); textFormat: Text.PlainText; color: root.roles.text; font.pixelSize: 14 }
                Text { width: parent.width; wrapMode: Text.Wrap; text: root.page.tr("snippets.empty_hint")
                       textFormat: Text.PlainText; color: root.roles.caption; font.pixelSize: 12 }
            }
            ListView {
                objectName: "saved-snippets"
                width: parent.width; height: parent.height - 80
                clip: true
                spacing: 4
                model: root.page.rows
                Accessible.name: root.page.tr("a11y.snippets.all")
                delegate: Rectangle {
                    required property var modelData
                    required property int index
                    objectName: "snippet-row-" + index
                    readonly property string text: modelData.name
                    width: ListView.view.width; height: 48; radius: 6
                    enabled: modelData.readable
                    opacity: enabled ? 1 : 0.45
                    color: modelData.selected ? root.roles.raised : "transparent"
                    border.color: modelData.selected ? root.roles.active : root.roles.line
                    Accessible.role: Accessible.Button
                    Accessible.name: modelData.name
                    Column {
                        anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: 8 }
                        Row {
                            spacing: 6
                            Text { text: modelData.name; textFormat: Text.PlainText; color: root.roles.text; font.pixelSize: 13 }
                            Text { visible: modelData.onConnect; text: root.page.tr("snippets.list.on_connect")
                                   textFormat: Text.PlainText; color: root.roles.caption; font.pixelSize: 11 }
                        }
                        Text { width: parent.width; elide: Text.ElideRight; text: modelData.preview; textFormat: Text.PlainText
                               color: root.roles.text_muted; font.family: "JetBrains Mono"; font.pixelSize: 11 }
                    }
                    MouseArea { anchors.fill: parent; onClicked: root.page.open_snippet(modelData.id) }
                }
            }
        }

        Flickable {
            width: parent.width - listColumn.width - 16; height: parent.height
            contentHeight: card.height; clip: true
            // The editor's card, as the tunnels page's.
            Rectangle {
                id: card
                width: parent.width - 8
                height: form.height + 32
                radius: 8
                color: root.roles.surface
                border.color: root.roles.line
            Column {
                id: form
                objectName: "snippet-editor"
                x: 16; y: 16
                width: parent.width - 32
                spacing: 8
                Text { text: root.page.tr(root.page.isNew ? "a11y.snippets.new" : "a11y.snippets.edit")
                       textFormat: Text.PlainText; color: root.roles.text
                       font.family: "Space Grotesk"; font.weight: Font.DemiBold; font.pixelSize: 18 }
                Label { text: root.page.tr("common.name") }
                Line {
                    objectName: "snippet-name"
                    text: root.page.name
                    input.objectName: "editor-first-input"
                    onEdited: (t) => root.page.name = t
                }
                Label { text: root.page.tr("snippets.edit.command") }
                Rectangle {
                    width: parent.width; height: Math.max(96, command.contentHeight + 16); radius: 4
                    color: root.roles.ground
                    border.color: command.activeFocus ? root.roles.active : root.roles.line
                    TextEdit {
                        id: command
                        objectName: "snippet-command"
                        anchors.fill: parent; anchors.margins: 8
                        text: root.page.command
                        color: root.roles.text
                        font.family: "JetBrains Mono"; font.pixelSize: 13
                        wrapMode: TextEdit.Wrap
                        textFormat: TextEdit.PlainText
                        Keys.onTabPressed: (e) => { nextItemInFocusChain(true).forceActiveFocus(); e.accepted = true }
                        Keys.onPressed: (e) => commandLimit.guard(e)
                        onTextChanged: if (text !== root.page.command) root.page.command = text
                    }
                }
                // A saved command holds at most 64 KiB.
                PasteLimit {
                    id: commandLimit
                    objectName: "snippet-command-limit"
                    edit: command; shell: root.shell; roles: root.roles
                    limit: 65536
                }
                Text { width: parent.width; wrapMode: Text.Wrap; text: root.page.tr("snippets.edit.command_hint")
                       textFormat: Text.PlainText; color: root.roles.caption; font.pixelSize: 12 }

                Column {
                    objectName: "snippet-placeholders"
                    visible: root.page.placeholders.length > 0
                    width: parent.width; spacing: 6
                    Text { text: root.page.tr("snippets.edit.placeholders"); textFormat: Text.PlainText; color: root.roles.text; font.pixelSize: 14 }
                    Repeater {
                        model: root.page.placeholders
                        Column {
                            required property var modelData
                            required property int index
                            objectName: "snippet-placeholder-" + index
                            width: form.width; spacing: 4
                            Text { text: "{{" + modelData.name + "}}"; textFormat: Text.PlainText; color: root.roles.text
                                   font.family: "JetBrains Mono"; font.pixelSize: 12 }
                            Row {
                                spacing: 8; width: parent.width
                                Column { width: (parent.width - 8) / 2; spacing: 2
                                    Label { text: root.page.tr("snippets.edit.placeholder_question") }
                                    Line { objectName: "snippet-placeholder-question-" + index; text: modelData.question
                                           onEdited: (t) => root.page.set_placeholder_question(index, t) } }
                                Column { width: (parent.width - 8) / 2; spacing: 2
                                    Label { text: root.page.tr("snippets.edit.placeholder_default") }
                                    Line { objectName: "snippet-placeholder-default-" + index; text: modelData.default
                                           onEdited: (t) => root.page.set_placeholder_default(index, t) } }
                            }
                            Check { objectName: "snippet-placeholder-secret-" + index
                                    label: root.page.tr("snippets.edit.placeholder_secret"); checked: modelData.secret
                                    onToggled: (on) => root.page.set_placeholder_secret(index, on) }
                        }
                    }
                }

                Label { text: root.page.tr("snippets.edit.behavior") }
                Row {
                    spacing: 6
                    Btn { objectName: "snippet-behavior-run"; label: root.page.tr("snippets.edit.run_immediately")
                          selected: root.page.behavior === 0; onClicked: root.page.set_behavior(0) }
                    Btn { objectName: "snippet-behavior-paste"; label: root.page.tr("snippets.edit.paste_only")
                          selected: root.page.behavior === 1; onClicked: root.page.set_behavior(1) }
                }
                Check { objectName: "snippet-auto-run"; label: root.page.tr("snippets.edit.auto_run_on")
                        checked: root.page.autoRun; onToggled: (on) => root.page.set_auto_run(on) }
                Column {
                    objectName: "snippet-startup-hosts"
                    visible: root.page.autoRun
                    spacing: 4
                    Label { text: root.page.tr("snippets.edit.auto_run_hosts") }
                    Repeater {
                        model: root.page.hosts
                        Check { required property var modelData
                                required property int index
                                objectName: "snippet-startup-host-" + index
                                label: modelData.name; checked: modelData.checked
                                onToggled: (on) => root.page.toggle_host(modelData.id, on) }
                    }
                }
                Text { objectName: "snippet-message"; visible: text.length > 0; width: parent.width; wrapMode: Text.Wrap
                       text: root.page.message; textFormat: Text.PlainText; color: root.roles.danger }
                Row {
                    spacing: 8
                    Btn { objectName: "save-snippet"; primary: true; label: root.page.tr("action.save"); onClicked: root.page.save() }
                    Btn { objectName: "cancel-snippet"; label: root.page.tr("action.cancel"); onClicked: root.page.cancel() }
                    Btn { objectName: "delete-snippet"; visible: !root.page.isNew; danger: true
                          label: root.page.tr("action.delete"); onClicked: root.page.ask_delete() }
                }
                Row {
                    spacing: 8
                    Btn {
                        objectName: "snippet-target"
                        visible: !root.page.isNew && root.page.targetText.length > 0
                        enabled: root.page.targetEnabled
                        label: root.page.targetText
                        onClicked: root.page.run_target()
                    }
                    Btn {
                        objectName: "snippet-run-hosts"
                        visible: !root.page.isNew
                        enabled: root.page.hostsEnabled
                        label: root.page.tr("snippets.edit.run_on_multiple_hosts")
                        onClicked: root.page.run_on_hosts()
                    }
                }
            }
            }
        }
    }
}
