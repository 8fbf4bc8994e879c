import QtQuick
import QtQuick.Controls

// The tab menu, under its button. It holds the keyboard while open and
// closes on Escape, a press outside it, or when the pointer leaves it.
Popup {
    id: tabMenu
    required property TopBar bar
    z: 10
    width: 220
    height: menuColumn.implicitHeight + 8
    padding: 0
    focus: true
    modal: false
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    onOpened: bar.syncKeys()
    onClosed: { bar.menuKey = ""; bar.syncKeys() }
    background: Rectangle {
        radius: 6
        color: bar.shell.roles.surface
        border.color: bar.shell.roles.line_strong
    }
    contentItem: FocusScope {
        objectName: "tab-menu"
        focus: true
        Accessible.role: Accessible.PopupMenu
        Accessible.name: bar.shell.tr("tabs.actions").replace("{tab}", bar.menuTitle)
        Keys.onPressed: (event) => {
            const n = bar.menuEntries.length
            if (n === 0) return
            if (event.key === Qt.Key_Up) bar.menuFocus = (bar.menuFocus + n - 1) % n
            else if (event.key === Qt.Key_Down) bar.menuFocus = (bar.menuFocus + 1) % n
            else if (event.key === Qt.Key_Home) bar.menuFocus = 0
            else if (event.key === Qt.Key_End) bar.menuFocus = n - 1
            else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) bar.runEntry(bar.menuFocus)
            else if (event.key === Qt.Key_Escape) tabMenu.close()
            else return
            event.accepted = true
        }
        Column {
            id: menuColumn
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 4 }
            Repeater {
                model: bar.menuEntries
                delegate: Rectangle {
                    id: entry
                    required property var modelData
                    required property int index
                    objectName: "tab-menu-entry-" + modelData.key
                    width: menuColumn.width
                    height: 28
                    radius: 4
                    color: bar.menuFocus === index ? bar.shell.roles.raised : "transparent"
                    Accessible.role: Accessible.MenuItem
                    Accessible.name: modelData.text
                    Text {
                        anchors { left: parent.left; leftMargin: 10; verticalCenter: parent.verticalCenter }
                        text: entry.modelData.text
                        textFormat: Text.PlainText
                        color: bar.shell.roles.text
                        font.pixelSize: 13
                    }
                }
            }
        }
        // One area over the entries: the pointer picks the entry, leaving closes the menu.
        MouseArea {
            anchors.fill: parent
            hoverEnabled: true
            function entryAt(y) { return Math.floor((y - menuColumn.y) / 28) }
            onPositionChanged: (m) => { const i = entryAt(m.y); if (i >= 0 && i < bar.menuEntries.length) bar.menuFocus = i }
            onExited: tabMenu.close()
            onClicked: (m) => { const i = entryAt(m.y); if (i >= 0 && i < bar.menuEntries.length) bar.runEntry(i) }
        }
    }
}
