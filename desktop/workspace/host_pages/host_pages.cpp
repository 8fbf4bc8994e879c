#include "desktop/workspace/host_pages/host_pages.h"

#include <QPointer>

#include <algorithm>
#include <utility>
#include <variant>

#include "desktop/workspace/frame/error_text.h"
#include "desktop/workspace/frame/host_list_control.h"
#include "desktop/workspace/frame/terminal_control.h"
#include "desktop/workspace/frame/workspace.h"
#include "desktop/workspace/frame/workspace_layout.h"
#include "desktop/entry/start_trace.h"

namespace korvane::desktop::workspace {

HostPages::HostPages(Workspace& ws, std::unique_ptr<HostBookBackend> backend, QObject* parent)
    : QObject(parent),
      ws_(ws),
      backend_(std::move(backend)),
      group_backend_(*backend_, [this] { refresh(); }),
      groups_page_(ws.language(), group_backend_) {
  groups_page_.on_show_hosts = [this](RecordId id) {
    ws_.host_list_control().show_group_hosts(QString::fromStdString(id.to_string()));
  };
  groups_page_.on_back = [this] { ws_.show_hosts(); };
  // The inherited texts of the editor are written in the language of the read: read again in the new one.
  connect(&ws_.events(), &WindowEvents::languageChanged, this, [this] {
    if (book_read_ && !ws_.locked()) refresh();
  });
  groups_page_.attach(ws_);
  groups_page_.guard = [this](std::function<void()> move) {
    return ws_.guarded([this, move = std::move(move), alive = std::weak_ptr<bool>(alive_)](Workspace&) {
      if (!alive.lock()) return;
      // Discarding the edits ended the page: it comes back on the other group.
      if (!ws_.group_editor()) install_group_slot();
      move();
      ws_.notify();
    });
  };
  QObject::connect(&groups_page_, &groups::GroupsPageModel::changed, this, [this] { sync_group_slot(); });
  ws_.hooks().group_escape = [this](Workspace&) { return groups_page_.close_parent_chooser(); };
  ws_.layout().set_page_cancel([this](const std::string& page) { return cancel_test(page); });
  ws_.hooks().edit_host = [this](Workspace&, std::optional<std::string> id) {
    if (id) edit_host(QString::fromStdString(*id));
    else add_host();
  };
}

HostPages::~HostPages() {
  ws_.layout().set_page_cancel(nullptr);
  ws_.hooks().edit_host = nullptr;
  ws_.hooks().group_escape = nullptr;
  // The editor's answers may still be queued: it must not outlive its backend.
  if (auto* m = editor_.release()) delete m;
}

void HostPages::add_host() { open_editor(std::nullopt); }

void HostPages::edit_host(const QString& id) {
  const auto wanted = RecordId::parse(id.toStdString());
  if (!wanted) return;
  for (const auto& e : ws_.host_list_control().hosts()) {
    const auto* h = std::get_if<vault::records::Host>(&e);
    if (h && h->id == *wanted) return open_editor(*h);
  }
}

void HostPages::open_editor(std::optional<vault::records::Host> saved) {
  // An editor the workspace closed itself (navigation, Escape) is stale.
  if (editor_ && ws_.host_editor()) return;
  // The editor comes up in front of whatever page is shown, the settings too.
  ws_.leave_settings();
  editor_.reset(new host_editor::HostEditorModel(ws_.language(), *backend_, sessions_, std::move(saved)));
  feed_editor();
  editor_->attach(ws_);
  // Both end the page; the signal comes from inside the editor, so it is deleted later.
  QObject::connect(editor_.get(), &host_editor::HostEditorModel::saved_host, this, [this](int) {
    if (editor_ && editor_->saved()) notice_after_refresh_ = editor_->saved()->id;
    close_editor();
  });
  QObject::connect(editor_.get(), &host_editor::HostEditorModel::closed, this, [this] { close_editor(); });
  emit changed();
  ws_.notify();
}

namespace {
// Holds the pages weakly: a question may outlive them at shutdown.
struct PagesRecovery final : RecoveryCheck {
  explicit PagesRecovery(HostPages& p, HostBookBackend& b) : pages(&p), backend(&b) {}
  QPointer<HostPages> pages;
  HostBookBackend* backend;
  static CodedError gone() { return CodedError::core(ErrorCode::vault_locked); }
  void words(std::function<void(Result<SecretString>)> done) override {
    if (!pages) return done(fail(gone()));
    backend->words(std::move(done));
  }
  void challenge(std::function<void(Result<std::array<std::uint8_t, 3>>)> done) override {
    if (!pages) return done(fail(gone()));
    backend->challenge(std::move(done));
  }
  void confirm(std::array<SecretString, 3> words, std::function<void(Result<void>)> done) override {
    if (!pages) return done(fail(gone()));
    backend->confirm(std::move(words), std::move(done));
  }
};
}  // namespace

std::shared_ptr<RecoveryCheck> HostPages::recovery_check() { return std::make_shared<PagesRecovery>(*this, *backend_); }

void HostPages::feed_editor() {
  if (!editor_) return;
  editor_->set_hosts(route_hosts_);
  editor_->set_groups(group_choices_, ungrouped_choice_);
  editor_->set_vault_tags(vault_tags_);
  editor_->set_vault_keys(vault_keys_);
}

void HostPages::close_editor() {
  editor_.reset();
  ws_.finish_host_editor();
  emit changed();
  refresh();
}

void HostPages::open_groups() {
  if (ws_.group_editor()) return;
  if (ws_.guarded([alive = std::weak_ptr<bool>(alive_), this](Workspace&) {
        if (alive.lock()) open_groups();
      }))
    return;
  ws_.show_hosts();  // ends the other pages and editors; nothing unsaved is left
  install_group_slot();
  groups_page_.open(std::nullopt);
  emit changed();
  ws_.notify();
}

void HostPages::install_group_slot() {
  DraftEditor slot;
  slot.save = [alive = std::weak_ptr<bool>(alive_), this](Workspace&, Continuation) {
    if (alive.lock()) groups_page_.save();
  };
  ws_.group_editor() = std::move(slot);
  emit changed();
}

void HostPages::sync_group_slot() {
  if (!ws_.group_editor()) return;
  ws_.group_editor()->changed = groups_page_.has_changes();
  ws_.group_editor()->busy = groups_page_.busy();
}

bool HostPages::start_test(const vault::records::Host& host) {
  // A new host has no id of its own yet: one test for all new drafts.
  const RecordId key = editor_ && !editor_->saved() ? RecordId{} : host.id;
  const auto page = host.id.to_string();
  const bool page_open = std::any_of(ws_.host_pages().begin(), ws_.host_pages().end(),
                                     [&](const HostPage& p) { return p.host_id == page; });
  if (tests_.count(key) || page_open) return false;
  ws_.layout().set_notice(std::nullopt);
  // The connection page takes the editor's place; the draft stays in the
  // workspace's editor slot behind it, so leaving the page with unsaved edits
  // still asks first.
  ws_.open_host_page(page);
  test_page_ = page;
  const auto run = ++test_runs_;
  const auto call = backend_->test_connection(host, [this, key, page, run, alive = std::weak_ptr<bool>(alive_)](
                                                        Result<void> r) {
    if (!alive.lock()) return;
    auto it = tests_.find(key);
    if (it == tests_.end() || it->second.run != run) return;  // cancelled
    tests_.erase(it);
    // A sign-in the user cancelled is no failure: nothing to tell.
    i18n::LocalText text;
    if (r) text = i18n::LocalText::of("host_edit.test_success");
    else if (r.error().code != ErrorCode::user_cancelled) text = error_notice(r.error(), true);
    end_test_page(page, text);
    emit test_finished();
  });
  tests_[key] = TestRun{run, call, page};
  return true;
}

void HostPages::end_test_page(const std::string& page, i18n::LocalText notice) {
  auto& pages = ws_.host_pages();
  const bool shown = ws_.current_host_page() == page;
  if (shown) ws_.clear_page_state();  // parks the editor slot in the page
  auto it = std::find_if(pages.begin(), pages.end(), [&](const HostPage& p) { return p.host_id == page; });
  if (it != pages.end()) {
    auto slot = std::exchange(it->parked_editor, std::nullopt);
    pages.erase(it);
    // Back to the draft as it was; a page the user left keeps what is in front.
    if (shown && slot && editor_ && !ws_.host_editor()) ws_.host_editor() = std::move(slot);
  }
  if (test_page_ == page) test_page_.reset();
  if (editor_) editor_->test_ended();
  // The outcome belongs to the editor it returns to.
  ws_.layout().set_page_notice(std::move(notice));
  emit changed();
  ws_.notify();
}

bool HostPages::cancel_test(const std::string& page) {
  auto it = std::find_if(tests_.begin(), tests_.end(), [&](auto& t) { return t.second.page == page; });
  if (it == tests_.end()) return false;
  backend_->cancel(it->second.call);
  tests_.erase(it);
  end_test_page(page, {});
  return true;
}

void HostPages::refresh() {
  // A view that could not be read with the open is read again here.
  if (auto view = std::exchange(prefetched_, std::nullopt); view && *view) return take_book(std::move(*view));
  backend_->load_book([this, alive = std::weak_ptr<bool>(alive_)](Result<BookView> r) {
    if (alive.lock()) take_book(std::move(r));
  });
}

void HostPages::take_book(Result<BookView> r) {
  entry::start_mark("book-loaded");
  const auto connect = std::exchange(connect_after_refresh_, std::nullopt);
  const auto saved = std::exchange(notice_after_refresh_, std::nullopt);
  if (!r) {
    ws_.set_error_text(error_text(ws_.language(), r.error(), true));
    ws_.notify();
    return;
  }
  book_read_ = true;
  route_hosts_ = route_hosts(*r);
  group_choices_ = group_choices(ws_.language(), *r, route_hosts_);
  ungrouped_choice_ = ungrouped_choice(ws_.language(), *r, route_hosts_);
  vault_tags_ = vault_tags(*r);
  vault_keys_ = std::move(r->keys);
  groups_page_.set_vault_keys(vault_keys_);
  groups_page_.set_rows(page_rows(*r));
  group_backend_.set_records(std::move(r->group_records));
  auto& host_list = ws_.host_list_control();
  host_list.set_host_book(std::move(r->hosts), std::move(r->groups), std::move(r->tags), std::move(r->endpoints));
  feed_editor();
  if (saved) host_list.show_saved_notice({*saved});
  if (connect) ws_.terminal_control().select_host(QString::fromStdString(connect->to_string()));
  entry::start_mark("rows-set");
  emit refreshed();
}

}  // namespace korvane::desktop::workspace
