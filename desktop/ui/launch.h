#pragma once
// The UI application: identity, themes, fonts, the start-up checks, the main
// window or the start-up error window. Returns when the application quits.
#include "desktop/shell/launch_input.h"

namespace korvane::desktop::ui {
int run_ui(int& argc, char** argv, shell::LaunchInput input);
}
