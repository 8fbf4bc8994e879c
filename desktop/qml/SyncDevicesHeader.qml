import QtQuick

// The head of the sync page's device list: its title with "Add device",
// and, while that is on, how another device joins this vault.
Column {
    id: root
    required property QtObject shell
    required property QtObject page
    readonly property var roles: shell.roles
    spacing: 10

    Item {
        width: parent.width
        height: Math.max(title.implicitHeight, add.height)
        Text { id: title; anchors.verticalCenter: parent.verticalCenter
               text: root.shell.tr("devices.list.title"); textFormat: Text.PlainText
               color: root.roles.caption; font.pixelSize: 15; font.weight: Font.DemiBold; Accessible.name: text }
        LayoutButton { id: add; objectName: "sync-add-device"; shell: root.shell; anchors.right: parent.right
                       visible: root.page.addDeviceShown; selected: root.page.addDeviceHelp
                       text: root.shell.tr("devices.add"); onClicked: root.page.toggle_add_device_help() }
    }
    Rectangle {
        objectName: "sync-add-device-help"
        visible: root.page.addDeviceHelp
        width: parent.width
        height: visible ? body.implicitHeight + 24 : 0
        radius: 6
        color: root.roles.raised
        border.color: root.roles.line
        Accessible.name: root.shell.tr("devices.add")
        Text { id: body; objectName: "sync-add-device-body"; x: 12; y: 12; width: parent.width - 24
               text: root.shell.tr("devices.add.desktop_body"); textFormat: Text.PlainText; wrapMode: Text.Wrap
               color: root.roles.text; font.pixelSize: 12; Accessible.name: text }
    }
}
