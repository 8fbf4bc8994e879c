import QtQuick

// After a device was removed on the sync page: the summary of what was done
// (its key taken off each host) and what is left, and the panel that
// replaces the vault keys the departed device could read: first the plan,
// then the outcome per key and per host. Every text arrives made safe and is
// drawn as plain text.
Column {
    id: root
    required property QtObject shell
    required property QtObject page
    readonly property var roles: shell.roles
    readonly property var removal: page.removal
    readonly property var rep: page.replacement
    spacing: 28

    component Box: Rectangle {
        default property alias content: inner.data
        property color edge: root.roles.line
        width: parent ? parent.width : 0
        height: visible ? inner.implicitHeight + 28 : 0
        radius: 8
        color: root.roles.surface
        border.color: edge
        Column { id: inner; x: 14; y: 14; width: parent.width - 28; spacing: 10 }
    }
    component Line: Text {
        property bool strong: false
        property bool mono: false
        width: parent ? parent.width : 0
        visible: text !== ""
        textFormat: Text.PlainText
        wrapMode: mono ? Text.WrapAnywhere : Text.Wrap
        color: strong ? root.roles.text : root.roles.caption
        font.pixelSize: strong ? 14 : 12
        font.weight: strong ? Font.DemiBold : Font.Normal
        font.family: mono ? "JetBrains Mono" : "Inter"
        Accessible.name: text
    }

    // A step left after a removal: what to do, and the button that does it.
    component Step: Item {
        property alias text: caption.text
        property alias button: go.text
        property alias buttonName: go.objectName
        signal clicked()
        width: parent ? parent.width : 0
        visible: caption.text !== ""
        height: visible ? Math.max(caption.implicitHeight, go.height) : 0
        Line { id: caption; objectName: parent.objectName === "" ? "" : parent.objectName + "-text"
               width: parent.width - go.width - 8; anchors.verticalCenter: parent.verticalCenter }
        LayoutButton { id: go; shell: root.shell; anchors.right: parent.right
                       anchors.verticalCenter: parent.verticalCenter; onClicked: parent.clicked() }
    }

    // ---- after a removal
    Box {
        objectName: "sync-results"
        visible: root.removal.title !== undefined
        Accessible.name: root.removal.title || ""
        Line { objectName: "sync-after-remove-title"; strong: true; text: root.removal.title || "" }
        Line { objectName: "sync-after-remove-downloaded"; text: root.removal.downloaded || "" }
        Repeater {
            model: root.removal.keys || []
            delegate: Line {
                required property string modelData
                required property int index
                objectName: "sync-removed-key-host-" + index
                text: modelData
            }
        }
        Line { objectName: "sync-removed-keys-error"; color: root.roles.danger; text: root.removal.keysError || "" }
        Step { objectName: "sync-after-vault-keys"; text: root.removal.vaultKeys || ""
               buttonName: "sync-after-replace"; button: root.shell.tr("devices.replace.start")
               onClicked: root.page.open_replacement() }
        Step { objectName: "sync-after-recovery"; text: root.removal.recovery || ""
               buttonName: "sync-after-regenerate"; button: root.shell.tr("devices.recovery_key.regenerate")
               onClicked: root.page.ask_regenerate() }
        Step { objectName: "sync-after-password"; text: root.removal.password || ""
               buttonName: "sync-after-password-open"; button: root.shell.tr("security.password.change")
               onClicked: root.page.open_security() }
        Step { objectName: "sync-after-storage"; text: root.removal.storage || ""
               buttonName: "sync-after-storage-open"; button: root.shell.tr("sync.change_target")
               onClicked: root.page.show_form() }
        LayoutButton { objectName: "sync-results-dismiss"; shell: root.shell
                       text: root.shell.tr("action.dismiss"); onClicked: root.page.dismiss_removal() }
    }

    // ---- other departed devices whose keys are not all replaced yet
    Repeater {
        model: root.page.unfinished
        delegate: Box {
            id: unfinished
            required property var modelData
            required property int index
            objectName: "sync-unfinished-" + index
            Line { objectName: "sync-unfinished-text-" + unfinished.index; strong: true; text: unfinished.modelData.text }
            LayoutButton { objectName: "sync-unfinished-continue-" + unfinished.index; shell: root.shell
                           text: root.shell.tr("devices.replace.continue")
                           onClicked: root.page.continue_replacement(unfinished.modelData.index) }
        }
    }

    // ---- replacing the keys the departed device could read
    Box {
        objectName: "sync-replacement"
        visible: root.rep.title !== undefined
        edge: root.roles.active
        Accessible.name: root.rep.title || ""
        Line { objectName: "sync-replacement-title"; strong: true; text: root.rep.title || "" }
        Line { objectName: "sync-replacement-body"; text: root.rep.body || "" }
        Repeater {
            model: root.rep.keys || []
            delegate: Box {
                id: planned
                required property var modelData
                required property int index
                objectName: "sync-replace-key-" + index
                Line { objectName: "sync-replace-key-name-" + planned.index; strong: true; text: planned.modelData.name }
                Line { objectName: "sync-replace-key-fingerprint-" + planned.index; mono: true; text: planned.modelData.fingerprint }
                Line { objectName: "sync-replace-key-hosts-" + planned.index; text: planned.modelData.hosts }
                Line { objectName: "sync-replace-key-unknown-" + planned.index; text: planned.modelData.unknown }
                Line { objectName: "sync-replace-key-certificates-" + planned.index; color: root.roles.danger
                       text: planned.modelData.certificates }
            }
        }
        Repeater {
            model: root.rep.results || []
            delegate: Box {
                id: outcome
                required property var modelData
                required property int index
                objectName: "sync-replaced-key-" + index
                Line { objectName: "sync-replaced-key-state-" + outcome.index; strong: true; text: outcome.modelData.state }
                Line { objectName: "sync-replaced-key-fingerprint-" + outcome.index; mono: true
                       text: outcome.modelData.fingerprint }
                Repeater {
                    model: outcome.modelData.hosts
                    // A host row is named by its key and its place under it.
                    delegate: Line {
                        required property string modelData
                        required property int index
                        objectName: "sync-replaced-host-" + outcome.index + "-" + index
                        text: modelData
                    }
                }
                Line { objectName: "sync-replaced-key-certificates-" + outcome.index; color: root.roles.danger
                       text: outcome.modelData.certificates }
            }
        }
        Line { objectName: "sync-replacement-running"; visible: root.rep.running === true; text: root.rep.runningText || "" }
        Line { objectName: "sync-replacement-done"; strong: true; text: root.rep.doneText || "" }
        Row {
            spacing: 8
            visible: root.rep.running !== true
            LayoutButton { objectName: "sync-replace-start"; shell: root.shell; primary: true
                           visible: (root.rep.startText || "") !== ""
                           text: root.rep.startText || ""; onClicked: root.page.start_replacement() }
            LayoutButton { objectName: "sync-replace-close"; shell: root.shell
                           text: root.rep.closeText || ""; onClicked: root.page.close_replacement() }
        }
    }
}
