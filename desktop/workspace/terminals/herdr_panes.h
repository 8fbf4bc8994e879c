#pragma once
// herdr panes in tabs of their own, over a live connection of their host.
// A pane another client holds asks first: watch it or take it over. A tab
// whose stream ended opens its pane again in its place.
#include <QObject>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/record_id.h"
#include "core/services/herdr_attach.h"
#include "desktop/workspace/frame/core_actions.h"
#include "desktop/workspace/frame/modal_slot.h"
#include "desktop/workspace/frame/notices.h"
#include "desktop/workspace/frame/tabs_summary.h"
#include "desktop/workspace/frame/window_parts.h"

namespace korvane::desktop::workspace {

class CoreSessions;
struct HerdrTab;

class HerdrPanes {
public:
  HerdrPanes(CoreSessions& sessions, WindowParts<TabsSummary, Notices, ModalSlot, CoreActions> window);
  ~HerdrPanes();

  // The pane of the herdr session `key` of a saved host, in a new tab; a host
  // without a live tab is connected first and the open waits for it.
  void open(const RecordId& host, const std::string& key, const std::string& pane);
  // The ended tab `tab_key`'s pane, again in its place: watched as before, else
  // asked for control (a pane another client holds by now asks again).
  void reopen(const RecordId& host, const HerdrTab& tab, std::uint64_t tab_key);
  // A login shell in the ended tab's place: on its connection while that
  // lives, else on a new dial of the host.
  void replace(const RecordId& host, const std::string& session_id, std::uint64_t tab_key);
  // A host's session came up: an open waiting for it goes on.
  void host_session_opened(const RecordId& host, const std::string& session_id);
  // A restored tab's pane: opened once the host's restored session is up
  // (the restore dials it), tried again while the host's herdr is still
  // being looked at.
  void restore(const RecordId& host, const std::string& key, const std::string& pane);

private:
  // `replacing`: the ended tab the pane's new tab takes the place of.
  struct Opening {
    RecordId host;
    std::string key, pane;
    std::optional<core::services::HerdrControlMode> mode;
    std::optional<std::uint64_t> replacing;
    int tries = 0;  // a restored open's attempts; 0: not a restored one
  };
  void start(Opening o);
  void attach(const RecordId& session, Opening o);
  void opened(const RecordId& session, const Opening& o, Result<core::services::HerdrOpen> r);
  void ask(const RecordId& session, Opening o);

  CoreSessions& sessions_;
  TabsSummary& tab_summary_;
  Notices& notices_;
  ModalSlot& modal_;
  CoreActions& actions_;
  std::map<RecordId, Opening> waiting_;
  std::vector<Opening> restoring_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace korvane::desktop::workspace
