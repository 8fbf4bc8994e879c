#include "desktop/workspace/frame/window_events.h"
