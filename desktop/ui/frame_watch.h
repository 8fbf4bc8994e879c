#pragma once
// With frame timings on (KORVANE_FRAME_TIMINGS=1), the main window counts its
// frames and tells on standard error the frame that first draws a new text
// of the notice line: "window_notice frame={n} text={text}".
class QQuickWindow;

namespace korvane::desktop::ui {
void watch_frames(QQuickWindow* window);
}
