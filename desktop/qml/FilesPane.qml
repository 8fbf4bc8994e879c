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
    // Where the pane's own area begins and ends, for what the page lays over it.
    readonly property real headBottom: head.y + head.height
    readonly property real footTop: foot.y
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

    // The card that travels under the pointer while rows are dragged out: how
    // many go. Drawn outside the pane's clip, only ever seen as the drag's image.
    Rectangle {
        id: dragCard
        property string label: ""
        x: 0; y: -height - 8
        width: cardText.implicitWidth + 16; height: cardText.implicitHeight + 8
        radius: 6
        color: pane.roles.raised
        border.color: pane.roles.accent; border.width: 1
        Text { id: cardText; objectName: pane.prefix + "-drag-card"; anchors.centerIn: parent
               text: dragCard.label; textFormat: Text.PlainText
               color: pane.roles.text; font.pixelSize: 13 }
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
        // Home and End: the first and the last row; a page: the rows in sight.
        readonly property int pageRows: Math.max(1, Math.floor(height / 28) - 1)
        Keys.onPressed: (event) => {
            if (event.modifiers & (Qt.ControlModifier | Qt.AltModifier | Qt.MetaModifier)) return
            switch (event.key) {
            case Qt.Key_Home: step(-2147483647); event.accepted = true; return
            case Qt.Key_End: step(2147483647); event.accepted = true; return
            case Qt.Key_PageUp: step(-pageRows); event.accepted = true; return
            case Qt.Key_PageDown: step(pageRows); event.accepted = true; return
            }
            // Typed letters find the first row whose name begins with them.
            if (event.text.length === 1 && event.text >= " " && event.text !== "\u007f") {
                typed += event.text
                typedPause.restart()
                const at = pane.page.find_row(pane.side, typed)
                if (at >= 0) positionViewAtIndex(at, ListView.Contain)
                event.accepted = true
            }
        }
        property string typed: ""
        Timer { id: typedPause; interval: 1000; onTriggered: list.typed = "" }
        function step(delta) {
            typed = ""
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
                // The card is made ready at the press: the drag that may follow starts with it.
                onPressed: {
                    dragCard.label = pane.page.drag_label(pane.side, row.index)
                    dragCard.grabToImage(function(result) { dragItem.Drag.imageSource = result.url })
                }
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

    // The selection line: a strip of its own below the rows, with a rule
    // between, so a row cut at the list's end never runs into its text.
    Rectangle {
        id: foot
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom; margins: 1 }
        height: pane.selectionText.length > 0 ? 28 : 0
        visible: height > 0
        color: pane.roles.surface
        Rectangle { anchors { left: parent.left; right: parent.right; top: parent.top } height: 1; color: pane.roles.line }
        Text {
            objectName: pane.prefix + "-selection"
            anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; leftMargin: 8; rightMargin: 8 }
            text: pane.selectionText; textFormat: Text.PlainText; color: pane.roles.text_muted; font.pixelSize: 12
            elide: Text.ElideRight
        }
    }
}
