#include "desktop/workspace/keys/key_backend.h"

#include <asio/post.hpp>

#include <QThreadPool>

#include "common/async/hop.h"
#include "common/clock.h"
#include "core/connect/key_file.h"
#include "core/keyring/key_services.h"
#include "core/keyring/security_key_enrol.h"
#include "core/session/service.h"
#include "desktop/bridge/core_bridge.h"
#include "desktop/bridge/ui_executor.h"
#include "desktop/platform/tpm_probe.h"
#include "desktop/platform/tpm_worker.h"
#include "platform-desktop/agent/private_socket.h"
#include "desktop/workspace/hosts/host_book_calls.h"

namespace korvane::desktop::workspace::keys {
namespace {

using Book = HostBookBackend::Book;
using Core = std::shared_ptr<bridge::CoreState>;
using core::keyring::KeyActions;

// Joins two sources: `on` is the switch, and the core's report says what became of the endpoint.
// With the switch off the report is not even read, so a stale one cannot show through and the
// default view, state off with empty strings, goes back.
AgentSocket socket_view(const bridge::CoreState& core, bool on) {
  using Kind = core::keyring::EndpointReport::Kind;
  AgentSocket view;
  if (!on) return view;
  auto report = core.keys ? core.keys->agent_report() : std::nullopt;
  // On, with nothing reported yet: the endpoint is still starting.
  if (!report) {
    // Path and line stay empty here, which is all that tells this answer from a bound socket's.
    view.state = AgentSocket::State::serving;
    return view;
  }
  // There is no default case: a Kind added without a case here would leave the state at off
  // although the switch is on.
  switch (report->kind) {
    case Kind::no_path: view.state = AgentSocket::State::no_path; break;
    case Kind::failed:
      view.state = AgentSocket::State::failed;
      // `text` changes meaning with the kind: the error's words here, the socket's path when
      // bound.
      view.error = report->text;
      break;
    case Kind::bound:
      view.state = AgentSocket::State::serving;
      view.path = report->text;
      view.line = agent::identity_agent_line(report->text, agent::tilde_home());
      break;
  }
  return view;
}

// Keeps no key state, only the book backend. No op captures `this`, so an op under way does not
// reach back into this object. What an op needs is either captured by value or passed in by the
// run.
class CoreKeyBackend final : public KeyBackend {
public:
  explicit CoreKeyBackend(std::shared_ptr<HostBookBackend> book) : book_(std::move(book)) {}

  void load(bool counts, std::function<void(Result<KeysPageData>)> done) override {
    using R = Result<KeysPageData>;
    auto op = [counts](Book book, Core, Cancel) -> asio::awaitable<R> {
      KeyActions actions(*book);
      // `actions` and `reads` are locals of the coroutine, so they last until the page load
      // awaited below has ended. Returning the load without awaiting it here would destroy them
      // first.
      const auto reads = core::keyring::page_reads(actions, *book);
      auto loading = core::keyring::load_keys_page(reads, counts);
      co_return co_await std::move(loading);
    };
    book_->run<R>(std::move(op), std::move(done));
  }

  void create(core::keyring::NewKey request, std::function<void(Result<KeyRow>)> done) override {
    using R = Result<KeyRow>;
    // The captures live in the lambda object, not in the coroutine's frame, so whoever runs the op
    // must keep it until the coroutine ends. This holds for each op here that has captures. The
    // lambda is not mutable either, so `request` is const inside it.
    auto op = [request = std::move(request)](Book book, Core, Cancel) -> asio::awaitable<R> {
      KeyActions actions(*book);
      // The time is read when the op runs, not when the page asked.
      auto creating = actions.create_key(request, clock::now_unix_ms());
      co_return co_await std::move(creating);
    };
    book_->run<R>(std::move(op), std::move(done));
  }

