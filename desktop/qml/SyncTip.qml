import QtQuick
import QtQuick.Controls

// The hint of the top bar's sync sign.
ToolTip {
    id: tip
    required property Item button
    required property var roles
    property bool armed: false
    parent: button
    visible: armed && button.hovered
    delay: 500
    contentItem: Text { objectName: "workspace-sync-tip"; text: tip.text
                        textFormat: Text.PlainText; color: tip.roles.text; font.pixelSize: 12 }
    background: Rectangle { radius: 4; color: tip.roles.raised; border.color: tip.roles.line_strong }
}
