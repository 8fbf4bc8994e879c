import QtQuick

// One button of a dialog's row: clicked, or reached with Tab and pressed with
// Enter or Space. `look` is plain, primary, danger or accent.
Rectangle {
    id: root
    required property var roles
    property string text
    property string look: "plain"
    signal pressed()
    // Tab (true) or Shift+Tab (false): the row moves the focus on.
    signal moved(bool forward)
    readonly property bool filled: look === "primary" || look === "accent"
    implicitWidth: label.implicitWidth + 32
    implicitHeight: 34
    width: implicitWidth; height: implicitHeight
    radius: 6
    // A dimmed answer comes with a later change.
    opacity: enabled ? 1 : 0.45
    color: filled ? roles.accent_fill : roles.surface
    border.width: look === "danger" ? 1.5 : 1
    border.color: look === "danger" ? roles.danger : roles.line
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.focusable: true
    Accessible.onPressAction: root.pressed()
    Keys.onReturnPressed: root.pressed()
    Keys.onEnterPressed: root.pressed()
    Keys.onSpacePressed: root.pressed()
    Keys.onTabPressed: root.moved(true)
    Keys.onBacktabPressed: root.moved(false)
    // The keyboard's place, drawn outside so a filled button shows it too.
    Rectangle {
        objectName: "focus-ring"
        visible: root.activeFocus
        anchors { fill: parent; margins: -3 }
        radius: root.radius + 3
        color: "transparent"
        border.width: 2
        border.color: root.roles.accent
    }
    Text {
        id: label
        anchors.centerIn: parent
        text: root.text
        textFormat: Text.PlainText
        font.weight: Font.DemiBold
        color: root.filled ? root.roles.on_accent : root.look === "danger" ? root.roles.danger : root.roles.text
    }
    MouseArea { anchors.fill: parent; onClicked: root.pressed() }
}
