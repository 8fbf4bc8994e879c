// The first-run screen of the window: shown when the core found no vault and
// no dismissal at boot, unless the start opens a local shell at once.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/bind_executor.hpp>

#include "common/clock.h"
#include "core/hostbook/config_import_task.h"
#include "core/hostbook/credential_import.h"
#include "core/hostbook/json_import.h"
#include "core/hostbook/key_file_source.h"
#include "desktop/bridge/core_bridge.h"
#include "desktop/ui/gated_book.h"
#include "desktop/bridge/core_task.h"
#include "desktop/bridge/setup_marker.h"
#include "desktop/bridge/ui_executor.h"
#include "desktop/ui/startup.h"
#include "desktop/workspace/frame/host_list_control.h"
#include "desktop/workspace/frame/workspace.h"
#include "desktop/workspace/frame/workspace_layout.h"
#include "desktop/workspace/hosts/host_book_calls.h"
#include "desktop/workspace/host_pages/host_pages.h"
#include "desktop/workspace/import/import_page.h"
#include "desktop/workspace/keys/keys_page.h"
#include "desktop/workspace/lock/lock_screen.h"
#include "desktop/workspace/onboarding/onboarding_screen.h"
#include "desktop/workspace/settings/settings_frame.h"
#include "desktop/workspace/tunnels/tunnels_page.h"

