import QtQuick

// A page's place, built from its file only while it is shown: the frame that
// holds it compiles without the pages it does not show. The page's properties
// come as bindings (Qt.binding) from `properties`, asked for at each build.
// The holder calls build() once it is complete; later changes of `shown` build
// or drop the page themselves.
Loader {
    id: slot
    property bool shown: false
    property string file
    property var properties: function() { return ({}) }
    onShownChanged: build()
    function build() {
        if (!slot.shown) slot.source = ""
        else if (slot.item === null) slot.setSource(slot.file, slot.properties())
    }
}
