import QtQuick

// The review of an import over ImportPageModel: what is imported, the lines of
// the core's preview eight at a time, and Cancel, paging and Apply. Before a
// source is read, a field for the file's path. The dialog never grows past the
// window: what it reviews scrolls, its notes and buttons stay in view below.
Item {
    id: root
    required property QtObject page
    required property QtObject shell
    readonly property var roles: shell.roles
    objectName: "import-page"
    Keys.onEscapePressed: root.page.cancel()

    Item {
        id: dialog
        objectName: "import-dialog"
        x: 24; y: 20
        width: Math.min(root.width - 48, 900)
        height: Math.min(root.height - 40, review.height + 14 + footer.height)
        Accessible.name: title.text

        Flickable {
            id: body
            anchors { left: parent.left; right: parent.right; top: parent.top; bottom: footer.top; bottomMargin: 14 }
            contentHeight: review.height
            clip: true
            boundsBehavior: Flickable.StopAtBounds

            Column {
                id: review
                width: dialog.width
                spacing: 14

                Text {
                    id: title
                    text: root.page.title
                    textFormat: Text.PlainText
                    color: root.roles.text
                    font.family: "Space Grotesk"; font.weight: Font.DemiBold; font.pixelSize: 26
                }
                Text {
                    objectName: "import-filename"
                    visible: text.length > 0
                    width: parent.width
                    text: root.page.label
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    color: root.roles.text_muted
                    font.family: "JetBrains Mono"; font.pixelSize: 13
                }

                // An export's secrets wait for the recovery words: asked here, then applied again.
                ImportRecoveryWords {
                    width: parent.width
                    steps: root.page.recovery
                    shell: root.shell
                    onCancelled: root.page.cancel_recovery()
                }

                // No source yet: the path of a file to read.
                Row {
                    visible: root.page.choosing
                    spacing: 8
                    Rectangle {
                        width: Math.min(dialog.width - readButton.width - 8, 560); height: 32
                        radius: 6
                        color: root.roles.surface
                        border.width: 1
                        border.color: pathInput.activeFocus ? root.roles.line_strong : root.roles.line
                        TextInput {
                            id: pathInput
                            objectName: "import-path"
                            anchors { fill: parent; leftMargin: 10; rightMargin: 10 }
                            verticalAlignment: TextInput.AlignVCenter
                            color: root.roles.text
                            font.family: "JetBrains Mono"; font.pixelSize: 13
                            clip: true
                            // The page opens on its field: the path can be typed at once.
                            Component.onCompleted: if (root.page.choosing) forceActiveFocus()
                            Accessible.name: root.shell.tr("import.choose")
                            onAccepted: root.page.read_file(text)
                            Keys.onEscapePressed: root.page.cancel()
                            Text {
                                anchors.fill: parent
                                verticalAlignment: Text.AlignVCenter
                                visible: pathInput.text.length === 0
                                text: root.shell.tr("import.choose")
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                color: root.roles.caption
                                font.pixelSize: 13
                            }
                        }
                    }
                    LayoutButton {
                        id: readButton
                        objectName: "import-read"
                        shell: root.shell
                        primary: true
                        text: root.shell.tr("import.choose_file")
                        enabled: pathInput.text.length > 0
                        onClicked: root.page.read_file(pathInput.text)
                    }
                }

                Row {
                    spacing: 16
                    visible: root.page.hostCount.length > 0 || root.page.pageSummary.length > 0
                    Text {
                        objectName: "import-hosts-count"
                        visible: text.length > 0
                        text: root.page.hostCount
                        textFormat: Text.PlainText
                        color: root.roles.text
                        font.pixelSize: 13
                    }
                    Text {
                        objectName: "import-page-summary"
                        visible: text.length > 0
                        text: root.page.pageSummary
                        textFormat: Text.PlainText
                        color: root.roles.text_muted
                        font.pixelSize: 13
                    }
                }

                Column {
                    objectName: "import-rows"
                    visible: !root.page.choosing
                    width: parent.width
                    spacing: 6
                    Text {
                        visible: !root.page.picking && root.page.lines.length === 0
                        text: root.shell.tr("import.empty")
                        textFormat: Text.PlainText
                        color: root.roles.text_muted
                        font.pixelSize: 13
                    }
                    Repeater {
                        model: root.page.lines
                        Rectangle {
                            required property var modelData
                            objectName: "import-detail-" + modelData.index
                            width: parent.width
                            height: lineBody.height + 16
                            radius: 6
                            color: root.roles.surface
                            border.width: 1
                            // The host a key was picked on stands out among its key's lines.
                            border.color: modelData.keyHost !== undefined && modelData.chosen === true
                                          ? root.roles.line_strong : root.roles.line
                            Accessible.name: modelData.title + " · " + modelData.detail
                            Column {
                                id: lineBody
                                x: 12; y: 8
                                width: parent.width - 24
                                spacing: 3
                                Text {
                                    objectName: "import-line-title"
                                    width: parent.width
                                    text: modelData.title
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    color: root.roles.text
                                    font.pixelSize: 14
                                }
                                Text {
                                    objectName: "import-line-detail"
                                    width: parent.width
                                    text: modelData.detail
                                    textFormat: Text.PlainText
                                    wrapMode: Text.WrapAnywhere
                                    color: root.roles.text_muted
                                    font.family: "JetBrains Mono"; font.pixelSize: 12
                                }
                                // A vault key the key or certificate file may go with.
                                LayoutButton {
                                    objectName: "import-identity-target"
                                    visible: modelData.targetKey !== undefined
                                    shell: root.shell
                                    text: modelData.title + " · " + modelData.detail
                                    selected: modelData.chosen === true
                                    onClicked: root.page.choose_key(modelData.targetKey)
                                }
                                // The key here an export's key becomes (the same public key).
                                LayoutButton {
                                    objectName: "use-existing-key"
                                    visible: modelData.keyTarget !== undefined
                                    shell: root.shell
                                    text: modelData.targetText || ""
                                    selected: modelData.chosen === true
                                    onClicked: root.page.choose_target(modelData.index)
                                }
                                // A key here the file gives another confirmation: picked on one of
                                // the hosts that offer it, it keeps its own.
                                LayoutButton {
                                    objectName: "assign-key"
                                    visible: modelData.keyHost !== undefined
                                    shell: root.shell
                                    text: modelData.targetText || ""
                                    selected: modelData.chosen === true
                                    onClicked: root.page.choose_target(modelData.index)
                                }
                                // A key under a passphrase: its field opens on demand, three tries a key.
                                LayoutButton {
                                    objectName: "unlock-input"
                                    visible: modelData.lockState !== undefined && modelData.lockState > 0 && !modelData.unlockOpen
                                    shell: root.shell
                                    text: root.shell.tr("import.enter_passphrase")
                                    onClicked: root.page.start_unlock(modelData.index)
                                }
                                Row {
                                    visible: modelData.unlockOpen === true
                                    spacing: 8
                                    Rectangle {
                                        width: 280; height: 30
                                        radius: 6
                                        color: root.roles.surface
                                        border.width: 1
                                        border.color: unlockField.activeFocus ? root.roles.line_strong : root.roles.line
                                        TextInput {
                                            id: unlockField
                                            objectName: "unlock-passphrase"
                                            anchors { fill: parent; leftMargin: 10; rightMargin: 10 }
                                            verticalAlignment: TextInput.AlignVCenter
                                            echoMode: TextInput.Password
                                            color: root.roles.text
                                            font.pixelSize: 13
                                            clip: true
                                            Accessible.name: root.shell.tr("dialog.passphrase.field")
                                            Component.onCompleted: if (modelData.unlockOpen === true) forceActiveFocus()
                                            onTextChanged: if (modelData.unlockOpen === true) root.page.set_unlock_passphrase(text)
                                            onAccepted: root.page.submit_unlock()
                                            Text {
                                                anchors.fill: parent
                                                verticalAlignment: Text.AlignVCenter
                                                visible: unlockField.text.length === 0
                                                text: root.shell.tr("dialog.passphrase.field")
                                                textFormat: Text.PlainText
                                                elide: Text.ElideRight
                                                color: root.roles.caption
                                                font.pixelSize: 13
                                            }
                                        }
                                    }
                                    LayoutButton {
                                        objectName: "unlock-submit"
                                        shell: root.shell
                                        primary: true
                                        text: root.shell.tr("import.key_unlock")
                                        onClicked: root.page.submit_unlock()
                                    }
                                }
                                // One field of a record here that the file would change.
                                LayoutButton {
                                    objectName: "choose-field"
                                    visible: modelData.choiceText !== undefined
                                    shell: root.shell
                                    text: modelData.choiceText || ""
                                    selected: modelData.taken === true
                                    onClicked: root.page.choose_field(modelData.index)
                                }
                                // Where the file's alias goes: nowhere, a new host or a saved one.
                                Row {
                                    objectName: "alias-choices-" + modelData.alias
                                    visible: modelData.alias.length > 0
                                    spacing: 8
                                    topPadding: 4
                                    Accessible.name: modelData.title + " · " + (modelData.status || "")
                                    LayoutButton {
                                        objectName: modelData.alias + "-import.skip"
                                        shell: root.shell
                                        text: root.shell.tr("import.skip")
                                        selected: modelData.choice === "skip"
                                        onClicked: root.page.choose_destination(modelData.alias, "skip")
                                    }
                                    LayoutButton {
                                        objectName: modelData.alias + "-import.create"
                                        shell: root.shell
                                        text: root.shell.tr("import.create")
                                        selected: modelData.choice === "create"
                                        onClicked: root.page.choose_destination(modelData.alias, "create")
                                    }
                                    LayoutButton {
                                        objectName: "assign-" + modelData.alias
                                        shell: root.shell
                                        text: root.shell.tr("import.assign")
                                        selected: modelData.choice === "existing"
                                        enabled: root.page.hasTargets
                                        onClicked: root.page.pick_target(modelData.alias)
                                    }
                                    Text {
                                        objectName: "alias-status-" + modelData.alias
                                        anchors.verticalCenter: parent.verticalCenter
                                        text: modelData.status || ""
                                        textFormat: Text.PlainText
                                        color: root.roles.text_muted
                                        font.pixelSize: 12
                                    }
                                }
                            }
                        }
                    }
                    // The host picker: the saved hosts an alias can go to.
                    Text {
                        visible: root.page.picking && root.page.targets.length === 0
                        text: root.shell.tr("import.no_targets")
                        textFormat: Text.PlainText
                        color: root.roles.text_muted
                        font.pixelSize: 13
                    }
                    Repeater {
                        model: root.page.targets
                        Rectangle {
                            required property var modelData
                            objectName: "target-" + modelData.id
                            width: parent.width
                            height: targetText.height + 16
                            radius: 6
                            color: targetMouse.containsMouse ? root.roles.raised : root.roles.surface
                            border.width: 1
                            border.color: root.roles.line
                            Accessible.name: modelData.label
                            Accessible.role: Accessible.Button
                            Text {
                                id: targetText
                                x: 12; y: 8
                                width: parent.width - 24
                                text: modelData.label
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                color: root.roles.text
                                font.pixelSize: 14
                            }
                            MouseArea {
                                id: targetMouse
                                anchors.fill: parent
                                hoverEnabled: true
                                onClicked: root.page.assign_target(modelData.id)
                            }
                        }
                    }
                }
            }
        }

        Column {
            id: footer
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
            spacing: 14

            // Nothing to apply until a change is taken: said, so the missing button is no riddle.
            Text {
                objectName: "import-hint"
                visible: text.length > 0
                width: parent.width
                text: root.page.hint
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: root.roles.text_muted
                font.pixelSize: 13
            }

            Text {
                objectName: "import-blocked"
                visible: text.length > 0
                width: parent.width
                text: root.page.blockedText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: root.roles.danger
                font.pixelSize: 13
            }

            Text {
                objectName: "import-error"
                visible: text.length > 0
                width: parent.width
                text: root.page.error
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: root.roles.danger
                font.pixelSize: 13
            }

            Row {
                spacing: 8
                LayoutButton {
                    objectName: "cancel-import"
                    shell: root.shell
                    text: root.shell.tr("action.cancel")
                    onClicked: root.page.cancel()
                }
                Repeater {
                    model: root.page.pageButtons
                    LayoutButton {
                        required property var modelData
                        objectName: modelData.id
                        shell: root.shell
                        text: modelData.label
                        onClicked: root.page.go_to(modelData.id)
                    }
                }
                LayoutButton {
                    objectName: "apply-import"
                    visible: root.page.applyText.length > 0
                    shell: root.shell
                    primary: true
                    text: root.page.applyText
                    onClicked: root.page.apply()
                }
            }
        }
    }
}
