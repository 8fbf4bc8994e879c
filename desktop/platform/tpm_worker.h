#pragma once
// TPM work runs on a thread of its own with a small runtime, fed through a
// request channel; slow TPM calls then block neither the UI nor the core.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace korvane::desktop::platform {

// TPM2TOOLS_TCTI, or "device:/dev/tpmrm0" when unset; none when it is not valid text.
std::optional<std::string> tcti_from_env();
std::optional<std::string> tcti_from(const char* value);

// One piece of TPM work; run on the worker thread.
class TpmRequest {
public:
  virtual ~TpmRequest() = default;
  virtual void run() = 0;
};

class TpmService {
public:
  // The answer of a forwarded call when no callback is stored.
  static constexpr int kNoCallback = 16;
  using Callback = std::function<int(std::uint64_t, std::uint64_t, std::uint64_t, std::uint32_t)>;

  // Creates the channel, starts the worker and makes the sending side global.
  static std::unique_ptr<TpmService> install(std::string tcti);
  // The installed service (nullptr when there is none).
  static TpmService* global();
  ~TpmService();

  const std::string& tcti() const { return tcti_; }
  // Queues a request; false once the service has ended.
  bool submit(std::unique_ptr<TpmRequest> request);
  // Hands a call to the stored callback; kNoCallback without one.
  int forward(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint32_t d) const;
  void set_callback(Callback cb);
  // The worker thread's id (for checks that work does not run elsewhere).
  std::thread::id worker_id() const;

  struct State;

private:
  explicit TpmService(std::string tcti);
  std::string tcti_;
  std::shared_ptr<State> state_;
  std::thread worker_;
};

}  // namespace korvane::desktop::platform
