import QtQuick

// A radio option or a check box of the sync page: its label (and hint) as
// plain text; "<name>-on" is the mark drawn while it is chosen.
Rectangle {
    id: choice
    property var roles
    property string text
    property string hint
    property bool checked: false
    property bool box: false
    signal clicked()
    width: Math.min(560, Math.max(choiceLabel.implicitWidth, hint !== "" ? choiceHint.implicitWidth : 0) + 36)
    height: choiceColumn.implicitHeight + 8
    color: "transparent"
    activeFocusOnTab: true
    Accessible.role: box ? Accessible.CheckBox : Accessible.RadioButton
    Accessible.name: text
    Accessible.checked: checked
    Keys.onSpacePressed: choice.clicked()
    Rectangle {
        x: 2; y: 5
        width: 14; height: 14; radius: choice.box ? 3 : 7
        color: "transparent"
        border.width: choice.activeFocus ? 2 : 1
        border.color: choice.checked || choice.activeFocus ? choice.roles.active : choice.roles.text_muted
        Rectangle { objectName: choice.objectName ? choice.objectName + "-on" : ""; anchors.centerIn: parent
                    width: 6; height: 6; radius: choice.box ? 1 : 3; visible: choice.checked; color: choice.roles.active }
    }
    Column {
        id: choiceColumn
        x: 24; y: 3
        width: choice.width - 24
        Text { id: choiceLabel; text: choice.text; textFormat: Text.PlainText; color: choice.roles.text; font.pixelSize: 13 }
        Text { id: choiceHint; visible: choice.hint !== ""; text: choice.hint; textFormat: Text.PlainText
               color: choice.roles.caption; font.pixelSize: 12 }
    }
    MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: choice.clicked() }
}
