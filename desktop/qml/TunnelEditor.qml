import QtQuick

// The editor beside the tunnel list: name, direction, the host that carries
// it, where it listens and where it leads, exposure and start options, then
// delete (a saved tunnel) and save.
Rectangle {
    id: root
    required property QtObject page
    required property QtObject shell
    readonly property var roles: shell.roles
    objectName: "tunnel-editor"
    height: form.implicitHeight + 32
    radius: 8
    color: roles.surface
    border.color: roles.line
    Accessible.name: shell.tr("a11y.tunnels.edit")
    Component.onCompleted: nameField.takeFocus()
    // The width the direction buttons need on one line (in either language), with the form's margins.
    readonly property real neededWidth: measure.implicitWidth + 2 * 16 + 2
    Row {
        id: measure
        visible: false
        spacing: 6
        Repeater {
            model: ["tunnels.edit.direction_local", "tunnels.edit.direction_remote", "tunnels.edit.direction_dynamic"]
            delegate: LayoutButton { required property string modelData; shell: root.shell; text: root.shell.tr(modelData) }
        }
    }

    Connections {
        target: root.page
        function onFocus_listen() { listenField.takeFocus() }
    }

    component Label: Text {
        textFormat: Text.PlainText
        color: root.roles.text_muted
        font.pixelSize: 12
        width: parent ? parent.width : 200
        wrapMode: Text.Wrap
    }
    component Hint: Text {
        textFormat: Text.PlainText
        color: root.roles.text_muted
        font.pixelSize: 12
        width: parent ? parent.width : 200
        wrapMode: Text.Wrap
    }
    component Field: Rectangle {
        id: field
        property alias text: input.text
        property alias input: input
        property bool mono: true
        signal edited(string text)
        function takeFocus() { input.forceActiveFocus() }
        width: parent ? parent.width : 200; height: 32; radius: 4
        color: root.roles.ground
        border.color: input.activeFocus ? root.roles.active : root.roles.line
        TextInput {
            id: input
            objectName: field.objectName + "-input"
            anchors.fill: parent; anchors.margins: 8
            color: root.roles.text
            font.family: field.mono ? "JetBrains Mono" : "Inter"; font.pixelSize: 13
            clip: true
            selectByMouse: true
            // Tab walks the fields in order.
            activeFocusOnTab: true
            onTextEdited: field.edited(text)
            Keys.onReturnPressed: root.page.save()
            Keys.onEnterPressed: root.page.save()
        }
    }
    component Toggle: Item {
        id: t
        property bool checked
        property string label
        signal toggled(bool on)
        width: parent ? parent.width : 200
        height: Math.max(24, toggleText.implicitHeight)
        // After the fields in the Tab order; Space switches it.
        activeFocusOnTab: true
        Keys.onSpacePressed: t.toggled(!t.checked)
        Accessible.role: Accessible.CheckBox
        Accessible.name: label
        Accessible.checked: checked
        Rectangle {
            id: knobTrack
            anchors.verticalCenter: parent.verticalCenter
            width: 40; height: 22; radius: 11
            color: t.checked ? root.roles.accent_fill : root.roles.raised
            border.width: t.activeFocus ? 2 : 1
            border.color: t.activeFocus ? root.roles.active : t.checked ? root.roles.accent_fill : root.roles.line_strong
            Rectangle {
                width: 16; height: 16; radius: 8
                anchors.verticalCenter: parent.verticalCenter
                x: t.checked ? parent.width - width - 3 : 3
                color: t.checked ? root.roles.on_accent : root.roles.text_muted
            }
        }
        Text {
            id: toggleText
            anchors { left: knobTrack.right; leftMargin: 10; right: parent.right; verticalCenter: parent.verticalCenter }
            text: t.label
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: root.roles.text
            font.pixelSize: 13
        }
        MouseArea { anchors.fill: parent; onClicked: t.toggled(!t.checked) }
    }

    Column {
        id: form
        x: 16; y: 16
        width: parent.width - 32
        spacing: 12

        Text {
            objectName: "tunnel-editor-title"
            width: parent.width
            text: root.page.editorTitle
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: root.roles.text
            font.family: "Space Grotesk"; font.weight: Font.DemiBold; font.pixelSize: 18
        }

        Column {
            width: parent.width
            spacing: 4
            Label { text: root.shell.tr("common.name") }
            Field {
                id: nameField
                objectName: "tunnel-name"
                mono: false
                text: root.page.name
                onEdited: (t) => root.page.name = t
                Component.onCompleted: input.objectName = "editor-first-input"
            }
        }

        Column {
            width: parent.width
            spacing: 4
            Label { text: root.shell.tr("tunnels.edit.direction") }
            Flow {
                id: directions
                objectName: "tunnel-direction"
                width: parent.width
                spacing: 6
                // One Tab stop for the three; Left and Right choose.
                activeFocusOnTab: true
                Accessible.role: Accessible.Grouping
                Accessible.name: root.shell.tr("tunnels.edit.direction")
                Keys.onLeftPressed: root.page.set_direction((root.page.direction + 2) % 3)
                Keys.onRightPressed: root.page.set_direction((root.page.direction + 1) % 3)
                Repeater {
                    model: ["tunnels.edit.direction_local", "tunnels.edit.direction_remote", "tunnels.edit.direction_dynamic"]
                    delegate: LayoutButton {
                        required property string modelData
                        required property int index
                        objectName: modelData
                        shell: root.shell
                        text: root.shell.tr(modelData)
                        selected: root.page.direction === index
                        border.width: selected && directions.activeFocus ? 2 : 1
                        border.color: selected ? root.roles.active : root.roles.line
                        Accessible.role: Accessible.RadioButton
                        Accessible.checked: selected
                        onClicked: root.page.set_direction(index)
                    }
                }
            }
        }

        Column {
            width: parent.width
            spacing: 4
            Label { text: root.shell.tr("tunnels.edit.via_host") }
            LayoutButton {
                id: hostButton
                objectName: "tunnel-host"
                shell: root.shell
                keys: true
                width: parent.width
                text: root.page.hostLabel
                selected: root.page.hostMenuOpen
                onClicked: root.page.toggle_host_menu()
            }
            Column {
                objectName: "tunnel-hosts"
                visible: root.page.hostMenuOpen
                width: parent.width
                spacing: 2
                // Opened from the keyboard, the list starts at the chosen host.
                onVisibleChanged: {
                    if (!visible || !hostButton.activeFocus || hostRepeater.count === 0) return
                    for (let i = 0; i < hostRepeater.count; ++i)
                        if (hostRepeater.itemAt(i).selected) return hostRepeater.itemAt(i).forceActiveFocus()
                    hostRepeater.itemAt(0).forceActiveFocus()
                }
                Repeater {
                    id: hostRepeater
                    model: root.page.hosts
                    delegate: LayoutButton {
                        required property var modelData
                        objectName: modelData.id
                        shell: root.shell
                        keys: true
                        width: parent.width
                        text: modelData.name
                        selected: modelData.selected
                        Keys.onEscapePressed: { root.page.toggle_host_menu(); hostButton.forceActiveFocus() }
                        // The focus first: choosing rebuilds the list, this entry with it.
                        onClicked: {
                            if (activeFocus) hostButton.forceActiveFocus()
                            root.page.choose_host(modelData.id)
                        }
                    }
                }
            }
        }

        Column {
            width: parent.width
            spacing: 4
            Label { text: root.page.listenLabel }
            Field {
                id: listenField
                objectName: "tunnel-listen"
                text: root.page.listen
                onEdited: (t) => root.page.listen = t
            }
        }
        Column {
            visible: root.page.direction !== 2
            width: parent.width
            spacing: 4
            Label { text: root.page.destinationLabel }
            Field {
                objectName: "tunnel-destination"
                text: root.page.destination
                onEdited: (t) => root.page.destination = t
            }
            Hint { text: root.shell.tr("tunnels.edit.socket_hint") }
        }

        Column {
            width: parent.width
            spacing: 6
            Toggle {
                objectName: "tunnel-exposed"
                label: root.shell.tr("tunnels.edit.open_to_network")
                checked: root.page.openToNetwork
                onToggled: (on) => root.page.set_open_to_network(on)
            }
            Hint { objectName: "tunnel-exposed-hint"; visible: text !== ""; text: root.page.exposureHint }
            Toggle {
                objectName: "tunnel-autostart"
                label: root.page.autostartLabel
                checked: root.page.startWhenConnected
                onToggled: (on) => root.page.set_start_when_connected(on)
            }
        }

        Row {
            spacing: 8
            LayoutButton {
                objectName: "delete-tunnel"
                visible: !root.page.isNew
                shell: root.shell
                text: root.shell.tr("action.delete")
                textColour: root.roles.danger
                onClicked: root.page.ask_delete()
            }
            LayoutButton {
                objectName: "save-tunnel"
                shell: root.shell
                primary: true
                text: root.page.saveLabel
                onClicked: root.page.save()
            }
        }
    }
}
