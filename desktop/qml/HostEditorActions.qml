import QtQuick

// The foot of the host editor: the message line, the questions the editor
// asks in place (a saved password that belongs to the old address, a host
// changed elsewhere meanwhile), and the action bar. Deleting asks in the
// window's dialog.
Column {
    id: section
    required property QtObject editor
    required property var roles
    // Before a connection test takes the page: the editor remembers the field with the keys.
    signal testing()
    // A question opened here: the editor scrolls it, with its buttons, into view.
    signal asking(Item question)
    spacing: 8

    component Btn: HostEditorButton { roles: section.roles }

    Text { objectName: "host-message"; text: section.editor.message; visible: text.length > 0
           textFormat: Text.PlainText; color: section.roles.danger }
    // The saved password belongs to the old address or route: save without it?
    Rectangle {
        objectName: "forget-password-dialog"
        visible: section.editor.forgetPasswordOpen
        onVisibleChanged: if (visible) section.asking(this)
        width: parent.width; height: visible ? forgetColumn.implicitHeight + 24 : 0
        radius: 6; color: section.roles.raised; border.color: section.roles.line_strong
        Column {
            id: forgetColumn
            x: 12; y: 12; width: parent.width - 24; spacing: 8
            Text { objectName: "forget-password-title"; width: parent.width
                   text: section.editor.tr("host_edit.password_moved.title")
                   textFormat: Text.PlainText; wrapMode: Text.Wrap; font.pixelSize: 14; font.weight: Font.DemiBold
                   color: section.roles.text }
            Text { objectName: "forget-password-body"; width: parent.width
                   text: section.editor.tr("host_edit.password_moved.body"); textFormat: Text.PlainText
                   wrapMode: Text.Wrap; font.pixelSize: 12; color: section.roles.text_muted }
            Flow { width: parent.width; spacing: 8
                Btn { objectName: "forget-password-cancel"; label: section.editor.tr("host_edit.password_moved.keep_editing")
                      onClicked: section.editor.confirm_forget_password(false) }
                Btn { objectName: "forget-password-confirm"; label: section.editor.tr("host_edit.password_moved.save_without")
                      selected: true; onClicked: section.editor.confirm_forget_password(true) } }
        }
    }
    // The host changed elsewhere since the editor opened it: the save wrote nothing.
    Rectangle {
        objectName: "changed-elsewhere-dialog"
        visible: section.editor.changedElsewhereOpen
        width: parent.width; height: visible ? changedColumn.implicitHeight + 24 : 0
        radius: 6; color: section.roles.raised; border.color: section.roles.line_strong
        Column {
            id: changedColumn
            x: 12; y: 12; width: parent.width - 24; spacing: 8
            Text { objectName: "changed-elsewhere-title"; width: parent.width
                   text: section.editor.tr("host_edit.changed_elsewhere")
                   textFormat: Text.PlainText; wrapMode: Text.Wrap; font.pixelSize: 14; font.weight: Font.DemiBold
                   color: section.roles.text }
            Text { objectName: "changed-elsewhere-body"; width: parent.width
                   text: section.editor.tr(section.editor.changedHostGone ? "host_edit.changed.gone_body" : "host_edit.changed.body")
                   textFormat: Text.PlainText; wrapMode: Text.Wrap; font.pixelSize: 12; color: section.roles.text_muted }
            Flow { width: parent.width; spacing: 8
                Btn { objectName: "changed-elsewhere-keep"; label: section.editor.tr("draft.continue")
                      onClicked: section.editor.answer_changed_elsewhere(0) }
                Btn { objectName: "changed-elsewhere-reopen"; visible: !section.editor.changedHostGone
                      label: section.editor.tr("host_edit.changed.reopen"); selected: true
                      onClicked: section.editor.answer_changed_elsewhere(1) }
                Btn { objectName: "changed-elsewhere-save"; label: section.editor.tr("host_edit.changed.save_mine")
                      onClicked: section.editor.answer_changed_elsewhere(2) } }
        }
    }
    // The action bar: Delete host on the left, the answers at the right end.
    Rectangle {
        objectName: "host-editor-actions"
        width: parent.width; height: bar.height + 24
        color: section.roles.surface
        Rectangle { width: parent.width; height: 1; color: section.roles.line }
        Item {
            id: bar
            x: 24; y: 12; width: parent.width - 48
            height: Math.max(left.height, right.height) + (wrapped ? left.height + 8 : 0)
            // Too narrow for one line: the answers go under Delete and Test.
            readonly property bool wrapped: left.width + right.width + 8 > width
            Row { id: left; spacing: 8
                Btn { objectName: "delete-host"; visible: !section.editor.isNew; danger: true
                      label: section.editor.tr("host_edit.delete_host"); onClicked: section.editor.ask_delete() }
                Btn { objectName: "test-connection"; label: section.editor.tr("host_edit.test_connection"); onClicked: {
                          section.testing()
                          section.editor.save(2) } } }
            Row { id: right; spacing: 8
                x: bar.width - width; y: bar.wrapped ? left.height + 8 : 0
                Btn { objectName: "cancel-edit"; label: section.editor.tr("action.cancel"); onClicked: section.editor.cancel_edit() }
                Btn { objectName: "save"; label: section.editor.tr("action.save"); onClicked: section.editor.save(0) }
                Btn { objectName: "save-connect"; label: section.editor.tr("action.save_and_connect"); selected: true
                      strong: true; onClicked: section.editor.save(1) } }
        }
    }
}
