import QtQuick
import QtQuick.Controls

// A host row's menu, at the pointer (or under the row from the keyboard):
// connect, edit and copy the host's ssh_config entry. It holds the keyboard
// while open and closes on Escape or a press outside it.
Popup {
    id: menu
    required property QtObject shell
    required property QtObject hostList
    required property QtObject terminals
    property QtObject hostPages: null
    property string hostId: ""
    property string hostName: ""
    property int focusIndex: 0
    // The list the menu came from: it has the keyboard again once the menu closes.
    property Item returnFocus: null
    // Connect and Edit move the keyboard to the page they open.
    property bool leftPage: false
    readonly property var entries: [
        { key: "connect", text: shell.tr("sessions.card.connect"), enabled: true },
        { key: "edit", text: shell.tr("workspace.edit_host"), enabled: hostPages !== null },
        { key: "export", text: shell.tr("hosts.menu.export"), enabled: true }
    ]
    // Over the whole window, so a menu from the narrow sidebar is not cut.
    parent: Overlay.overlay
    z: 10
    width: 240
    height: menuColumn.implicitHeight + 8
    padding: 0
    focus: true
    modal: false
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    onClosed: if (returnFocus && !leftPage) returnFocus.forceActiveFocus()

    // `at` is a point of `from`; the menu stays inside its parent.
    function openFor(id, name, from, at) {
        hostId = id
        hostName = name
        focusIndex = 0
        leftPage = false
        const p = from.mapToItem(parent, at.x, at.y)
        x = Math.max(0, Math.min(p.x, parent.width - width))
        y = Math.max(0, Math.min(p.y, parent.height - height))
        open()
    }
    function run(i) {
        const e = entries[i]
        if (!e || !e.enabled) return
        const id = hostId
        leftPage = e.key !== "export"
        close()
        if (e.key === "connect") terminals.select_host(id)
        else if (e.key === "edit") hostPages.edit_host(id)
        else if (e.key === "export") hostList.export_row(id)
    }

    background: Rectangle {
        radius: 6
        color: menu.shell.roles.surface
        border.color: menu.shell.roles.line_strong
    }
    contentItem: FocusScope {
        objectName: "host-row-menu"
        focus: true
        Accessible.role: Accessible.PopupMenu
        Accessible.name: menu.shell.tr("hosts.menu.label").replace("{host}", menu.hostName)
        Keys.onPressed: (event) => {
            const n = menu.entries.length
            if (event.key === Qt.Key_Up) menu.focusIndex = (menu.focusIndex + n - 1) % n
            else if (event.key === Qt.Key_Down) menu.focusIndex = (menu.focusIndex + 1) % n
            else if (event.key === Qt.Key_Home) menu.focusIndex = 0
            else if (event.key === Qt.Key_End) menu.focusIndex = n - 1
            else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) menu.run(menu.focusIndex)
            else if (event.key === Qt.Key_Escape) menu.close()
            else return
            event.accepted = true
        }
        Column {
            id: menuColumn
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 4 }
            Repeater {
                model: menu.entries
                delegate: Rectangle {
                    id: entry
                    required property var modelData
                    required property int index
                    objectName: "host-row-menu-" + modelData.key
                    readonly property string text: modelData.text
                    width: menuColumn.width
                    height: 28
                    radius: 4
                    color: menu.focusIndex === index ? menu.shell.roles.raised : "transparent"
                    Accessible.role: Accessible.MenuItem
                    Accessible.name: modelData.text
                    Text {
                        anchors { left: parent.left; leftMargin: 10; verticalCenter: parent.verticalCenter }
                        text: entry.modelData.text
                        textFormat: Text.PlainText
                        color: entry.modelData.enabled ? menu.shell.roles.text : menu.shell.roles.text_muted
                        font.pixelSize: 13
                    }
                }
            }
        }
        MouseArea {
            anchors.fill: parent
            hoverEnabled: true
            function entryAt(y) { return Math.floor((y - menuColumn.y) / 28) }
            onPositionChanged: (m) => { const i = entryAt(m.y); if (i >= 0 && i < menu.entries.length) menu.focusIndex = i }
            onClicked: (m) => { const i = entryAt(m.y); if (i >= 0 && i < menu.entries.length) menu.run(i) }
        }
    }
}
