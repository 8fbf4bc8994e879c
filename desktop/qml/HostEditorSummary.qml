import QtQuick

// The host editor's live summary: the route's steps together in one list,
// then the rest of what the connection will do.
Rectangle {
    id: pane
    required property QtObject editor
    required property var roles
    objectName: "host-summary"
    Accessible.role: Accessible.Pane
    Accessible.name: editor.tr("a11y.host_edit.summary")
    color: roles.surface; border.color: roles.line; radius: 6

    function isRouteLine(id) { return id.startsWith("summary-step") || id.startsWith("summary-hop") }
    Component {
        id: summaryLine
        Row { required property var modelData
              objectName: modelData.id; spacing: 6; width: 280
              // The line as read (what the probe and a screen reader get).
              readonly property string text: [modelData.text, modelData.target, modelData.after]
                  .filter((t) => t.length > 0).join(" ")
            Rectangle { visible: modelData.number > 0; width: 20; height: 20; radius: 10; color: pane.roles.accent_fill
                Text { anchors.centerIn: parent; text: modelData.number; font.family: "JetBrains Mono"; color: pane.roles.on_accent } }
            Text { width: modelData.number > 0 ? undefined : 280; wrapMode: Text.Wrap; text: modelData.text; textFormat: Text.PlainText
                   font.family: modelData.id === "summary-config" ? "JetBrains Mono" : "Inter"; font.pixelSize: 12
                   color: modelData.id === "summary-config-label" || modelData.id === "summary-empty" ? pane.roles.caption : pane.roles.text }
            Text { visible: modelData.target.length > 0; text: modelData.target; textFormat: Text.PlainText
                   font.family: "JetBrains Mono"; font.pixelSize: 12; color: pane.roles.text }
            Text { visible: modelData.after.length > 0; text: modelData.after; textFormat: Text.PlainText; color: pane.roles.text } }
    }
    Column {
        objectName: "host-summary-details"
        anchors.fill: parent; anchors.margins: 16; spacing: 10
        Text { objectName: "host-summary-title"; text: pane.editor.tr("host_edit.summary.title"); textFormat: Text.PlainText
               font.family: "Space Grotesk"; font.pixelSize: 16; color: pane.roles.text }
        Column { objectName: "summary-route"; spacing: 10; width: 280
            visible: pane.editor.summary.some((e) => pane.isRouteLine(e.id))
            Accessible.role: Accessible.List
            Repeater { model: pane.editor.summary.filter((e) => pane.isRouteLine(e.id)); delegate: summaryLine } }
        Repeater { model: pane.editor.summary.filter((e) => !pane.isRouteLine(e.id)); delegate: summaryLine }
    }
}
