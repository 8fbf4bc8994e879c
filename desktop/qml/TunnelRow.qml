import QtQuick

// One saved tunnel: name and kind, route, status, edit, another port after a
// port conflict, and the on/off switch.
Rectangle {
    id: row
    required property var modelData
    required property QtObject page
    required property QtObject shell
    readonly property var roles: shell.roles
    objectName: "tunnel-row-" + modelData.id
    height: Math.max(64, texts.implicitHeight + 20)
    radius: 8
    color: roles.surface
    border.width: modelData.failed || modelData.selected ? 2 : 1
    border.color: modelData.failed ? roles.accent : modelData.selected ? roles.active : roles.line
    Accessible.role: Accessible.ListItem
    Accessible.name: modelData.name

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: row.page.select_tunnel(row.modelData.id)
    }

    Column {
        id: texts
        anchors { left: parent.left; leftMargin: 12; right: controls.left; rightMargin: 12; verticalCenter: parent.verticalCenter }
        spacing: 4
        Row {
            spacing: 8
            Text {
                text: row.modelData.name
                textFormat: Text.PlainText
                color: row.roles.text
                font.weight: Font.DemiBold
                elide: Text.ElideRight
                width: Math.min(implicitWidth, texts.width - badge.width - 8)
            }
            Rectangle {
                id: badge
                width: badgeText.implicitWidth + 16
                height: badgeText.implicitHeight + 4
                radius: 4
                color: "transparent"
                border.color: row.roles.line_strong
                Text {
                    id: badgeText
                    anchors.centerIn: parent
                    text: row.modelData.badge
                    textFormat: Text.PlainText
                    color: row.roles.text_muted
                    font.pixelSize: 11
                }
            }
        }
        Text {
            objectName: "tunnel-route-" + row.modelData.id
            width: texts.width
            text: row.modelData.route
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: row.roles.text
            font.family: "JetBrains Mono"; font.pixelSize: 12
            Accessible.name: text
        }
        Text {
            objectName: "tunnel-status-" + row.modelData.id
            width: texts.width
            text: row.modelData.status
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: row.modelData.failed ? row.roles.accent : row.roles.text_muted
            font.pixelSize: 12
        }
    }

    Row {
        id: controls
        anchors { right: parent.right; rightMargin: 12; verticalCenter: parent.verticalCenter }
        spacing: 8
        LayoutButton {
            objectName: "tunnel-edit-" + row.modelData.id
            shell: row.shell
            width: 28; height: 28
            text: "✎"
            textColour: row.roles.text_muted
            Accessible.name: row.modelData.editLabel
            onClicked: row.page.select_tunnel(row.modelData.id)
        }
        LayoutButton {
            objectName: "tunnel-other-port-" + row.modelData.id
            visible: row.modelData.otherPort
            shell: row.shell
            text: row.shell.tr("tunnels.error.choose_another_port")
            onClicked: row.page.choose_other_port(row.modelData.id)
        }
        Rectangle {
            id: toggle
            objectName: "tunnel-on-" + row.modelData.id
            anchors.verticalCenter: parent.verticalCenter
            readonly property bool checked: row.modelData.on
            width: 40; height: 22; radius: 11
            color: checked ? row.roles.accent_fill : row.roles.raised
            border.color: checked ? row.roles.accent_fill : row.roles.line_strong
            Accessible.role: Accessible.CheckBox
            Accessible.name: row.shell.tr("tunnels.toggle_on")
            Accessible.checkable: true
            Accessible.checked: checked
            Rectangle {
                width: 16; height: 16; radius: 8
                anchors.verticalCenter: parent.verticalCenter
                x: toggle.checked ? parent.width - width - 3 : 3
                color: toggle.checked ? row.roles.on_accent : row.roles.text_muted
            }
            MouseArea {
                anchors.fill: parent
                onClicked: row.page.toggle(row.modelData.id)
            }
        }
    }
}
