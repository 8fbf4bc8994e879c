import QtQuick

// The host editor page over HostEditorModel: form on the left (a file per
// section), summary on the right.
Rectangle {
    id: root
    required property QtObject editor
    required property var roles
    objectName: "edit-host"
    color: roles.ground

    // The field that held the keys when a connection test took the page, to
    // give them back to when the editor returns.
    function focusedField(item) {
        for (let i = item; i; i = i.parent)
            if (i.fieldId !== undefined && i.fieldId !== "") return i.fieldId
        return ""
    }
    function findField(item, id) {
        if (item.fieldId === id) return item
        for (let i = 0; i < item.children.length; ++i) {
            const f = findField(item.children[i], id)
            if (f) return f
        }
        return null
    }
    Component.onCompleted: {
        if (editor.focusField.length === 0) return
        const f = findField(root, editor.focusField)
        if (f) f.takeFocus()
        editor.focusField = ""
    }

    Row {
        anchors.fill: parent; anchors.margins: 16
        spacing: 16
        Flickable {
            id: scroller
            width: parent.width - 336; height: parent.height
            contentHeight: form.height; clip: true
            // The whole of `item` in view: placed now and again while the
            // form grows around it (its column lays out a moment later).
            property Item revealed: null
            function reveal(item) {
                revealed = item
                Qt.callLater(place)
                revealEnd.restart()
            }
            function place() {
                if (!revealed) return
                const top = revealed.mapToItem(form, 0, 0).y
                const bottom = top + revealed.height + 16
                if (bottom > contentY + height) contentY = bottom - height
                if (top < contentY) contentY = Math.max(0, top - 16)
            }
            onContentHeightChanged: place()
            Timer { id: revealEnd; interval: 500; onTriggered: scroller.revealed = null }
            Column {
                id: form
                width: parent.width
                spacing: 8
                Text { objectName: "host-editor-title"; text: root.editor.title; textFormat: Text.PlainText
                       font.family: "Space Grotesk"; font.pixelSize: 22; color: root.roles.text }
                Text { objectName: "host-inheritance-hint"; text: root.editor.inheritanceHint; textFormat: Text.PlainText
                       width: parent.width; wrapMode: Text.Wrap; color: root.roles.caption; font.pixelSize: 12 }
                HostEditorConnection { editor: root.editor; roles: root.roles; width: parent.width }
                HostEditorSignIn { editor: root.editor; roles: root.roles; width: parent.width }
                HostEditorAfterConnect { editor: root.editor; roles: root.roles; width: parent.width }
                HostEditorActions { editor: root.editor; roles: root.roles; width: parent.width
                                    onTesting: root.editor.focusField = root.focusedField(root.Window.activeFocusItem)
                                    onAsking: (question) => scroller.reveal(question) }
            }
        }
        HostEditorSummary { editor: root.editor; roles: root.roles; width: 320; height: parent.height }
    }
}
