import QtQuick

// The transfer panel: one row per file going up or down, its progress line
// and the buttons its state offers (pause, resume, cancel; overwrite, keep
// both, skip when the target exists; go on or give up a transfer a previous
// run left).
Rectangle {
    id: root
    required property QtObject panel
    required property QtObject page
    required property var roles
    objectName: "files-transfers"
    color: roles.surface
    border.color: roles.line
    radius: 6
    height: visible ? Math.min(heading.height + list.contentHeight + 16, 216) : 0  // the page gives it its area
    Accessible.name: page.tr("files.transfers.title")

    // The heading and its button stay where they are while the rows scroll.
    Item {
        id: heading
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 8 }
        height: 32
        Text { objectName: "file-transfers-heading"; anchors { top: parent.top; topMargin: 3 }
               text: root.page.tr("files.transfers.title"); font.capitalization: Font.AllUppercase
               textFormat: Text.PlainText; color: root.roles.text; font.weight: Font.DemiBold
               Accessible.role: Accessible.Heading; Accessible.name: text }
        Rectangle {
            objectName: "transfers-clear"
            anchors { right: parent.right; top: parent.top }
            width: clearText.implicitWidth + 16; height: 24; radius: 4
            color: root.roles.raised; border.color: root.roles.line
            Accessible.role: Accessible.Button; Accessible.name: clearText.text
            Text { id: clearText; anchors.centerIn: parent; text: root.page.tr("files.transfers.clear")
                   textFormat: Text.PlainText; color: root.roles.text; font.pixelSize: 12 }
            MouseArea { anchors.fill: parent; onClicked: root.panel.clear_finished() }
        }
    }

    // A list view over the panel's model: it makes delegates only for the
    // rows in sight and keeps them while rows change; the wheel scrolls it.
    ListView {
        id: list
        objectName: "transfers-list"
        anchors { left: parent.left; right: parent.right; top: heading.bottom; bottom: parent.bottom
                  leftMargin: 8; rightMargin: 8; bottomMargin: 8 }
        clip: true
        spacing: 6
        boundsBehavior: Flickable.StopAtBounds
        model: root.panel.model
        // The newest row is on top: it comes into view while the list shows
        // its top and the pointer is elsewhere: rows never move under it.
        property bool following: true
        onMovementEnded: following = atYBeginning
        function follow() { if (following && !hover.hovered) positionViewAtBeginning() }
        onCountChanged: Qt.callLater(follow)
        onContentHeightChanged: Qt.callLater(follow)
        onHeightChanged: Qt.callLater(follow)
        HoverHandler { id: hover; onHoveredChanged: if (!hovered) list.follow() }
        delegate: Item {
            id: row
            required property string rowId
            required property string name
            required property bool upload
            required property string status
            required property real progress
            required property bool conflict
            required property var buttons
            required property var labels
            objectName: "transfer-row-" + rowId
            width: list.width; height: 44
            Text {
                objectName: "transfer-name-" + row.rowId
                anchors { left: parent.left; top: parent.top }
                width: parent.width - actions.width - 12
                text: row.name
                textFormat: Text.PlainText; elide: Text.ElideMiddle
                color: root.roles.text; font.family: "JetBrains Mono"; font.pixelSize: 13
            }
            Text {
                objectName: "transfer-status-" + row.rowId
                anchors { left: parent.left; bottom: bar.top; bottomMargin: 2 }
                width: parent.width - actions.width - 12
                text: row.status; textFormat: Text.PlainText; elide: Text.ElideRight
                // A target that is there already asks for an answer: it stands out.
                color: row.conflict ? root.roles.accent : root.roles.text_muted; font.pixelSize: 12
                Accessible.name: text
            }
            Rectangle {
                id: bar
                objectName: "upload-bar-" + row.rowId
                anchors { left: parent.left; bottom: parent.bottom }
                width: parent.width - actions.width - 12; height: 3; radius: 1.5
                // Only while bytes flow towards a known total.
                visible: row.progress >= 0
                color: root.roles.line
                Rectangle { width: parent.width * Math.max(0, Math.min(1, row.progress)); height: parent.height
                            radius: 1.5; color: root.roles.active }
            }
            Row {
                id: actions
                anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                spacing: 6
                Repeater {
                    model: row.buttons
                    delegate: Rectangle {
                        id: b
                        required property string modelData
                        required property int index
                        objectName: modelData + "-" + row.rowId
                        width: label.implicitWidth + 16; height: 28; radius: 4
                        color: root.roles.raised; border.color: root.roles.line_strong
                        Accessible.role: Accessible.Button; Accessible.name: label.text
                        Text { id: label; anchors.centerIn: parent; text: row.labels[b.index] || ""
                               textFormat: Text.PlainText; color: root.roles.text; font.pixelSize: 12 }
                        MouseArea {
                            anchors.fill: parent
                            onClicked: {
                                const id = row.rowId
                                switch (b.modelData) {
                                case "pause-transfer": root.panel.toggle_pause(id); break
                                case "resume-transfer": root.panel.resume(id); break
                                case "cancel-transfer": root.panel.cancel(id); break
                                case "overwrite-file": root.panel.overwrite(id); break
                                case "keep-file": root.panel.keep_both(id); break
                                case "skip-file": root.panel.skip(id); break
                                case "restart-upload": root.panel.restart_upload(id); break
                                case "cancel-upload": root.panel.give_up(id); break
                                case "compare-files": root.panel.toggle_compare(id); break
                                case "remove-transfer": root.panel.remove(id); break
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
