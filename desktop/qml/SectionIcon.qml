import QtQuick

// A section's 16 × 16 stroked icon, drawn in the colour it is given.
Canvas {
    id: icon
    property string section
    property color colour
    width: 16; height: 16
    onColourChanged: requestPaint()
    onSectionChanged: requestPaint()
    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        ctx.strokeStyle = colour
        ctx.lineWidth = 1.5
        ctx.lineCap = "round"
        ctx.lineJoin = "round"
        const rounded = (x, y, w, h, r) => {
            ctx.beginPath()
            ctx.roundedRect(x, y, w, h, r, r)
            ctx.stroke()
        }
        const path = (d) => {
            ctx.beginPath()
            ctx.path = d
            ctx.stroke()
        }
        switch (section) {
        case "hosts":
            rounded(1.5, 2.5, 13, 4, 1)
            rounded(1.5, 9.5, 13, 4, 1)
            break
        case "nav-sessions":
            rounded(1.5, 2.5, 13, 11, 1.5)
            path("M8 2.5v11M8 8h6.5")
            break
        case "nav-files":
            path("M1.5 4c0-.8.6-1.5 1.5-1.5h3l1.5 2H13c.8 0 1.5.7 1.5 1.5v6c0 .8-.7 1.5-1.5 1.5H3c-.9 0-1.5-.7-1.5-1.5V4Z")
            break
        case "nav-keys":
            ctx.beginPath()
            ctx.arc(5, 8, 3.2, 0, 2 * Math.PI)
            ctx.stroke()
            path("M8.2 8h6.3M12 8v2.5")
            break
        case "nav-snippets":
            path("M5 4L1.5 8 5 12M11 4l3.5 4-3.5 4")
            break
        case "nav-tunnels":
            path("M1.5 8h13M10.5 4l4 4-4 4")
            break
        }
    }
}
