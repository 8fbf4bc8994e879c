import QtQuick

// The files open in an editor of this computer: each row's state, the three
// answers when the server's file changed meanwhile, and the end of an edit
// whose changes are all on the server.
Rectangle {
    id: root
    required property QtObject list
    required property QtObject page
    required property var roles
    objectName: "files-edits"
    color: roles.surface
    border.color: roles.line
    radius: 6
    // The height its rows want; the page bounds it.
    readonly property real implicitRowsHeight: content.implicitHeight + 16
    height: visible ? Math.min(implicitRowsHeight, 200) : 0
    Accessible.name: page.tr("files.editor.title")

    component EditButton: Rectangle {
        id: b
        property string label
        signal clicked()
        width: t.implicitWidth + 16; height: 28; radius: 4
        color: root.roles.raised; border.color: root.roles.line_strong
        Accessible.role: Accessible.Button; Accessible.name: label
        Text { id: t; anchors.centerIn: parent; text: b.label; textFormat: Text.PlainText
               color: root.roles.text; font.pixelSize: 12 }
        MouseArea { anchors.fill: parent; onClicked: b.clicked() }
    }

    Flickable {
        anchors { fill: parent; margins: 8 }
        contentHeight: content.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        Column {
            id: content
            width: parent.width
            spacing: 6
            Text { text: root.page.tr("files.editor.title"); textFormat: Text.PlainText
                   color: root.roles.text; font.weight: Font.DemiBold }
            Text { width: parent.width; wrapMode: Text.Wrap; text: root.page.tr("files.editor.body")
                   textFormat: Text.PlainText; color: root.roles.text_muted; font.pixelSize: 12 }
            Repeater {
                model: root.list.rows
                delegate: Item {
                    id: row
                    required property var modelData
                    objectName: "edit-row-" + modelData.index
                    width: content.width; height: 34
                    Text {
                        id: name
                        objectName: "edit-name-" + row.modelData.index
                        anchors { left: parent.left; verticalCenter: parent.verticalCenter }
                        width: Math.min(implicitWidth, parent.width * 0.35)
                        text: row.modelData.name; textFormat: Text.PlainText; elide: Text.ElideMiddle
                        color: root.roles.text; font.family: "JetBrains Mono"; font.pixelSize: 13
                    }
                    Text {
                        objectName: "edit-state-" + row.modelData.index
                        anchors { left: name.right; leftMargin: 12; right: buttons.left; rightMargin: 12
                                  verticalCenter: parent.verticalCenter }
                        text: row.modelData.text; textFormat: Text.PlainText; elide: Text.ElideRight
                        color: row.modelData.state === 3 ? root.roles.accent : root.roles.text_muted
                        font.pixelSize: 12
                        Accessible.name: text
                    }
                    Row {
                        id: buttons
                        anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                        spacing: 6
                        EditButton { objectName: "edit-overwrite-" + row.modelData.index; visible: row.modelData.state === 3
                                     label: root.page.tr("files.conflict.overwrite")
                                     onClicked: root.list.overwrite(row.modelData.index) }
                        EditButton { objectName: "edit-copy-" + row.modelData.index; visible: row.modelData.state === 3
                                     label: root.page.tr("files.editor.upload_copy")
                                     onClicked: root.list.upload_copy(row.modelData.index) }
                        EditButton { objectName: "edit-discard-" + row.modelData.index; visible: row.modelData.state === 3
                                     label: root.page.tr("files.editor.discard")
                                     onClicked: root.list.discard(row.modelData.index) }
                        EditButton { objectName: "edit-end-" + row.modelData.index; visible: row.modelData.state === 0
                                     label: root.page.tr("files.editor.end")
                                     onClicked: root.list.end(row.modelData.index) }
                    }
                }
            }
        }
    }
}
