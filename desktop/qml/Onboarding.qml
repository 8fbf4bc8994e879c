import QtQuick

// The first-run screen over OnboardingScreen: the brand, three headlines and the
// intro on the left; the three numbered steps, the skip button and the privacy
// note on the right. Sizes follow the window's width; below a content width of
// 848 the columns stack.
Flickable {
    id: root
    required property QtObject screen
    required property QtObject shell
    property real windowWidth: width
    readonly property var roles: shell.roles
    readonly property var m: screen.metrics(windowWidth)
    objectName: "first-time-setup"
    contentHeight: frame.height
    clip: true
    boundsBehavior: Flickable.StopAtBounds

    Item {
        id: frame
        width: root.width
        height: Math.max(root.height, body.height + 2 * root.m.verticalInset)

        Grid {
            id: body
            x: root.m.inset
            y: root.m.narrow ? root.m.verticalInset : Math.max(root.m.verticalInset, (frame.height - height) / 2)
            columns: root.m.narrow ? 1 : 2
            columnSpacing: root.m.gap
            rowSpacing: root.m.gap
            readonly property real span: root.width - 2 * root.m.inset
            readonly property real columnWidth: root.m.narrow ? span : (span - root.m.gap) / 2
            verticalItemAlignment: Grid.AlignVCenter

            Column {
                objectName: "setup-welcome"
                width: body.columnWidth
                spacing: 20
                Row {
                    spacing: 8
                    Image {
                        width: 30; height: 30
                        anchors.verticalCenter: parent.verticalCenter
                        source: "qrc:/Korvane/icons/korvane.png"
                        sourceSize: Qt.size(60, 60)
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Korvane"
                        textFormat: Text.PlainText
                        color: root.roles.text
                        font.family: "Space Grotesk"; font.weight: Font.Bold; font.pixelSize: 20
                    }
                }
                Column {
                    objectName: "welcome-heading"
                    width: parent.width
                    Accessible.role: Accessible.Heading
                    Accessible.name: root.screen.headlines.join(" ")
                    Repeater {
                        model: root.screen.headlines
                        Text {
                            required property string modelData
                            required property int index
                            width: parent.width
                            text: modelData
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            color: index === 2 ? root.roles.accent : root.roles.text
                            font.family: "Space Grotesk"; font.weight: Font.DemiBold
                            font.pixelSize: root.m.headingSize
                            lineHeightMode: Text.FixedHeight
                            lineHeight: root.m.headingLine
                        }
                    }
                }
                Text {
                    objectName: "setup-intro"
                    width: Math.min(parent.width, 460)
                    text: root.screen.intro
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: root.roles.text_muted
                    font.pixelSize: 16
                }
            }

            Column {
                objectName: "setup-steps"
                width: body.columnWidth
                spacing: 12
                Repeater {
                    model: root.screen.cards
                    Rectangle {
                        id: card
                        required property var modelData
                        required property int index
                        objectName: modelData.key
                        width: parent.width
                        height: cardBody.height + 32
                        radius: 8
                        color: root.roles.surface
                        border.width: 1
                        border.color: root.roles.line
                        Rectangle {
                            id: badge
                            x: 16; y: 16
                            width: 28; height: 28; radius: 14
                            color: card.index === 0 ? (root.shell.dark ? root.roles.ground : root.roles.text) : root.roles.line
                            border.width: card.index === 0 && root.shell.dark ? 1 : 0
                            border.color: root.roles.line_strong
                            Text {
                                anchors.centerIn: parent
                                text: String(card.index + 1)
                                textFormat: Text.PlainText
                                color: card.index === 0 && !root.shell.dark ? root.roles.ground : root.roles.text
                                font.weight: Font.DemiBold; font.pixelSize: 13
                            }
                        }
                        Column {
                            id: cardBody
                            x: badge.x + badge.width + 14; y: 16
                            width: card.width - x - 16
                            spacing: 8
                            Text {
                                width: parent.width
                                text: card.modelData.title
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                color: root.roles.text
                                font.weight: Font.DemiBold; font.pixelSize: 16
                            }
                            Text {
                                objectName: "setup-description-" + card.index
                                width: parent.width
                                text: card.modelData.description
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                color: root.roles.text_muted
                                font.pixelSize: 14
                            }
                            Flow {
                                width: parent.width
                                spacing: 8
                                Repeater {
                                    model: card.modelData.buttons
                                    LayoutButton {
                                        required property var modelData
                                        objectName: modelData.id
                                        shell: root.shell
                                        text: modelData.label
                                        primary: modelData.primary
                                        enabled: modelData.enabled
                                        activeFocusOnTab: true
                                        Keys.onReturnPressed: root.screen.press(modelData.id)
                                        Keys.onSpacePressed: root.screen.press(modelData.id)
                                        onClicked: root.screen.press(modelData.id)
                                    }
                                }
                            }
                        }
                    }
                }
                Flow {
                    width: parent.width
                    spacing: 8
                    LayoutButton {
                        objectName: "setup-skip"
                        shell: root.shell
                        text: root.screen.skipText
                        onClicked: root.screen.press("setup-skip")
                    }
                    Text {
                        objectName: "setup-privacy"
                        height: 30
                        verticalAlignment: Text.AlignVCenter
                        text: root.screen.privacyText
                        textFormat: Text.PlainText
                        color: root.roles.text_muted
                        font.pixelSize: 13
                    }
                }
            }
        }
    }
}
