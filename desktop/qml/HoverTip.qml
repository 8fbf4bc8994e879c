import QtQuick
import QtQuick.Controls

// A top bar button's hint, made at the button's first hover (TopBar's
// hoverTip()), so the controls it is built of are not loaded with the window.
ToolTip {
    id: tip
    required property Item button
    required property var roles
    required property string name  // the hint text's object name
    property bool armed: false
    parent: button
    visible: armed && button.hovered
    delay: 500
    contentItem: Text { objectName: tip.name; text: tip.text
                        textFormat: Text.PlainText; color: tip.roles.text; font.pixelSize: 12 }
    background: Rectangle { radius: 4; color: tip.roles.raised; border.color: tip.roles.line_strong }
}
