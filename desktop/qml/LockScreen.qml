import QtQuick

// In place of every page while the vault is locked.
Rectangle {
    id: root
    required property QtObject lock
    required property var roles
    objectName: "lock-screen"
    anchors.fill: parent
    color: roles.ground

    Column {
        anchors.centerIn: parent
        spacing: 16
        Image {
            anchors.horizontalCenter: parent.horizontalCenter
            source: "qrc:/Korvane/icons/korvane.png"
            width: 48; height: 48
        }
        Text {
            objectName: "lock-title"
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.lock.title
            textFormat: Text.PlainText
            font.family: "Space Grotesk"; font.weight: Font.DemiBold; font.pixelSize: 24
            color: root.roles.text
        }
        Text {
            width: Math.min(420, root.width - 48)
            anchors.horizontalCenter: parent.horizontalCenter
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: root.lock.hint
            textFormat: Text.PlainText
            color: root.roles.text_muted
        }
        Text {
            objectName: "lock-notice"
            visible: root.lock.notice.length > 0
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.lock.notice
            textFormat: Text.PlainText
            color: root.roles.accent
        }
        Rectangle {
            objectName: "unlock-after-lock"
            anchors.horizontalCenter: parent.horizontalCenter
            width: label.implicitWidth + 40; height: 36; radius: 6
            color: root.roles.active
            Text {
                id: label
                anchors.centerIn: parent
                text: root.lock.unlockLabel
                textFormat: Text.PlainText
                font.weight: Font.DemiBold
                color: root.roles.on_active
            }
            MouseArea { anchors.fill: parent; onClicked: root.lock.unlock() }
        }
    }
}
