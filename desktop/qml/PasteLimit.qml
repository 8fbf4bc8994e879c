import QtQuick

// The bound of a text box that takes pasted text: a paste (the keys' or the
// middle button's) that would take the box past `limit` bytes is refused with
// this line; the box keeps what it held. Laying out a text of many megabytes
// froze the window and took gigabytes, so the paste is checked before it lands.
//
//   TextEdit { id: box; Keys.onPressed: (e) => boxLimit.guard(e) ... }
//   PasteLimit { id: boxLimit; edit: box; shell: root.shell; limit: 65536 }
Text {
    id: line
    required property Item edit
    required property QtObject shell
    required property var roles
    property int limit: 1048576
    property bool refused: false
    visible: refused
    width: parent ? parent.width : implicitWidth
    text: shell.paste_limit_text(limit)
    textFormat: Text.PlainText
    wrapMode: Text.Wrap
    color: roles.danger
    Accessible.role: Accessible.AlertMessage
    Accessible.name: text

    function fits(selection) {
        refused = !shell.paste_fits(edit.text, selection, limit)
        return !refused
    }
    // For the box's Keys.onPressed: swallows a paste that does not fit.
    function guard(event) {
        if (event.matches(StandardKey.Paste) && !fits(false)) event.accepted = true
        else if (event.text.length > 0) refused = false
    }
    // A middle-button paste is checked the same way; one that fits goes on to the box.
    MouseArea {
        parent: line.edit
        anchors.fill: parent
        acceptedButtons: Qt.MiddleButton
        onPressed: (m) => { m.accepted = !line.fits(true) }
    }
}
