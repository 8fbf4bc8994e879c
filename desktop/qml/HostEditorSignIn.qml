import QtQuick
import Korvane.Keys

// The host editor's sign-in and route section: the sign-in and its keys, the
// jump host or proxy command, the agent forwarding and the key file.
Column {
    id: section
    required property QtObject editor
    required property var roles
    spacing: 8

    component Label: HostEditorLabel { roles: section.roles }
    component Field: HostEditorField { editor: section.editor; roles: section.roles }
    component Btn: HostEditorButton { roles: section.roles }

    Label { text: section.editor.tr("host_edit.section.sign_in_and_route") }
    Row { objectName: "host-authentication"; spacing: 14; width: parent.width
        Column { spacing: 4; width: parent.width / 2 - 7
            Label { text: section.editor.tr("host_edit.key") }
            Btn { objectName: "choose-sign-in"; label: section.editor.signInSummary; maxWidth: parent.width; wrap: true
                  tip: section.editor.tr("host_edit.choose_sign_in")
                  selected: section.editor.openChooser === "sign_in"; onClicked: section.editor.toggle_chooser("sign_in") } }
        Column { spacing: 4; width: parent.width / 2 - 7
            Label { text: section.editor.tr("host_edit.via_jump_host") }
            Btn { objectName: "choose-route"; label: section.editor.routeText; maxWidth: parent.width; wrap: true
                  tip: section.editor.tr("host_edit.route_current").replace("{route}", section.editor.routeText)
                  selected: section.editor.openChooser === "route"; onClicked: section.editor.toggle_chooser("route") } }
    }
    Flow { spacing: 8; width: parent.width; visible: section.editor.openChooser === "sign_in"
        Repeater { model: section.editor.authOptions
            Btn { required property var modelData; required property int index; objectName: modelData.id; label: modelData.label; selected: modelData.selected
                  onClicked: section.editor.choose_auth(index) } } }
    Column { objectName: "host-keys"; spacing: 4; width: parent.width; visible: section.editor.keyChooserShown
        Field { fieldId: "key-search"; prop: "search"; width: 260; text: section.editor.search
                placeholder: section.editor.tr("host_edit.key_search") }
        Flow { spacing: 4; width: parent.width
            Repeater { model: section.editor.keyOptions
                Btn { required property var modelData; objectName: modelData.id; label: modelData.label; selected: modelData.selected
                      onClicked: modelData.mode >= 0 ? section.editor.choose_key_mode(modelData.mode)
                                                     : section.editor.toggle_key(modelData.value) } } } }
    Column { spacing: 4; width: parent.width; visible: section.editor.openChooser === "route"
        Field { fieldId: "chooser-search"; prop: "search"; visible: section.editor.routeSearchShown; text: section.editor.search
                placeholder: section.editor.tr("host_edit.route_search") }
        Column { objectName: "host-routes"; spacing: 4
            Repeater { model: section.editor.routeOptions
                Btn { required property var modelData; objectName: modelData.id; label: modelData.label; selected: modelData.selected
                      onClicked: section.editor.choose_route(modelData.position) } } }
        Text { objectName: "no-matching-gateway"; visible: section.editor.routeNoMatches
               text: section.editor.tr("host_edit.route_no_matches"); textFormat: Text.PlainText; color: section.roles.caption }
        Label { text: section.editor.tr("host_edit.route_proxy") }
        Row { spacing: 6
            Field { fieldId: "proxy-command"; prop: "proxyCommand"; width: 260; text: section.editor.proxyCommand }
            Btn { objectName: "use-proxy"; label: section.editor.tr("host_edit.via"); onClicked: section.editor.choose_proxy() } }
    }
    Row { id: forwardRow; spacing: 8; width: parent.width
        Btn { id: forwardButton; objectName: "forward-key"; label: section.editor.tr("host_edit.forward_key"); selected: section.editor.forwardKey
              onClicked: section.editor.set_forward_key(!section.editor.forwardKey) }
        // Wraps beside the button rather than running under the summary (German is longer).
        Label { objectName: "forward-key-hint"; text: section.editor.tr("host_edit.forward_key_hint"); anchors.verticalCenter: parent.verticalCenter
                width: forwardRow.width - forwardButton.width - forwardRow.spacing; wrapMode: Text.Wrap } }
    Column { spacing: 4; visible: section.editor.keyFileShown; width: parent.width
        Label { text: section.editor.tr("host_edit.key_file") }
        Row { spacing: 6; width: parent.width
            Field { fieldId: "host-key-file"; prop: "keyFile"; text: section.editor.keyFile; width: parent.width - chooseKey.width - 6 }
            Btn { id: chooseKey; objectName: "choose-key"; label: section.editor.tr("host_edit.choose_key")
                  selected: keyPicker.visible
                  onClicked: { if (!keyPicker.visible) keyFiles.start(section.editor.keyFile); keyPicker.visible = !keyPicker.visible } } }
        // The private keys of a folder (~/.ssh, or where the field points);
        // ".." and the folders browse, one click on a key fills the field.
        KeyFileList { id: keyFiles }
        Text { objectName: "key-file-folder"; visible: keyPicker.visible; width: parent.width
               text: keyFiles.folder; textFormat: Text.PlainText; elide: Text.ElideMiddle
               color: section.roles.text_muted; font.family: "JetBrains Mono"; font.pixelSize: 12 }
        Flow { id: keyPicker; objectName: "key-file-choices"; visible: false; spacing: 4; width: parent.width
            Btn { objectName: "key-file-up"; label: ".."; enabled: keyFiles.folder !== "/"; onClicked: keyFiles.up() }
            Repeater { model: keyFiles.folders
                Btn { required property var modelData; objectName: "key-folder-" + modelData; label: modelData + "/"; onClicked: keyFiles.enter(modelData) } }
            Repeater { model: keyFiles.files
                Btn { required property var modelData; objectName: "key-file-" + modelData.slice(modelData.lastIndexOf("/") + 1)
                      label: modelData.slice(modelData.lastIndexOf("/") + 1); tip: modelData
                      selected: section.editor.keyFile === modelData
                      onClicked: { section.editor.keyFile = modelData; keyPicker.visible = false } } } } }
}
