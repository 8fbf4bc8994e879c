import QtQuick

// The search palette: a search field over the sections (hosts, commands,
// settings, open sessions, snippets); Up and Down move, Enter chooses, Escape,
// Cancel or a press outside close it.
Item {
    id: root
    required property QtObject palette
    required property var roles

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        onPressed: (m) => { m.accepted = true; root.palette.dismiss() }
    }

    Rectangle {
        objectName: "workspace-search-dialog"
        anchors.horizontalCenter: parent.horizontalCenter
        y: 80
        width: Math.min(640, parent.width - 64)
        height: Math.min(parent.height - 140, column.implicitHeight + 24)
        radius: 8
        color: root.roles.surface
        border.color: root.roles.line_strong
        // Presses inside stay inside.
        MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons; onPressed: (m) => m.accepted = true }

        Column {
            id: column
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 12 }
            spacing: 8
            Rectangle {
                width: parent.width; height: 36; radius: 6
                color: root.roles.ground
                border.color: search.activeFocus ? root.roles.active : root.roles.line
                TextInput {
                    id: search
                    objectName: "palette-search"
                    anchors.fill: parent; anchors.margins: 10
                    color: root.roles.text; font.pixelSize: 14; clip: true
                    focus: true
                    Accessible.name: root.palette.placeholder
                    Component.onCompleted: forceActiveFocus()
                    onTextEdited: root.palette.set_query(text)
                    Keys.onUpPressed: (e) => { root.palette.move(-1); list.positionViewAtIndex(root.palette.current, ListView.Contain); e.accepted = true }
                    Keys.onDownPressed: (e) => { root.palette.move(1); list.positionViewAtIndex(root.palette.current, ListView.Contain); e.accepted = true }
                    Keys.onReturnPressed: (e) => { root.palette.choose_current(); e.accepted = true }
                    Keys.onEnterPressed: (e) => { root.palette.choose_current(); e.accepted = true }
                    Keys.onEscapePressed: (e) => { root.palette.dismiss(); e.accepted = true }
                    Text { anchors.fill: parent; visible: parent.text.length === 0; text: root.palette.placeholder
                           textFormat: Text.PlainText; color: root.roles.caption; font.pixelSize: 14 }
                }
            }
            ListView {
                id: list
                objectName: "palette-list"
                width: parent.width
                height: Math.min(contentHeight, 420)
                clip: true
                // Only the rows in view are made: 10000 hosts are 10000 rows.
                model: root.palette.rowModel
                delegate: Rectangle {
                    required property bool heading
                    required property string title
                    required property bool usable
                    required property bool current
                    required property int index
                    objectName: heading ? "palette-section-" + index : "palette-entry-" + index
                    readonly property string text: title  // what the probe reads
                    width: ListView.view.width
                    height: heading ? 26 : 32
                    radius: 4
                    enabled: usable
                    opacity: enabled ? 1 : 0.45
                    color: current ? root.roles.selected : "transparent"
                    Accessible.role: heading ? Accessible.Heading : Accessible.ListItem
                    Accessible.name: title
                    Text {
                        anchors { left: parent.left; leftMargin: parent.heading ? 4 : 12; verticalCenter: parent.verticalCenter }
                        text: parent.title
                        textFormat: Text.PlainText
                        color: parent.heading ? root.roles.caption : parent.current ? root.roles.on_selected : root.roles.text
                        font.pixelSize: parent.heading ? 11 : 13
                        font.weight: parent.heading ? Font.DemiBold : Font.Normal
                    }
                    MouseArea { anchors.fill: parent; enabled: !parent.heading; onClicked: root.palette.choose(parent.index) }
                }
            }
            Item {
                objectName: "palette-empty"
                visible: root.palette.empty
                width: parent.width; height: emptyText.implicitHeight + 24  // 0.75 rem on each side
                Text { id: emptyText; anchors.centerIn: parent; text: root.palette.tr("terminal.search.none")
                       textFormat: Text.PlainText; color: root.roles.text_muted }
            }
            Text {
                objectName: "palette-error"
                visible: text.length > 0
                width: parent.width; wrapMode: Text.Wrap
                text: root.palette.error
                textFormat: Text.PlainText; color: root.roles.danger
            }
            Row {
                spacing: 8
                Rectangle {
                    objectName: "dismiss-search"
                    readonly property string text: root.palette.tr("action.cancel")
                    width: cancelText.implicitWidth + 24; height: 30; radius: 6
                    color: root.roles.raised; border.color: root.roles.line
                    Accessible.role: Accessible.Button
                    Accessible.name: text
                    Text { id: cancelText; anchors.centerIn: parent; text: parent.text; textFormat: Text.PlainText; color: root.roles.text }
                    MouseArea { anchors.fill: parent; onClicked: root.palette.dismiss() }
                }
            }
        }
    }
}
