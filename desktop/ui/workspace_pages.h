#pragma once
// The pages the workspace holds, as the program builds them: the window's
// composition root and every test or bench that makes a Workspace pass this.
#include "desktop/workspace/frame/workspace.h"

namespace korvane::desktop::ui {

workspace::WorkspacePages workspace_pages(workspace::Workspace& ws);

}  // namespace korvane::desktop::ui
