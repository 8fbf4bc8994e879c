import QtQuick

// The terminal section of the settings over TerminalSettingsPage: the colour
// scheme, the font size, the cursor shape, the scrollback limit of new
// terminals, and a preview drawn at the typed size.
Flickable {
    id: root
    objectName: "terminal-settings"
    required property QtObject shell
    required property QtObject page
    readonly property var roles: shell.roles
    contentHeight: body.height + 48
    clip: true

    Connections {
        target: root.page
        function onFocusRequested(element) {
            if (element === "font-size-input") fontField.input.forceActiveFocus()
            else if (element === "history-limit-input") historyField.input.forceActiveFocus()
            else if (element === "cursor-shape") cursorButton.forceActiveFocus()
        }
    }

    Column {
        id: body
        x: 32; y: 24
        width: Math.min(root.width - 64, 640)
        spacing: 16

        Caption { text: root.page.tr("settings.appearance.title") }

        LayoutButton {
            objectName: "open-font-settings"
            visible: !root.page.ready
            shell: root.shell
            primary: true
            text: root.page.tr("dialog.unlock.submit")
            onClicked: root.page.unlock()
        }

        Row {
            objectName: "color-scheme"
            visible: root.page.ready
            spacing: 12
            Accessible.role: Accessible.Grouping
            Accessible.name: root.page.tr("a11y.settings.color_scheme")
            Repeater {
                model: ["settings.appearance.dark", "settings.appearance.light", "settings.appearance.match_system"]
                delegate: Rectangle {
                    id: card
                    required property string modelData
                    required property int index
                    readonly property bool selected: root.page.scheme === index
                    readonly property string text: root.page.tr(modelData)
                    objectName: modelData
                    width: 150; height: 96; radius: 8
                    color: selected ? root.roles.raised : root.roles.surface
                    border.width: selected ? 2 : 1
                    border.color: selected ? root.roles.active : root.roles.line
                    Accessible.role: Accessible.RadioButton
                    Accessible.name: text
                    Accessible.checked: selected
                    // The swatch: the themes' own grounds, side by side for the system's choice.
                    Row {
                        x: 12; y: 12
                        Rectangle { width: card.index === 2 ? 63 : 126; height: 44; radius: 4
                                    color: card.index === 1 ? root.shell.lightRoles.ground : root.shell.darkRoles.ground
                                    border.color: card.index === 1 ? root.shell.lightRoles.line : root.shell.darkRoles.line
                                    Rectangle { visible: card.index !== 2; x: 10; y: 16; width: 30; height: 8; radius: 2
                                                color: card.index === 1 ? root.shell.lightRoles.text : root.shell.darkRoles.accent } }
                        Rectangle { visible: card.index === 2; width: 63; height: 44; radius: 4
                                    color: root.shell.lightRoles.ground; border.color: root.shell.lightRoles.line }
                    }
                    Text {
                        x: 12; anchors { bottom: parent.bottom; bottomMargin: 10 }
                        text: card.text
                        textFormat: Text.PlainText
                        color: root.roles.text
                        font.pixelSize: 13
                    }
                    MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor
                                onClicked: root.page.set_color_scheme(card.index) }
                }
            }
        }

        Row {
            visible: root.page.ready
            spacing: 12
            Label { text: root.page.tr("settings.appearance.font_size"); anchors.verticalCenter: parent.verticalCenter }
            Field {
                id: fontField
                objectName: "font-size"
                width: 80
                text: root.page.fontInput
                accessibleName: root.page.tr("settings.appearance.font_size")
                onEdited: (t) => root.page.set_font_input(t)
                onSubmitted: root.page.save_font_size()
            }
            LayoutButton {
                objectName: "save-terminal-size"
                shell: root.shell
                text: root.page.tr("action.save")
                enabled: !root.page.busy
                onClicked: root.page.save_font_size()
            }
        }

        Row {
            visible: root.page.ready
            spacing: 12
            Label { text: root.page.tr("settings.appearance.cursor"); anchors.verticalCenter: parent.verticalCenter }
            LayoutButton {
                id: cursorButton
                objectName: "cursor-shape"
                shell: root.shell
                text: root.page.cursorLabel + (root.page.cursorListOpen ? "  \u25B4" : "  \u25BE")
                selected: root.page.cursorListOpen
                activeFocusOnTab: true
                Accessible.name: root.page.cursorAccessible
                Keys.onReturnPressed: root.page.toggle_cursor_list()
                Keys.onSpacePressed: root.page.toggle_cursor_list()
                onClicked: root.page.toggle_cursor_list()
            }
        }
        Column {
            objectName: "cursor-shape-list"
            visible: root.page.ready && root.page.cursorListOpen
            x: 60
            spacing: 4
            Repeater {
                model: ["settings.appearance.cursor_block", "settings.appearance.cursor_bar", "settings.appearance.cursor_underline"]
                delegate: LayoutButton {
                    required property string modelData
                    required property int index
                    objectName: modelData
                    shell: root.shell
                    width: 160
                    text: root.page.tr(modelData)
                    selected: root.page.cursor === index
                    onClicked: root.page.set_cursor_shape(index)
                }
            }
        }

        Item {
            id: blinkRow
            objectName: "cursor-blink"
            visible: root.page.ready
            width: blinkLine.implicitWidth
            height: blinkLine.implicitHeight
            activeFocusOnTab: true
            Accessible.role: Accessible.CheckBox
            Accessible.name: root.page.tr("settings.appearance.cursor_blink")
            Accessible.checked: root.page.cursorBlink
            readonly property bool checked: root.page.cursorBlink
            Keys.onSpacePressed: root.page.set_cursor_blink(!checked)
            Row {
                id: blinkLine
                spacing: 10
                Rectangle {
                    width: 40; height: 22; radius: 11
                    anchors.verticalCenter: parent.verticalCenter
                    color: blinkRow.checked ? root.roles.accent_fill : root.roles.raised
                    border.width: blinkRow.activeFocus ? 2 : 1
                    border.color: blinkRow.activeFocus ? root.roles.active : blinkRow.checked ? root.roles.accent_fill : root.roles.line_strong
                    Rectangle {
                        width: 16; height: 16; radius: 8
                        anchors.verticalCenter: parent.verticalCenter
                        x: blinkRow.checked ? parent.width - width - 3 : 3
                        color: blinkRow.checked ? root.roles.on_accent : root.roles.text_muted
                    }
                }
                Label { text: root.page.tr("settings.appearance.cursor_blink"); anchors.verticalCenter: parent.verticalCenter }
            }
            MouseArea { anchors.fill: parent; onClicked: root.page.set_cursor_blink(!blinkRow.checked) }
        }

        Caption { visible: root.page.ready; text: root.page.tr("settings.clipboard.title") }
        Row {
            visible: root.page.ready
            spacing: 12
            Label { text: root.page.tr("settings.clipboard.scrollback_lines"); anchors.verticalCenter: parent.verticalCenter }
            Field {
                id: historyField
                objectName: "history-limit"
                width: 120
                text: root.page.scrollbackInput
                accessibleName: root.page.tr("settings.clipboard.scrollback_lines")
                onEdited: (t) => root.page.set_scrollback_input(t)
                onSubmitted: root.page.save_scrollback()
            }
            LayoutButton {
                objectName: "save-history-limit"
                shell: root.shell
                text: root.page.tr("settings.clipboard.scrollback_save")
                enabled: !root.page.busy
                onClicked: root.page.save_scrollback()
            }
        }
        Text {
            visible: root.page.ready
            width: parent.width
            text: root.page.tr("settings.clipboard.scrollback_hint")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: root.roles.caption
            font.pixelSize: 12
        }

        Text {
            objectName: "font-size-error"
            visible: text !== ""
            width: parent.width
            text: root.page.notice
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: root.roles.danger
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }

        Rectangle {
            objectName: "terminal-preview"
            // As wide as the sample's longest line at the chosen size (the page's width at most).
            width: Math.min(Math.max(320, sample.implicitWidth + 40), parent.width)
            height: previewColumn.implicitHeight + 24
            radius: 8
            color: "transparent"
            border.color: root.roles.line
            Column {
                id: previewColumn
                x: 12; y: 12
                width: parent.width - 24
                spacing: 8
                Text { text: root.page.tr("common.preview"); textFormat: Text.PlainText
                       color: root.roles.text_muted; font.pixelSize: 12 }
                Rectangle {
                    width: parent.width
                    height: sample.implicitHeight + 16
                    radius: 4
                    color: root.shell.terminal.background
                    clip: true
                    Text {
                        id: sample
                        objectName: "terminal-preview-sample"
                        x: 8; y: 8
                        text: root.page.sample
                        textFormat: Text.PlainText
                        color: root.shell.terminal.foreground
                        font.family: "JetBrains Mono"
                        font.pixelSize: root.page.previewSize
                    }
                }
            }
        }
    }

    component Caption: Text {
        textFormat: Text.PlainText
        color: root.roles.text_muted
        font.pixelSize: 12
        font.weight: Font.DemiBold
        font.capitalization: Font.AllUppercase
    }
    component Label: Text {
        textFormat: Text.PlainText
        color: root.roles.text
        font.pixelSize: 13
    }
    component Field: Rectangle {
        id: field
        property alias text: input.text
        property alias input: input
        property string accessibleName
        signal edited(string text)
        signal submitted()
        height: 32; radius: 4
        color: root.roles.ground
        border.color: input.activeFocus ? root.roles.active : root.roles.line
        TextInput {
            id: input
            objectName: field.objectName + "-input"
            anchors.fill: parent; anchors.margins: 8
            color: root.roles.text
            font.family: "JetBrains Mono"; font.pixelSize: 13
            clip: true
            selectByMouse: true
            activeFocusOnTab: true
            Accessible.name: field.accessibleName
            onTextEdited: field.edited(text)
            Keys.onReturnPressed: field.submitted()
            Keys.onEnterPressed: field.submitted()
        }
    }
}
