import QtQuick

// The keyboard section of the settings over KeyboardSettingsPage: the actions
// by group with their shortcuts, Change and Cancel per row, the reset, and the
// rule for keys inside a terminal.
Flickable {
    id: root
    objectName: "keyboard-settings"
    required property QtObject shell
    required property QtObject page
    readonly property var roles: shell.roles
    contentHeight: body.height + 48
    clip: true

    Column {
        id: body
        x: 32; y: 24
        width: Math.min(root.width - 64, 720)
        spacing: 6

        Text {
            text: root.page.tr("keyboard.caption")
            textFormat: Text.PlainText
            color: root.roles.text
            font.family: "Space Grotesk"; font.weight: Font.DemiBold; font.pixelSize: 22
            bottomPadding: 10
        }
        Row {
            spacing: 0
            Text { width: 260; text: root.page.tr("keyboard.col.action"); textFormat: Text.PlainText
                   color: root.roles.caption; font.pixelSize: 12 }
            Text { text: root.page.tr("keyboard.col.shortcut"); textFormat: Text.PlainText
                   color: root.roles.caption; font.pixelSize: 12 }
        }

        Repeater {
            model: root.page.rows
            delegate: Loader {
                required property var modelData
                width: body.width
                sourceComponent: modelData.kind === "heading" ? heading : row
                property var entry: modelData
            }
        }

        LayoutButton {
            objectName: "reset-shortcuts"
            shell: root.shell
            text: root.page.tr("keyboard.reset")
            onClicked: root.page.reset()
        }

        Rectangle {
            objectName: "keyboard-rule"
            width: parent.width
            height: rule.implicitHeight + 24
            radius: 8
            color: root.roles.surface
            border.color: root.roles.line
            Column {
                id: rule
                x: 12; y: 12
                width: parent.width - 24
                spacing: 6
                Text { text: root.page.tr("keyboard.rule_title"); textFormat: Text.PlainText; color: root.roles.text
                       font.pixelSize: 13; font.weight: Font.DemiBold }
                Text { width: parent.width; text: root.page.tr("keyboard.rule_body"); textFormat: Text.PlainText
                       wrapMode: Text.Wrap; color: root.roles.text_muted; font.pixelSize: 13 }
                Text { width: parent.width; text: root.page.tr("keyboard.rule_example"); textFormat: Text.PlainText
                       wrapMode: Text.Wrap; color: root.roles.caption; font.pixelSize: 12 }
            }
        }
    }

    Component {
        id: heading
        Text {
            text: parent ? parent.entry.label : ""
            textFormat: Text.PlainText
            color: root.roles.text_muted
            font.pixelSize: 12
            font.weight: Font.DemiBold
            topPadding: 12
            bottomPadding: 2
        }
    }

    Component {
        id: row
        Item {
            readonly property var e: parent ? parent.entry : ({})
            objectName: "shortcut-row-" + e.id
            width: parent ? parent.width : 0
            height: Math.max(34, cells.implicitHeight + 8)
            Row {
                id: cells
                anchors.verticalCenter: parent.verticalCenter
                Text { width: 260; rightPadding: 16; text: e.label; textFormat: Text.PlainText; wrapMode: Text.Wrap
                       color: root.roles.text; font.pixelSize: 13; anchors.verticalCenter: parent.verticalCenter }
                Column {
                    width: 300
                    anchors.verticalCenter: parent.verticalCenter
                    Text {
                        objectName: "shortcut-" + e.id
                        text: e.shortcut
                        textFormat: Text.PlainText
                        color: e.recording ? root.roles.accent : root.roles.text
                        font.family: "JetBrains Mono"; font.pixelSize: 13
                    }
                    Text { visible: e.note !== ""; text: e.note; textFormat: Text.PlainText
                           color: root.roles.caption; font.pixelSize: 11 }
                    Text {
                        objectName: e.recording ? "shortcut-problem" : ""
                        visible: e.problem !== ""
                        width: 300
                        text: e.problem
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: root.roles.danger
                        font.pixelSize: 12
                    }
                }
                LayoutButton {
                    objectName: (e.recording ? "cancel-" : "change-") + e.id
                    anchors.verticalCenter: parent.verticalCenter
                    shell: root.shell
                    text: root.page.tr(e.recording ? "action.cancel" : "keyboard.change")
                    onClicked: e.recording ? root.page.cancel() : root.page.change(e.id)
                }
            }
        }
    }
}
