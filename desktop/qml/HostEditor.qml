import QtQuick
import QtQuick.Controls
import Korvane.Keys

// The host editor page over HostEditorModel: form on the left, summary on the right.
Rectangle {
    id: root
    required property QtObject editor
    required property var roles
    objectName: "edit-host"
    color: roles.ground

    // The field that held the keys when a connection test took the page, to
    // give them back to when the editor returns.
    function focusedField(item) {
        for (let i = item; i; i = i.parent)
            if (i.fieldId !== undefined && i.fieldId !== "") return i.fieldId
        return ""
    }
    function findField(item, id) {
        if (item.fieldId === id) return item
        for (let i = 0; i < item.children.length; ++i) {
            const f = findField(item.children[i], id)
            if (f) return f
        }
        return null
    }
    Component.onCompleted: {
        if (editor.focusField.length === 0) return
        const f = findField(root, editor.focusField)
        if (f) f.takeFocus()
        editor.focusField = ""
    }

    function isRouteLine(id) { return id.startsWith("summary-step") || id.startsWith("summary-hop") }
    Component {
        id: summaryLine
        Row { required property var modelData
              objectName: modelData.id; spacing: 6; width: 280
              // The line as read (what the probe and a screen reader get).
              readonly property string text: [modelData.text, modelData.target, modelData.after]
                  .filter((t) => t.length > 0).join(" ")
            Rectangle { visible: modelData.number > 0; width: 20; height: 20; radius: 10; color: root.roles.accent_fill
                Text { anchors.centerIn: parent; text: modelData.number; font.family: "JetBrains Mono"; color: root.roles.on_accent } }
            Text { width: modelData.number > 0 ? undefined : 280; wrapMode: Text.Wrap; text: modelData.text; textFormat: Text.PlainText
                   font.family: modelData.id === "summary-config" ? "JetBrains Mono" : "Inter"; font.pixelSize: 12
                   color: modelData.id === "summary-config-label" || modelData.id === "summary-empty" ? root.roles.caption : root.roles.text }
            Text { visible: modelData.target.length > 0; text: modelData.target; textFormat: Text.PlainText
                   font.family: "JetBrains Mono"; font.pixelSize: 12; color: root.roles.text }
            Text { visible: modelData.after.length > 0; text: modelData.after; textFormat: Text.PlainText; color: root.roles.text } }
    }
    component Label: Text {
        textFormat: Text.PlainText
        color: root.roles.text_muted
        font.pixelSize: 12
    }
    component Field: Rectangle {
        property alias text: input.text
        property string fieldId
        // The editor's property the typed text goes to: "host-address" edits "address".
        property string prop: fieldId.replace("host-", "")
        property bool bad: root.editor.errorField === fieldId
        // Shown while the field is empty, and its accessible name.
        property string placeholder: ""
        objectName: fieldId
        function takeFocus() { input.forceActiveFocus() }
        width: parent ? parent.width : 200; height: 32; radius: 4
        color: root.roles.surface
        border.color: bad ? root.roles.danger : root.roles.line
        TextInput {
            id: input
            objectName: parent.fieldId + "-input"
            anchors.fill: parent; anchors.margins: 8
            color: root.roles.text
            font.family: "JetBrains Mono"; font.pixelSize: 13
            clip: true
            Accessible.name: parent.placeholder
            onTextEdited: root.editor[prop] = text
        }
        Text {
            objectName: parent.fieldId + "-placeholder"
            visible: input.text.length === 0 && parent.placeholder.length > 0
            anchors.fill: input
            text: parent.placeholder
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: root.roles.caption
            font.family: "Inter"; font.pixelSize: 13
        }
    }
    component Btn: Rectangle {
        id: b
        property string label
        property bool selected: false
        property bool danger: false
        property string tip: ""
        // Where a column bounds the button, a long label is cut short instead of running under its neighbour.
        property real maxWidth: -1
        signal clicked()
        Accessible.role: Accessible.Button
        Accessible.name: label
        Accessible.description: tip
        // The hint in the theme's colours, not the kit's default look.
        ToolTip {
            visible: b.tip.length > 0 && hover.containsMouse
            delay: 500
            text: b.tip
            contentItem: Text { objectName: "host-editor-tip"; text: b.tip; textFormat: Text.PlainText
                                color: root.roles.text; font.pixelSize: 12 }
            background: Rectangle { radius: 4; color: root.roles.raised; border.color: root.roles.line_strong }
        }
        width: maxWidth > 0 ? Math.min(t.implicitWidth + 20, maxWidth) : t.implicitWidth + 20; height: 30; radius: 4
        color: selected ? root.roles.selected : root.roles.raised
        border.color: danger ? root.roles.danger : selected ? root.roles.active : root.roles.line_strong
        Text { id: t; anchors.centerIn: parent; text: b.label; textFormat: Text.PlainText
               width: Math.min(implicitWidth, b.width - 20); elide: Text.ElideRight
               color: b.danger ? root.roles.danger : b.selected ? root.roles.on_selected : root.roles.text; font.pixelSize: 13 }
        MouseArea { id: hover; anchors.fill: parent; hoverEnabled: true; onClicked: b.clicked() }
    }

    Row {
        anchors.fill: parent; anchors.margins: 16
        spacing: 16
        Flickable {
            width: parent.width - 336; height: parent.height
            contentHeight: form.height; clip: true
            Column {
                id: form
                width: parent.width
                spacing: 8
                Text { objectName: "host-editor-title"; text: root.editor.title; textFormat: Text.PlainText
                       font.family: "Space Grotesk"; font.pixelSize: 22; color: root.roles.text }
                Text { objectName: "host-inheritance-hint"; text: root.editor.inheritanceHint; textFormat: Text.PlainText
                       width: parent.width; wrapMode: Text.Wrap; color: root.roles.caption; font.pixelSize: 12 }
                Label { objectName: "host-connection"; text: root.editor.tr("host_edit.section.connection") }
                Label { text: root.editor.tr("common.name") }
                Field { fieldId: "host-name"; text: root.editor.name }
                Label { text: root.editor.tr("host_edit.address") }
                Field { fieldId: "host-address"; text: root.editor.address }
                Row {
                    spacing: 8; width: parent.width
                    Column { width: parent.width / 2 - 4; spacing: 4
                        Label { text: root.editor.tr("host_edit.user") }
                        Field { fieldId: "host-user"; text: root.editor.user } }
                    Column { width: parent.width / 2 - 4; spacing: 4
                        Label { text: root.editor.tr("host_edit.port") }
                        Field { fieldId: "host-port"; text: root.editor.port } }
                }
                Label { text: root.editor.tr("host_edit.group") }
                // Without groups there is nothing to choose: a plain "None".
                Text { objectName: "empty-host-group"; visible: !root.editor.groupChoosable; opacity: 0.75
                       text: root.editor.groupText; textFormat: Text.PlainText; color: root.roles.text }
                Btn { objectName: "choose-host-group"; visible: root.editor.groupChoosable; label: root.editor.groupText
                      selected: root.editor.openChooser === "group"; onClicked: root.editor.toggle_chooser("group") }
                Column { objectName: "host-groups"; spacing: 4; width: parent.width; visible: root.editor.openChooser === "group"
                    Field { fieldId: "group-search"; prop: "search"; width: 260; text: root.editor.search
                            placeholder: root.editor.tr("host_edit.group_search") }
                    Repeater { model: root.editor.groupOptions
                        Btn { objectName: modelData.id; label: modelData.label; selected: modelData.selected
                              onClicked: root.editor.pick_group(modelData.value) } }
                    Text { objectName: "no-matching-group"; visible: root.editor.groupOptions.length === 1
                           text: root.editor.tr("host_edit.group_no_matches"); textFormat: Text.PlainText; color: root.roles.caption } }
                Label { text: root.editor.tr("host_edit.tags") }
                Row { spacing: 6
                    Field { fieldId: "host-tag-input"; prop: "tagInput"; width: 200; text: root.editor.tagInput }
                    Btn { objectName: "host-add-tag"; label: root.editor.tr("host_edit.add_tag"); onClicked: root.editor.add_tag() } }
                Flow { spacing: 4; width: parent.width
                    Repeater { model: root.editor.pendingTags
                        Btn { objectName: "pending-tag-" + index; label: modelData; onClicked: root.editor.remove_pending_tag(index)
                              Accessible.name: root.editor.tr("host_edit.remove_tag").replace("{name}", modelData) } } }
                Column { objectName: "host-tag-choices"; spacing: 4; visible: root.editor.tagChips.length > 0
                    Repeater { model: root.editor.tagChips
                        Btn { objectName: "host-tag-" + modelData.id; label: modelData.label; selected: modelData.selected
                              onClicked: root.editor.toggle_vault_tag(modelData.id) } } }
                Label { text: root.editor.tr("host_edit.section.sign_in_and_route") }
                Row { objectName: "host-authentication"; spacing: 14; width: parent.width
                    Column { spacing: 4; width: parent.width / 2 - 7
                        Label { text: root.editor.tr("host_edit.key") }
                        Btn { objectName: "choose-sign-in"; label: root.editor.signInSummary; maxWidth: parent.width
                              tip: root.editor.tr("host_edit.choose_sign_in")
                              selected: root.editor.openChooser === "sign_in"; onClicked: root.editor.toggle_chooser("sign_in") } }
                    Column { spacing: 4; width: parent.width / 2 - 7
                        Label { text: root.editor.tr("host_edit.via_jump_host") }
                        Btn { objectName: "choose-route"; label: root.editor.routeText; maxWidth: parent.width
                              tip: root.editor.tr("host_edit.route_current").replace("{route}", root.editor.routeText)
                              selected: root.editor.openChooser === "route"; onClicked: root.editor.toggle_chooser("route") } }
                }
                Flow { spacing: 8; width: parent.width; visible: root.editor.openChooser === "sign_in"
                    Repeater { model: root.editor.authOptions
                        Btn { objectName: modelData.id; label: modelData.label; selected: modelData.selected
                              onClicked: root.editor.choose_auth(index) } } }
                Column { objectName: "host-keys"; spacing: 4; width: parent.width; visible: root.editor.keyChooserShown
                    Field { fieldId: "key-search"; prop: "search"; width: 260; text: root.editor.search
                            placeholder: root.editor.tr("host_edit.key_search") }
                    Flow { spacing: 4; width: parent.width
                        Repeater { model: root.editor.keyOptions
                            Btn { objectName: modelData.id; label: modelData.label; selected: modelData.selected
                                  onClicked: modelData.mode >= 0 ? root.editor.choose_key_mode(modelData.mode)
                                                                 : root.editor.toggle_key(modelData.value) } } } }
                Column { spacing: 4; width: parent.width; visible: root.editor.openChooser === "route"
                    Field { fieldId: "chooser-search"; prop: "search"; visible: root.editor.routeSearchShown; text: root.editor.search
                            placeholder: root.editor.tr("host_edit.route_search") }
                    Column { objectName: "host-routes"; spacing: 4
                        Repeater { model: root.editor.routeOptions
                            Btn { objectName: modelData.id; label: modelData.label; selected: modelData.selected
                                  onClicked: root.editor.choose_route(modelData.position) } } }
                    Text { objectName: "no-matching-gateway"; visible: root.editor.routeNoMatches
                           text: root.editor.tr("host_edit.route_no_matches"); textFormat: Text.PlainText; color: root.roles.caption }
                    Label { text: root.editor.tr("host_edit.route_proxy") }
                    Row { spacing: 6
                        Field { fieldId: "proxy-command"; prop: "proxyCommand"; width: 260; text: root.editor.proxyCommand }
                        Btn { objectName: "use-proxy"; label: root.editor.tr("host_edit.via"); onClicked: root.editor.choose_proxy() } }
                }
                Row { id: forwardRow; spacing: 8; width: parent.width
                    Btn { id: forwardButton; objectName: "forward-key"; label: root.editor.tr("host_edit.forward_key"); selected: root.editor.forwardKey
                          onClicked: root.editor.set_forward_key(!root.editor.forwardKey) }
                    // Wraps beside the button rather than running under the summary (German is longer).
                    Label { objectName: "forward-key-hint"; text: root.editor.tr("host_edit.forward_key_hint"); anchors.verticalCenter: parent.verticalCenter
                            width: forwardRow.width - forwardButton.width - forwardRow.spacing; wrapMode: Text.Wrap } }
                Column { spacing: 4; visible: root.editor.keyFileShown; width: parent.width
                    Label { text: root.editor.tr("host_edit.key_file") }
                    Row { spacing: 6; width: parent.width
                        Field { fieldId: "host-key-file"; prop: "keyFile"; text: root.editor.keyFile; width: parent.width - chooseKey.width - 6 }
                        Btn { id: chooseKey; objectName: "choose-key"; label: root.editor.tr("host_edit.choose_key")
                              selected: keyPicker.visible
                              onClicked: { if (!keyPicker.visible) keyFiles.start(root.editor.keyFile); keyPicker.visible = !keyPicker.visible } } }
                    // The private keys of a folder (~/.ssh, or where the field points);
                    // ".." and the folders browse, one click on a key fills the field.
                    KeyFileList { id: keyFiles }
                    Text { objectName: "key-file-folder"; visible: keyPicker.visible; width: parent.width
                           text: keyFiles.folder; textFormat: Text.PlainText; elide: Text.ElideMiddle
                           color: root.roles.text_muted; font.family: "JetBrains Mono"; font.pixelSize: 12 }
                    Flow { id: keyPicker; objectName: "key-file-choices"; visible: false; spacing: 4; width: parent.width
                        Btn { objectName: "key-file-up"; label: ".."; enabled: keyFiles.folder !== "/"; onClicked: keyFiles.up() }
                        Repeater { model: keyFiles.folders
                            Btn { objectName: "key-folder-" + modelData; label: modelData + "/"; onClicked: keyFiles.enter(modelData) } }
                        Repeater { model: keyFiles.files
                            Btn { objectName: "key-file-" + modelData.slice(modelData.lastIndexOf("/") + 1)
                                  label: modelData.slice(modelData.lastIndexOf("/") + 1); tip: modelData
                                  selected: root.editor.keyFile === modelData
                                  onClicked: { root.editor.keyFile = modelData; keyPicker.visible = false } } } } }
                Label { objectName: "host-after-connect"; text: root.editor.tr("host_edit.section.after_connecting") }
                // One choice of four, each with the stored value it picks (-1: the inherited one).
                Column { objectName: "session-start-mode"; spacing: 4
                    Accessible.role: Accessible.RadioButton
                    Repeater { model: [["host_edit.after.reopen_or_ask", 1], ["host_edit.after.new_shell", 2],
                                       ["host_edit.after.ask", 0], ["host_edit.after.inherit", -1]]
                        Btn { objectName: modelData[0]; label: root.editor.tr(modelData[0])
                              selected: root.editor.startMode === modelData[1]
                              Accessible.role: Accessible.RadioButton
                              Accessible.checked: selected
                              onClicked: root.editor.set_start_mode(modelData[1]) } } }
                Text { objectName: "host-message"; text: root.editor.message; visible: text.length > 0
                       textFormat: Text.PlainText; color: root.roles.danger }
                Rectangle { width: parent.width; height: 1; color: root.roles.line }
                // Deleting asks first, here in the editor.
                Rectangle {
                    objectName: "delete-host-dialog"
                    visible: root.editor.deleteConfirmOpen
                    width: parent.width; height: deleteColumn.implicitHeight + 24
                    radius: 6; color: root.roles.raised; border.color: root.roles.danger
                    Column {
                        id: deleteColumn
                        x: 12; y: 12; width: parent.width - 24; spacing: 8
                        Text { objectName: "delete-host-title"; width: parent.width; text: root.editor.deleteTitle
                               textFormat: Text.PlainText; wrapMode: Text.Wrap; font.pixelSize: 14; font.weight: Font.DemiBold
                               color: root.roles.text }
                        Text { width: parent.width; text: root.editor.tr("dialog.delete_host.body"); textFormat: Text.PlainText
                               wrapMode: Text.Wrap; font.pixelSize: 12; color: root.roles.text_muted }
                        Row { spacing: 8
                            Btn { objectName: "delete-host-cancel"; label: root.editor.tr("action.cancel"); onClicked: root.editor.confirm_delete(false) }
                            Btn { objectName: "delete-host-confirm"; label: root.editor.tr("action.delete"); danger: true
                                  onClicked: root.editor.confirm_delete(true) } }
                    }
                }
                // The saved password belongs to the old address or route: save without it?
                Rectangle {
                    objectName: "forget-password-dialog"
                    visible: root.editor.forgetPasswordOpen
                    width: parent.width; height: visible ? forgetColumn.implicitHeight + 24 : 0
                    radius: 6; color: root.roles.raised; border.color: root.roles.line_strong
                    Column {
                        id: forgetColumn
                        x: 12; y: 12; width: parent.width - 24; spacing: 8
                        Text { objectName: "forget-password-title"; width: parent.width
                               text: root.editor.tr("host_edit.password_moved.title")
                               textFormat: Text.PlainText; wrapMode: Text.Wrap; font.pixelSize: 14; font.weight: Font.DemiBold
                               color: root.roles.text }
                        Text { objectName: "forget-password-body"; width: parent.width
                               text: root.editor.tr("host_edit.password_moved.body"); textFormat: Text.PlainText
                               wrapMode: Text.Wrap; font.pixelSize: 12; color: root.roles.text_muted }
                        Flow { width: parent.width; spacing: 8
                            Btn { objectName: "forget-password-cancel"; label: root.editor.tr("host_edit.password_moved.keep_editing")
                                  onClicked: root.editor.confirm_forget_password(false) }
                            Btn { objectName: "forget-password-confirm"; label: root.editor.tr("host_edit.password_moved.save_without")
                                  selected: true; onClicked: root.editor.confirm_forget_password(true) } }
                    }
                }
                Row { spacing: 8
                    Btn { objectName: "cancel-edit"; label: root.editor.tr("action.cancel"); onClicked: root.editor.cancel_edit() }
                    Btn { objectName: "delete-host"; visible: !root.editor.isNew; label: root.editor.tr("host_edit.delete_host"); onClicked: root.editor.ask_delete() }
                    Btn { objectName: "test-connection"; label: root.editor.tr("host_edit.test_connection"); onClicked: {
                              root.editor.focusField = root.focusedField(root.Window.activeFocusItem)
                              root.editor.save(2) } }
                    Btn { objectName: "save"; label: root.editor.tr("action.save"); onClicked: root.editor.save(0) }
                    Btn { objectName: "save-connect"; label: root.editor.tr("action.save_and_connect"); selected: true; onClicked: root.editor.save(1) } }
            }
        }
        Rectangle {
            objectName: "host-summary"
            Accessible.role: Accessible.Pane
            Accessible.name: root.editor.tr("a11y.host_edit.summary")
            width: 320; height: parent.height
            color: root.roles.surface; border.color: root.roles.line; radius: 6
            Column {
                objectName: "host-summary-details"
                anchors.fill: parent; anchors.margins: 16; spacing: 10
                Text { objectName: "host-summary-title"; text: root.editor.tr("host_edit.summary.title"); textFormat: Text.PlainText
                       font.family: "Space Grotesk"; font.pixelSize: 16; color: root.roles.text }
                // The route's steps together in one list, then the rest of the summary.
                Column { objectName: "summary-route"; spacing: 10; width: 280
                    visible: root.editor.summary.some((e) => root.isRouteLine(e.id))
                    Accessible.role: Accessible.List
                    Repeater { model: root.editor.summary.filter((e) => root.isRouteLine(e.id)); delegate: summaryLine } }
                Repeater { model: root.editor.summary.filter((e) => !root.isRouteLine(e.id)); delegate: summaryLine }
            }
        }
    }
}
