#pragma once
// herdr panes in tabs of their own, over a live connection of their host.
// A pane another client holds asks first: watch it or take it over.
#include <QObject>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "common/record_id.h"
#include "core/services/herdr_attach.h"
#include "desktop/workspace/frame/modal_slot.h"
#include "desktop/workspace/frame/notices.h"
#include "desktop/workspace/frame/tabs_summary.h"
#include "desktop/workspace/frame/wait_layer.h"
#include "desktop/workspace/frame/window_parts.h"

namespace korvane::desktop::workspace {

class CoreSessions;

class HerdrPanes {
public:
  HerdrPanes(CoreSessions& sessions, WindowParts<TabsSummary, Notices, ModalSlot, WaitLayer> window);
  ~HerdrPanes();

  // The pane of the herdr session `key` of a saved host, in a new tab; a host
  // without a live tab is connected first and the open waits for it.
  void open(const RecordId& host, const std::string& key, const std::string& pane);
  // A host's session came up: an open waiting for it goes on.
  void host_session_opened(const RecordId& host, const std::string& session_id);

private:
  void attach(const RecordId& host, const RecordId& session, const std::string& key, const std::string& pane,
              std::optional<core::services::HerdrControlMode> mode);
  void ask(const RecordId& host, const RecordId& session, const std::string& key, const std::string& pane);

  CoreSessions& sessions_;
  TabsSummary& tab_summary_;
  Notices& notices_;
  ModalSlot& modal_;
  WaitLayer& wait_;
  struct Waiting {
    std::string key, pane;
  };
  std::map<RecordId, Waiting> waiting_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace korvane::desktop::workspace
