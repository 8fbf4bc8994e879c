import QtQuick

// The compare view of one transfer row: its status, this computer's and the
// server's file (size and time), and the difference six lines a page.
Rectangle {
    id: root
    required property QtObject panel
    required property var roles
    readonly property var c: panel.comparison
    objectName: "upload-comparison"
    color: roles.raised
    radius: 6
    height: visible ? content.implicitHeight + 16 : 0

    Column {
        id: content
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 8 }
        spacing: 4
        Text { objectName: "compare-status"; text: root.c.status || ""; textFormat: Text.PlainText
               color: root.roles.text; font.weight: Font.DemiBold; Accessible.name: text }
        Repeater {
            model: root.c.sides || []
            delegate: Text { required property string modelData; required property int index
                             objectName: "compare-side-" + index
                             text: modelData; textFormat: Text.PlainText; color: root.roles.text_muted; font.pixelSize: 12 }
        }
        Repeater {
            model: root.c.lines || []
            delegate: Text {
                required property var modelData
                objectName: "diff-line-" + modelData.index
                width: content.width
                text: modelData.text; textFormat: Text.PlainText; elide: Text.ElideRight
                font.family: "JetBrains Mono"; font.pixelSize: 12
                color: modelData.kind === "added" ? root.roles.added
                     : modelData.kind === "removed" ? root.roles.danger : root.roles.text_muted
                Accessible.name: text
            }
        }
        Row {
            spacing: 8
            visible: root.c.hasPrevious === true || root.c.hasNext === true
            Repeater {
                model: [["diff-prev", "files.compare_previous", -1, root.c.hasPrevious === true],
                        ["diff-next", "files.compare_next", 1, root.c.hasNext === true]]
                delegate: Rectangle {
                    required property var modelData
                    objectName: modelData[0]
                    visible: modelData[3]
                    width: t.implicitWidth + 16; height: 26; radius: 4
                    color: root.roles.surface; border.color: root.roles.line_strong
                    Accessible.role: Accessible.Button; Accessible.name: t.text
                    Text { id: t; anchors.centerIn: parent; text: root.panel.tr(modelData[1]); textFormat: Text.PlainText
                           color: root.roles.text; font.pixelSize: 12 }
                    MouseArea { anchors.fill: parent; onClicked: root.panel.diff_page(root.c.id, modelData[2]) }
                }
            }
        }
    }
}