  void import_file(FileImport request, std::function<void(Result<KeyRow>)> done) override {
    using R = Result<KeyRow>;
    auto op = [request = std::move(request)](Book book, Core core, Cancel) -> asio::awaitable<R> {
      // The runtime is needed for its blocking pool; without one the import ends before the file
      // is touched.
      auto rt = async::core_runtime();
      if (!rt) co_return R(std::unexpected(CodedError::internal()));
      // A FIFO or a device must not hold a core thread: the reader refuses
      // anything but a regular file, on the pool.
      auto read = [path = request.path] { return core::connect::read_key_file(path); };
      auto reading = async::run_blocking(**rt, std::move(read));
      auto text = co_await std::move(reading);
      // The reader says a file it cannot open is unavailable, as a sign-in needs; here it is a path with no file.
      if (!text && text.error().code == ErrorCode::key_unavailable) co_return R(std::unexpected(CodedError::core(ErrorCode::not_found)));
      // Other read errors go to the page as they are. Past this line `text` holds a value and may
      // be dereferenced.
      CO_CHECK(text);
      // No host is signed in to here: an empty label keeps the key's name out of the host's place.
      auto prompter = std::make_shared<prompt::Prompter>(std::string(), std::nullopt, core->platform.prompts);
      // Name and policy are copied from the const request, while the key text is moved on, leaving
      // no second copy in this frame.
      core::keyring::KeyImport import{request.name, request.policy, std::move(*text)};
      KeyActions actions(*book);
      auto importing = actions.import_key(std::move(import), std::move(prompter), clock::now_unix_ms());
      co_return co_await std::move(importing);
    };
    book_->run<R>(std::move(op), std::move(done));
  }

  // Reads the file and sets up the prompts as import_file does, but the result goes to the record
  // `key` already names, so there is no name or policy to pass.
  void set_private(RecordId key, std::filesystem::path path, std::function<void(Result<void>)> done) override {
    using R = Result<void>;
    auto op = [key, path = std::move(path)](Book book, Core core, Cancel) -> asio::awaitable<R> {
      auto rt = async::core_runtime();
      if (!rt) co_return R(std::unexpected(CodedError::internal()));
      auto read = [path] { return core::connect::read_key_file(path); };
      auto reading = async::run_blocking(**rt, std::move(read));
      auto text = co_await std::move(reading);
      // A file that cannot be opened keeps its key_unavailable code here; import_file alone turns
      // it into not_found.
      CO_CHECK(text);
      // As for an import: no host is signed in to, so none is named.
      auto prompter = std::make_shared<prompt::Prompter>(std::string(), std::nullopt, core->platform.prompts);
      KeyActions actions(*book);
      auto storing = actions.set_private_key(key, std::move(*text), std::move(prompter), clock::now_unix_ms());
      co_return co_await std::move(storing);
    };
    book_->run<R>(std::move(op), std::move(done));
  }

  void import_certificate(std::string name, std::string line, std::function<void(Result<RecordId>)> done) override {
    using R = Result<RecordId>;
    auto op = [name = std::move(name), line = std::move(line)](Book book, Core, Cancel) -> asio::awaitable<R> {
      KeyActions actions(*book);
      auto importing = actions.import_certificate(name, line, clock::now_unix_ms());
      co_return co_await std::move(importing);
    };
    book_->run<R>(std::move(op), std::move(done));
  }

  void authorized_line(std::string label, RecordId key, std::function<void(Result<std::string>)> done) override {
    using R = Result<std::string>;
    auto op = [label = std::move(label), key](Book book, Core, Cancel) -> asio::awaitable<R> {
      KeyActions actions(*book);
      auto making = actions.authorized_key_line(label, key);
      auto line = co_await std::move(making);
      // The call yields a struct, and only its text goes on to the page; a failure is returned
      // instead of being unpacked.
      co_return CO_VALUE(line).line;
    };
    book_->run<R>(std::move(op), std::move(done));
  }

  void qr(RecordId key, vault::Bytes shown, std::function<void(Result<QrImage>)> done) override {
    using R = Result<QrImage>;
    auto op = [key, shown = std::move(shown)](Book book, Core, Cancel) -> asio::awaitable<R> {
      KeyActions actions(*book);
      auto encoding = actions.key_qr(key, shown);
      co_return co_await std::move(encoding);
    };
    book_->run<R>(std::move(op), std::move(done));
  }

  // Answers with a DeviceLineCheck, not a record id, and passes neither a name nor a time, unlike
  // add_device_line.
  void check_device_line(std::string line,
                         std::function<void(Result<core::keyring::DeviceLineCheck>)> done) override {
    using R = Result<core::keyring::DeviceLineCheck>;
    auto op = [line = std::move(line)](Book book, Core, Cancel) -> asio::awaitable<R> {
      KeyActions actions(*book);
      auto checking = actions.check_device_line(line);
      co_return co_await std::move(checking);
    };
    book_->run<R>(std::move(op), std::move(done));
  }

