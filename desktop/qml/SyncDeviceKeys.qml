import QtQuick

// The sync page's device keys: each key of the vault's devices that hosts
// lack, with its fingerprint and "Install now", which puts it on those
// hosts from this device; then one line per host of the last install.
// Every text arrives made safe and is drawn as plain text.
Column {
    id: root
    required property QtObject shell
    required property QtObject page
    readonly property var roles: shell.roles
    readonly property var keys: page.deviceKeys
    objectName: "sync-device-keys"
    Accessible.name: keys.title || ""
    spacing: 10

    component Line: Text {
        property bool mono: false
        width: parent ? parent.width : 0
        visible: text !== ""
        textFormat: Text.PlainText
        wrapMode: mono ? Text.WrapAnywhere : Text.Wrap
        color: root.roles.caption
        font.pixelSize: 12
        font.family: mono ? "JetBrains Mono" : "Inter"
        Accessible.name: text
    }

    Text { objectName: "sync-device-keys-title"; text: root.keys.title || ""; textFormat: Text.PlainText
           color: root.roles.caption; font.pixelSize: 13; Accessible.name: text }
    Repeater {
        model: root.keys.keys || []
        delegate: Rectangle {
            id: entry
            required property var modelData
            required property int index
            objectName: "sync-device-key-" + index
            Accessible.name: modelData.text
            width: root.width
            height: inner.implicitHeight + 28
            radius: 8
            color: root.roles.surface
            border.color: root.roles.line
            Column {
                id: inner
                x: 14; y: 14; width: parent.width - 28; spacing: 8
                Text { objectName: "sync-device-key-text-" + entry.index; width: parent.width; text: entry.modelData.text
                       textFormat: Text.PlainText; wrapMode: Text.Wrap; color: root.roles.text; font.pixelSize: 14
                       Accessible.name: text }
                Line { objectName: "sync-device-key-fingerprint-" + entry.index; mono: true; text: entry.modelData.fingerprint }
                Line { objectName: "sync-device-key-how-" + entry.index; text: root.keys.how || "" }
                LayoutButton { objectName: "sync-install-key-" + entry.index; shell: root.shell; primary: true
                               text: root.keys.install || ""; onClicked: root.page.install_device_key(entry.modelData.index) }
            }
        }
    }
    Repeater {
        model: root.keys.results || []
        delegate: Line {
            required property string modelData
            required property int index
            objectName: "sync-installed-key-host-" + index
            text: modelData
        }
    }
}
