import QtQuick

// The chooser of a new file (a tab's recording): a path field holding the
// folder and the suggested name over the folder's sub-folders and files.
// Enter or Save on a folder lists it, on a free name takes it; a taken name is
// said. Up and Down move in the list, Enter opens the entry or takes its name;
// Escape, Cancel or a press outside close it.
Item {
    id: root
    required property QtObject chooser
    required property var roles

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        onPressed: (m) => { m.accepted = true; root.chooser.close() }
    }

    Rectangle {
        objectName: "save-chooser"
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
                objectName: "save-chooser-title"
                text: root.chooser.title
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
                    objectName: "save-chooser-path"
                    anchors.fill: parent; anchors.margins: 10
                    color: root.roles.text; font.family: "JetBrains Mono"; font.pixelSize: 13; clip: true
                    selectionColor: root.roles.selected; selectedTextColor: root.roles.on_selected
                    focus: true
                    Accessible.role: Accessible.EditableText
                    Accessible.name: title.text
                    // The listed folder with the name, again whenever either changes;
                    // the name selected, so typing replaces it.
                    readonly property string shown: root.chooser.folder
                    readonly property string named: root.chooser.name
                    function showFolder() {
                        const f = shown.length > 0 && !shown.endsWith("/") ? shown + "/" : shown
                        text = f + named
                        select(f.length, text.length)
                    }
                    onNamedChanged: showFolder()
                    onShownChanged: showFolder()
                    Component.onCompleted: { showFolder(); forceActiveFocus() }
                    Keys.onUpPressed: (e) => { root.chooser.move(-1); list.positionViewAtIndex(root.chooser.current, ListView.Contain); e.accepted = true }
                    Keys.onDownPressed: (e) => { root.chooser.move(1); list.positionViewAtIndex(root.chooser.current, ListView.Contain); e.accepted = true }
                    Keys.onReturnPressed: (e) => { root.chooser.choose_current(text); e.accepted = true }
                    Keys.onEnterPressed: (e) => { root.chooser.choose_current(text); e.accepted = true }
                    Keys.onEscapePressed: (e) => { root.chooser.close(); e.accepted = true }
                    // Typing leaves the list: Enter takes the typed path.
                    onTextEdited: root.chooser.deselect()
                }
            }
            ListView {
                id: list
                objectName: "save-chooser-list"
                width: parent.width
                height: Math.min(contentHeight, 360)
                clip: true
                model: root.chooser.entries
                delegate: Rectangle {
                    required property var modelData
                    required property int index
                    objectName: "save-chooser-entry-" + index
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
                    MouseArea { anchors.fill: parent; onClicked: root.chooser.choose(index) }
                }
            }
            Text {
                objectName: "save-chooser-problem"
                visible: text.length > 0
                width: parent.width; wrapMode: Text.Wrap
                text: root.chooser.problem
                textFormat: Text.PlainText; color: root.roles.danger
            }
            Row {
                spacing: 8
                Rectangle {
                    objectName: "save-chooser-save"
                    readonly property string text: root.chooser.tr("action.save")
                    width: saveText.implicitWidth + 24; height: 30; radius: 6
                    color: root.roles.accent_fill; border.color: root.roles.line
                    Accessible.role: Accessible.Button
                    Accessible.name: text
                    Text { id: saveText; anchors.centerIn: parent; text: parent.text; textFormat: Text.PlainText; color: root.roles.on_accent }
                    MouseArea { anchors.fill: parent; onClicked: root.chooser.choose_current(path.text) }
                }
                Rectangle {
                    objectName: "save-chooser-cancel"
                    readonly property string text: root.chooser.tr("action.cancel")
                    width: cancelText.implicitWidth + 24; height: 30; radius: 6
                    color: root.roles.raised; border.color: root.roles.line
                    Accessible.role: Accessible.Button
                    Accessible.name: text
                    Text { id: cancelText; anchors.centerIn: parent; text: parent.text; textFormat: Text.PlainText; color: root.roles.text }
                    MouseArea { anchors.fill: parent; onClicked: root.chooser.close() }
                }
            }
        }
    }
}