  void add_device_line(std::string name, std::string line, std::string platform,
                       std::function<void(Result<RecordId>)> done) override {
    using R = Result<RecordId>;
    auto op = [name = std::move(name), line = std::move(line),
               platform = std::move(platform)](Book book, Core, Cancel) -> asio::awaitable<R> {
      KeyActions actions(*book);
      // Name, line and platform are all strings, so a swapped pair would still compile. The
      // platform comes last here, after the time, though it is third in this method's own
      // parameters.
      auto adding = actions.add_device_line_key(name, line, clock::now_unix_ms(), platform);
      co_return co_await std::move(adding);
    };
    book_->run<R>(std::move(op), std::move(done));
  }

  // Switches one key for the agent and answers with the whole LocalSettings. The socket itself is
  // switched by switch_agent_socket.
  void switch_agent(RecordId key, bool enabled,
                    std::function<void(Result<vault::records::LocalSettings>)> done) override {
    using R = Result<vault::records::LocalSettings>;
    auto op = [key, enabled](Book book, Core, Cancel) -> asio::awaitable<R> {
      KeyActions actions(*book);
      auto switching = actions.switch_agent_key(key, enabled);
      co_return co_await std::move(switching);
    };
    book_->run<R>(std::move(op), std::move(done));
  }

  void rename(RecordId key, std::string name, std::function<void(Result<void>)> done) override {
    using R = Result<void>;
    auto op = [key, name = std::move(name)](Book book, Core, Cancel) -> asio::awaitable<R> {
      KeyActions actions(*book);
      auto renaming = actions.rename_key(key, name, clock::now_unix_ms());
      co_return co_await std::move(renaming);
    };
    book_->run<R>(std::move(op), std::move(done));
  }

  void remove(RecordId key, std::function<void(Result<void>)> done) override {
    using R = Result<void>;
    auto op = [key](Book book, Core, Cancel) -> asio::awaitable<R> {
      KeyActions actions(*book);
      auto removing = actions.remove_key(key, clock::now_unix_ms());
      co_return co_await std::move(removing);
    };
    book_->run<R>(std::move(op), std::move(done));
  }

  void missing_hosts(RecordId key, std::function<void(Result<std::vector<RecordId>>)> done) override {
    using R = Result<std::vector<RecordId>>;
    auto op = [key](Book book, Core, Cancel) -> asio::awaitable<R> {
      KeyActions actions(*book);
      auto listing = actions.missing_hosts(key);
      co_return co_await std::move(listing);
    };
    book_->run<R>(std::move(op), std::move(done));
  }

  void install(RecordId key, std::string label, InstallTarget target,
               std::function<void(Result<core::keyring::Deployed>)> done) override {
    using R = Result<core::keyring::Deployed>;
    auto op = [key, label = std::move(label), target](Book book, Core core, Cancel cancel) -> asio::awaitable<R> {
      // Without a session service there is nothing to install over, and the page hears this as a
      // cancelled install.
      if (!core->sessions) co_return R(std::unexpected(CodedError::core(ErrorCode::cancelled)));
      // `registry` is declared before `server`, so it is destroyed after it and outlasts the
      // server built on it.
      auto registry = core->sessions->registry();
      // The token is copied here and moved into deploy_key below, so one cancel reaches both the
      // server's calls and the deployment.
      auto server = core::keyring::session_key_server(*registry, target.host, target.session, cancel);
      core::keyring::DeployRequest request{key, label, std::nullopt};
      // The check after the install signs in with the key, whatever holds it.
      auto devices = core->keys ? core->keys->key_devices() : core::keyring::KeyDevices{};
      // `book` is moved away here, so nothing after this call may use it. `server` is passed by
      // reference and must last until the await below is over.
      auto deploying = core::keyring::deploy_key(std::move(book), *server, std::move(request), std::move(cancel),
                                                 core::keyring::kRemoteStepLimit, std::move(devices));
      co_return co_await std::move(deploying);
    };
    book_->run<R>(std::move(op), std::move(done));
  }

  // Answers at once from the global core instead of through the book. create_tpm asks for the
  // place again when it runs, since this answer may be old by then.
  bool tpm_ready() override {
    auto core = bridge::CoreBridge::global().core();
    return core && core->keys && core->keys->tpm_place().has_value();
  }

