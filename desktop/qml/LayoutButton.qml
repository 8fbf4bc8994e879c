import QtQuick

// A plain button of the layout: theme colours only, the label drawn as plain text.
Rectangle {
    id: root
    property QtObject shell: null
    // The theme roles: the shell's, or those handed in (a dialog has no shell).
    property var roles: shell ? shell.roles : null
    property string text
    property bool selected: false
    property bool primary: false
    property color textColour: primary ? roles.on_accent : roles.text
    property int fontSize: 13
    // A long label (German) wraps onto a second line instead of being cut.
    property bool wrap: false
    // Or stays on its one line, the text made smaller until it fits whole.
    property bool fit: false
    // Opted in: a Tab stop that Space and Enter press, its ring shown while focused.
    property bool keys: false
    readonly property alias hovered: area.containsMouse
    signal clicked()
    activeFocusOnTab: keys
    Keys.onSpacePressed: (e) => { if (keys && enabled) { root.clicked(); e.accepted = true } else e.accepted = false }
    Keys.onReturnPressed: (e) => { if (keys && enabled) { root.clicked(); e.accepted = true } else e.accepted = false }
    Keys.onEnterPressed: (e) => { if (keys && enabled) { root.clicked(); e.accepted = true } else e.accepted = false }
    implicitWidth: label.implicitWidth + 20
    implicitHeight: wrap ? Math.max(30, label.implicitHeight + 10) : 30
    radius: 6
    color: primary ? roles.accent_fill : (selected || area.containsMouse ? roles.raised : "transparent")
    border.width: keys && activeFocus ? 2 : primary ? 0 : 1
    border.color: keys && activeFocus ? roles.active : roles.line
    // A control whose action comes later is shown dimmed and takes no click.
    opacity: enabled ? 1 : 0.45
    Accessible.role: Accessible.Button
    Accessible.name: text
    Text {
        id: label
        // A label set to fit is named, so its drawn size can be read.
        objectName: root.fit && root.objectName !== "" ? root.objectName + "-label" : ""
        anchors.centerIn: parent
        width: root.wrap ? root.width - 16 : root.fit ? root.width - 12 : Math.min(implicitWidth, root.width - 12)
        text: root.text
        textFormat: Text.PlainText
        wrapMode: root.wrap ? Text.WordWrap : Text.NoWrap
        horizontalAlignment: Text.AlignHCenter
        elide: root.wrap || root.fit ? Text.ElideNone : Text.ElideRight
        fontSizeMode: root.fit ? Text.HorizontalFit : Text.FixedSize
        minimumPixelSize: 10
        color: root.textColour
        font.pixelSize: root.fontSize
        font.weight: root.primary ? Font.DemiBold : Font.Normal
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: root.clicked()
    }
}
