import QtQuick

// The known hosts over KnownHostsPage: search, pages of ten stored keys, the
// editor that adds pasted or imported known_hosts lines or replaces one
// server's key, and the add, replace and remove questions over the view.
// Every server and import text arrives made safe and is drawn as plain text.
Item {
    id: root
    required property QtObject page
    required property QtObject shell
    // Shown as the workspace's own content or inside another page; either
    // way whoever opens it loads the list with its search first.
    property bool standalone: false
    readonly property var roles: shell.roles
    readonly property var d: page.dialog
    readonly property bool asking: (d.kind || "") !== ""
    // Switching between adding and replacing starts from an empty text.
    readonly property int mode: page.editorMode
    onModeChanged: { paste.text = ""; pasteLimit.refused = false }
    objectName: "known-hosts"
    Accessible.name: shell.tr("security.known_hosts.title")

    Connections {
        target: root.page
        function onFocus_editor() { if (root.page.editorMode !== 2) paste.forceActiveFocus() }
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentHeight: body.height + 40
        clip: true
        interactive: !root.asking

        Column {
            id: body
            x: 24; y: 20
            width: scroller.width - 48
            spacing: 12

            Text {
                objectName: "known-hosts-title"
                text: root.shell.tr("security.known_hosts.title")
                textFormat: Text.PlainText
                color: root.roles.text
                font.family: "Space Grotesk"; font.weight: Font.DemiBold; font.pixelSize: 28
            }

            Rectangle {
                width: Math.min(parent.width, 520); height: 34
                radius: 6
                color: root.roles.surface
                border.color: search.activeFocus ? root.roles.active : root.roles.line
                TextInput {
                    id: search
                    objectName: "known-hosts-search"
                    anchors.fill: parent; anchors.margins: 8
                    text: root.page.search
                    color: root.roles.text
                    font.pixelSize: 13
                    clip: true
                    Accessible.role: Accessible.EditableText
                    Accessible.name: root.shell.tr("security.known_hosts.search")
                    onTextEdited: root.page.search = text
                    Text {
                        visible: search.text.length === 0
                        text: root.shell.tr("security.known_hosts.search")
                        textFormat: Text.PlainText
                        color: root.roles.caption
                        font.pixelSize: 13
                    }
                }
            }

            Text {
                objectName: "known-hosts-entries"
                visible: root.page.loaded
                text: root.page.entriesText
                textFormat: Text.PlainText
                color: root.roles.text_muted
            }
            Text {
                objectName: "known-hosts-unsupported"
                visible: root.page.unsupportedText.length > 0
                text: root.page.unsupportedText
                textFormat: Text.PlainText
                color: root.roles.text_muted
            }

            Text {
                objectName: "known-hosts-empty"
                visible: root.page.emptyText.length > 0
                text: root.page.emptyText
                textFormat: Text.PlainText
                color: root.roles.text_muted
            }

            Row {
                visible: root.page.pager
                spacing: 12
                LayoutButton {
                    objectName: "known-hosts-prev"; shell: root.shell
                    text: root.shell.tr("security.known_hosts.previous")
                    enabled: root.page.canPrevious
                    onClicked: root.page.previous()
                }
                Text {
                    objectName: "known-hosts-range"
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.page.rangeText
                    textFormat: Text.PlainText
                    color: root.roles.text_muted
                }
                LayoutButton {
                    objectName: "known-hosts-next"; shell: root.shell
                    text: root.shell.tr("security.known_hosts.next")
                    enabled: root.page.canNext
                    onClicked: root.page.next()
                }
            }

            Repeater {
                model: root.page.rows
                delegate: Rectangle {
                    id: entry
                    required property var modelData
                    objectName: "known-host-entry-" + modelData.index
                    width: body.width
                    height: entryColumn.implicitHeight + 20
                    radius: 8
                    color: "transparent"
                    border.color: root.roles.line
                    Column {
                        id: entryColumn
                        x: 12; y: 10
                        width: parent.width - 24
                        spacing: 4
                        Text {
                            objectName: "known-host-host-" + entry.modelData.index
                            width: parent.width
                            text: entry.modelData.host
                            textFormat: Text.PlainText
                            wrapMode: Text.WrapAnywhere
                            color: root.roles.text
                        }
                        Row {
                            spacing: 8
                            Text {
                                objectName: "known-key-marker-" + entry.modelData.index
                                text: entry.modelData.markerText
                                textFormat: Text.PlainText
                                color: entry.modelData.marker === 2 ? root.roles.danger : root.roles.caption
                            }
                            Text {
                                text: entry.modelData.algorithm
                                textFormat: Text.PlainText
                                color: root.roles.text_muted
                            }
                        }
                        Text {
                            objectName: "known-key-fingerprint-" + entry.modelData.index
                            width: parent.width
                            text: entry.modelData.fingerprint
                            textFormat: Text.PlainText
                            wrapMode: Text.WrapAnywhere
                            color: root.roles.text
                            font.family: "JetBrains Mono"; font.pixelSize: 11
                        }
                        LayoutButton {
                            objectName: "remove-known-host-" + entry.modelData.index
                            visible: entry.modelData.removable
                            shell: root.shell
                            text: root.shell.tr("security.known_hosts.remove")
                            Accessible.name: entry.modelData.removeName
                            enabled: !root.page.busy
                            onClicked: root.page.ask_remove(entry.modelData.index)
                        }
                    }
                }
            }

            Text {
                objectName: "security.known_hosts.not_removable_hint"
                visible: root.page.notRemovableHint
                width: parent.width
                text: root.shell.tr("security.known_hosts.not_removable_hint")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: root.roles.caption
            }

            Row {
                spacing: 8
                LayoutButton {
                    objectName: "add-known-host"; shell: root.shell
                    text: root.shell.tr("security.known_hosts.add")
                    selected: root.page.editorMode === 0
                    enabled: root.page.loaded
                    onClicked: root.page.toggle_editor(0)
                }
                LayoutButton {
                    objectName: "replace-known-host"; shell: root.shell
                    text: root.shell.tr("security.known_hosts.replace")
                    selected: root.page.editorMode === 1
                    enabled: root.page.loaded
                    onClicked: root.page.toggle_editor(1)
                }
            }

            Column {
                objectName: "known-hosts-editor"
                visible: root.page.editorMode !== 2
                width: parent.width
                spacing: 8
                Text {
                    objectName: "known-hosts-editor-title"
                    width: parent.width
                    text: root.shell.tr(root.page.editorMode === 1 ? "security.known_hosts.replace_title"
                                                                   : "security.known_hosts.add_title")
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: root.roles.text
                    font.family: "Space Grotesk"; font.weight: Font.DemiBold; font.pixelSize: 16
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Text {
                    width: parent.width
                    text: root.shell.tr(root.page.editorMode === 1 ? "security.known_hosts.replace_hint"
                                                                   : "security.known_hosts.add_hint")
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: root.roles.text_muted
                }
                Text {
                    objectName: "known-hosts-paste-label"
                    width: parent.width
                    text: root.shell.tr("security.known_hosts.paste_label")
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: root.roles.caption
                    font.pixelSize: 12
                }
                Rectangle {
                    width: parent.width
                    // Four rows at first, growing with the text up to ten; then it scrolls.
                    height: Math.min(Math.max(paste.contentHeight, 4 * 17), 10 * 17) + 16
                    radius: 6
                    color: root.roles.surface
                    border.color: paste.activeFocus ? root.roles.active : root.roles.line
                    Flickable {
                        id: pasteView
                        anchors.fill: parent; anchors.margins: 8
                        clip: true
                        contentWidth: width
                        contentHeight: paste.contentHeight
                        boundsBehavior: Flickable.StopAtBounds
                        function follow(r) {
                            if (contentY > r.y) contentY = r.y
                            else if (contentY + height < r.y + r.height) contentY = r.y + r.height - height
                        }
                        TextEdit {
                            id: paste
                            objectName: "known-hosts-paste"
                            width: pasteView.width
                            height: Math.max(contentHeight, pasteView.height)
                            textFormat: TextEdit.PlainText
                            wrapMode: TextEdit.WrapAnywhere
                            color: root.roles.text
                            font.family: "JetBrains Mono"; font.pixelSize: 12
                            Accessible.role: Accessible.EditableText
                            Accessible.name: root.shell.tr("security.known_hosts.paste_label")
                            Keys.onPressed: (e) => pasteLimit.guard(e)
                            onCursorRectangleChanged: pasteView.follow(cursorRectangle)
                            Text {
                                visible: paste.text.length === 0
                                width: parent.width
                                text: root.shell.tr("security.known_hosts.paste_placeholder")
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                color: root.roles.caption
                                font: paste.font
                            }
                        }
                    }
                }
                // Lines go one by one through the core's reader, which takes at most
                // 1 MiB a line; a whole file goes through Choose file….
                PasteLimit {
                    id: pasteLimit
                    objectName: "known-hosts-paste-limit"
                    edit: paste; shell: root.shell; roles: root.roles
                    limit: 1048576
                }
                Text {
                    objectName: "known-hosts-problem"
                    visible: root.page.problem.length > 0
                    width: parent.width
                    text: root.page.problem
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: root.roles.danger
                    Accessible.role: Accessible.AlertMessage
                    Accessible.name: text
                }
                Row {
                    spacing: 8
                    LayoutButton {
                        objectName: "known-hosts-editor-cancel"; shell: root.shell
                        text: root.shell.tr("action.cancel")
                        onClicked: root.page.close_editor()
                    }
                    LayoutButton {
                        objectName: "known-hosts-file"; shell: root.shell
                        visible: root.page.editorMode === 0
                        text: root.shell.tr("security.known_hosts.choose_file")
                        enabled: !root.page.busy
                        onClicked: root.openChooser()
                    }
                    LayoutButton {
                        objectName: "known-hosts-editor-continue"; shell: root.shell
                        primary: true
                        text: root.shell.tr("action.continue")
                        enabled: !root.page.busy
                        onClicked: root.page.submit(paste.text)
                    }
                }
            }

            Text {
                objectName: "known-hosts-status"
                visible: root.page.status.length > 0
                width: parent.width
                text: root.page.status
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: root.roles.text
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }

    // The system's file chooser, made only when asked for. Its implementation
    // needs modules a system may lack; without them Qt's dialog crashes when
    // opened, so their presence is tried first and a lack is said, not opened.
    function openChooser() {
        try {
            Qt.createQmlObject("import QtQml; import QtQuick.Dialogs; import QtQuick.Dialogs.quickimpl; "
                               + "import Qt.labs.folderlistmodel; QtObject {}", root, "file-chooser-check").destroy()
        } catch (e) {
            root.page.chooser_failed(e.qmlErrors && e.qmlErrors.length > 0 ? e.qmlErrors[0].message : String(e))
            return
        }
        chooser.active = true
    }
    Loader {
        id: chooser
        active: false
        source: "KnownHostsFileChooser.qml"
        onLoaded: { item.currentFolder = root.page.chooserFolder; item.open() }
        onStatusChanged: if (status === Loader.Error) {
            active = false
            root.page.chooser_failed("the chooser did not load")
        }
        Connections {
            target: chooser.item
            ignoreUnknownSignals: true
            function onChosen(path) { chooser.active = false; root.page.import_file(path) }
            function onDismissed() { chooser.active = false }
        }
    }

    // The add, replace and remove questions, over the view.
    Rectangle {
        anchors.fill: parent
        visible: root.asking
        color: root.roles.backdrop
        MouseArea { anchors.fill: parent }
        Keys.onEscapePressed: root.page.cancel_dialog()

        Rectangle {
            id: panel
            objectName: root.d.kind || ""
            anchors.centerIn: parent
            width: Math.min(parent.width - 48, 640)
            height: Math.min(parent.height - 48, dialogColumn.implicitHeight + 32)
            radius: 10
            color: root.roles.raised
            border.color: root.roles.line
            Accessible.role: Accessible.Dialog
            Accessible.name: root.d.title || ""

            Flickable {
                id: dialogScroll
                anchors { fill: parent; margins: 16 }
                contentHeight: dialogColumn.implicitHeight
                clip: true
                Column {
                    id: dialogColumn
                    width: dialogScroll.width
                    spacing: 10
                    Text {
                        objectName: "known-hosts-dialog-title"
                        width: parent.width
                        text: root.d.title || ""
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: root.roles.text
                        font.family: "Space Grotesk"; font.pixelSize: 20
                    }
                    Repeater {
                        model: root.d.items || []
                        delegate: Column {
                            id: item
                            required property var modelData
                            readonly property bool key: modelData.kind === "key"
                            // A line carries its name on its text, a key row on the block.
                            objectName: key ? modelData.name : ""
                            width: dialogColumn.width
                            spacing: 4
                            Accessible.name: key ? (modelData.caption.length > 0 ? modelData.caption + ": " : "")
                                                   + modelData.fingerprint : modelData.text
                            Text {
                                objectName: item.key ? "" : item.modelData.name
                                visible: !item.key
                                width: parent.width
                                text: item.modelData.text
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                color: item.modelData.kind === "danger" ? root.roles.danger
                                     : item.modelData.kind === "muted" ? root.roles.text_muted : root.roles.text
                                font.weight: item.modelData.kind === "heading" ? Font.DemiBold : Font.Normal
                                Accessible.role: item.modelData.kind === "danger" ? Accessible.AlertMessage
                                                                                   : Accessible.StaticText
                            }
                            Text {
                                objectName: item.key ? item.modelData.name + "-caption" : ""
                                visible: item.key && item.modelData.caption.length > 0
                                width: parent.width
                                text: item.modelData.caption
                                textFormat: Text.PlainText
                                wrapMode: Text.WrapAnywhere
                                color: root.roles.text_muted
                                font.pixelSize: 13
                            }
                            Rectangle {
                                visible: item.key
                                width: parent.width
                                height: visible ? fp.implicitHeight + 12 : 0
                                radius: 8
                                color: root.roles.ground
                                border.color: root.roles.line
                                Text {
                                    id: fp
                                    objectName: item.modelData.name + "-fingerprint"
                                    x: 6; y: 6
                                    width: parent.width - 12
                                    text: item.modelData.fingerprint
                                    textFormat: Text.PlainText
                                    wrapMode: Text.WrapAnywhere
                                    color: root.roles.text
                                    font.family: "JetBrains Mono"; font.pixelSize: 12
                                }
                            }
                        }
                    }
                    Row {
                        spacing: 8
                        LayoutButton {
                            objectName: "action.cancel"; shell: root.shell
                            text: root.shell.tr("action.cancel")
                            onClicked: root.page.cancel_dialog()
                        }
                        LayoutButton {
                            objectName: root.d.confirmName || ""
                            visible: (root.d.confirm || "").length > 0
                            shell: root.shell
                            primary: true
                            text: root.d.confirm || ""
                            enabled: !root.page.busy
                            onClicked: root.page.confirm_dialog()
                        }
                    }
                }
            }
        }
    }
}
