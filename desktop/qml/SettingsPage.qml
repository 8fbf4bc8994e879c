import QtQuick

// The settings frame: the navigation column on the left, the shown section's
// view on the right. A section's view is loaded from its file with two
// properties: `shell` and `page` (the model its module registered with the
// frame); a section whose view is not in the program shows a placeholder.
Rectangle {
    id: root
    objectName: "settings-page"
    required property QtObject shell
    required property QtObject frame
    readonly property var roles: shell.roles
    color: roles.ground

    Rectangle {
        id: nav
        objectName: "settings-nav"
        width: 220
        anchors { top: parent.top; bottom: parent.bottom; left: parent.left }
        color: root.roles.surface
        border.width: 1
        border.color: root.roles.line
        Accessible.role: Accessible.List
        Accessible.name: root.frame.heading

        Column {
            anchors { fill: parent; margins: 12 }
            spacing: 12
            Text {
                objectName: "settings-heading"
                text: root.frame.heading
                textFormat: Text.PlainText
                color: root.roles.text
                font.family: "Space Grotesk"; font.weight: Font.DemiBold; font.pixelSize: 22
            }
            Column {
                objectName: "settings-sections"
                width: parent.width
                Repeater {
                    model: root.frame.rows
                    delegate: NavRow {
                        required property var modelData
                        objectName: modelData.id
                        text: modelData.text
                        current: modelData.current
                        enabled: modelData.live
                        onClicked: root.frame.select(index)
                        required property int index
                    }
                }
            }
            NavRow {
                objectName: "close-settings"
                text: root.frame.closeText
                onClicked: root.frame.close()
            }
        }
    }

    Item {
        id: content
        objectName: "settings-content"
        anchors { top: parent.top; bottom: parent.bottom; left: nav.right; right: parent.right }
        Loader {
            id: view
            anchors.fill: parent
            // Loaded again whenever the section changes, with its model. The
            // load waits for the change to end: the pages it swaps tell the
            // frame, whose notice would otherwise come back into this binding.
            readonly property string file: root.frame.view
            onFileChanged: Qt.callLater(load)
            Component.onCompleted: load()
            function load() {
                if (file === "") { setSource(""); return }
                setSource(file, { shell: root.shell, page: root.frame.pageModel })
            }
        }
        Placeholder {
            objectName: "settings-placeholder"
            visible: root.frame.shown && root.frame.view === ""
            anchors { fill: parent; margins: 24 }
            shell: root.shell
            enabled: false
            opacity: 0.45
            label: text
            // The section's name, as the probe reads it.
            property string text: root.frame.section >= 0 ? root.frame.rows[root.frame.section].text : ""
        }
    }

    component NavRow: Rectangle {
        id: row
        property string text
        property bool current: false
        signal clicked()
        width: parent ? parent.width : 0
        height: 34
        radius: 6
        color: current ? root.roles.raised : (area.containsMouse && enabled ? root.roles.raised : "transparent")
        opacity: enabled ? 1 : 0.45
        Accessible.role: Accessible.Button
        Accessible.name: text
        Text {
            anchors { left: parent.left; leftMargin: 10; right: parent.right; rightMargin: 6; verticalCenter: parent.verticalCenter }
            text: row.text
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: row.current ? root.roles.text : root.roles.text_muted
            font.pixelSize: 14
            font.weight: row.current ? Font.DemiBold : Font.Normal
        }
        MouseArea {
            id: area
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: row.clicked()
        }
    }
}
