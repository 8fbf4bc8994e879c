import QtQuick
import QtQuick.Window

// The main window; its content is the workspace.
Window {
    id: root
    required property QtObject shell
    title: "Korvane"
    color: shell.dark ? "#100F0D" : "#F7F6F5"
    visible: true

    WorkspaceRoot {
        anchors.fill: parent
        shell: root.shell
    }
}
