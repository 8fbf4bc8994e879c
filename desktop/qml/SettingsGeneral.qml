import QtQuick

// The general section of the settings over GeneralSettingsPage: the interface
// language, the start view, hidden files, a new shell after a reconnect, the
// look for tmux and Herdr on connect, the settings error line, then erasing local data, about and the legal links.
Flickable {
    id: root
    objectName: "general-settings"
    required property QtObject shell
    required property QtObject page
    readonly property var roles: shell.roles
    contentHeight: body.height + 48
    clip: true

    // A Help entry's part of the page, scrolled into view once it is laid out.
    readonly property string revealTarget: root.page.revealTarget
    onRevealTargetChanged: if (revealTarget !== "") revealTimer.restart()
    Component.onCompleted: if (revealTarget !== "") revealTimer.restart()
    function named(item, name) {
        if (item.objectName === name) return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = root.named(item.children[i], name)
            if (found) return found
        }
        return null
    }
    Timer {
        id: revealTimer
        interval: 60
        onTriggered: {
            const it = root.named(body, root.revealTarget)
            if (it && it.visible) {
                const y = it.mapToItem(body, 0, 0).y + body.y
                root.contentY = Math.max(0, Math.min(y - 56, root.contentHeight - root.height))
            }
            root.page.revealed()
        }
    }

    Connections {
        target: root.page
        function onFocusRequested(element) {
            if (element === "choose-start-view") startButton.forceActiveFocus()
            else if (element === "choose-language") languageButton.forceActiveFocus()
        }
    }

    Column {
        id: body
        x: 32; y: 24
        width: Math.min(root.width - 64, 640)
        spacing: 10

        Hint { visible: root.page.ready; text: root.page.tr("settings.general.language_title") }
        LayoutButton {
            id: languageButton
            objectName: "choose-language"
            visible: root.page.ready
            shell: root.shell
            text: root.page.languageLabel + (root.page.languageMenuOpen ? "  \u25B4" : "  \u25BE")
            selected: root.page.languageMenuOpen
            activeFocusOnTab: true
            Accessible.description: root.page.tr("settings.general.language")
            onClicked: root.page.toggle_language_menu()
        }
        Column {
            visible: root.page.ready && root.page.languageMenuOpen
            spacing: 4
            Repeater {
                model: root.page.languages
                delegate: LayoutButton {
                    required property var modelData
                    required property int index
                    objectName: modelData.id
                    shell: root.shell
                    width: 200
                    text: modelData.text
                    selected: modelData.selected
                    onClicked: root.page.choose_language(index)
                }
            }
        }
        Text {
            visible: root.page.ready
            width: parent.width
            text: root.page.tr("settings.general.language_hint")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: root.roles.text_muted
            font.pixelSize: 12
        }

        Hint { visible: root.page.startLoaded; text: root.page.tr("settings.general.start_title") }
        LayoutButton {
            id: startButton
            objectName: "choose-start-view"
            visible: root.page.startLoaded
            shell: root.shell
            text: root.page.startLabel + (root.page.startMenuOpen ? "  \u25B4" : "  \u25BE")
            selected: root.page.startMenuOpen
            activeFocusOnTab: true
            Accessible.name: root.page.startTooltip
            onClicked: root.page.toggle_start_menu()
        }
        Column {
            visible: root.page.startLoaded && root.page.startMenuOpen
            spacing: 4
            LayoutButton { objectName: "settings.general.on_start_reopen"; shell: root.shell; width: 260
                           text: root.page.tr("settings.general.on_start_reopen"); selected: root.page.restoreTabs
                           onClicked: root.page.choose_start_view(true) }
            LayoutButton { objectName: "settings.general.on_start_hosts"; shell: root.shell; width: 260
                           text: root.page.tr("settings.general.on_start_hosts"); selected: !root.page.restoreTabs
                           onClicked: root.page.choose_start_view(false) }
        }

        Hint { visible: root.page.hiddenLoaded; text: root.page.tr("nav.files") }
        Toggle {
            objectName: "files-visibility"
            visible: root.page.hiddenLoaded
            label: root.page.tr("files.show_hidden")
            checked: root.page.showHidden
            onToggled: (on) => root.page.set_show_hidden(on)
        }

        Hint { visible: root.page.shellLoaded; text: root.page.tr("settings.general.connections_title") }
        Toggle {
            objectName: "shell-reconnect"
            visible: root.page.shellLoaded
            label: root.page.tr("settings.general.new_shell")
            checked: root.page.newShell
            onToggled: (on) => root.page.set_new_shell(on)
        }
        Text {
            visible: root.page.shellLoaded
            width: parent.width
            text: root.page.tr("settings.general.new_shell_hint")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: root.roles.text_muted
            font.pixelSize: 12
        }

        Text {
            objectName: "settings.general.discovery"
            visible: root.page.discoveryLoaded
            text: root.page.tr("settings.general.discovery")
            textFormat: Text.PlainText
            color: root.roles.text
        }
        Row {
            visible: root.page.discoveryLoaded
            spacing: 4
            Repeater {
                model: ["settings.general.discovery_always", "settings.general.discovery_reuse",
                        "settings.general.discovery_never"]
                delegate: LayoutButton {
                    required property string modelData
                    required property int index
                    objectName: ["discovery-always", "discovery-reuse", "discovery-never"][index]
                    shell: root.shell
                    text: root.page.tr(modelData)
                    selected: root.page.discovery === index
                    activeFocusOnTab: true
                    onClicked: root.page.choose_discovery(index)
                }
            }
        }
        Text {
            visible: root.page.discoveryLoaded
            width: parent.width
            text: root.page.tr("settings.general.discovery_hint")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: root.roles.text_muted
            font.pixelSize: 12
        }

        LayoutButton {
            objectName: "unlock-settings"
            visible: root.page.unlockShown
            shell: root.shell
            primary: true
            text: root.page.tr("dialog.unlock.submit")
            onClicked: root.page.unlock()
        }

        Text {
            objectName: "settings-error"
            visible: text !== ""
            width: parent.width
            text: root.page.error
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: root.roles.danger
        }

        Column {
            id: updatesBlock
            readonly property QtObject updates: root.page.updates
            visible: updates !== null && updates.shown
            width: parent.width
            spacing: 10
            Hint { text: parent.updates ? parent.updates.title : "" }
            Rectangle {
                visible: updatesBlock.updates !== null && updatesBlock.updates.noticeId !== ""
                width: parent.width
                height: visible ? noticeColumn.implicitHeight + 24 : 0
                radius: 8
                color: root.roles.surface
                border.color: root.roles.line
                Column {
                    id: noticeColumn
                    x: 12; y: 12
                    width: parent.width - 24
                    spacing: 6
                    Text {
                        objectName: root.page.updates ? root.page.updates.noticeId : ""
                        width: parent.width
                        text: root.page.updates ? root.page.updates.noticeTitle : ""
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: root.roles.text
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                    }
                    Text {
                        width: parent.width
                        text: root.page.updates ? root.page.updates.noticeBody : ""
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: root.roles.text_muted
                        font.pixelSize: 12
                    }
                }
            }
            // The stored update settings cannot be read: the line and the reset.
            Text {
                objectName: "update-unreadable"
                visible: updatesBlock.updates !== null && updatesBlock.updates.unreadable
                width: parent.width
                text: updatesBlock.updates ? updatesBlock.updates.tr("settings.general.update_unreadable") : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: root.roles.danger
            }
            LayoutButton {
                objectName: "update-reset"
                visible: updatesBlock.updates !== null && updatesBlock.updates.unreadable
                shell: root.shell
                text: updatesBlock.updates ? updatesBlock.updates.tr("settings.general.update_reset") : ""
                enabled: updatesBlock.updates !== null && !updatesBlock.updates.checking
                keys: true
                onClicked: updatesBlock.updates.reset()
            }
            Column {
                visible: updatesBlock.updates !== null && updatesBlock.updates.controls
                width: parent.width
                spacing: 10
                readonly property QtObject u: updatesBlock.updates
                Toggle {
                    objectName: "update-check"
                    label: parent.u ? parent.u.tr("settings.general.update_check") : ""
                    checked: parent.u !== null && parent.u.automatic
                    onToggled: (on) => updatesBlock.updates.set_automatic(on)
                }
                Text {
                    objectName: "update-check-hint"
                    width: parent.width
                    text: parent.u ? parent.u.hint : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: root.roles.text_muted
                    font.pixelSize: 12
                }
                Text {
                    objectName: "update-version"
                    width: parent.width
                    text: parent.u ? parent.u.versionLine : ""
                    textFormat: Text.PlainText
                    color: root.roles.text_muted
                }
                Text {
                    objectName: "update-last-checked"
                    width: parent.width
                    text: parent.u ? parent.u.lastCheckLine : ""
                    textFormat: Text.PlainText
                    color: root.roles.text_muted
                }
                LayoutButton {
                    objectName: "update-check-now"
                    shell: root.shell
                    text: parent.u ? parent.u.tr("settings.general.check_now") : ""
                    enabled: parent.u !== null && !parent.u.checking
                    keys: true
                    onClicked: updatesBlock.updates.check_now()
                }
                Text {
                    objectName: "update-available"
                    visible: text !== ""
                    width: parent.width
                    text: parent.u ? parent.u.availableLine : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: root.roles.text
                }
                Text {
                    objectName: "update-security"
                    visible: parent.u !== null && parent.u.security
                    width: parent.width
                    text: parent.u ? parent.u.tr("dialog.update.security") : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: root.roles.danger
                }
                LayoutButton {
                    objectName: "update-show"
                    visible: parent.u !== null && parent.u.availableLine !== ""
                    shell: root.shell
                    text: parent.u ? parent.u.showLabel : ""
                    keys: true
                    onClicked: updatesBlock.updates.show_update()
                }
                Text {
                    objectName: "update-up-to-date"
                    visible: text !== ""
                    width: parent.width
                    text: parent.u ? parent.u.upToDateLine : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: root.roles.text_muted
                }
                Text {
                    objectName: "update-failed"
                    visible: text !== ""
                    width: parent.width
                    text: parent.u ? parent.u.failureLine : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: root.roles.danger
                }
                Text {
                    objectName: "update-download-failed"
                    visible: text !== ""
                    width: parent.width
                    text: parent.u ? parent.u.downloadFailedLine : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: root.roles.danger
                }
            }
        }

        Column {
            objectName: "erase-section"
            visible: root.page.erase !== null
            width: parent.width
            spacing: 10
            Hint { text: root.page.tr("erase.title") }
            Text {
                objectName: "erase-hint"
                width: parent.width
                text: root.page.tr("erase.hint")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: root.roles.text_muted
                font.pixelSize: 12
            }
            LayoutButton {
                objectName: "erase-begin"
                shell: root.shell
                text: root.page.tr("erase.button")
                // No erase starts while another action runs.
                enabled: !root.page.waiting
                keys: true
                onClicked: root.page.erase.begin()
            }
        }

        Loader {
            width: parent.width
            active: root.page.about !== null
            sourceComponent: aboutBlock
        }
    }

    Component {
        id: aboutBlock
        Column {
            readonly property QtObject about: root.page.about
            spacing: 10
            Rectangle {
                objectName: "settings-about"
                width: parent.width
                height: aboutColumn.implicitHeight + 24
                radius: 8
                color: root.roles.surface
                border.color: root.roles.line
                Accessible.name: root.page.tr("settings.general.about_title")
                Column {
                    id: aboutColumn
                    x: 12; y: 12
                    width: parent.width - 24
                    spacing: 8
                    Row {
                        objectName: "settings.general.about_title"
                        spacing: 8
                        Text { text: "Korvane"; textFormat: Text.PlainText; color: root.roles.text
                               font.family: "Space Grotesk"; font.weight: Font.DemiBold; font.pixelSize: 18 }
                        Text { objectName: "about-version"; anchors.baseline: parent.children[0].baseline
                               text: about.version; textFormat: Text.PlainText; color: root.roles.text_muted
                               font.family: "JetBrains Mono"; font.pixelSize: 12 }
                    }
                    Text { objectName: about.supportEnded ? "support-ended" : "support-until"; width: parent.width
                           visible: about.supportLine !== ""
                           text: about.supportLine; textFormat: Text.PlainText; wrapMode: Text.Wrap
                           color: about.supportEnded ? root.roles.danger : root.roles.text_muted; font.pixelSize: 12 }
                    Repeater {
                        model: about.rows
                        delegate: Row {
                            required property var modelData
                            required property int index
                            objectName: "about-row-" + index
                            spacing: 8
                            Accessible.role: Accessible.StaticText
                            Accessible.name: modelData.accessible
                            Text { width: 200; text: modelData.label; textFormat: Text.PlainText; color: root.roles.text
                                   font.pixelSize: 13 }
                            Text { text: modelData.value; textFormat: Text.PlainText; font.pixelSize: 13
                                   objectName: modelData.url !== "" ? "about-row-" + (index + 1000) : ""
                                   color: modelData.url !== "" ? root.roles.active
                                        : modelData.provided ? root.roles.text : root.roles.text_muted
                                   font.underline: modelData.url !== ""
                                   Accessible.role: modelData.url !== "" ? Accessible.Link : Accessible.StaticText
                                   MouseArea { anchors.fill: parent; enabled: modelData.url !== ""
                                               cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                                               onClicked: about.open(modelData.url) } }
                        }
                    }
                    Row {
                        spacing: 8
                        Repeater {
                            model: about.supportLinks
                            delegate: LayoutButton {
                                required property var modelData
                                required property int index
                                objectName: "about-support-" + index
                                shell: root.shell
                                text: modelData.text
                                visible: modelData.url !== ""
                                onClicked: about.open(modelData.url)
                            }
                        }
                    }
                    // No support address in this build: said as the legal links say it,
                    // not as a button that does nothing.
                    Repeater {
                        model: about.supportLinks
                        delegate: Row {
                            required property var modelData
                            required property int index
                            objectName: "about-support-missing-" + index
                            visible: modelData.url === ""
                            spacing: 8
                            readonly property string text: modelData.text
                            Text { width: 200; text: parent.text; textFormat: Text.PlainText
                                   color: root.roles.text; font.pixelSize: 13 }
                            Text { text: root.page.tr("about.not_provided"); textFormat: Text.PlainText
                                   color: root.roles.text_muted; font.pixelSize: 13 }
                        }
                    }
                    Text { objectName: "about-conformity"; visible: about.conformityUrl !== ""
                           text: root.page.tr("about.conformity"); textFormat: Text.PlainText
                           color: root.roles.active; font.pixelSize: 13; font.underline: true
                           Accessible.role: Accessible.Link; Accessible.name: text
                           MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor
                                       onClicked: about.open(about.conformityUrl) } }
                    // It tells what the support buttons open: only with one to open.
                    Text { objectName: "about-support-hint"; width: parent.width; wrapMode: Text.Wrap
                           visible: about.supportLinks.some(l => l.url !== "")
                           text: root.page.tr("support.hint").replace("{version}", about.version)
                           textFormat: Text.PlainText; color: root.roles.text_muted; font.pixelSize: 12 }
                    // The update check is named only where this install runs one (a
                    // package manager's install has none of its own).
                    Text { objectName: "about-privacy"; width: parent.width; wrapMode: Text.Wrap
                           text: root.page.tr(root.page.updates !== null && root.page.updates.controls
                                              ? "settings.general.privacy" : "settings.general.privacy_no_update")
                           textFormat: Text.PlainText; color: root.roles.text_muted; font.pixelSize: 12 }
                    Row {
                        spacing: 8
                        LayoutButton {
                            objectName: "read-licenses"
                            shell: root.shell
                            text: root.page.tr("settings.general.oss_licenses")
                            selected: about.noticesOpen
                            onClicked: about.toggle_notices()
                        }
                        // Everything kept here can leave: the data export section.
                        LayoutButton {
                            objectName: "about-export"
                            shell: root.shell
                            enabled: about.canExport
                            text: root.page.tr("settings.nav.export_data")
                            onClicked: about.open_export()
                        }
                    }
                    Column {
                        objectName: "licenses"
                        visible: about.noticesOpen
                        width: parent.width
                        Accessible.name: root.page.tr("settings.general.oss_licenses")
                        Repeater {
                            model: about.notices
                            delegate: Column {
                                required property var modelData
                                required property int index
                                objectName: "license-item-" + index
                                width: parent.width
                                Rectangle {
                                    objectName: "license-" + index
                                    readonly property string text: modelData.name + " " + modelData.version
                                    width: parent.width; height: 28
                                    color: licenseArea.containsMouse ? root.roles.raised : "transparent"
                                    Accessible.name: text + ", " + modelData.licence
                                    Row {
                                        anchors.verticalCenter: parent.verticalCenter
                                        x: 6; spacing: 8
                                        Text { text: modelData.name; textFormat: Text.PlainText; color: root.roles.text; font.pixelSize: 13 }
                                        Text { text: modelData.version; textFormat: Text.PlainText; color: root.roles.text_muted
                                               font.family: "JetBrains Mono"; font.pixelSize: 12 }
                                        Text { text: modelData.licence; textFormat: Text.PlainText; color: root.roles.caption; font.pixelSize: 12 }
                                    }
                                    MouseArea { id: licenseArea; anchors.fill: parent; hoverEnabled: true
                                                onClicked: about.toggle_notice(index) }
                                }
                                Text { visible: modelData.expanded && modelData.note !== ""; x: 12; width: parent.width - 12
                                       objectName: "license-detail-0"; text: modelData.note; textFormat: Text.PlainText
                                       wrapMode: Text.Wrap; color: root.roles.text_muted; font.pixelSize: 12 }
                                Text { visible: modelData.expanded && modelData.source !== ""; x: 12
                                       objectName: "license-detail-1"; text: modelData.source; textFormat: Text.PlainText
                                       color: root.roles.text_muted; font.pixelSize: 12 }
                                Repeater {
                                    model: modelData.expanded ? modelData.texts : []
                                    delegate: Text {
                                        required property string modelData
                                        required property int index
                                        objectName: "license-text-" + index
                                        x: 12; width: parent.width - 12
                                        text: modelData; textFormat: Text.PlainText; wrapMode: Text.Wrap
                                        Accessible.name: modelData
                                        color: root.roles.text_muted; font.family: "JetBrains Mono"; font.pixelSize: 11
                                    }
                                }
                            }
                        }
                    }
                }
            }
            Rectangle {
                objectName: "settings-legal"
                width: parent.width
                height: legalColumn.implicitHeight + 24
                radius: 8
                color: root.roles.surface
                border.color: root.roles.line
                Column {
                    id: legalColumn
                    x: 12; y: 12
                    width: parent.width - 24
                    spacing: 8
                    Text { objectName: "legal-title"; text: root.page.tr("legal.title"); textFormat: Text.PlainText
                           color: root.roles.text; font.family: "Space Grotesk"; font.weight: Font.DemiBold; font.pixelSize: 16 }
                    Repeater {
                        model: about.legalLinks
                        delegate: Loader {
                            required property var modelData
                            required property int index
                            sourceComponent: modelData.url !== "" ? legalLink : legalMissing
                            property var entry: modelData
                            property int position: index
                        }
                    }
                }
            }
            Component {
                id: legalLink
                LayoutButton {
                    objectName: "legal-link-" + parent.position
                    shell: root.shell
                    text: parent.entry.text
                    onClicked: root.page.about.open(parent.entry.url)
                }
            }
            Component {
                id: legalMissing
                Row {
                    objectName: "legal-missing-" + parent.position
                    spacing: 8
                    readonly property string text: parent.entry.text
                    Text { width: 200; text: parent.text; textFormat: Text.PlainText; color: root.roles.text; font.pixelSize: 13 }
                    Text { text: root.page.tr("about.not_provided"); textFormat: Text.PlainText
                           color: root.roles.text_muted; font.pixelSize: 13 }
                }
            }
        }
    }

    component Hint: Text {
        width: body.width
        topPadding: 10
        textFormat: Text.PlainText
        color: root.roles.text_muted
        font.pixelSize: 12
        font.weight: Font.DemiBold
        font.capitalization: Font.AllUppercase
    }
    component Toggle: Item {
        id: t
        property bool checked
        property string label
        signal toggled(bool on)
        width: body.width
        height: Math.max(24, toggleText.implicitHeight)
        activeFocusOnTab: true
        Keys.onSpacePressed: t.toggled(!t.checked)
        Accessible.role: Accessible.CheckBox
        Accessible.name: label
        Accessible.checked: checked
        Rectangle {
            id: track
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
            anchors { left: track.right; leftMargin: 10; right: parent.right; verticalCenter: parent.verticalCenter }
            text: t.label
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: root.roles.text
            font.pixelSize: 13
        }
        MouseArea { anchors.fill: parent; onClicked: t.toggled(!t.checked) }
    }
}
