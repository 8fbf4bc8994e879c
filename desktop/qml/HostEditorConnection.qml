import QtQuick

// The host editor's connection section: name, address, user and port, the
// group with its chooser, and the tags.
Column {
    id: section
    required property QtObject editor
    required property var roles
    spacing: 8

    component Label: HostEditorLabel { roles: section.roles }
    component Field: HostEditorField { editor: section.editor; roles: section.roles }
    component Btn: HostEditorButton { roles: section.roles }

    Label { objectName: "host-connection"; text: section.editor.tr("host_edit.section.connection") }
    Label { text: section.editor.tr("common.name") }
    Field { fieldId: "host-name"; text: section.editor.name }
    Label { text: section.editor.tr("host_edit.address") }
    Field { fieldId: "host-address"; text: section.editor.address }
    Row {
        spacing: 8; width: parent.width
        Column { width: parent.width / 2 - 4; spacing: 4
            Label { text: section.editor.tr("host_edit.user") }
            Field { fieldId: "host-user"; text: section.editor.user; inherited: section.editor.userHint } }
        Column { width: parent.width / 2 - 4; spacing: 4
            Label { text: section.editor.tr("host_edit.port") }
            Field { fieldId: "host-port"; text: section.editor.port; inherited: section.editor.portHint } }
    }
    Label { text: section.editor.tr("host_edit.group") }
    // Without groups there is nothing to choose: a plain "None".
    Text { objectName: "empty-host-group"; visible: !section.editor.groupChoosable; opacity: 0.75
           text: section.editor.groupText; textFormat: Text.PlainText; color: section.roles.text }
    Btn { objectName: "choose-host-group"; visible: section.editor.groupChoosable; label: section.editor.groupText
          selected: section.editor.openChooser === "group"; onClicked: section.editor.toggle_chooser("group") }
    Column { objectName: "host-groups"; spacing: 4; width: parent.width; visible: section.editor.openChooser === "group"
        Field { fieldId: "group-search"; prop: "search"; width: 260; text: section.editor.search
                placeholder: section.editor.tr("host_edit.group_search") }
        Repeater { model: section.editor.groupOptions
            Btn { required property var modelData; objectName: modelData.id; label: modelData.label; selected: modelData.selected
                  onClicked: section.editor.pick_group(modelData.value) } }
        Text { objectName: "no-matching-group"; visible: section.editor.groupOptions.length === 1
               text: section.editor.tr("host_edit.group_no_matches"); textFormat: Text.PlainText; color: section.roles.caption } }
    Label { text: section.editor.tr("host_edit.tags") }
    Row { spacing: 6
        Field { fieldId: "host-tag-input"; prop: "tagInput"; width: 200; text: section.editor.tagInput }
        Btn { objectName: "host-add-tag"; label: section.editor.tr("host_edit.add_tag"); onClicked: section.editor.add_tag() } }
    Flow { spacing: 4; width: parent.width
        Repeater { model: section.editor.pendingTags
            Btn { required property var modelData; required property int index; objectName: "pending-tag-" + index; label: modelData; onClicked: section.editor.remove_pending_tag(index)
                  Accessible.name: section.editor.tr("host_edit.remove_tag").replace("{name}", modelData) } } }
    Column { objectName: "host-tag-choices"; spacing: 4; visible: section.editor.tagChips.length > 0
        Repeater { model: section.editor.tagChips
            Btn { required property var modelData; objectName: "host-tag-" + modelData.id; label: modelData.label; selected: modelData.selected
                  onClicked: section.editor.toggle_vault_tag(modelData.id) } } }
}
