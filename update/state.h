#pragma once
// What the update checker remembers between runs, and its file "update.json".
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "common/async/runtime.h"
#include "update/errors.h"

namespace korvane::update {

struct StoredUpdate {
  std::uint8_t v = 1;
  std::optional<bool> automatic;
  std::optional<std::int64_t> answered_at;
  std::optional<std::int64_t> last_attempt_ms;
  std::optional<std::int64_t> last_success_ms;
  std::uint64_t last_seq = 0;
  std::optional<std::string> last_kid;
  std::vector<std::string> revoked_kids;
  std::optional<std::string> file;
  bool operator==(const StoredUpdate&) const = default;
};

inline constexpr std::size_t kMaxStateBytes = 262144;

// The file form: two-space indentation, members in field order, optional
// members left out when absent.
std::string encode_state(const StoredUpdate& s);
std::optional<StoredUpdate> decode_state(std::string_view bytes);

class StateStore {
public:
  virtual ~StateStore() = default;
  // Nothing when there is no file yet.
  virtual asio::awaitable<CheckResult<std::optional<StoredUpdate>>> load() = 0;
  virtual asio::awaitable<CheckResult<void>> save(const StoredUpdate& state) = 0;
};

class FileStateStore final : public StateStore {
public:
  FileStateStore(async::CoreRuntime& rt, std::string path) : rt_(rt), path_(std::move(path)) {}
  asio::awaitable<CheckResult<std::optional<StoredUpdate>>> load() override;
  asio::awaitable<CheckResult<void>> save(const StoredUpdate& state) override;
  const std::string& path() const { return path_; }

  // The blocking halves, on the calling thread.
  static CheckResult<std::optional<StoredUpdate>> load_now(const std::string& path);
  static CheckResult<void> save_now(const std::string& path, const std::string& bytes);

private:
  async::CoreRuntime& rt_;
  std::string path_;
};

}  // namespace korvane::update
