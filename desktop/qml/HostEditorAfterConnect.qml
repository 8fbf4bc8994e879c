import QtQuick

// The host editor's section on what follows the connection: one choice of
// four, each with the stored value it picks (-1: the inherited one).
Column {
    id: section
    required property QtObject editor
    required property var roles
    spacing: 8

    HostEditorLabel { roles: section.roles; objectName: "host-after-connect"
                      text: section.editor.tr("host_edit.section.after_connecting") }
    Column { objectName: "session-start-mode"; spacing: 4
        Accessible.role: Accessible.RadioButton
        Repeater { model: [["host_edit.after.reopen_or_ask", 1], ["host_edit.after.new_shell", 2],
                           ["host_edit.after.ask", 0], ["host_edit.after.inherit", -1]]
            HostEditorButton { required property var modelData; roles: section.roles; objectName: modelData[0]; label: section.editor.tr(modelData[0])
                               selected: section.editor.startMode === modelData[1]
                               Accessible.role: Accessible.RadioButton
                               Accessible.checked: selected
                               onClicked: section.editor.set_start_mode(modelData[1]) } } }
}
