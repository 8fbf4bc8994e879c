import QtQuick

// One saved tunnel: name and kind, route, status, edit, another port after a
// port conflict, and the on/off switch.
Rectangle {
    id: row
    required property string modelData  // the tunnel's id
    required property QtObject page
    // Its texts, read again whenever the rows change.
    readonly property var info: { page.rows; return page.row(modelData) }
    required property QtObject shell
    readonly property var roles: shell.roles
    objectName: "tunnel-row-" + info.id
    height: Math.max(64, texts.implicitHeight + 20)
    radius: 8
    color: roles.surface
    border.width: info.failed || info.selected ? 2 : 1
    // A failure in the danger colour: only the row open in the editor is outlined as selected.
    border.color: info.failed ? roles.danger : info.selected ? roles.active : roles.line
    Accessible.role: Accessible.ListItem
    Accessible.name: info.name

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: row.page.select_tunnel(row.info.id)
    }

    Column {
        id: texts
        anchors { left: parent.left; leftMargin: 12; right: controls.left; rightMargin: 12; verticalCenter: parent.verticalCenter }
        spacing: 4
        Row {
            spacing: 8
            Text {
                text: row.info.name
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
                    text: row.info.badge
                    textFormat: Text.PlainText
                    color: row.roles.text_muted
                    font.pixelSize: 11
                }
            }
        }
        Text {
            objectName: "tunnel-route-" + row.info.id
            width: texts.width
            text: row.info.route
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: row.roles.text
            font.family: "JetBrains Mono"; font.pixelSize: 12
            Accessible.name: text
        }
        Text {
            objectName: "tunnel-status-" + row.info.id
            width: texts.width
            text: row.info.status
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: row.info.failed ? row.roles.danger : row.roles.text_muted
            font.pixelSize: 12
        }
        // Under the failure it answers, so the route above keeps its whole width.
        LayoutButton {
            objectName: "tunnel-other-port-" + row.info.id
            visible: row.info.otherPort
            shell: row.shell
            keys: true
            text: row.shell.tr("tunnels.error.choose_another_port")
            onClicked: row.page.choose_other_port(row.info.id)
        }
    }

    Row {
        id: controls
        anchors { right: parent.right; rightMargin: 12; verticalCenter: parent.verticalCenter }
        spacing: 8
        LayoutButton {
            objectName: "tunnel-edit-" + row.info.id
            shell: row.shell
            keys: true
            width: 28; height: 28
            text: "✎"
            textColour: row.roles.text_muted
            Accessible.name: row.info.editLabel
            onClicked: row.page.select_tunnel(row.info.id)
        }
        Rectangle {
            id: toggle
            objectName: "tunnel-on-" + row.info.id
            anchors.verticalCenter: parent.verticalCenter
            readonly property bool checked: row.info.on
            width: 40; height: 22; radius: 11
            color: checked ? row.roles.accent_fill : row.roles.raised
            // A Tab stop of its own; Space switches it.
            activeFocusOnTab: true
            Keys.onSpacePressed: row.page.toggle(row.info.id)
            border.width: activeFocus ? 2 : 1
            border.color: activeFocus ? row.roles.active : checked ? row.roles.accent_fill : row.roles.line_strong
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
                onClicked: row.page.toggle(row.info.id)
            }
        }
    }
}
