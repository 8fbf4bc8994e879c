import QtQuick
import QtQuick.Controls
import Korvane.View 1.0

// One terminal in a tab: the canvas, the search bar over the scrollback, the
// paste confirmation and the address of a hovered link. The theme and texts
// come from `shell` when one is given.
FocusScope {
    id: pane
    objectName: "terminal-pane"
    property QtObject shell: null
    property var roles: shell ? shell.roles : ({})
    property var terminalColors: shell ? shell.terminal : ({})
    property bool dark: shell ? shell.dark : true
    property string hostLabel: ""
    // The title the program set (OSC 0/2); plain text from the server.
    property string terminalTitle: ""
    property var tr: function(key) { return pane.shell ? pane.shell.tr(key) : key }
    property alias canvas: canvas
    property bool searchOpen: false

    function openSearch() { searchOpen = true; query.forceActiveFocus() }
    function closeSearch() { searchOpen = false; query.text = ""; canvas.endSearch() }
    function fill(text, values) {
        let s = text
        for (const k in values) s = s.replace("{" + k + "}", values[k])
        return s
    }

    TerminalItem {
        id: canvas
        objectName: "terminal"
        anchors.fill: parent
        focus: true
        roles: pane.roles
        terminalColors: pane.terminalColors
        dark: pane.dark
        Accessible.name: pane.tr("settings.nav.terminal")
        Accessible.description: pane.terminalTitle
        onPastePendingChanged: if (pastePending) cancelButton.forceActiveFocus()
    }

    // The address of the link under the pointer; it opens only on Ctrl+click.
    Rectangle {
        objectName: "terminal-link-hover"
        visible: canvas.hoveredUri.length > 0
        anchors { left: parent.left; bottom: parent.bottom; margins: 4 }
        width: uri.implicitWidth + 12
        height: uri.implicitHeight + 6
        color: pane.roles["raised"] || "transparent"
        border.color: pane.roles["line"] || "transparent"
        Text {
            id: uri
            anchors.centerIn: parent
            text: canvas.hoveredUri
            textFormat: Text.PlainText
            color: pane.roles["text_muted"] || "transparent"
            font.family: "Inter"
            font.pixelSize: 12
        }
    }

    // A button of the search bar in the theme's colours.
    component BarButton: Rectangle {
        id: barButton
        property string text
        property string symbol  // shown instead of the text when the bar is short of room
        signal clicked()
        implicitWidth: barLabel.implicitWidth + 16
        implicitHeight: 26
        radius: 4
        color: barArea.containsMouse ? (pane.roles["ground"] || "transparent") : "transparent"
        border.color: pane.roles["line"] || "transparent"
        Accessible.role: Accessible.Button
        Accessible.name: text
        Text {
            id: barLabel
            anchors.centerIn: parent
            text: searchBar.compact && barButton.symbol !== "" ? barButton.symbol : barButton.text
            textFormat: Text.PlainText
            font.family: "Inter"
            font.pixelSize: 12
            color: pane.roles["text"] || "transparent"
        }
        MouseArea { id: barArea; anchors.fill: parent; hoverEnabled: true; onClicked: barButton.clicked() }
        // A symbol alone does not say what it does: its words on hover.
        ToolTip {
            visible: barArea.containsMouse && barLabel.text !== barButton.text
            delay: 500
            text: barButton.text
            contentItem: Text { objectName: "terminal-search-tip"; text: barButton.text; textFormat: Text.PlainText
                                font.family: "Inter"; font.pixelSize: 12; color: pane.roles["text"] || "transparent" }
            background: Rectangle { radius: 4; color: pane.roles["raised"] || "transparent"
                                    border.color: pane.roles["line_strong"] || "transparent" }
        }
    }

    Rectangle {
        id: searchBar
        objectName: "terminal-search"
        visible: pane.searchOpen
        // A box in the top right corner: it hides as few cells as it can.
        anchors { right: parent.right; top: parent.top; rightMargin: 8; topMargin: 4 }
        width: Math.min(parent.width, row.implicitWidth + 8)
        height: row.implicitHeight + 8
        // What the bar needs with its buttons' words (the longest status
        // counted); short of that, the buttons show symbols and the field narrows.
        TextMetrics { id: wordsWidth; font.family: "Inter"; font.pixelSize: 12
                      text: pane.tr("terminal.search.previous") + pane.tr("terminal.search.next") + pane.tr("terminal.search.close") }
        // The widest status the bar makes room for, so that the bar keeps its
        // width as the status changes.
        TextMetrics { id: currentWidth; font.family: "Inter"; font.pixelSize: 12
                      text: pane.fill(pane.tr("terminal.search.current"), {index: 9999, count: 9999}) }
        TextMetrics { id: manyWidth; font.family: "Inter"; font.pixelSize: 12
                      text: pane.fill(pane.tr("terminal.search.many"), {count: 9999}) }
        TextMetrics { id: noneWidth; font.family: "Inter"; font.pixelSize: 12; text: pane.tr("terminal.search.none") }
        QtObject { id: statusWidth
                   readonly property real advanceWidth: Math.ceil(Math.max(currentWidth.advanceWidth, manyWidth.advanceWidth,
                                                                           noneWidth.advanceWidth)) }
        readonly property bool compact: parent.width - 16 < 180 + statusWidth.advanceWidth + wordsWidth.advanceWidth + 3 * 16 + 5 * 4 + 8
        radius: 6
        clip: true
        color: pane.roles["raised"] || "transparent"
        border.color: pane.roles["line_strong"] || "transparent"
        Accessible.name: pane.tr("keyboard.action.find")
        Row {
            id: row
            anchors { verticalCenter: parent.verticalCenter; left: parent.left; leftMargin: 4 }
            spacing: 4
            TextField {
                id: query
                objectName: "terminal-search-field"
                width: searchBar.compact ? Math.max(80, Math.min(180, searchBar.parent.width - 16 - statusWidth.advanceWidth - 140)) : 180
                height: 26
                font.family: "Inter"
                font.pixelSize: 12
                color: pane.roles["text"] || "transparent"
                selectionColor: pane.roles["accent_fill"] || "transparent"
                selectedTextColor: pane.roles["on_accent"] || "transparent"
                placeholderText: pane.tr("keyboard.action.find")
                placeholderTextColor: pane.roles["text_muted"] || "transparent"
                background: Rectangle {
                    radius: 4
                    color: pane.roles["ground"] || "transparent"
                    border.color: query.activeFocus ? (pane.roles["active"] || "transparent") : (pane.roles["line"] || "transparent")
                }
                onTextChanged: canvas.search(text)
                Keys.onPressed: (e) => {
                    if (e.key === Qt.Key_Return || e.key === Qt.Key_Enter) {
                        canvas.searchStep(!(e.modifiers & Qt.ShiftModifier)); e.accepted = true
                    } else if (e.key === Qt.Key_Escape) {
                        pane.closeSearch(); e.accepted = true
                    }
                }
            }
            Text {
                objectName: "terminal-search-result"
                anchors.verticalCenter: parent.verticalCenter
                width: statusWidth.advanceWidth
                elide: Text.ElideRight
                textFormat: Text.PlainText
                font.family: "Inter"
                font.pixelSize: 12
                color: pane.roles["text_muted"] || "transparent"
                // Matches count from the newest, the one next to the prompt: each
                // step back through the scrollback counts up.
                text: query.text.length === 0 ? ""
                    : canvas.searchHasCurrent ? pane.fill(pane.tr("terminal.search.current"),
                                                          {index: canvas.searchCount - canvas.searchIndex, count: canvas.searchCount})
                    : canvas.searchCount === 0 ? pane.tr("terminal.search.none")
                    : canvas.searchCount === 1 ? pane.tr("terminal.search.one")
                    : pane.fill(pane.tr("terminal.search.many"), {count: canvas.searchCount})
                Accessible.name: text
            }
            BarButton {
                objectName: "terminal.search.previous"
                text: pane.tr("terminal.search.previous")
                symbol: "↓"
                onClicked: canvas.searchStep(false)
            }
            BarButton {
                objectName: "terminal.search.next"
                text: pane.tr("terminal.search.next")
                symbol: "↑"
                onClicked: canvas.searchStep(true)
            }
            BarButton {
                objectName: "close-search"
                text: pane.tr("terminal.search.close")
                symbol: "×"
                onClicked: pane.closeSearch()
            }
        }
    }

    // Multi-line or unsafe pastes wait here; the preview shows control
    // characters as \u{..} and is capped.
    Item {
        anchors.fill: parent
        visible: canvas.pastePending
        Rectangle {
            id: dialog
            objectName: "confirm-paste"
            anchors.centerIn: parent
            width: Math.min(510, parent.width)
            height: column.implicitHeight + 24
            color: pane.roles["raised"] || "transparent"
            border.color: pane.roles["line_strong"] || "transparent"
            Accessible.role: Accessible.Dialog
            Accessible.name: pane.tr("dialog.paste.title")
            Accessible.description: body.text
            Keys.onPressed: (e) => {
                if (e.key === Qt.Key_Escape) { canvas.finishPaste(0); e.accepted = true }
            }
            Column {
                id: column
                anchors { fill: parent; margins: 12 }
                spacing: 12
                Text {
                    objectName: "paste-title"
                    text: pane.tr("dialog.paste.title")
                    textFormat: Text.PlainText
                    font.family: "Inter"
                    font.pixelSize: 18
                    color: pane.roles["text"] || "transparent"
                }
                Text {
                    id: body
                    objectName: "paste-body"
                    width: parent.width
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    font.family: "Inter"
                    color: pane.roles["text_muted"] || "transparent"
                    text: pane.fill(pane.fill(pane.tr("dialog.paste.body"), {count: canvas.pasteLines}),
                                    {host: pane.hostLabel})
                          + (canvas.pasteHasControls ? "\n" + pane.tr("dialog.paste.controls") : "")
                }
                ScrollView {
                    width: parent.width
                    height: Math.min(144, preview.implicitHeight + 8)
                    clip: true
                    background: Rectangle { color: pane.roles["ground"] || "transparent" }
                    Text {
                        id: preview
                        objectName: "paste-preview"
                        padding: 4
                        text: canvas.pastePreview
                        textFormat: Text.PlainText
                        font.family: "JetBrains Mono"
                        font.pixelSize: 12
                        color: pane.roles["text"] || "transparent"
                    }
                }
                Row {
                    anchors.right: parent.right
                    spacing: 8
                    DialogButton {
                        id: cancelButton
                        objectName: "action.cancel"
                        roles: pane.roles
                        text: pane.tr("action.cancel")
                        onPressed: canvas.finishPaste(0)
                        onMoved: (forward) => (forward ? oneLineButton : pasteButton).forceActiveFocus()
                    }
                    DialogButton {
                        id: oneLineButton
                        objectName: "dialog.paste.as_one_line"
                        roles: pane.roles
                        text: pane.tr("dialog.paste.as_one_line")
                        onPressed: canvas.finishPaste(1)
                        onMoved: (forward) => (forward ? pasteButton : cancelButton).forceActiveFocus()
                    }
                    DialogButton {
                        id: pasteButton
                        objectName: "action.paste"
                        roles: pane.roles
                        look: "primary"
                        text: pane.tr("action.paste")
                        onPressed: canvas.finishPaste(2)
                        onMoved: (forward) => (forward ? cancelButton : oneLineButton).forceActiveFocus()
                    }
                }
            }
        }
    }
}
