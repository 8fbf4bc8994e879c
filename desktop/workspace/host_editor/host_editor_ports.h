#pragma once
// What the host editor asks of the rest of the program: the host book side
// (saves, deletes, previews) and the session side (connect, test). The
// workspace plugs the real ones in, tests their fakes.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/coded_error.h"
#include "core/hostbook/host_preview.h"
#include "vault/records/host.h"

namespace korvane::desktop::workspace::host_editor {

// What the summary words; computed by the core for the draft.
using core::hostbook::ConnectionPreview;

// A save the host book answered: applied, or not because the stored host is
// no longer the one the editor opened; `current` is the host as it stands
// (none when it was deleted meanwhile).
struct SaveOutcome {
  bool applied = false;
  std::optional<vault::records::Host> current;
};

class Backend {
public:
  virtual ~Backend() = default;
  using Done = std::function<void(Result<void>)>;
  using Saved = std::function<void(Result<SaveOutcome>)>;
  virtual void preview(vault::records::Host draft, std::function<void(Result<ConnectionPreview>)> done) = 0;
  // `expected`: the host as the editor opened it (none: a new host).
  virtual void save(vault::records::Host host, std::optional<vault::records::Host> expected, std::vector<std::string> tags,
                    Saved done) = 0;
  // The same save, the host's own saved password dropped with it (the user agreed).
  virtual void save_forgetting_password(vault::records::Host host, std::optional<vault::records::Host> expected,
                                        std::vector<std::string> tags, Saved done) {
    save(std::move(host), std::move(expected), std::move(tags), std::move(done));
  }
  // `expected`: the host as the editor shows it; one changed or deleted since is kept and refused.
  virtual void remove(RecordId id, vault::records::Host expected, Done done) = 0;
};
class ConnectPort {
public:
  virtual ~ConnectPort() = default;
  virtual void connect(const vault::records::Host& host) = 0;
  // False while a connection to the host is already pending.
  virtual bool test(const vault::records::Host& host) = 0;
};

}  // namespace korvane::desktop::workspace::host_editor
