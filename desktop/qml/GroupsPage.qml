import QtQuick

// The groups page over GroupsPageModel: the group list and one group editor.
Rectangle {
    id: root
    required property QtObject groups
    required property var roles
    objectName: "groups-page"
    color: roles.ground

    component Btn: Rectangle {
        id: b
        property string label
        property bool selected: false
        property bool danger: false
        signal clicked()
        width: t.implicitWidth + 20; height: 30; radius: 4
        color: selected ? root.roles.selected : root.roles.raised
        border.color: selected ? root.roles.active : danger ? root.roles.danger : root.roles.line_strong
        Text { id: t; anchors.centerIn: parent; text: b.label; textFormat: Text.PlainText
               color: b.selected ? root.roles.on_selected : b.danger ? root.roles.danger : root.roles.text; font.pixelSize: 13 }
        MouseArea { anchors.fill: parent; onClicked: b.clicked() }
    }
    component Field: Rectangle {
        property alias text: input.text
        // The model's property the typed text goes to ("name", "user", "port").
        property string field
        width: 280; height: 32; radius: 4
        color: root.roles.surface; border.color: root.roles.line
        TextInput { id: input; anchors.fill: parent; anchors.margins: 8; color: root.roles.text; clip: true
                    onTextEdited: root.groups[parent.field] = text }
    }

    Column {
        anchors.fill: parent; anchors.margins: 16; spacing: 12
        Row { spacing: 12
            Text { text: root.groups.tr("groups.manage"); textFormat: Text.PlainText
                   font.family: "Space Grotesk"; font.pixelSize: 24; color: root.roles.text }
            Btn { objectName: "new-group"; label: root.groups.tr("groups.create"); onClicked: root.groups.select_row(-1) }
            Btn { objectName: "back-to-hosts"; label: root.groups.tr("nav.hosts"); onClicked: root.groups.back() } }
        Row { objectName: "groups-content"; spacing: 16
            Column { spacing: 4; width: 220
                Repeater { model: root.groups.rows
                    Btn { objectName: modelData.id; label: modelData.label; selected: modelData.selected
                          onClicked: root.groups.select_row(index) } } }
            Rectangle { width: 460; height: editor.height + 24; color: root.roles.surface; border.color: root.roles.line_strong; radius: 6
                Column { id: editor; x: 12; y: 12; width: 436; spacing: 8
                    Text { text: root.groups.title; textFormat: Text.PlainText; font.pixelSize: 18; color: root.roles.text }
                    Text { text: root.groups.tr("common.name"); color: root.roles.text_muted; textFormat: Text.PlainText }
                    Field { objectName: "group-name"; field: "name"; text: root.groups.name }
                    Btn { objectName: "choose-parent-group"; label: root.groups.parentText; selected: root.groups.parentChooserOpen
                          onClicked: root.groups.toggle_parent_chooser() }
                    Column { objectName: "parent-groups"; visible: root.groups.parentChooserOpen; spacing: 4
                        Repeater { model: root.groups.parentOptions
                            Btn { objectName: modelData.id; label: modelData.label; selected: modelData.selected
                                  onClicked: root.groups.choose_parent(index) } } }
                    Text { width: 436; wrapMode: Text.Wrap; text: root.groups.tr("groups.login_hint"); textFormat: Text.PlainText; color: root.roles.caption }
                    Text { text: root.groups.tr("host_edit.user"); color: root.roles.text_muted; textFormat: Text.PlainText }
                    Field { objectName: "group-user"; field: "user"; text: root.groups.user }
                    Text { text: root.groups.tr("host_edit.port"); color: root.roles.text_muted; textFormat: Text.PlainText }
                    Field { objectName: "group-port"; field: "port"; text: root.groups.port }
                    Text { text: root.groups.tr("host_edit.section.sign_in"); color: root.roles.text; textFormat: Text.PlainText }
                    Flow { width: 436; spacing: 8
                        Repeater { model: root.groups.authOptions
                            Btn { objectName: modelData.id; label: modelData.label; selected: modelData.selected
                                  onClicked: root.groups.choose_auth(index) } } }
                    Column { objectName: "group-keys"; spacing: 4; width: 436; visible: root.groups.keyChooserShown
                        Field { objectName: "key-search"; field: "keySearch"; text: root.groups.keySearch }
                        Flow { spacing: 4; width: 436
                            Repeater { model: root.groups.keyOptions
                                Btn { objectName: modelData.id; label: modelData.label; selected: modelData.selected
                                      onClicked: modelData.mode >= 0 ? root.groups.choose_key_mode(modelData.mode)
                                                                     : root.groups.toggle_key(modelData.value) } } } }
                    Text { text: root.groups.tr("host_edit.section.after_connecting"); color: root.roles.text; textFormat: Text.PlainText }
                    Flow { spacing: 6; width: parent.width
                        Repeater { model: ["host_edit.after.inherit", "host_edit.after.ask", "host_edit.after.reopen_or_ask", "host_edit.after.new_shell"]
                            Btn { label: root.groups.tr(modelData); selected: root.groups.startMode === index - 1
                                  onClicked: root.groups.set_start_mode(index - 1) } } }
                    Text { objectName: "group-message"; width: parent.width; wrapMode: Text.Wrap; text: root.groups.message; visible: text.length > 0; textFormat: Text.PlainText; color: root.roles.danger }
                    Row { spacing: 8
                        Btn { objectName: "save-group"; label: root.groups.isNew ? root.groups.tr("groups.create") : root.groups.tr("action.save")
                              onClicked: root.groups.save() }
                        Btn { objectName: "show-group-hosts"; visible: !root.groups.isNew; label: root.groups.tr("groups.show_hosts"); onClicked: root.groups.show_hosts() }
                        Btn { objectName: "delete-group"; visible: !root.groups.isNew; label: root.groups.tr("groups.delete"); onClicked: root.groups.plan_delete() } }
                    Text { objectName: "group-delete-preview"; width: parent.width; wrapMode: Text.Wrap; visible: text.length > 0; text: root.groups.deletePreview; textFormat: Text.PlainText; color: root.roles.text }
                    // The plan shown above is what the confirmation hands back.
                    Row { spacing: 8; visible: root.groups.deletePreview.length > 0
                        Btn { objectName: "delete-group-cancel"; label: root.groups.tr("action.cancel"); onClicked: root.groups.confirm_delete(false) }
                        Btn { objectName: "delete-group-confirm"; label: root.groups.tr("action.delete"); danger: true
                              onClicked: root.groups.confirm_delete(true) } }
                }
            }
        }
    }
}
