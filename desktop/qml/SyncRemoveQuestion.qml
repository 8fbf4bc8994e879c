import QtQuick

// The removal question in the row of the device it is about: what removing
// it does, its two choices and the answer. Every text arrives made safe and
// is drawn as plain text.
Rectangle {
    id: root
    required property QtObject shell
    required property QtObject page
    readonly property var roles: shell.roles
    readonly property var q: page.removeQuestion
    objectName: "sync-remove-question"
    width: parent ? parent.width : 0
    height: inner.implicitHeight + 28
    radius: 8
    color: roles.surface
    border.color: roles.danger
    Accessible.name: q.title || ""

    component Line: Text {
        width: parent ? parent.width : 0
        textFormat: Text.PlainText; wrapMode: Text.Wrap
        color: root.roles.caption; font.pixelSize: 12
        Accessible.name: text
    }
    Column {
        id: inner
        x: 14; y: 14; width: parent.width - 28; spacing: 10
        Line { objectName: "sync-remove-title"; text: root.q.title || ""; color: root.roles.text
               font.pixelSize: 15; font.weight: Font.DemiBold }
        Line { objectName: "sync-remove-new-key"; text: root.q.newKey || "" }
        Line { objectName: "sync-remove-readable"; text: root.q.readable || "" }
        SyncChoice { objectName: "sync-remove-keys"; roles: root.roles; box: true; visible: root.q.offerRemoveKeys === true
                     text: root.q.removeKeys || ""; checked: root.q.removeKeysOn === true
                     onClicked: root.page.set_remove_keys(!checked) }
        SyncChoice { objectName: "sync-replace-keys"; roles: root.roles; box: true; visible: root.q.offerReplaceKeys === true
                     text: root.q.replaceKeys || ""; checked: root.q.replaceKeysOn === true
                     onClicked: root.page.set_replace_keys(!checked) }
        Row {
            spacing: 8
            LayoutButton { objectName: "sync-remove-confirm"; shell: root.shell; textColour: root.roles.danger
                           text: root.shell.tr("action.remove"); onClicked: root.page.confirm_remove() }
            LayoutButton { objectName: "sync-remove-cancel"; shell: root.shell
                           text: root.shell.tr("action.cancel"); onClicked: root.page.cancel_remove() }
        }
    }
}
