import QtQuick

// One pane of the Files page: its title, a typed path, the parent button, the
// rows of its folder (a click selects, Ctrl/Shift/Super extend; a double
// click or Enter opens a folder; Up/Down move) and the pane's message and
// selection line.
Rectangle {
    id: pane
    required property QtObject page
    required property var roles
    required property int side        // 0 this computer, 1 the server
    required property string prefix   // "local" or "remote"
    required property QtObject rows
    property string title
    property string folder
    property string status
    property string selectionText
    property bool ready: true
    objectName: prefix + "-pane"
    color: roles.ground
    clip: true
    // The keys go to the rows: the pane says so.
    border.color: list.activeFocus ? roles.active : "transparent"
    border.width: 1

    Column {
        id: head
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 8 }
        spacing: 6
        Text { objectName: pane.prefix + "-title"; text: pane.title; textFormat: Text.PlainText
               color: pane.roles.text; font.pixelSize: 14; font.weight: Font.DemiBold
               elide: Text.ElideRight; width: parent.width }
        Row {
            spacing: 6; width: parent.width
            Rectangle {
                objectName: pane.prefix + "-parent"
                width: 30; height: 30; radius: 4
                color: pane.roles.raised; border.color: pane.roles.line
                opacity: pane.ready ? 1 : 0.45
                Accessible.role: Accessible.Button
                Accessible.name: pane.page.tr(pane.side === 0 ? "files.parent_local" : "files.parent_remote")
                Text { anchors.centerIn: parent; text: "\u2191"; color: pane.roles.text; textFormat: Text.PlainText }
                MouseArea { anchors.fill: parent; onClicked: pane.page.open_parent(pane.side) }
            }
            Rectangle {
                width: parent.width - 36; height: 30; radius: 4
                color: pane.roles.surface; border.color: pathInput.activeFocus ? pane.roles.active : pane.roles.line
                TextInput {
                    id: pathInput
                    objectName: pane.prefix + "-path"
                    anchors { fill: parent; leftMargin: 8; rightMargin: 8 }
                    verticalAlignment: TextInput.AlignVCenter
                    color: pane.roles.text; clip: true; selectByMouse: true
                    readOnly: pane.side === 1 && !pane.page.hasRemote  // no server to go to yet
                    font.family: "JetBrains Mono"; font.pixelSize: 13
                    text: pane.folder
                    Accessible.role: Accessible.EditableText
                    Accessible.name: pane.title
                    // Back to the pane's folder once asked: a refused path leaves the field as the pane is.
                    onAccepted: { pane.page.open_path(pane.side, text); text = Qt.binding(() => pane.folder) }
                    Keys.onEscapePressed: { text = Qt.binding(() => pane.folder); focus = false }
                }
            }
        }
        Text { objectName: pane.prefix + "-status"; visible: pane.status.length > 0; text: pane.status
               textFormat: Text.PlainText; color: pane.roles.text_muted; wrapMode: Text.Wrap; width: parent.width
               Accessible.name: pane.status }
    }

    ListView {
        id: list
        objectName: pane.prefix + "-list"
        anchors { left: parent.left; right: parent.right; top: head.bottom; bottom: foot.top; topMargin: 6 }
        clip: true
        model: pane.rows
        boundsBehavior: Flickable.StopAtBounds
        reuseItems: true
        function shownRows() {
            const first = Math.max(0, indexAt(0, contentY))
            const last = indexAt(0, contentY + height - 1)
            pane.page.rows_shown(pane.side, first, last < 0 ? count : last + 1)
        }
        onContentYChanged: shownRows()
        onCountChanged: Qt.callLater(shownRows)
        onHeightChanged: Qt.callLater(shownRows)
        activeFocusOnTab: true
        Keys.onReturnPressed: pane.page.open_current(pane.side)
        Keys.onEnterPressed: pane.page.open_current(pane.side)
        Keys.onUpPressed: step(-1)
        Keys.onDownPressed: step(1)
        function step(delta) {
            const at = pane.page.step_selection(pane.side, delta)
            if (at >= 0) positionViewAtIndex(at, ListView.Contain)
        }
        delegate: Rectangle {
            id: row
            required property int index
            required property string name
            required property bool folder
            required property string size
            required property string modified
            required property string permissions
            required property bool selected
            required property bool dimmed
            objectName: pane.prefix + "-row-" + index
            width: list.width; height: 28
            color: selected ? pane.roles.selected : "transparent"
            opacity: dimmed ? 0.5 : 1
            Accessible.role: Accessible.ListItem
            Accessible.name: name
            Text {
                objectName: pane.prefix + "-file-" + row.index
                anchors { left: parent.left; leftMargin: 10; verticalCenter: parent.verticalCenter }
                width: parent.width - metaRow.width - 24
                text: row.name; textFormat: Text.PlainText; elide: Text.ElideMiddle
                color: row.selected ? pane.roles.on_selected : pane.roles.text
                font.family: "JetBrains Mono"; font.pixelSize: 13
            }
            Row {
                id: metaRow
                anchors { right: parent.right; rightMargin: 10; verticalCenter: parent.verticalCenter }
                spacing: 12
                // On a selected row the muted colour would vanish into the selection's ground.
                readonly property color metaColour: row.selected ? pane.roles.on_selected : pane.roles.text_muted
                Text { objectName: pane.prefix + "-size-" + row.index; text: row.size; textFormat: Text.PlainText; color: metaRow.metaColour; font.pixelSize: 12 }
                Text { visible: pane.side === 1; text: row.permissions; textFormat: Text.PlainText
                       color: metaRow.metaColour; font.family: "JetBrains Mono"; font.pixelSize: 12 }
                Text { text: row.modified; textFormat: Text.PlainText; color: metaRow.metaColour; font.pixelSize: 12 }
            }
            // Dragged out: this computer's files as file URLs (another program,
            // or the server's pane, takes them); the server's rows go to this
            // computer's pane.
            Item {
                id: dragItem
                property string uris: ""
                Drag.dragType: Drag.Automatic
                Drag.supportedActions: Qt.CopyAction
                Drag.mimeData: dragItem.uris.length > 0
                    ? ({ "text/uri-list": dragItem.uris, "application/x-korvane-rows": String(pane.side) })
                    : ({ "application/x-korvane-rows": String(pane.side) })
                // The drag's own loop took the release: the row lets go of the
                // mouse, or the next press anywhere would still be its.
                Drag.onDragFinished: { rowMouse.enabled = false; rowMouse.enabled = true }
            }
            MouseArea {
                id: rowMouse
                anchors.fill: parent
                drag.target: dragItem
                drag.onActiveChanged: {
                    if (drag.active) {
                        dragItem.uris = pane.page.drag_begin(pane.side, row.index)
                        dragItem.Drag.active = true
                    } else {
                        dragItem.Drag.active = false
                        dragItem.x = 0; dragItem.y = 0
                    }
                }
                onClicked: (mouse) => {
                    list.forceActiveFocus()
                    pane.page.click_row(pane.side, row.index, mouse.modifiers)
                }
                onDoubleClicked: pane.page.open_row(pane.side, row.index)
            }
        }
    }

    Text {
        objectName: pane.prefix + "-empty"
        visible: list.count === 0 && pane.folder.length > 0 && pane.ready
        anchors.centerIn: list
        text: pane.page.tr("files.no_visible_entries"); textFormat: Text.PlainText; color: pane.roles.text_muted
    }

    Text {
        id: foot
        objectName: pane.prefix + "-selection"
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom; margins: 8 }
        height: text.length > 0 ? 18 : 0
        text: pane.selectionText; textFormat: Text.PlainText; color: pane.roles.text_muted; font.pixelSize: 12
    }
}
