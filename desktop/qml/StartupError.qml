import QtQuick

// Shown in place of the workspace when start-up cannot go on.
Rectangle {
    id: root
    required property QtObject shell
    required property string message
    required property string quitLabel
    // The folder that failed its check; empty when the failure names none.
    property string folder: ""

    anchors.fill: parent
    color: shell.roles.ground || "#0D0F10"

    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 64, 560)
        spacing: 24

        Text {
            objectName: "startup-error"
            width: parent.width
            text: root.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: root.shell.roles.text || "#ECEFF1"
            font.pixelSize: 16
            horizontalAlignment: Text.AlignHCenter
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }

        Text {
            objectName: "startup-error-folder"
            visible: root.folder.length > 0
            width: parent.width
            text: root.folder
            textFormat: Text.PlainText
            wrapMode: Text.WrapAnywhere
            color: root.shell.roles.text_muted
            font.family: "JetBrains Mono"
            font.pixelSize: 13
            horizontalAlignment: Text.AlignHCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Rectangle {
            id: quit
            objectName: "quit"
            property string text: root.quitLabel
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.max(label.implicitWidth + 40, 120)
            height: 36
            radius: 6
            color: mouse.pressed ? (root.shell.colors["button.primary.active.background"] || "#CBD435")
                 : mouse.containsMouse ? (root.shell.colors["button.primary.hover.background"] || "#F1F77A")
                 : (root.shell.colors["button.primary.background"] || "#E6F03C")
            border.width: activeFocus ? 2 : 0
            border.color: root.shell.colors["ring"] || "#E6F03C"
            focus: true
            activeFocusOnTab: true
            Accessible.role: Accessible.Button
            Accessible.name: text
            Accessible.onPressAction: Qt.quit()
            Keys.onReturnPressed: Qt.quit()
            Keys.onEnterPressed: Qt.quit()
            Keys.onSpacePressed: Qt.quit()

            Text {
                id: label
                anchors.centerIn: parent
                text: quit.text
                color: root.shell.colors["button.primary.foreground"] || "#0D0F10"
                font.pixelSize: 14
                font.weight: Font.DemiBold
            }
            MouseArea {
                id: mouse
                anchors.fill: parent
                hoverEnabled: true
                onClicked: Qt.quit()
            }
        }
    }
}
