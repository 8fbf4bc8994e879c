#pragma once
// A look into a running window for the tests: with KORVANE_PROBE=<prefix> set, the
// first frame of each window writes <prefix>-<n>.txt (the window and every item
// with an objectName) and <prefix>-<n>.png (not with KORVANE_PROBE_SHOT=0);
// KORVANE_PROBE_QUIT=1 then closes the window, which quits. SIGUSR1 asks for a
// look at once: <prefix>-now.txt, its first line "snapshot <count>".
// An item line: "item NAME visible= x= y= w= h= focus= enabled= path=A/B font= text=",
// path being the named items above it (outermost first); a terminal's text is
// what its screen shows, rows joined by "\n".
class QQuickWindow;

#include <string>

namespace korvane::desktop::ui {
void attach_probe(QQuickWindow* window);
// Whether this run writes looks (KORVANE_PROBE is set).
bool probe_attached();
// Appends one line to <prefix>-events.txt (what reached the UI, such as requests
// forwarded by a second copy).
void probe_event(const std::string& line);
}