  void probe_tpm(std::function<void(std::uint8_t)> done) override {
    // Read here: the environment is not to be read beside setenv calls elsewhere.
    auto tcti = platform::tcti_from_env();
    // The lambda is mutable so that `done` can be moved on to the UI thread; it is called just
    // once. Nothing of this object is captured, so the probe may outlive the backend, and `done`
    // must cope with its page being gone.
    QThreadPool::globalInstance()->start([tcti = std::move(tcti), done = std::move(done)]() mutable {
      const std::uint8_t status = platform::tpm_status(tcti);
      // Only the status byte crosses threads: a probe that returns 2 on the pool becomes done(2)
      // on the UI thread.
      bridge::ui_executor().execute([done = std::move(done), status] { done(status); });
    });
  }

  void create_tpm(TpmKeyRequest request, std::function<void(Result<RecordId>)> done) override {
    using R = Result<RecordId>;
    // Held by shared_ptr, so copies of the op share one request.
    auto req = std::make_shared<TpmKeyRequest>(std::move(request));
    auto op = [req](Book book, Core core, Cancel) -> asio::awaitable<R> {
      auto place = core->keys ? core->keys->tpm_place() : std::nullopt;
      // Covers both a core with no key service and one with no TPM place.
      if (!place) co_return R(std::unexpected(CodedError::core(ErrorCode::unsupported)));
      // The new key's PIN, when it is to have one, asked in the window's prompt
      // dialog (which holds it to its length rule) once the key is being made.
      auto new_key = req->pin ? std::optional<std::string>(req->name) : std::nullopt;
      // The limit is the host key question's constant, so changing that constant changes these
      // prompts too.
      auto prompter = core::keyring::prompt_tpm_prompter(core->platform.prompts, korvane::core::kHostKeyQuestionLimit,
                                                         std::move(new_key));
      auto creating = core::keyring::create_tpm_key(*book, std::move(*place), req->name, req->policy,
                                                    std::move(prompter), clock::now_unix_ms());
      co_return co_await std::move(creating);
    };
    book_->run<R>(std::move(op), std::move(done));
  }

  // False also while libfido2 is still loading. Only together with security_keys_missing can the
  // page tell loading (both false) from failed (missing true).
  bool security_keys_ready() override {
    auto core = bridge::CoreBridge::global().core();
    return core && core->keys && core->keys->security_keys() != nullptr;
  }

  // Also false when there is no core or key service yet, so false does not mean the library is
  // there.
  bool security_keys_missing() override {
    auto core = bridge::CoreBridge::global().core();
    return core && core->keys && core->keys->security_keys_missing();
  }

  void create_security_key(SecurityKeyRequest request, std::function<void(Result<RecordId>)> done) override {
    using R = Result<RecordId>;
    auto op = [request = std::move(request)](Book book, Core core, Cancel) -> asio::awaitable<R> {
      auto driver = core->keys ? core->keys->security_keys() : nullptr;
      if (!driver) co_return R(std::unexpected(CodedError::core(ErrorCode::unsupported)));
      // The key's name fills the prompter's label here, where the file imports leave it empty.
      auto prompter = std::make_shared<prompt::Prompter>(request.name, std::nullopt, core->platform.prompts);
      // The options are positional bools, so a changed order would compile unnoticed. An Ed25519
      // resident key that replaces the stored one, without verification, gives {true, true, false,
      // false, true}.
      core::keyring::SecurityKeyOptions options{request.ed25519, request.resident, request.verify_required, false,
                                                request.replace_existing};
      // "ssh:" is the application string OpenSSH uses by default for security keys. A credential
      // is bound to the application it was made for.
      auto enrolling = core::keyring::enroll_security_key(
          *book, std::move(driver), request.name, "ssh:", options,
          core::keyring::prompt_questions(std::move(prompter), prompt::DevicePurpose::create), clock::now_unix_ms());
      co_return co_await std::move(enrolling);
    };
    book_->run<R>(std::move(op), std::move(done));
  }

  void load_resident_keys(std::string name, std::function<void(Result<ResidentKeys>)> done) override {
    using R = Result<ResidentKeys>;
    auto op = [name = std::move(name)](Book book, Core core, Cancel) -> asio::awaitable<R> {
      auto driver = core->keys ? core->keys->security_keys() : nullptr;
      if (!driver) co_return R(std::unexpected(CodedError::core(ErrorCode::unsupported)));
      auto prompter = std::make_shared<prompt::Prompter>(name, std::nullopt, core->platform.prompts);
      auto loading = core::keyring::load_resident_keys(
          *book, std::move(driver), name,
          core::keyring::prompt_questions(std::move(prompter), prompt::DevicePurpose::resident), clock::now_unix_ms());
      CO_TRY(loaded, co_await std::move(loading));
      // Both counts are numbers, so their order matters: 2 added and 1 existing must become {2,
      // 1}.
      co_return ResidentKeys{loaded.added, loaded.existing};
    };
    book_->run<R>(std::move(op), std::move(done));
  }

