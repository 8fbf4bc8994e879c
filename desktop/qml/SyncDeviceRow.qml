import QtQuick

// One device in the sync page's list: its name, whether it is this computer,
// when it was added and last seen, rename and remove, and the removal question
// when it is asked about. `row` is its place in the list, which names its items.
Column {
    id: device
    required property QtObject shell
    required property QtObject page
    required property var entry
    required property int row
    readonly property var roles: shell.roles
    // The height of a plain row (not renamed, not asked about, not this computer).
    signal plainHeight(real height)
    objectName: "sync-device-" + row
    spacing: 4
    onHeightChanged: if (height > 0 && entry.renaming !== true && entry.asking !== true && entry.thisDevice !== true)
                         plainHeight(height)
    Row {
        spacing: 8
        Text { objectName: "sync-device-name-" + device.row; text: device.entry.title
               textFormat: Text.PlainText; color: device.roles.text; font.pixelSize: 14
               font.weight: Font.DemiBold; visible: !device.entry.renaming }
        Text { objectName: "sync-device-this-" + device.row; visible: device.entry.thisDevice
               text: device.shell.tr("devices.this_device"); textFormat: Text.PlainText
               color: device.roles.active; font.pixelSize: 12 }
    }
    SyncCaption { roles: device.roles; objectName: "sync-device-meta-" + device.row; text: device.entry.meta }
    SyncCaption { roles: device.roles; objectName: "sync-device-time-" + device.row; text: device.entry.time
              Accessible.description: device.shell.tr("devices.row.time_hint") }
    // Made only for the row being renamed: fifty rows open fast.
    Loader {
        active: device.entry.renaming === true
        visible: active
        sourceComponent: Row {
            spacing: 8
            SyncField { roles: device.roles; objectName: "sync-rename-" + device.row; width: 300; mono: false
                       label: device.shell.tr("devices.rename"); value: device.page.renameText
                       onEdited: (t) => device.page.set_rename_text(t); onSubmitted: device.page.save_rename() }
            LayoutButton { objectName: "sync-rename-save-" + device.row; shell: device.shell; primary: true
                           anchors.bottom: parent.bottom
                           text: device.shell.tr("action.save"); onClicked: device.page.save_rename() }
            LayoutButton { objectName: "sync-rename-cancel-" + device.row; shell: device.shell
                           anchors.bottom: parent.bottom
                           text: device.shell.tr("action.cancel"); onClicked: device.page.cancel_rename() }
        }
    }
    Row {
        visible: !device.entry.renaming
        spacing: 8
        LayoutButton { objectName: "sync-rename-button-" + device.row; shell: device.shell
                       text: device.shell.tr("devices.rename"); onClicked: device.page.start_rename(device.row) }
        LayoutButton { objectName: "sync-remove-" + device.row; shell: device.shell
                       visible: !device.entry.thisDevice
                       text: device.shell.tr("action.remove"); onClicked: device.page.ask_remove(device.row) }
    }
    // Made only for the row whose removal is asked about.
    Loader { width: parent.width; active: device.entry.asking === true; visible: active
             sourceComponent: SyncRemoveQuestion { shell: device.shell; page: device.page } }
}
