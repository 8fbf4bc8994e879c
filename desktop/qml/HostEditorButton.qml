import QtQuick
import QtQuick.Controls

// A button of the host editor, with its hint on hover.
Rectangle {
    id: b
    required property var roles
    property string label
    // What the button says, read like any text item's.
    readonly property string text: label
    property bool selected: false
    property bool danger: false
    // The page's main answer: its label in weight 600.
    property bool strong: false
    property string tip: ""
    // Where a column bounds the button, a long label is cut short instead of running under its neighbour.
    property real maxWidth: -1
    // A long label (German, a sign-in order) wraps onto more lines instead of being cut.
    property bool wrap: false
    // Whether the label is drawn shorter than it is (read like any text item's).
    readonly property bool truncated: t.truncated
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
                            color: b.roles.text; font.pixelSize: 12 }
        background: Rectangle { radius: 4; color: b.roles.raised; border.color: b.roles.line_strong }
    }
    width: maxWidth > 0 ? Math.min(t.implicitWidth + 20, maxWidth) : t.implicitWidth + 20
    height: wrap ? Math.max(30, t.height + 12) : 30
    radius: 4
    color: selected ? roles.selected : roles.raised
    border.color: danger ? roles.danger : selected ? roles.active : roles.line_strong
    Text { id: t; anchors.centerIn: parent; text: b.label; textFormat: Text.PlainText
           width: Math.min(implicitWidth, b.width - 20)
           wrapMode: b.wrap ? Text.Wrap : Text.NoWrap; elide: b.wrap ? Text.ElideNone : Text.ElideRight
           horizontalAlignment: Text.AlignHCenter
           color: b.danger ? b.roles.danger : b.selected ? b.roles.on_selected : b.roles.text; font.pixelSize: 13
           font.weight: b.strong ? Font.DemiBold : Font.Normal }
    MouseArea { id: hover; anchors.fill: parent; hoverEnabled: true; onClicked: b.clicked() }
}
