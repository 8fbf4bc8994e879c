import QtQuick

// The image chooser of a tab's "Send image": a path field over the folder's
// sub-folders and images. Typing a path and Enter lists a folder or sends a
// file; Up and Down move in the list, Enter opens or sends the entry; Escape,
// Cancel or a press outside close it.
Item {
    id: root
    required property QtObject sender
    required property var roles

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        onPressed: (m) => { m.accepted = true; root.sender.close() }
    }

    Rectangle {
        objectName: "image-chooser"
        anchors.horizontalCenter: parent.horizontalCenter
        y: 80
        width: Math.min(640, parent.width - 64)
        height: Math.min(parent.height - 140, column.implicitHeight + 24)
        radius: 8
        color: root.roles.surface
        border.color: root.roles.line_strong
        Accessible.role: Accessible.Dialog
        Accessible.name: title.text
        MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons; onPressed: (m) => m.accepted = true }

        Column {
            id: column
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 12 }
            spacing: 8
            Text {
                id: title
                objectName: "image-chooser-title"
                text: root.sender.tr("terminal.send_image.choose")
                textFormat: Text.PlainText
                color: root.roles.text
                font.weight: Font.DemiBold
                font.pixelSize: 15
            }
            Rectangle {
                width: parent.width; height: 36; radius: 6
                color: root.roles.ground
                border.color: path.activeFocus ? root.roles.active : root.roles.line
                TextInput {
                    id: path
                    objectName: "image-chooser-path"
                    anchors.fill: parent; anchors.margins: 10
                    color: root.roles.text; font.family: "JetBrains Mono"; font.pixelSize: 13; clip: true
                    selectionColor: root.roles.selected; selectedTextColor: root.roles.on_selected
                    focus: true
                    Accessible.role: Accessible.EditableText
                    Accessible.name: title.text
                    // The listed folder, again whenever it changes.
                    readonly property string shown: root.sender.folder
                    // The cursor after it: what is typed continues the path.
                    function showFolder() {
                        text = shown.length > 0 && !shown.endsWith("/") ? shown + "/" : shown
                        cursorPosition = text.length
                    }
                    onShownChanged: showFolder()
                    Component.onCompleted: { showFolder(); forceActiveFocus() }
                    Keys.onUpPressed: (e) => { root.sender.move(-1); list.positionViewAtIndex(root.sender.current, ListView.Contain); e.accepted = true }
                    Keys.onDownPressed: (e) => { root.sender.move(1); list.positionViewAtIndex(root.sender.current, ListView.Contain); e.accepted = true }
                    Keys.onReturnPressed: (e) => { root.sender.choose_current(text); e.accepted = true }
                    Keys.onEnterPressed: (e) => { root.sender.choose_current(text); e.accepted = true }
                    Keys.onEscapePressed: (e) => { root.sender.close(); e.accepted = true }
                    // Typing leaves the list: Enter takes the typed path.
                    onTextEdited: root.sender.deselect()
                }
            }
            ListView {
                id: list
                objectName: "image-chooser-list"
                width: parent.width
                height: Math.min(contentHeight, 360)
                clip: true
                model: root.sender.entries
                delegate: Rectangle {
                    required property var modelData
                    required property int index
                    objectName: "image-chooser-entry-" + index
                    readonly property string text: modelData.name + (modelData.folder ? "/" : "")  // what the probe reads
                    width: ListView.view.width
                    height: 30
                    radius: 4
                    color: modelData.current ? root.roles.selected : "transparent"
                    Accessible.role: Accessible.ListItem
                    Accessible.name: text
                    Text {
                        anchors { left: parent.left; leftMargin: 12; right: parent.right; rightMargin: 12; verticalCenter: parent.verticalCenter }
                        text: parent.text
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                        color: modelData.current ? root.roles.on_selected : modelData.folder ? root.roles.text_muted : root.roles.text
                        font.pixelSize: 13
                    }
                    MouseArea { anchors.fill: parent; onClicked: root.sender.choose(index) }
                }
            }
            Text {
                objectName: "image-chooser-problem"
                visible: text.length > 0
                width: parent.width; wrapMode: Text.Wrap
                text: root.sender.problem
                textFormat: Text.PlainText; color: root.roles.danger
            }
            Row {
                spacing: 8
                Rectangle {
                    objectName: "image-chooser-send"
                    readonly property string text: root.sender.tr("action.send")
                    width: sendText.implicitWidth + 24; height: 30; radius: 6
                    color: root.roles.accent_fill; border.color: root.roles.line
                    Accessible.role: Accessible.Button
                    Accessible.name: text
                    Text { id: sendText; anchors.centerIn: parent; text: parent.text; textFormat: Text.PlainText; color: root.roles.on_accent }
                    MouseArea { anchors.fill: parent; onClicked: root.sender.choose_current(path.text) }
                }
                Rectangle {
                    objectName: "image-chooser-cancel"
                    readonly property string text: root.sender.tr("action.cancel")
                    width: cancelText.implicitWidth + 24; height: 30; radius: 6
                    color: root.roles.raised; border.color: root.roles.line
                    Accessible.role: Accessible.Button
                    Accessible.name: text
                    Text { id: cancelText; anchors.centerIn: parent; text: parent.text; textFormat: Text.PlainText; color: root.roles.text }
                    MouseArea { anchors.fill: parent; onClicked: root.sender.close() }
                }
            }
        }
    }
}
