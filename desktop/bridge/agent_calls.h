#pragma once
// The multiplexer manager as the window reaches it: the one agent service,
// started once the host book is open (it needs the device id and the vault's
// folder), and the calls that feed it the hosts' connections. Listeners set
// before the service starts move onto it when it does.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "common/coded_error.h"
#include "common/record_id.h"

namespace korvane::core::multiplexer {
class AgentService;
struct NoticeAnswer;
}  // namespace korvane::core::multiplexer
namespace korvane::core::hostbook { class HostBook; }
namespace korvane::core::session { class TerminalLink; }

namespace korvane::desktop::bridge {

struct CoreState;

class AgentsSlot {
public:
  using OpenSink = std::function<void(const std::string& host, const std::string& key, const std::string& pane)>;
  std::shared_ptr<core::multiplexer::AgentService> get();
  // Once; a second service is stopped at once.
  void set(std::shared_ptr<core::multiplexer::AgentService> service);
  // From a core thread, once per change of the sessions view.
  void on_change(std::function<void()> sink);
  void on_open(OpenSink sink);
  // Allow, Deny or a typed reply on a desktop notification.
  using AnswerSink = std::function<void(const std::string& host, const std::string& key, const std::string& pane,
                                        const core::multiplexer::NoticeAnswer& answer)>;
  void on_answer(AnswerSink sink);
  void stop();

private:
  std::mutex m_;
  bool stopped_ = false;
  std::shared_ptr<core::multiplexer::AgentService> service_;
  std::vector<std::function<void()>> change_;
  OpenSink open_;
  AnswerSink answer_;
};

// Starts the service over the open host book when there is none yet.
asio::awaitable<void> start_agents(std::shared_ptr<CoreState> core, std::shared_ptr<core::hostbook::HostBook> book);

// A session of a saved host came up: the manager's discovery and links run on its connection.
asio::awaitable<Result<void>> agents_host_connected(std::shared_ptr<CoreState> core, RecordId host,
                                                    std::string host_name, RecordId session);



// A host's shell runs no multiplexer: what its programs report about
// themselves (OSC 7501) and its prompts (OSC 133) reach the manager until
// the terminal ends or goes. Nothing when the manager has not started.
void follow_plain_shell(const std::shared_ptr<CoreState>& core, const RecordId& host, std::string label,
                        const RecordId& session, const std::shared_ptr<core::session::TerminalLink>& link);

// Whether herdr's session `key` can be started again on the host: the
// manager's last look at the host found herdr on the session's socket. True
// when no manager runs (nothing is known against it).
bool herdr_reopenable(const std::shared_ptr<CoreState>& core, const RecordId& host, const std::string& key);

}  // namespace korvane::desktop::bridge
