#pragma once
// The input-method registration of a canvas item that draws its own text (the
// terminal canvas, the masked credential field): every frame, on the UI
// thread, the input method is pointed at the item while it holds the focus,
// so commits and compositions reach it; an item that lost the focus is left
// alone from the next frame on.
class QQuickItem;

namespace korvane::desktop::view {

// True when the item was registered for this frame.
bool register_input_method(QQuickItem* item);
// Calls register_input_method for the item after every frame of its window.
void follow_frames_for_input_method(QQuickItem* item);

}  // namespace korvane::desktop::view
