import QtQuick

// The frame of the workspace: sidebar with the sections, the session area, and the
// wait layer above them. The pages inside come with the workspace itself.
Rectangle {
    id: root
    required property QtObject shell
    readonly property bool dark: shell.dark
    readonly property color textColour: dark ? "#F1EFEC" : "#1B1814"
    anchors.fill: parent
    color: dark ? "#100F0D" : "#F7F6F5"

    Rectangle {
        id: sidebar
        objectName: "workspace-sidebar"
        width: 248
        anchors { top: parent.top; bottom: parent.bottom; left: parent.left }
        color: root.shell.colors["sidebar.background"] || "#141719"
        Accessible.role: Accessible.Pane
        Accessible.name: root.shell.tr("a11y.main_navigation")

        Rectangle {
            width: 1
            anchors { top: parent.top; bottom: parent.bottom; right: parent.right }
            color: root.shell.colors["sidebar.border"] || "#2A3035"
        }

        Column {
            objectName: "workspace-sections"
            anchors { top: parent.top; left: parent.left; right: parent.right; margins: 12 }
            spacing: 4

            Text {
                text: "Korvane"
                color: root.textColour
                font.family: "Space Grotesk"
                font.weight: Font.DemiBold
                font.pixelSize: 22
                bottomPadding: 12
                leftPadding: 8
                topPadding: 8
            }

            Repeater {
                model: ["nav.hosts", "nav.sessions", "nav.keys", "nav.snippets", "nav.tunnels", "nav.files", "nav.settings"]
                delegate: Rectangle {
                    required property string modelData
                    required property int index
                    objectName: "nav-" + modelData.slice(4)
                    property string text: root.shell.tr(modelData)
                    width: parent.width
                    height: 34
                    radius: 6
                    color: index === 0 ? (root.shell.colors["sidebar.accent.background"] || "#1B1F22") : "transparent"
                    Text {
                        anchors { verticalCenter: parent.verticalCenter; left: parent.left; leftMargin: 10 }
                        text: parent.text
                        color: root.shell.colors["sidebar.foreground"] || root.textColour
                        font.pixelSize: 14
                        font.weight: index === 0 ? Font.DemiBold : Font.Normal
                    }
                }
            }
        }
    }

    Item {
        id: main
        anchors { top: parent.top; bottom: parent.bottom; left: sidebar.right; right: parent.right; margins: 16 }

        Text {
            id: heading
            objectName: "page-title"
            text: root.shell.tr("nav.hosts")
            color: root.textColour
            font.family: "Space Grotesk"
            font.weight: Font.DemiBold
            font.pixelSize: 28
        }

        Placeholder {
            objectName: "terminal-drop"
            shell: root.shell
            label: root.shell.tr("hosts.search.global")
            anchors { top: heading.bottom; topMargin: 16; left: parent.left; right: parent.right; bottom: sample.top; bottomMargin: 16 }
        }

        Rectangle {
            id: sample
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
            height: sampleText.implicitHeight + 24
            radius: 6
            color: root.shell.terminal.background || "#0D0F10"
            Text {
                id: sampleText
                objectName: "terminal-sample"
                anchors { fill: parent; margins: 12 }
                text: root.shell.tr("settings.appearance.sample").replace("{cursor}", "\u2588")
                color: root.shell.terminal.foreground || "#D7DDE0"
                font.family: "JetBrains Mono"
                font.pixelSize: 13
            }
        }
    }

    // Blocks input while the workspace waits for the core; hidden until then.
    Rectangle {
        objectName: "wait-layer"
        anchors.fill: parent
        visible: false
        color: "transparent"
        MouseArea { anchors.fill: parent; enabled: parent.visible }
    }
}
