import QtQuick

// The whole window while the local data is erased: a busy line, then the
// report of what is left with the one button that quits. Nothing under it
// takes input.
Rectangle {
    id: root
    objectName: "erase-overlay"
    required property QtObject flow
    required property var roles
    color: roles.ground
    // Every press and wheel stays here.
    MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons; onWheel: (w) => { w.accepted = true } }

    Text {
        objectName: "erase-running"
        visible: !root.flow.done
        anchors.centerIn: parent
        text: root.flow.tr("workspace.busy")
        textFormat: Text.PlainText
        color: root.roles.text
        font.pixelSize: 14
        Accessible.name: text
    }

    Rectangle {
        id: card
        objectName: "erase-done"
        visible: root.flow.done
        anchors.centerIn: parent
        width: Math.min(520, root.width - 48)
        height: cardColumn.implicitHeight + 48
        radius: 10
        color: root.roles.surface
        border.color: root.roles.line
        Column {
            id: cardColumn
            x: 24; y: 24
            width: parent.width - 48
            spacing: 16
            Text {
                objectName: "erase-done-title"
                width: parent.width
                text: root.flow.tr("erase.title")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: root.roles.text
                font.family: "Space Grotesk"
                font.weight: Font.DemiBold
                font.pixelSize: 20
            }
            Repeater {
                model: root.flow.lines
                delegate: Text {
                    required property string modelData
                    objectName: "erase-result"
                    width: cardColumn.width
                    text: modelData
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: root.flow.clean ? root.roles.text : root.roles.danger
                    font.pixelSize: 14
                }
            }
            Item {
                width: parent.width
                height: quit.height
                DialogButton {
                    id: quit
                    objectName: "erase-quit"
                    anchors.right: parent.right
                    roles: root.roles
                    text: root.flow.tr("menu.file.quit")
                    look: "primary"
                    onPressed: root.flow.quit()
                }
            }
        }
    }
    // The overlay takes the keys from whatever held them; the quit button once the report stands.
    readonly property bool done: flow.done
    onDoneChanged: if (done) quit.forceActiveFocus()
    Component.onCompleted: done ? quit.forceActiveFocus() : forceActiveFocus()
    Keys.onPressed: (e) => { e.accepted = true }
}