namespace korvane::desktop::ui {

namespace ob = workspace::onboarding;
namespace hb = core::hostbook;

namespace {

// The page's apply steps go through the host book's one import call; each
// answers in the form its page takes.
asio::awaitable<Result<hb::ConfigImportOutcome>> apply_hosts(hb::HostBook& b, hb::ConfigPreview preview) {
  auto applying = hb::apply_import(b, hb::import_request::ConfigHosts{std::move(preview), {}}, clock::now_unix_ms());
  CO_TRY(out, co_await std::move(applying));
  // A result without its config part becomes an internal error; the dereference below needs it to
  // be there.
  if (!out.config) co_return fail(CodedError::internal());
  co_return std::move(*out.config);
}

// For the imports whose page only needs to know how many records were written. The book is held by
// reference across the await, so it must outlive the coroutine.
asio::awaitable<Result<std::size_t>> apply_counted(hb::HostBook& b, hb::ImportRequest request) {
  auto applying = hb::apply_import(b, std::move(request), clock::now_unix_ms());
  CO_TRY(out, co_await std::move(applying));
  co_return std::size_t(out.written);
}

}  // namespace

// Fills the table of calls through which the import page reaches the host book, then builds the
// page from it. Most entries have one shape: wrap the arguments in an operation on the book and
// pass it, with the page's callback, to import_book_->run. Needs workspace_ to be set, since the
// page is built on a reference to it.
void Startup::start_import_page() {
  import_book_ = gated_host_book(lock_screen_.get());
  workspace::imports::ImportCalls calls;
  // The raw pointer is captured here and in the calls below, so import_book_ must stay alive for
  // as long as the page can make a call.
  calls.preview = [book = import_book_.get()](hb::ConfigSource source,
                                              std::function<void(Result<hb::ConfigPreview>)> done) {
    auto op = [source = std::move(source)](hb::HostBook& b) {
      return hb::preview_ssh_config(b, source, clock::now_unix_ms());
    };
    book->run<Result<hb::ConfigPreview>>(std::move(op), std::move(done));
  };
  calls.apply = [book = import_book_.get()](hb::ConfigPreview preview,
                                            std::function<void(Result<hb::ConfigImportOutcome>)> done) {
    // The lambda is not mutable, so its preview is const and apply_hosts receives a copy; the
    // operation keeps its own.
    auto op = [preview = std::move(preview)](hb::HostBook& b) { return apply_hosts(b, preview); };
    book->run<Result<hb::ConfigImportOutcome>>(std::move(op), std::move(done));
  };
  calls.analyse = [book = import_book_.get()](std::filesystem::path file,
                                              std::function<void(Result<std::optional<hb::json_import::Analysis>>)> done) {
    auto op = [file = std::move(file)](hb::HostBook& b) { return hb::json_import::analyse_file(b, file); };
    book->run<Result<std::optional<hb::json_import::Analysis>>>(std::move(op), std::move(done));
  };
  calls.commit = [book = import_book_.get()](hb::json_import::Analysis analysed,
                                             std::vector<hb::import_request::ImportSelection> kept,
                                             std::function<void(Result<std::size_t>)> done) {
    auto op = [analysed = std::move(analysed), kept = std::move(kept)](hb::HostBook& b) {
      // analysed and kept are copied into the plan for the same reason.
      return apply_counted(b, hb::import_request::ExportPlan{analysed, kept});
    };
    book->run<Result<std::size_t>>(std::move(op), std::move(done));
  };
  // The text travels as a shared pointer to a const secret, so the closures pass a reference along
  // and make no further copy of the secret itself.
  calls.reanalyse = [book = import_book_.get()](std::shared_ptr<const SecretString> text,
                                                hb::json_import::KeyTargets targets, hb::json_import::KeyHosts hosts,
                                                std::function<void(Result<hb::json_import::Analysis>)> done) {
    auto op = [text = std::move(text), targets = std::move(targets), hosts = std::move(hosts)](hb::HostBook& b) {
      return hb::json_import::reanalyse(b, text, targets, hosts);
    };
    book->run<Result<hb::json_import::Analysis>>(std::move(op), std::move(done));
  };
  calls.key_source = [book = import_book_.get()](
                         std::filesystem::path file,
                         std::function<void(Result<std::optional<hb::key_source::KeySource>>)> done) {
    auto op = [file = std::move(file)](hb::HostBook& b) { return hb::key_source::analyse_file(b, file); };
    book->run<Result<std::optional<hb::key_source::KeySource>>>(std::move(op), std::move(done));
  };
  calls.apply_key = [book = import_book_.get()](hb::key_source::KeySource source,
                                                std::function<void(Result<std::size_t>)> done) {
    auto op = [source = std::move(source)](hb::HostBook& b) {
      return apply_counted(b, hb::import_request::TrustedKeys{source});
    };
    book->run<Result<std::size_t>>(std::move(op), std::move(done));
  };
  calls.classify = [book = import_book_.get()](std::filesystem::path file,
                                               std::function<void(Result<hb::chosen_file::Kind>)> done) {
    // Needs nothing from the book, but still goes through run, so its answer comes back the same
    // way as the others.
    auto op = [file = std::move(file)](hb::HostBook&) { return hb::chosen_file::classify_file(file); };
    book->run<Result<hb::chosen_file::Kind>>(std::move(op), std::move(done));
  };
  // The keys page imports a private key file, asking its passphrase and the
  // recovery words as its own import does.
  calls.private_key_file = [this](std::filesystem::path file) {
    // keys_ is looked up when the call is made, not when the table is filled; with no keys page
    // the file is ignored.
    if (keys_) keys_->import_key_file(file.string());
  };
  calls.unlock = [book = import_book_.get()](hb::json_import::Analysis::Key key,
                                             std::shared_ptr<const SecretString> passphrase,
                                             std::function<void(Result<hb::json_import::Analysis::Key>)> done) {
    // The book is unused here too; the key and the passphrase are all that unlocking takes.
    auto op = [key = std::move(key), passphrase = std::move(passphrase)](hb::HostBook&) {
      return hb::json_import::unlock_key(key, passphrase);
    };
    book->run<Result<hb::json_import::Analysis::Key>>(std::move(op), std::move(done));
  };
  calls.saved_name = [this](const RecordId& id) -> std::optional<std::string> {
    if (!workspace_) return std::nullopt;
    // find_host answers with a pointer into the list, so the name is copied out before returning.
    // An unknown id and a missing workspace both give nullopt.
    const auto* h = workspace_->host_list_control().find_host(id);
    return h ? std::optional(h->name) : std::nullopt;
  };
  calls.saved_hosts = [this] {
    std::vector<workspace::imports::SavedHost> out;
    if (!workspace_) return out;
    // The list's entries are variants; those that are not a Host are skipped.
    for (const auto& e : workspace_->host_list_control().hosts())
      if (const auto* h = std::get_if<vault::records::Host>(&e)) out.push_back({h->id, h->name, h->address});
    return out;
  };
  // The hosts as the list showed them before a write: once it reads the book
  // again, the ones new or changed are told above the list.
  struct Before {
    std::map<RecordId, vault::records::Host> hosts;
    // True from a finished write until the first refresh after it has been handled. It keeps one
    // write from being told twice.
    bool armed = false;
  };
  // Shared by the two closures below and the refresh handler, so the snapshot lives until the last
  // of them is gone.
  auto before = std::make_shared<Before>();
  // Must run before the write, while the list still shows the old hosts. Disarming here also
  // silences a handler left from an earlier write whose refresh has not come yet.
  calls.applying = [this, before] {
    before->hosts.clear();
    before->armed = false;
    if (!workspace_) return;
    for (const auto& e : workspace_->host_list_control().hosts())
      if (const auto* h = std::get_if<vault::records::Host>(&e)) before->hosts.emplace(h->id, *h);
  };
  calls.stored = [this, before] {
    if (!host_pages_) return;
    before->armed = true;
    // The handler has to disconnect itself, but its connection exists only once connect returns.
    // The shared holder is captured first and filled by the assignment.
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = QObject::connect(host_pages_.get(), &workspace::HostPages::refreshed, this, [this, once, before] {
      QObject::disconnect(*once);
      // If two writes finish before one refresh, two handlers are connected. The first to run
      // disarms, and the second stops here.
      if (!before->armed || !workspace_) return;
      before->armed = false;
      std::vector<RecordId> saved;
      // Compares whole records by value. With A and B before, and A, a changed B and a new C now,
      // saved holds B and C. A host that was removed is not reported.
      for (const auto& e : workspace_->host_list_control().hosts())
        if (const auto* h = std::get_if<vault::records::Host>(&e))
          if (auto it = before->hosts.find(h->id); it == before->hosts.end() || !(it->second == *h)) saved.push_back(h->id);
      workspace_->host_list_control().show_saved_notice(saved);
    });
    // Comes after the connect, so the handler is in place however soon refreshed is emitted.
    host_pages_->refresh();
    // An ssh_config's forwards came in as tunnels: they start when their host connects.
    if (tunnels_) tunnels_->reload();
  };
  calls.notice = [this](i18n::LocalText text) {
    if (!workspace_) return;
    workspace_->layout().set_notice(std::move(text));
    workspace_->notify();
  };
  // The calls are moved into the page, so every entry has to be set above this line.
  import_page_ = std::make_unique<workspace::imports::ImportPageModel>(*workspace_, std::move(calls));
  // The host book's calls answer the recovery words; the page goes before them.
  import_page_->set_recovery_check(std::shared_ptr<workspace::RecoveryCheck>(std::shared_ptr<void>(), import_book_.get()));
  // The hooks belong to the workspace and may outlive the page. The QPointer turns null when the
  // page is destroyed, and the hook then does nothing.
  workspace_->hooks().import_escape = [p = QPointer<workspace::imports::ImportPageModel>(import_page_.get())](
                                          workspace::Workspace&) {
    if (p) p->cancel();
  };
  workspace_->hooks().open_import = [p = QPointer<workspace::imports::ImportPageModel>(import_page_.get())](
                                        workspace::Workspace&) {
    if (p) p->choose_file();
  };
  // With this as the context object the connection also ends when Startup goes.
  QObject::connect(import_page_.get(), &workspace::imports::ImportPageModel::changed, this, [this] { settle_probe(); });
}

// Builds the import page and the onboarding screen, whether or not first-run setup is pending;
// pending only decides how the screen is started. Without a workspace or an installed bridge
// neither is made.
void Startup::start_first_run() {
  if (!workspace_ || !bridge::CoreBridge::installed()) return;
  auto core = bridge::CoreBridge::global().core();
  // All three must hold. With setup_pending true and a local shell requested, the result is false
  // and the shell comes first. A null core also counts as not pending.
  const bool pending = core && core->setup_pending.load(std::memory_order_acquire) && !input_.local_requested;
  // Before the actions, because the import step below works through import_page_.
  start_import_page();
  ob::OnboardingActions actions;
  actions.import = [this](std::optional<ob::SshConfigPreview> preview) {
    if (!import_page_) return;
    // No preview means no source chosen yet; with one, only its text is handed on and the rest is
    // dropped.
    if (!preview) return import_page_->choose_source(std::nullopt);
    import_page_->choose_source(std::move(preview->text));
  };
  actions.add_host = [this] {
    // The hook may be unset, so it is tested before the call. No id is passed, as there is no
    // saved host to edit.
    if (workspace_ && workspace_->hooks().edit_host) workspace_->hooks().edit_host(*workspace_, std::nullopt);
  };
  // The keys page, then its form for a new key.
  actions.create_key = [this] {
    if (!keys_) return;
    keys_->show();
    keys_->open_panel(QStringLiteral("new"));
  };
  // Other devices join through the sync page: the step works once the page is
  // in the program, and stays dimmed until then.
  if (workspace::settings::resource_views()(workspace::settings::section_view(workspace::settings::SettingsSection::SyncAndDevices)))
    actions.connect = [this] {
      if (workspace_) workspace_->open_settings(int(workspace::settings::SettingsSection::SyncAndDevices));
    };
  actions.dismiss = [](std::function<void(Result<void>)> done) {
    auto work = [](std::shared_ptr<bridge::CoreState> c, Cancel) { return bridge::dismiss_setup(std::move(c)); };
    // The task is captured by its own completion handler, so it lives until the result is in, with
    // no member to hold it. Nothing here captures this, so the answer does not depend on Startup
    // still being there.
    auto task = std::make_shared<bridge::CoreTask<Result<void>>>(bridge::CoreBridge::global().call(std::move(work)));
    // bind_executor makes the handler run on the UI executor, so done may touch the screen
    // directly although the work ran in the core.
    task->async_result(asio::bind_executor(bridge::ui_executor(), [task, done = std::move(done)](Result<void> r) {
      task->release_cancel();
      done(std::move(r));
    }));
  };
  actions.notice = [this](i18n::LocalText text) {
    if (!workspace_) return;
    workspace_->layout().set_notice(std::move(text));
    workspace_->notify();
  };
  onboarding_ = std::make_unique<ob::OnboardingScreen>(*workspace_, std::move(actions));
  QObject::connect(onboarding_.get(), &ob::OnboardingScreen::changed, this, [this] { settle_probe(); });
  // Started after changed is connected, so a change made while starting also reaches settle_probe.
  onboarding_->start(pending);
  // Hosts that come in another way than its steps (a joined vault's) take
  // the screen's place: it stands for an empty vault.
  if (host_pages_)
    QObject::connect(host_pages_.get(), &workspace::HostPages::refreshed, onboarding_.get(), [this] {
      // Runs on every refresh, so it checks for an empty list each time; an entry of any kind
      // counts, not just a Host. The screen is the context object, so the connection ends with it.
      // host_pages_ must exist by now, or the screen is never told of hosts arriving.
      if (onboarding_ && workspace_ && !workspace_->host_list_control().hosts().empty()) onboarding_->hosts_arrived();
    });
}

}  // namespace korvane::desktop::ui
