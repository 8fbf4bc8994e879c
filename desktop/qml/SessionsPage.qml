import QtQuick
import QtQuick.Controls

// The Sessions page over SessionsPage: the approval bar, the header with the
// filter chips, the groups of session cards beside the preview with its reply
// field. Server text arrives escaped and is drawn as plain text.
Flickable {
    id: root
    required property QtObject page
    required property QtObject shell
    readonly property var roles: shell.roles
    objectName: "sessions-page"
    contentHeight: body.height + 40
    clip: true
    Accessible.name: shell.tr("nav.sessions")
    // The half screen of the page at the top of the view (0 for the first).
    readonly property int halfScreen: Math.floor(contentY / Math.max(1, height / 2))

    // The page scrolled so that `item` stands whole in view.
    function reveal(item) {
        const top = body.y + item.mapToItem(body, 0, 0).y
        const bottom = top + item.height
        if (bottom + 20 > root.contentY + root.height)
            root.contentY = Math.max(0, Math.min(bottom + 20 - root.height, root.contentHeight - root.height))
        else if (top - 20 < root.contentY)
            root.contentY = Math.max(0, top - 20)
    }

    Connections {
        target: root.page
        function onFocus_reply(where) {
            const field = where === "approval" ? barReply : previewReply
            field.forceActiveFocus()
            root.reveal(field)
        }
        // A reply that reached its agent leaves the field empty for the next one.
        function onReplied() { previewReply.text = "" }
    }

    Column {
        id: body
        x: 24; y: 20
        width: root.width - 48
        spacing: 24

        // The approval bar: the first agent that waits for a decision.
        Rectangle {
            id: bar
            objectName: "approval-bar"
            readonly property var a: root.page.approval
            visible: a.shown === true
            width: parent.width
            height: visible ? barColumn.height + 24 : 0
            radius: 8
            color: root.roles.attention_bar
            border.color: root.roles.attention_border
            Accessible.name: root.shell.tr("a11y.terminal.agent_approval")
            Column {
                id: barColumn
                x: 14; y: 12
                width: parent.width - 28
                spacing: 8
                Text {
                    objectName: "approval-title"
                    // A long agent name ends at the bar's edge.
                    width: parent.width
                    elide: Text.ElideRight
                    text: bar.a.shown ? bar.a.title + (bar.a.agent.length > 0 ? " · " + bar.a.agent : "") : ""
                    textFormat: Text.PlainText
                    color: root.roles.on_attention
                    font.weight: Font.DemiBold; font.pixelSize: 14
                }
                Text {
                    objectName: "approval-text"
                    width: parent.width
                    visible: text.length > 0
                    text: bar.a.shown ? bar.a.text : ""
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: root.roles.on_attention
                    font.family: "JetBrains Mono"; font.pixelSize: 12
                }
                Row {
                    spacing: 8
                    Repeater {
                        model: bar.a.shown ? bar.a.buttons : []
                        delegate: LayoutButton {
                            required property var modelData
                            objectName: modelData.id
                            shell: root.shell
                            text: modelData.text
                            primary: modelData.act === "allow"
                            enabled: modelData.enabled
                            onClicked: {
                                if (modelData.act === "allow") root.page.approve(bar.a.key)
                                else if (modelData.act === "deny") root.page.deny(bar.a.key)
                                else root.page.open_bar_reply()
                            }
                        }
                    }
                }
                Row {
                    visible: bar.a.replyOpen === true
                    spacing: 8
                    Rectangle {
                        width: 360; height: 30; radius: 6
                        color: root.roles.surface
                        border.color: root.roles.line
                        TextInput {
                            id: barReply
                            objectName: "approval-reply-input"
                            anchors { fill: parent; leftMargin: 8; rightMargin: 8 }
                            verticalAlignment: TextInput.AlignVCenter
                            clip: true
                            color: root.roles.text
                            font.pixelSize: 13
                            text: bar.a.replyOpen ? bar.a.replyText : ""
                            onTextEdited: root.page.set_bar_reply(text)
                            Keys.onReturnPressed: root.page.send_reply(bar.a.key, text)
                        }
                    }
                    LayoutButton {
                        objectName: "approval-send"
                        shell: root.shell
                        text: root.shell.tr("action.send")
                        enabled: !bar.a.busy
                        onClicked: root.page.send_reply(bar.a.key, barReply.text)
                    }
                }
            }
        }

        Column {
            width: parent.width
            spacing: 6
            Text {
                objectName: "sessions-title"
                text: root.shell.tr("nav.sessions")
                textFormat: Text.PlainText
                color: root.roles.text
                font.family: "Space Grotesk"; font.weight: Font.DemiBold; font.pixelSize: 28
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Text {
                width: Math.min(parent.width, 620)
                text: root.shell.tr("sessions.intro")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: root.roles.text_muted
                font.pixelSize: 13
            }
            Row {
                objectName: "sessions-filters"
                spacing: 6
                topPadding: 8
                Accessible.name: root.shell.tr("a11y.filter")
                // A fixed count: the chips stay the same items while their texts change,
                // so a click is not lost to a new view arriving between press and release.
                Repeater {
                    model: 4
                    delegate: Rectangle {
                        required property int index
                        readonly property var modelData: root.page.chips[index]
                        readonly property bool chosen: root.page.filter === modelData.filter
                        objectName: modelData.id
                        property string text: modelData.text
                        height: 32
                        width: chipText.implicitWidth + 24
                        radius: 16
                        color: chosen ? root.roles.selected : "transparent"
                        border.color: chosen ? root.roles.selected : root.roles.line
                        Accessible.role: Accessible.Button
                        Accessible.name: modelData.text
                        Text {
                            id: chipText
                            anchors.centerIn: parent
                            text: modelData.text
                            textFormat: Text.PlainText
                            color: parent.chosen ? root.roles.on_selected : root.roles.text_muted
                            font.pixelSize: 13
                        }
                        // A quick click after one elsewhere arrives as a double click: it still chooses.
                        MouseArea {
                            anchors.fill: parent
                            onClicked: root.page.set_filter(modelData.filter)
                            onDoubleClicked: root.page.set_filter(modelData.filter)
                        }
                    }
                }
            }
        }

        Text {
            objectName: "sessions-link-hint"
            visible: root.page.hint.length > 0
            text: root.page.hint
            textFormat: Text.PlainText
            color: root.roles.caption
        }

        Row {
            objectName: "sessions-agent-hint"
            visible: root.page.agentHint
            width: parent.width
            spacing: 12
            Text {
                objectName: "sessions-agent-hint-text"
                width: parent.width - hintOff.width - 12
                anchors.verticalCenter: parent.verticalCenter
                wrapMode: Text.WordWrap
                text: root.shell.tr("sessions.agent_hint.body")
                textFormat: Text.PlainText
                color: root.roles.caption
            }
            LayoutButton {
                id: hintOff
                objectName: "sessions-agent-hint-off"
                shell: root.shell
                text: root.shell.tr("sessions.agent_hint.turn_off")
                onClicked: root.page.turn_off_agent_hint()
            }
        }

        Repeater {
            model: root.page.hostNotices
            Text {
                objectName: "sessions-host-notice-" + index
                width: parent.width
                wrapMode: Text.WordWrap
                text: modelData
                textFormat: Text.PlainText
                color: root.roles.caption
            }
        }

        Row {
            id: columns
            width: parent.width
            spacing: 24

            Column {
                id: list
                width: Math.max(420, parent.width - preview.width - 24)
                spacing: 28

                Text {
                    objectName: "sessions-empty"
                    visible: root.page.total === 0
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: root.shell.tr("sessions.empty")
                    textFormat: Text.PlainText
                    color: root.roles.text_muted
                    Accessible.name: text
                }
                Column {
                    objectName: "sessions-no-match"
                    visible: root.page.noMatch
                    spacing: 8
                    Text {
                        objectName: "sessions-no-match-text"
                        text: root.shell.tr("sessions.filter.no_match")
                        textFormat: Text.PlainText
                        color: root.roles.text_muted
                    }
                    LayoutButton {
                        objectName: "sessions-show-all"
                        shell: root.shell
                        text: root.shell.tr("sessions.filter.show_all")
                        onClicked: root.page.set_filter(0)
                    }
                }

                Repeater {
                    model: root.page.groups
                    delegate: Column {
                        id: group
                        required property var modelData
                        objectName: "sessions-group-" + modelData.id
                        width: list.width
                        spacing: 8
                        Accessible.role: Accessible.Grouping
                        Accessible.name: modelData.heading
                        Row {
                            objectName: "sessions-heading-" + group.modelData.id
                            spacing: 8
                            Accessible.role: Accessible.Heading
                            Accessible.name: group.modelData.heading
                            Rectangle {
                                anchors.verticalCenter: parent.verticalCenter
                                width: 8; height: 8; radius: 4
                                color: group.modelData.id === "NeedsYou" ? root.roles.accent_fill : root.roles[group.modelData.role]
                                border.width: group.modelData.id === "NeedsYou" && root.roles.accent_frame ? 1 : 0
                                border.color: root.roles.accent_frame ? root.roles.accent_frame : "transparent"
                            }
                            Text {
                                text: group.modelData.heading
                                textFormat: Text.PlainText
                                color: root.roles[group.modelData.role]
                                font.pixelSize: 12; font.weight: Font.DemiBold
                            }
                        }
                        Repeater {
                            model: group.modelData.cards
                            delegate: Item {
                                id: card
                                required property var modelData
                                objectName: "session-card-" + modelData.id
                                width: list.width
                                height: cardColumn.height + 24
                                // A card far from the shown part of the page keeps its place and
                                // size but draws nothing: hundreds of cards scroll smoothly. Near
                                // is judged by the half screen the page is in (half a screen
                                // around the shown part), so a scroll step inside it asks no
                                // card again.
                                readonly property real pageY: body.y + columns.y + list.y + group.y + y
                                readonly property bool nearView: pageY + height > (root.halfScreen - 1) * root.height / 2 &&
                                                                 pageY < (root.halfScreen + 4) * root.height / 2
                                Rectangle {
                                    visible: card.nearView
                                    anchors.fill: parent
                                    radius: 8
                                    color: root.roles.surface
                                    border.width: card.modelData.selected ? 2 : 1
                                    border.color: card.modelData.selected ? root.roles.active : root.roles.line
                                }
                                // Above the buttons only: a click on a dimmed button changes nothing.
                                MouseArea {
                                    visible: card.nearView
                                    width: parent.width
                                    height: cardColumn.y + cardButtons.y
                                    onClicked: root.page.select(card.modelData.key)
                                    onDoubleClicked: root.page.select(card.modelData.key)
                                }
                                Column {
                                    id: cardColumn
                                    visible: card.nearView
                                    x: 14; y: 12
                                    width: parent.width - 28
                                    spacing: 6
                                    Text {
                                        objectName: "session-host-" + card.modelData.id
                                        visible: text.length > 0
                                        width: parent.width
                                        elide: Text.ElideRight
                                        text: card.modelData.host
                                        textFormat: Text.PlainText
                                        color: root.roles.text_muted
                                        font.family: "JetBrains Mono"; font.pixelSize: 12
                                    }
                                    Text {
                                        objectName: "session-name-" + card.modelData.id
                                        text: card.modelData.name
                                        textFormat: Text.PlainText
                                        color: root.roles.text
                                        font.pixelSize: 15; font.weight: Font.DemiBold
                                    }
                                    Text {
                                        objectName: "session-detail-" + card.modelData.id
                                        text: card.modelData.detail
                                        textFormat: Text.PlainText
                                        color: root.roles.text_muted
                                        font.family: "JetBrains Mono"; font.pixelSize: 12
                                    }
                                    Text {
                                        objectName: "session-open-here-" + card.modelData.id
                                        visible: text.length > 0
                                        text: card.modelData.openHere
                                        textFormat: Text.PlainText
                                        color: root.roles.running
                                        font.pixelSize: 12
                                    }
                                    Text {
                                        objectName: "session-agent-" + card.modelData.id
                                        visible: text.length > 0
                                        width: parent.width
                                        elide: Text.ElideRight
                                        text: card.modelData.agentLine
                                        textFormat: Text.PlainText
                                        color: root.roles.text
                                        font.family: "JetBrains Mono"; font.pixelSize: 12
                                    }
                                    Text {
                                        objectName: "session-done-" + card.modelData.id
                                        visible: text.length > 0
                                        width: parent.width
                                        elide: Text.ElideRight
                                        text: card.modelData.doneBadge
                                        textFormat: Text.PlainText
                                        color: root.roles.running
                                        font.pixelSize: 12
                                    }
                                    Text {
                                        objectName: "session-waiting-" + card.modelData.id
                                        visible: text.length > 0
                                        width: parent.width
                                        elide: Text.ElideRight
                                        text: card.modelData.waitingLine
                                        textFormat: Text.PlainText
                                        color: root.roles.caption
                                        font.pixelSize: 12
                                    }
                                    Text {
                                        objectName: "session-last-seen-" + card.modelData.id
                                        visible: text.length > 0
                                        width: parent.width
                                        elide: Text.ElideRight
                                        text: card.modelData.lastSeen
                                        textFormat: Text.PlainText
                                        color: root.roles.caption
                                        font.pixelSize: 12
                                    }
                                    Text {
                                        objectName: "held-open-" + card.modelData.id
                                        visible: text.length > 0
                                        width: parent.width
                                        elide: Text.ElideRight
                                        text: card.modelData.heldOpen
                                        textFormat: Text.PlainText
                                        color: root.roles.caption
                                        font.pixelSize: 12
                                    }
                                    Text {
                                        objectName: "session-link-" + card.modelData.id
                                        visible: text.length > 0
                                        width: parent.width
                                        wrapMode: Text.Wrap
                                        text: card.modelData.linkLine
                                        textFormat: Text.PlainText
                                        color: root.roles.caption
                                        font.pixelSize: 12
                                    }
                                    // Wraps where the texts are longer (German) than the card is wide.
                                    Flow {
                                        id: cardButtons
                                        width: parent.width
                                        spacing: 8
                                        Repeater {
                                            model: card.modelData.buttons
                                            delegate: LayoutButton {
                                                required property var modelData
                                                objectName: modelData.id
                                                shell: root.shell
                                                text: modelData.text
                                                enabled: modelData.enabled
                                                primary: modelData.act === "allow"
                                                selected: modelData.checked === true
                                                onClicked: {
                                                    const k = card.modelData.key
                                                    if (modelData.act === "allow") root.page.approve(k)
                                                    else if (modelData.act === "deny") root.page.deny(k)
                                                    else if (modelData.act === "reply") root.page.reply_to(k)
                                                    else if (modelData.act === "open") root.page.open(k)
                                                    else if (modelData.act === "reconnect") root.page.reconnect(k)
                                                    else if (modelData.act === "notify") root.page.toggle_notify(k)
                                                    else if (modelData.act === "close") root.page.close_session(k)
                                                }
                                            }
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }

            // The preview of the selected session, read only, with the reply field.
            Rectangle {
                id: preview
                objectName: "session-preview"
                readonly property var p: root.page.preview
                width: 360
                height: previewColumn.height + 2
                radius: 8
                color: root.roles.surface
                border.color: root.roles.line
                clip: true
                Accessible.name: root.shell.tr("a11y.sessions.preview").replace("{session}", p.title)
                // Within the border: what it holds never covers the frame.
                Column {
                    id: previewColumn
                    x: 1; y: 1
                    width: parent.width - 2
                    Column {
                        width: parent.width
                        padding: 12
                        leftPadding: 14
                        spacing: 2
                        Text {
                            objectName: "session-preview-title"
                            text: preview.p.title
                            textFormat: Text.PlainText
                            color: root.roles.text
                            font.weight: Font.DemiBold
                        }
                        Text {
                            text: root.shell.tr("sessions.preview.hint")
                            textFormat: Text.PlainText
                            color: root.roles.text_muted
                            font.pixelSize: 12
                        }
                    }
                    Rectangle { width: parent.width; height: 1; color: root.roles.line }
                    Item {
                        width: parent.width
                        height: preview.p.state === "lines" ? lines.height : message.height + 28
                        Text {
                            id: message
                            objectName: "session-preview-" + preview.p.state
                            visible: preview.p.state !== "lines"
                            x: 14; y: 14
                            width: parent.width - 28
                            wrapMode: Text.Wrap
                            textFormat: Text.PlainText
                            color: root.roles.text_muted
                            text: {
                                const s = preview.p.state
                                if (s === "choose") return root.shell.tr("sessions.preview.choose")
                                if (s === "loading") return root.shell.tr("workspace.busy")
                                if (s === "empty") return root.shell.tr("sessions.preview.empty")
                                if (s === "unavailable") return root.shell.tr("sessions.preview.unavailable")
                                if (s === "failed") return root.shell.tr("sessions.preview.failed")
                                return ""
                            }
                        }
                        LayoutButton {
                            objectName: "session-preview-retry"
                            visible: preview.p.state === "failed"
                            anchors { top: message.bottom; topMargin: 8; left: message.left }
                            shell: root.shell
                            text: root.shell.tr("sessions.preview.try_again")
                            onClicked: root.page.retry()
                        }
                        // Inside the panel's border. At most about 20 lines high:
                        // the pane's newest line in view, the older ones above and
                        // the ends of wide lines reached by scrolling.
                        Rectangle {
                            id: lines
                            objectName: "session-preview-text"
                            property string text: linesText.text
                            visible: preview.p.state === "lines"
                            width: parent.width
                            height: Math.max(200, Math.min(linesText.height + 28, 420))
                            color: root.roles.ground
                            clip: true
                            Flickable {
                                id: linesView
                                objectName: "session-preview-scroll"
                                anchors.fill: parent
                                contentWidth: Math.max(width, linesText.width + 28)
                                contentHeight: linesText.height + 28
                                boundsBehavior: Flickable.StopAtBounds
                                clip: true
                                function toNewest() {
                                    contentX = 0
                                    contentY = Math.max(0, contentHeight - height)
                                }
                                onContentHeightChanged: toNewest()
                                onHeightChanged: toNewest()
                                ScrollBar.vertical: ScrollBar {
                                    objectName: "session-preview-vbar"
                                    policy: linesView.contentHeight > linesView.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                                }
                                ScrollBar.horizontal: ScrollBar {
                                    objectName: "session-preview-hbar"
                                    policy: linesView.contentWidth > linesView.width ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                                }
                                Text {
                                    id: linesText
                                    objectName: "session-preview-rows"
                                    x: 14; y: 14
                                    text: preview.p.state === "lines" ? preview.p.lines.join("\n") : ""
                                    textFormat: Text.PlainText
                                    wrapMode: Text.NoWrap
                                    color: root.roles.text
                                    font.family: "JetBrains Mono"; font.pixelSize: 12
                                    lineHeight: 19; lineHeightMode: Text.FixedHeight
                                    // Another pane's lines, or new ones: the newest again in view.
                                    onTextChanged: Qt.callLater(linesView.toNewest)
                                }
                            }
                        }
                    }
                    Column {
                        objectName: "session-reply"
                        visible: preview.p.reply === true
                        width: parent.width
                        padding: 14
                        spacing: 8
                        Text {
                            text: preview.p.replyTo !== undefined ? preview.p.replyTo : ""
                            textFormat: Text.PlainText
                            color: root.roles.text_muted
                            font.pixelSize: 12; font.weight: Font.DemiBold
                        }
                        Row {
                            spacing: 8
                            Rectangle {
                                width: 250; height: 30; radius: 6
                                color: root.roles.ground
                                border.color: root.roles.line
                                TextInput {
                                    id: previewReply
                                    objectName: "session-reply-input"
                                    anchors { fill: parent; leftMargin: 8; rightMargin: 8 }
                                    verticalAlignment: TextInput.AlignVCenter
                                    clip: true
                                    color: root.roles.text
                                    font.pixelSize: 13
                                    Accessible.name: preview.p.replyTo !== undefined ? preview.p.replyTo : ""
                                    Keys.onReturnPressed: root.page.send_reply(preview.p.replyKey, text)
                                }
                            }
                            LayoutButton {
                                objectName: "send-reply"
                                shell: root.shell
                                text: root.shell.tr("action.send")
                                enabled: !preview.p.busy
                                onClicked: root.page.send_reply(preview.p.replyKey, previewReply.text)
                            }
                        }
                        Text {
                            objectName: "session-reply-link"
                            visible: text.length > 0
                            width: parent.width - 28
                            wrapMode: Text.Wrap
                            text: preview.p.linkLine !== undefined ? preview.p.linkLine : ""
                            textFormat: Text.PlainText
                            color: root.roles.caption
                            font.pixelSize: 12
                        }
                        Text {
                            visible: preview.p.herdr === true
                            text: root.shell.tr("sessions.preview.status_hint")
                            textFormat: Text.PlainText
                            color: root.roles.text_muted
                            font.pixelSize: 12
                        }
                    }
                }
            }
        }
    }
}
