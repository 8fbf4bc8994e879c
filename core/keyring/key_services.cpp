/*
 * Holds the signing services the program's keys share: the TPM signer, the security-key driver
 * loaded in the background, and the agent endpoint that can be switched on and off. Start sets up
 * the signer, then registers a vault-open callback and posts the library load, both holding the
 * object weakly. Turning the agent on goes through follow_switch, which starts a coroutine and
 * hands back a gate that opens on the endpoint's report. One mutex guards the driver and the agent
 * state, and a generation number keeps a superseded endpoint from overwriting the current report.
 */
#include "core/keyring/key_services.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>

#include "common/async/wait_queue.h"
#include "core/boot/host_book_open.h"
#include "core/connect/prompt_delegate.h"
#include "core/hostbook/agent/forwarding_keys.h"
#include "core/hostbook/host_book.h"
#include "core/keyring/fido_driver.h"
#include "platform-desktop/fido/library.h"

namespace korvane::core::keyring {

namespace agent = hostbook::agent;

// Any number of callers wait for one endpoint's report.
struct KeyServices::ReportGate {
  std::mutex m;
  bool open = false;
  async::detail::WaitQueue waiting;
  // The gate never closes again, so a second call is harmless and later callers of wait return at
  // once.
  void set() {
    std::lock_guard l(m);
    open = true;
    waiting.wake_all();
  }
  // The open flag is tested and the waiter parked under one lock, so a set cannot slip in between
  // and be missed. The lock is released before the await, as a suspended coroutine must not hold a
  // mutex.
  asio::awaitable<void> wait() {
    std::shared_ptr<async::Event> ev;
    {
      std::lock_guard l(m);
      if (open) co_return;
      ev = waiting.park();
    }
    (void)co_await ev->wait();
  }
};

namespace {

// An endpoint switched on again before the last one has let its socket go
// starts once that one has ended; switched off meanwhile, it never starts.
template <class Gate>
asio::awaitable<void> run_after(std::shared_ptr<async::Event> before, std::shared_ptr<async::Event> ended,
                                std::shared_ptr<Gate> reported, std::shared_ptr<ssh::AgentKeySource> source,
                                std::function<void(EndpointReport)> report, Cancel cancel, EndpointOptions options) {
  if (before) (void)co_await before->wait();
  if (!cancel.is_cancelled()) {
    auto running = run_agent_endpoint(std::move(source), std::move(report), cancel, std::move(options));
    co_await std::move(running);
  }
  // Opens the gate even when the endpoint was cancelled or returned without reporting, so a caller
  // in set_agent is not left waiting. The ended event then lets the next run start.
  reported->set();
  ended->set();
}

}  // namespace

KeyServices::KeyServices(std::weak_ptr<boot::CoreContext> core, async::CoreRuntime& runtime, KeyServicesSetup setup)
    : core_(std::move(core)), runtime_(runtime), setup_(std::move(setup)) {}

std::shared_ptr<KeyServices> KeyServices::start(std::shared_ptr<boot::CoreContext> core, async::CoreRuntime& runtime,
                                                KeyServicesSetup setup) {
  std::shared_ptr<KeyServices> s(new KeyServices(core, runtime, std::move(setup)));
  if (core && s->setup_.tcti)
    s->tpm_ = program_tpm_signer(*core, {*s->setup_.tcti, s->setup_.data_dir},
                                 prompt_tpm_prompter(s->setup_.prompts, kHostKeyQuestionLimit));
  // The callbacks may run after the owner has let go; a weak pointer lets them do nothing then,
  // instead of keeping the object alive.
  std::weak_ptr<KeyServices> weak = s;
  if (core && core->boot)
    boot::on_vault_open(*core->boot, [weak](std::shared_ptr<hostbook::HostBook> book) {
      if (auto self = weak.lock())
        asio::co_spawn(self->runtime_.executor(), self->read_switch(std::move(book)), asio::detached);
    });
  // Loading pulls in several libraries: never on a runtime worker or the UI thread.
  asio::post(runtime.pool(), [weak, file = s->setup_.fido_library] {
    // Loaded before the lock is taken, so a slow load does not hold up callers asking for the
    // driver.
    auto library = file ? fido::load_library_from(*file) : fido::load_library();
    auto self = weak.lock();
    if (!self) return;
    std::lock_guard l(self->m_);
    if (library) self->devices_ = fido_driver(std::move(library));
    // Set for a failed load too: that is how a missing library differs from one still loading, and
    // what releases wait_for_devices.
    self->devices_loaded_ = true;
    self->loaded_.notify_all();
  });
  return s;
}

std::shared_ptr<ssh::auth::SecurityKeyDriver> KeyServices::security_keys() const {
  std::lock_guard l(m_);
  return devices_;
}

bool KeyServices::security_keys_missing() const {
  std::lock_guard l(m_);
  return devices_loaded_ && !devices_;
}

void KeyServices::wait_for_devices() const {
  std::unique_lock l(m_);
  loaded_.wait(l, [this] { return devices_loaded_; });
}

// The driver is taken as it is now: a context built before the load has finished carries none.
connect::ConnectContext KeyServices::connect_context(std::shared_ptr<hostbook::HostBook> book) const {
  connect::ConnectContext ctx{std::move(book), setup_.prompts};
  ctx.security_keys = security_keys();
  ctx.hardware = tpm_;
  return ctx;
}

KeyDevices KeyServices::key_devices() const { return KeyDevices{tpm_, security_keys(), setup_.prompts}; }

asio::awaitable<void> KeyServices::read_switch(std::shared_ptr<hostbook::HostBook> book) {
  auto settings = co_await book->load_local_settings();
  // Only ever a start: a switch off is stored by set_agent, which stops it
  // itself, and a late read must not stop what the user has just turned on.
  if (settings && settings->agent_enabled) follow_switch(true);
}

asio::awaitable<Result<void>> KeyServices::set_agent(std::shared_ptr<hostbook::HostBook> book, bool on) {
  // The setting is stored first; if that fails, the running endpoint is left as it was.
  CO_CHECK(co_await set_agent_enabled(*book, on));
  if (auto reported = follow_switch(on)) {
    auto waiting = reported->wait();
    co_await std::move(waiting);
  }
  co_return Result<void>{};
}

std::shared_ptr<KeyServices::ReportGate> KeyServices::follow_switch(bool on) {
  std::uint64_t generation = 0;
  Cancel cancel;
  auto reported = std::make_shared<ReportGate>();
  auto ended = async::Event::make();
  std::shared_ptr<async::Event> before;
  {
    std::lock_guard l(m_);
    // After stop, a request to turn on is handled as a turn off, so a late vault-open callback
    // cannot start an endpoint again.
    if (!on || stopped_) {
      if (agent_) agent_->cancel();
      agent_.reset();
      if (reported_) reported_->set();  // a caller waiting on it does not wait for nothing
      reported_.reset();
      report_.reset();
      // Makes a report still on its way from the cancelled endpoint out of date.
      ++generation_;
      return nullptr;
    }
    if (agent_) return reported_;  // on already
    agent_ = cancel;
    reported_ = reported;
    // ended_ is kept through a switch off. On, off, on again therefore makes the second run wait
    // for the first one's end.
    before = std::exchange(ended_, ended);
    generation = ++generation_;
  }
  // The keys chosen for the agent, of whatever vault is open when a client asks.
  auto store = std::make_shared<hostbook::AgentKeyStore>(tpm_);
  auto config = std::make_shared<agent::KeySourceConfig>(agent::KeySourceConfig{true, false});
  // Runs anew for each request for the key book, so no vault is held between them; with none open
  // it yields no book.
  auto current = [core = core_, store, config]() -> asio::awaitable<std::optional<agent::KeyBook>> {
    auto book = co_await boot::open_host_book(core);
    if (!book) co_return std::nullopt;
    co_return agent::KeyBook{(*book)->cell(), store, config};
  };
  // Every signature is the user's to approve.
  auto ask = [prompts = setup_.prompts](agent::UseAsk use) -> asio::awaitable<agent::UseAnswer> {
    if (!prompts) co_return agent::UseAnswer::deny;
    connect::PromptDelegate delegate(std::make_shared<prompt::Prompter>("Korvane", std::nullopt, prompts),
                                     std::nullopt, std::nullopt);
    auto asking = delegate.ask_agent_use(std::move(use), true);
    co_return co_await std::move(asking);
  };
  auto source = std::make_shared<agent::LocalAgentKeySource>(std::move(current), "Korvane", std::move(ask));
  std::weak_ptr<KeyServices> weak = weak_from_this();
  auto report = [weak, generation, reported](EndpointReport r) {
    if (auto self = weak.lock()) {
      std::lock_guard l(self->m_);
      // If an endpoint started as generation 4 and was switched off (5) and on again (6), its late
      // report is dropped. The gate opens after the report is stored, so a woken caller can read
      // it.
      if (self->generation_ == generation) self->report_ = std::move(r);
    }
    reported->set();
  };
  asio::co_spawn(runtime_.executor(),
                 run_after(std::move(before), std::move(ended), reported, std::move(source),
                           std::move(report), cancel, setup_.agent),
                 asio::detached);
  return reported;
}

std::optional<EndpointReport> KeyServices::agent_report() const {
  std::lock_guard l(m_);
  return report_;
}

void KeyServices::stop() {
  {
    // Set before the switch off, so a concurrent turn on either is cancelled by it or sees the
    // flag. The lock is dropped first because follow_switch takes it itself.
    std::lock_guard l(m_);
    stopped_ = true;
  }
  follow_switch(false);
}

}  // namespace korvane::core::keyring
