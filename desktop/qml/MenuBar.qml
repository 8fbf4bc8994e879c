import QtQuick

// The application's own menu bar: File, Edit, View, Session and Help, with the
// open menu's items and their shortcuts. Keyboard rules live in the model.
Rectangle {
    id: bar
    objectName: "desktop-menu-bar"
    required property QtObject shell
    // Read once: each read of the shell's roles makes a new object.
    readonly property var roles: shell.roles
    property QtObject workspace: null
    // The bar's own state: which menu is open and the item under the keys.
    readonly property QtObject menus: workspace ? workspace.menuBar : null
    height: 30
    color: "transparent"
    Accessible.role: Accessible.MenuBar
    Accessible.name: workspace ? workspace.tr("menu.open") : ""

    Rectangle { anchors { left: parent.left; right: parent.right; bottom: parent.bottom } height: 1; color: bar.roles.line }

    Row {
        id: titles
        anchors { left: parent.left; leftMargin: 8; verticalCenter: parent.verticalCenter }
        spacing: 2
        Repeater {
            model: bar.menus ? bar.menus.menus : []
            delegate: Rectangle {
                id: title
                required property var modelData
                readonly property bool open: bar.menus.open && bar.menus.openMenu === modelData.index
                objectName: "menu-title-" + modelData.index
                width: titleText.implicitWidth + 20
                height: 24
                radius: 4
                color: open ? bar.roles.raised : "transparent"
                Text {
                    id: titleText
                    anchors.centerIn: parent
                    text: title.modelData.title
                    color: bar.roles.text
                    font.pixelSize: 13
                }
                MouseArea { anchors.fill: parent; onClicked: bar.menus.open_menu(title.modelData.index, 0) }

                Rectangle {
                    id: menu
                    objectName: "app-menu"
                    // Wide enough for the widest label beside the widest shortcut.
                    property real widest: 0
                    visible: title.open
                    y: parent.height + 4
                    width: Math.max(300, widest + 8)
                    height: items.implicitHeight + 8
                    radius: 6
                    color: bar.roles.surface
                    border.color: bar.roles.line_strong
                    // A press on a dimmed entry or between entries stops here, not on the page behind.
                    MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons }
                    Column {
                        id: items
                        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 4 }
                        Repeater {
                            model: title.open ? bar.menus.items : []
                            delegate: Column {
                                id: entry
                                required property var modelData
                                required property int index
                                width: parent.width
                                Rectangle {
                                    visible: entry.modelData.separator
                                    width: parent.width; height: 1; color: bar.roles.line
                                }
                                Rectangle {
                                    objectName: entry.modelData.key
                                    width: parent.width
                                    height: 28
                                    radius: 4
                                    // An entry whose page comes later is shown, dimmed, and does nothing.
                                    enabled: entry.modelData.enabled !== false
                                    opacity: enabled ? 1 : 0.45
                                    Accessible.role: Accessible.MenuItem
                                    Accessible.name: entry.modelData.label
                                    color: bar.menus.focus === entry.index ? bar.roles.raised : "transparent"
                                    readonly property real needed: label.implicitWidth + shortcut.implicitWidth + 44
                                    onNeededChanged: menu.widest = Math.max(menu.widest, needed)
                                    Component.onCompleted: menu.widest = Math.max(menu.widest, needed)
                                    Text {
                                        id: label
                                        anchors { left: parent.left; leftMargin: 10; verticalCenter: parent.verticalCenter }
                                        text: entry.modelData.label
                                        color: bar.roles.text
                                        font.pixelSize: 13
                                    }
                                    Text {
                                        id: shortcut
                                        anchors { right: parent.right; rightMargin: 10; verticalCenter: parent.verticalCenter }
                                        text: entry.modelData.shortcut
                                        color: bar.roles.caption
                                        font.pixelSize: 12
                                    }
                                    MouseArea { anchors.fill: parent; onClicked: bar.menus.click_item(entry.modelData.id) }
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
