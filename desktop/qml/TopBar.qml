import QtQuick

// Across the main column: the sidebar toggle, the strip of open sessions (live,
// restored and connecting tabs), new session, search, sync and full screen.
// The optional pieces follow the window width (900 and 1260 px).
Rectangle {
    id: root
    objectName: "workspace-top-bar"
    required property QtObject shell
    // Read once: each read of the shell's roles makes a new object.
    readonly property var roles: shell.roles
    required property QtObject layout
    required property QtObject terminals
    property QtObject workspace: null
    property QtObject palette: null  // the search palette; absent without a core
    property real windowWidth: width
    height: 44
    color: root.roles.surface
    readonly property var pieces: { root.terminals.tabStrip; root.layout.syncState; return root.layout.topBar(root.windowWidth) }
    // The tab whose menu is open, and the tab whose name is being edited ("" none).
    property string menuKey: ""
    property string menuTitle: ""
    property var menuEntries: []
    property int menuFocus: 0
    property string renaming: ""

    // A button's hint is made at its first hover: the controls it is built of
    // are not loaded with the window. Made hidden, then armed, it waits its
    // delay as every later hover does. `text` gives the hint's text.
    function hoverTip(button, name, text) {
        const made = Qt.createComponent("HoverTip.qml").createObject(button, { button: button, roles: root.roles, name: name })
        made.roles = Qt.binding(() => root.roles)
        made.text = Qt.binding(text)
        made.armed = true
        return made
    }

    // The menu is made at its first opening: its controls are not compiled
    // with the window.
    property QtObject tabMenu: null
    function openTabMenu(key, title, button) {
        if (root.tabMenu === null)
            root.tabMenu = Qt.createComponent("TabMenu.qml").createObject(root, { bar: root, parent: root })
        const tabMenu = root.tabMenu
        root.menuEntries = root.terminals.tab_menu(key)
        root.menuKey = key
        root.menuTitle = title
        root.menuFocus = 0
        const p = button.mapToItem(root, 0, button.height)
        tabMenu.x = Math.max(0, Math.min(p.x, root.width - tabMenu.width))
        tabMenu.y = p.y + 2
        tabMenu.open()
    }
    function runEntry(i) {
        const key = root.menuKey
        const entry = root.menuEntries[i].key
        root.tabMenu.close()
        if (entry === "tabs.rename") root.renaming = key
        else root.terminals.run_tab_menu(key, entry)
    }
    // The menu and the name field own the keyboard while they are open; then
    // the keys go back to the terminal.
    function syncKeys() {
        if (root.workspace) root.workspace.set_popup_open((root.tabMenu !== null && (root.tabMenu.opened || root.tabMenu.visible))
                                                      || root.renaming !== "")
    }
    onRenamingChanged: syncKeys()

    Rectangle {
        height: 1
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        color: root.roles.line
    }

    // The app menu: the icon and the name; it opens the menu bar's menus, drawn selected while one is open.
    LayoutButton {
        id: appMenu
        objectName: "menu"
        shell: root.shell
        readonly property QtObject menus: root.workspace ? root.workspace.menuBar : null
        anchors { left: parent.left; leftMargin: 8; verticalCenter: parent.verticalCenter }
        height: 32
        width: appRow.implicitWidth + 16
        text: ""
        selected: menus !== null && menus.open
        enabled: menus !== null
        Accessible.name: root.shell.tr("menu.open")
        Row {
            id: appRow
            anchors.centerIn: parent
            spacing: 6
            Image { anchors.verticalCenter: parent.verticalCenter; width: 22; height: 22
                    source: "qrc:/Korvane/icons/korvane.png"; sourceSize: Qt.size(44, 44); smooth: true }
            Text { anchors.verticalCenter: parent.verticalCenter; text: "Korvane"; textFormat: Text.PlainText
                   font.family: "Space Grotesk"; font.pixelSize: 16; font.weight: Font.Bold; color: root.roles.text }
        }
        property QtObject tip: null
        onHoveredChanged: if (hovered && tip === null) tip = root.hoverTip(appMenu, "menu-tip", () => appMenu.Accessible.name)
        // As a click on the bar's first title: the menu opens whoever has the keys.
        onClicked: if (menus) { if (menus.open) menus.close(); else menus.open_menu(0, 0) }
    }

    LayoutButton {
        id: toggle
        objectName: "toggle-sidebar"
        shell: root.shell
        anchors { left: appMenu.right; leftMargin: 6; verticalCenter: parent.verticalCenter }
        width: 32; height: 32
        // A window with its side panel, drawn: a "«" beside the strip's "‹"
        // read as a second pair of scroll arrows.
        text: ""
        Rectangle {
            x: 9; y: 10; width: 14; height: 12
            color: "transparent"; border.color: root.roles.text; border.width: 1.5; radius: 2
            Rectangle { x: 4; y: 1; width: 1.5; height: parent.height - 2; color: root.roles.text }
            Rectangle { visible: !root.layout.sidebarCollapsed; x: 1; y: 1; width: 3.5; height: parent.height - 2
                        color: root.roles.text_muted }
        }
        Accessible.name: root.shell.tr(root.layout.sidebarCollapsed ? "sidebar.expand" : "sidebar.collapse")
        property QtObject tip: null
        onHoveredChanged: if (hovered && tip === null) tip = root.hoverTip(toggle, "toggle-sidebar-tip", () => toggle.Accessible.name)
        // The keys leave a sidebar that goes out of sight; elsewhere they stay where they are.
        function focusInSidebar() {
            for (let it = Window.activeFocusItem; it; it = it.parent)
                if (it.objectName === "workspace-sidebar") return true
            return false
        }
        onClicked: root.layout.toggle_sidebar(focusInSidebar())
    }

    // More tabs than fit: the strip scrolls (wheel or the arrows at its ends)
    // and always brings the selected tab into view.
    readonly property real stripRoom: tools.x - toggle.x - toggle.width - 16
    readonly property bool overflow: strip.contentWidth > stripRoom + 1
    // The widest a tab may be when all of them are to fit: tabs narrower than
    // an even share keep their own width, the others share what is left
    // equally. Below a tab's smallest width the strip scrolls instead.
    FontMetrics { id: titleFont; font.pixelSize: 12; font.weight: Font.DemiBold }
    FontMetrics { id: statusFont; font.pixelSize: 10 }
    function naturalWidth(t) {
        const end = t.kind === "live" ? 60 : 10
        return Math.min(240, Math.max(titleFont.advanceWidth(t.title) + 1, statusFont.advanceWidth(t.statusText) + 14) + 10 + end)
    }
    // From 900 px the search shows its label; where the tabs, at their own
    // widths (title and status whole), would not fit beside all of it, its
    // words are cut short, and with less room than a word they give way to
    // the icon. The key hint stays whole.
    TextMetrics { id: searchWords; text: root.shell.tr("hosts.search.global"); font.pixelSize: 13 }
    TextMetrics { id: searchHint; text: root.shell.tr("common.search_shortcut"); font.family: "JetBrains Mono"; font.pixelSize: 11 }
    TextMetrics { id: searchIcon; text: "⌕"; font.pixelSize: 13 }
    readonly property real toolsBare: 32 + 6 + searchIcon.advanceWidth + 20 + (syncButton.visible ? 6 + syncButton.width : 0)
                                      + (fullScreenButton.visible ? 6 + 32 : 0)
    readonly property real roomBare: root.width - 8 - toolsBare - (toggle.x + toggle.width + 16)
    readonly property real tabsWhole: root.terminals.tabStrip.reduce((n, t) => n + root.naturalWidth(t) + strip.spacing, 0)
    readonly property bool searchLabelShown: root.pieces.searchLabel
    // n tabs take n - 1 gaps; with none the strip's spacing is room too.
    readonly property real searchWordsRoom: roomBare - (8 + searchHint.advanceWidth - searchIcon.advanceWidth)
                                            - (tabsWhole - strip.spacing)
    readonly property bool searchWordsShown: searchLabelShown && searchWordsRoom >= 56
    // Whole words take their full advance (rounded down they would be cut).
    readonly property real searchWordsWidth: searchWordsRoom >= searchWords.advanceWidth
        ? Math.ceil(searchWords.advanceWidth) : Math.floor(searchWordsRoom)
    readonly property real tabCap: {
        const tabs = root.terminals.tabStrip.map(t => [t.kind === "live" ? 112 : 80, root.naturalWidth(t)])
        const room = stripRoom - Math.max(0, tabs.length - 1) * strip.spacing - 1
        const total = (c) => tabs.reduce((sum, t) => sum + Math.max(t[0], Math.min(t[1], c)), 0)
        if (total(240) <= room) return 240
        // The widest cap at which they all fit (none: all at their smallest, and the strip scrolls).
        let low = 0, high = 240
        for (let i = 0; i < 24; ++i) {
            const mid = (low + high) / 2
            if (total(mid) <= room) low = mid
            else high = mid
        }
        return low
    }

    LayoutButton {
        id: scrollLeft
        objectName: "tabs-scroll-left"
        shell: root.shell
        visible: root.overflow
        anchors { left: toggle.right; leftMargin: 8; verticalCenter: parent.verticalCenter }
        width: visible ? 24 : 0; height: 32
        text: "‹"
        opacity: strip.atXBeginning ? 0.4 : 1
        Accessible.name: root.shell.tr("a11y.open_sessions")
        onClicked: strip.contentX = Math.max(strip.originX, strip.contentX - strip.width / 2)
    }
    LayoutButton {
        id: scrollRight
        objectName: "tabs-scroll-right"
        shell: root.shell
        visible: root.overflow
        anchors { right: tools.left; rightMargin: 8; verticalCenter: parent.verticalCenter }
        width: visible ? 24 : 0; height: 32
        text: "›"
        opacity: strip.atXEnd ? 0.4 : 1
        Accessible.name: root.shell.tr("a11y.open_sessions")
        onClicked: strip.contentX = Math.min(strip.originX + strip.contentWidth - strip.width, strip.contentX + strip.width / 2)
    }

    ListView {
        id: strip
        objectName: "open-sessions"
        anchors { left: scrollLeft.right; leftMargin: root.overflow ? 4 : 0; right: scrollRight.left
                  rightMargin: root.overflow ? 4 : 0; verticalCenter: parent.verticalCenter }
        height: 36
        orientation: ListView.Horizontal
        spacing: 4
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        Accessible.name: root.shell.tr("a11y.open_sessions")
        model: root.terminals.tabStrip
        // A press on the strip's free end gives it the keys; Shift+F10 then
        // opens the shown tab's menu at that tab.
        Keys.onPressed: (event) => {
            if (event.key !== Qt.Key_F10 || event.modifiers !== Qt.ShiftModifier) return
            const i = strip.selectedIndex
            const t = i >= 0 ? root.terminals.tabStrip[i] : null
            if (!t || t.kind !== "live") return
            strip.positionViewAtIndex(i, ListView.Contain)
            const it = strip.itemAtIndex(i)
            if (!it) return
            root.openTabMenu(t.key, t.title, it)
            event.accepted = true
        }
        TapHandler {
            onTapped: (point) => {
                if (!strip.itemAt(point.position.x + strip.contentX, point.position.y + strip.contentY))
                    strip.forceActiveFocus()
            }
        }
        Rectangle {
            objectName: "open-sessions-focus"
            anchors.fill: parent
            visible: strip.activeFocus
            color: "transparent"
            radius: 6
            border.width: 2
            border.color: root.roles.active
            z: 2
        }
        // The selected tab in view: after every change of the strip, and when the width changes.
        readonly property int selectedIndex: {
            const m = root.terminals.tabStrip
            for (let i = 0; i < m.length; ++i) if (m[i].selected) return i
            return -1
        }
        // From the tab's own place: tabs differ in width, and the view's
        // estimate of their places can leave the tab cut at an end. A tab not
        // made yet is brought near first.
        function reveal() {
            if (selectedIndex < 0) return
            if (!itemAtIndex(selectedIndex)) positionViewAtIndex(selectedIndex, ListView.Contain)
            const it = itemAtIndex(selectedIndex)
            if (!it) return
            if (it.x < contentX) contentX = it.x
            else if (it.x + it.width > contentX + width) contentX = it.x + it.width - width
        }
        onSelectedIndexChanged: Qt.callLater(reveal)
        onCountChanged: Qt.callLater(reveal)
        onWidthChanged: Qt.callLater(reveal)
        // A vertical wheel moves the strip sideways.
        WheelHandler {
            orientation: Qt.Vertical
            onWheel: (event) => {
                const d = event.angleDelta.y !== 0 ? event.angleDelta.y : event.angleDelta.x
                strip.contentX = Math.max(strip.originX, Math.min(strip.originX + strip.contentWidth - strip.width,
                                                                   strip.contentX - d / 2))
            }
        }
        delegate: Rectangle {
            id: tab
            required property var modelData
            objectName: modelData.kind === "live" ? modelData.id : ""
            // Wide enough for the title or the status, whichever is longer (at
            // most 240). With more tabs than that fits, they share the room
            // and shrink down to their smallest (112, a connection's 80);
            // only then does the strip scroll. A title that does not fit is
            // cut in the middle, so its end (the " · 2") stays; a status word
            // that does not fit whole leaves its dot alone.
            readonly property real cap: 240
            readonly property real natural: Math.min(cap, Math.max(titleMetrics.advanceWidth + 1, statusMetrics.advanceWidth + 14)
                                                          + 10 + tab.textEnd)
            readonly property real smallest: modelData.kind === "live" ? 112 : 80
            width: Math.max(Math.min(natural, root.tabCap), smallest)
            // Wholly in the strip's view: a tab cut at an end shows no buttons
            // (a lone "×" at the edge belonged to no tab one could see).
            readonly property bool whole: x >= strip.contentX - 0.5 && x + width <= strip.contentX + strip.width + 0.5
            // Room right of the texts: a live tab's buttons and a gap before them.
            readonly property real textEnd: modelData.kind === "live" ? 60 : 10
            // Measured as the chosen tab draws it (bold): choosing a tab does
            // not change its width, so the strip's place for it holds.
            TextMetrics { id: titleMetrics; text: tab.modelData.title; font.pixelSize: 12; font.weight: Font.DemiBold }
            TextMetrics { id: statusMetrics; text: tab.modelData.statusText; font.pixelSize: 10 }
            height: 36
            radius: 6
            color: modelData.selected ? root.roles.ground : (drop.containsDrag ? root.roles.raised : root.roles.surface)
            border.color: root.roles.line
            Item {
                objectName: modelData.kind === "live" ? "tab-" + modelData.key
                          : modelData.kind === "restored" ? modelData.id : modelData.id
                anchors { fill: parent; rightMargin: modelData.kind === "live" ? 56 : 0 }
                Accessible.role: Accessible.PageTab
                Accessible.name: modelData.tooltip
                Column {
                    anchors { left: parent.left; leftMargin: 10; right: parent.right; verticalCenter: parent.verticalCenter
                              rightMargin: tab.modelData.kind === "live" ? tab.textEnd - 56 : tab.textEnd }
                    TextInput {
                        id: renameField
                        objectName: "tab-rename-" + (tab.modelData.key || "")
                        visible: root.renaming !== "" && root.renaming === tab.modelData.key
                        width: parent.width
                        color: root.roles.text
                        selectionColor: root.roles.accent_fill
                        selectedTextColor: root.roles.on_accent
                        font.pixelSize: 12
                        clip: true
                        Accessible.role: Accessible.EditableText
                        Accessible.name: root.shell.tr("tabs.rename")
                        Accessible.description: root.shell.tr("tabs.rename_hint")
                        onVisibleChanged: if (visible) { text = tab.modelData.title; selectAll(); forceActiveFocus() }
                        onAccepted: { const k = root.renaming; root.renaming = ""; root.terminals.rename_tab(k, text) }
                        Keys.onReturnPressed: accepted()
                        Keys.onEnterPressed: accepted()
                        Keys.onEscapePressed: root.renaming = ""
                        onActiveFocusChanged: if (!activeFocus && visible) root.renaming = ""
                    }
                    Text {
                        id: tabTitle
                        objectName: (tab.modelData.kind === "live" ? "tab-" + tab.modelData.key : tab.modelData.id) + "-title"
                        visible: !renameField.visible
                        width: parent.width
                        text: tab.modelData.title
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                        color: tab.modelData.selected ? root.roles.text : root.roles.text_muted
                        font.pixelSize: 12
                        font.weight: tab.modelData.selected ? Font.DemiBold : Font.Normal
                    }
                    StatusDot {
                        id: tabStatus
                        objectName: (tab.modelData.kind === "live" ? "tab-" + tab.modelData.key : tab.modelData.id) + "-status"
                        shell: root.shell
                        status: tab.modelData.status
                        text: tab.modelData.statusText
                        fontSize: 10
                        // Inside the tab, left of its buttons; the word whole or not at all.
                        maxWidth: parent.width
                        wholeText: true
                        everyWord: true
                    }
                }
                MouseArea {
                    id: dragArea
                    anchors.fill: parent
                    acceptedButtons: Qt.LeftButton | Qt.RightButton
                    drag.target: tab.modelData.kind === "live" ? dragProxy : null
                    // A drag on a tab moves the tab, not the strip (its arrows and the wheel scroll it).
                    preventStealing: true
                    // The tab under the pointer lights up while dragging (the proxy trails the
                    // pointer by the drag threshold, so its hot spot follows the pointer); on
                    // release the dragged tab takes the place of the tab under the pointer.
                    function aim(mouse) { dragProxy.Drag.hotSpot.x = mouse.x - dragProxy.x; dragProxy.Drag.hotSpot.y = mouse.y - dragProxy.y }
                    onPressed: (mouse) => aim(mouse)
                    onPositionChanged: (mouse) => aim(mouse)
                    onReleased: (mouse) => {
                        if (drag.active) {
                            const at = dragArea.mapToItem(strip.contentItem, mouse.x, mouse.y)
                            const over = strip.itemAt(at.x, at.y)
                            if (over && over.modelData && over.modelData.kind === "live" && over.modelData.key !== tab.modelData.key)
                                root.terminals.reorder_tabs(tab.modelData.key, over.modelData.key)
                        }
                        dragProxy.x = 0; dragProxy.y = 0
                    }
                    onClicked: (mouse) => {
                        if (mouse.button === Qt.RightButton) {
                            if (tab.modelData.kind === "live") root.openTabMenu(tab.modelData.key, tab.modelData.title, dragArea)
                            return
                        }
                        if (tab.modelData.kind === "live") root.terminals.focus_split(tab.modelData.key)
                        else if (tab.modelData.kind === "restored") root.terminals.reopen_restored_tab(tab.modelData.index)
                        else root.terminals.show_connection(tab.modelData.hostId)
                    }
                }
                // What moves with the pointer while the tab is dragged.
                Item {
                    id: dragProxy
                    Drag.active: dragArea.drag.active
                    Drag.keys: ["korvane-tab"]
                }
            }
            DropArea {
                id: drop
                anchors.fill: parent
                keys: ["korvane-tab"]
                enabled: tab.modelData.kind === "live"
            }
            LayoutButton {
                id: menuButton
                objectName: "tab-menu-" + (tab.modelData.key || "")
                visible: tab.modelData.kind === "live" && tab.whole
                shell: root.shell
                anchors { right: close.left; rightMargin: 2; verticalCenter: parent.verticalCenter }
                width: 24; height: 24
                text: "⋯"
                Accessible.name: root.shell.tr("tabs.actions").replace("{tab}", tab.modelData.title)
                onClicked: root.openTabMenu(tab.modelData.key, tab.modelData.title, menuButton)
            }
            LayoutButton {
                id: close
                objectName: "tab-close-" + (tab.modelData.key || "")
                visible: tab.modelData.kind === "live" && tab.whole
                shell: root.shell
                anchors { right: parent.right; rightMargin: 4; verticalCenter: parent.verticalCenter }
                width: 26; height: 26
                text: "×"
                Accessible.name: root.shell.tr("workspace.close_tab").replace("{tab}", tab.modelData.title)
                onClicked: root.terminals.ask_close_tab(tab.modelData.key)
            }
        }
    }

    Row {
        id: tools
        anchors { right: parent.right; rightMargin: 8; verticalCenter: parent.verticalCenter }
        spacing: 6
        LayoutButton {
            objectName: "new-session"
            shell: root.shell
            height: 32; width: 32
            text: "+"
            Accessible.name: root.shell.tr("a11y.sessions.new")
            // Without a core there is no chooser: a new local shell.
            onClicked: if (root.palette) root.palette.open_new_session(); else if (root.workspace) root.workspace.new_local_shell()
        }
        Rectangle {
            id: searchButton
            objectName: "workspace-search"
            // Without a core there is no palette: shown, dimmed.
            enabled: root.palette !== null
            opacity: enabled ? 1 : 0.45
            height: 32
            width: searchRow.implicitWidth + 20
            radius: 6
            color: "transparent"
            border.color: root.roles.line
            Accessible.role: Accessible.Button
            Accessible.name: root.shell.tr("hosts.search.global")
            Row {
                id: searchRow
                anchors.centerIn: parent
                spacing: 8
                Text {
                    objectName: "workspace-search-words"
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.searchWordsShown ? root.shell.tr("hosts.search.global") : "⌕"
                    width: root.searchWordsShown ? root.searchWordsWidth : implicitWidth
                    elide: Text.ElideRight
                    textFormat: Text.PlainText
                    color: root.roles.text
                    font.pixelSize: 13
                }
                Text {
                    objectName: "workspace-search-hint"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: root.searchLabelShown
                    text: root.shell.tr("common.search_shortcut")
                    textFormat: Text.PlainText
                    color: root.roles.caption
                    font.family: "JetBrains Mono"
                    font.pixelSize: 11
                }
            }
            // The whole words and the keys in the hint, however short the label is cut.
            readonly property bool hovered: searchArea.containsMouse
            property QtObject tip: null
            onHoveredChanged: if (hovered && tip === null) tip = root.hoverTip(searchButton, "workspace-search-tip",
                () => root.shell.tr("hosts.search.global") + " \u00B7 " + root.shell.tr("common.search_shortcut"))
            MouseArea {
                id: searchArea
                anchors.fill: parent
                hoverEnabled: true
                onClicked: if (root.palette) root.palette.open_palette()
            }
        }
        LayoutButton {
            id: syncButton
            objectName: "workspace-sync"
            shell: root.shell
            visible: root.pieces.sync
            height: 32
            text: root.pieces.syncLabel ? root.pieces.syncText : "⟳"
            Accessible.name: root.shell.tr("settings.nav.sync_and_devices")
            Accessible.description: root.pieces.syncText
            onClicked: root.layout.open_sync_settings()
            property QtObject tip: null
            onHoveredChanged: if (hovered && tip === null) tip = root.hoverTip(syncButton, "workspace-sync-tip", () => root.pieces.syncText)
        }
        LayoutButton {
            id: fullScreenButton
            objectName: "workspace-fullscreen"
            shell: root.shell
            visible: root.pieces.fullScreen
            height: 32; width: 32
            text: ""
            // Four corners of a frame, drawn: no font here has a full-screen sign.
            Repeater {
                model: [[0, 0], [1, 0], [0, 1], [1, 1]]
                delegate: Item {
                    required property var modelData
                    x: 9 + modelData[0] * 9; y: 9 + modelData[1] * 9
                    width: 5; height: 5
                    Rectangle { width: 5; height: 1.5; y: parent.modelData[1] ? 3.5 : 0; color: root.roles.text }
                    Rectangle { width: 1.5; height: 5; x: parent.modelData[0] ? 3.5 : 0; color: root.roles.text }
                }
            }
            Accessible.name: root.shell.tr("keyboard.action.full_screen")
            onClicked: root.layout.toggle_full_screen()
        }
    }
}