  // Changes nothing: the switch comes from the stored settings and the rest from the core's
  // report. If the settings cannot be loaded the page gets that error, not a socket shown as off.
  void agent_socket(std::function<void(Result<AgentSocket>)> done) override {
    using R = Result<AgentSocket>;
    auto op = [](Book book, Core core, Cancel) -> asio::awaitable<R> {
      auto settings = co_await book->load_local_settings();
      co_return socket_view(*core, CO_VALUE(settings).agent_enabled);
    };
    book_->run<R>(std::move(op), std::move(done));
  }

  void switch_agent_socket(bool on, std::function<void(Result<AgentSocket>)> done) override {
    using R = Result<AgentSocket>;
    auto op = [on](Book book, Core core, Cancel) -> asio::awaitable<R> {
      if (!core->keys) co_return R(std::unexpected(CodedError::core(ErrorCode::unsupported)));
      auto switching = core->keys->set_agent(book, on);
      // The switch must have gone through before the view is built, or the report would be the one
      // from before it. A failure ends the op here.
      CO_CHECK(co_await std::move(switching));
      co_return socket_view(*core, on);
    };
    book_->run<R>(std::move(op), std::move(done));
  }

  void replace(RecordId key, std::string label, std::map<RecordId, RecordId> sessions,
               std::function<void(const core::keyring::ReplaceStep&)> progress,
               std::function<void(Result<core::keyring::KeyReplaced>)> done) override {
    using R = Result<core::keyring::KeyReplaced>;
    // Each step reaches the page on the UI thread.
    core::keyring::ReplaceProgress to_ui;
    // Without a `progress` the wrapper stays empty. Wrapping an empty function would hide that,
    // and the posted call would throw std::bad_function_call on the UI thread.
    if (progress)
      to_ui = [progress = std::move(progress)](const core::keyring::ReplaceStep& s) {
        // The step is copied because the reference is good only during this call, and `progress`
        // is copied because it is called once per step.
        asio::post(bridge::ui_executor(), [progress, s] { progress(s); });
      };
    auto op = [key, label = std::move(label), sessions = std::move(sessions),
               to_ui = std::move(to_ui)](Book book, Core core, Cancel cancel) -> asio::awaitable<R> {
      // Unlike install, a missing session service does not end the op: the registry stays null and
      // is passed on as a null pointer.
      std::shared_ptr<core::session::SessionRegistry> registry;
      if (core->sessions) registry = core->sessions->registry();
      // The new key's checks may ask (a key that confirms each use).
      auto devices = core->keys ? core->keys->key_devices() : core::keyring::KeyDevices{};
      auto replacing = core::keyring::replace_key_everywhere(std::move(book), registry.get(), key, label, sessions,
                                                             std::move(cancel), to_ui, {}, std::move(devices));
      // `registry` stays alive until the last server is done with it.
      auto out = co_await std::move(replacing);
      co_return out;
    };
    book_->run<R>(std::move(op), std::move(done));
  }

private:
  // Shared, since the caller may keep its own hold on the book backend.
  std::shared_ptr<HostBookBackend> book_;
};

}  // namespace

// Answers before it returns, on the caller's own thread, so the caller must be ready for `done`
// inside the call. `progress` is never called, and `done` must not be empty.
void KeyBackend::replace(RecordId, std::string, std::map<RecordId, RecordId>,
                         std::function<void(const core::keyring::ReplaceStep&)>,
                         std::function<void(Result<core::keyring::KeyReplaced>)> done) {
  done(std::unexpected(CodedError::core(ErrorCode::unsupported)));
}

// CoreKeyBackend is local to this source, so other code can get one only here, and only as a
// KeyBackend. The caller owns the result.
std::unique_ptr<KeyBackend> core_key_backend(std::shared_ptr<HostBookBackend> book) {
  return std::make_unique<CoreKeyBackend>(std::move(book));
}

}  // namespace korvane::desktop::workspace::keys
