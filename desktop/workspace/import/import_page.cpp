/*
 * Takes a chosen file or a preloaded config text, has the core analyse it, shows the result as
 * pages of lines, collects the user's choices and hands the source back to be stored. A file is
 * tried as a JSON export, then as a key or certificate line, then sorted by kind; the result lands
 * in analysis_, key_source_ or preview_. Core calls answer later: generation_ tells an answer for
 * a past source from a current one, and alive_ covers a page that is gone. Applying moves the
 * source out, closes the page and reports through calls_.notice.
 */
#include "desktop/workspace/import/import_page.h"
#include "desktop/workspace/import/key_rows.h"

#include "common/display_safe.h"
#include "desktop/workspace/frame/window_events.h"

namespace korvane::desktop::workspace::imports {

namespace hb = core::hostbook;

// The page number counts from 0, while start and end count lines from 1 with end included. With 10
// lines to a page, 25 lines and page 1 give pages 3, last 2, start 11, end 20 and next set;
// last_page stays off, since page 2 is already the next one. No lines give pages 0, last 0 and end
// 0.
Paging paging(std::size_t total, std::size_t page) {
  Paging p;
  p.pages = total / kLinesPerPage + (total % kLinesPerPage ? 1 : 0);
  p.last = p.pages ? p.pages - 1 : 0;
  p.previous = page > 0;
  p.next = page < p.last;
  p.last_page = page + 1 < p.last;
  p.start = page * kLinesPerPage + 1;
  p.end = std::min(page * kLinesPerPage + kLinesPerPage, total);
  return p;
}

ImportPageModel::ImportPageModel(WindowParts<WaitLayer, Navigation, CoreActions> window, ImportCalls calls,
                                 QObject* parent)
    : QObject(parent),
      wait_layer_(window.get<WaitLayer>()),
      actions_(window.get<CoreActions>()),
      nav_(window.get<Navigation>()), calls_(std::move(calls)),
      recovery_([&w = wait_layer_] { return w.language(); }) {
  // Lines hold finished text in one language, so a language change has to build them again.
  connect(&wait_layer_.events(), &WindowEvents::languageChanged, this, [this] { relabel(); });
  // The words confirmed: the same import, with the same choices, again.
  recovery_.on_confirmed = [this] { apply(); };
  // The recovery steps are drawn as part of this page, so their changes are passed on as its own.
  connect(&recovery_, &keys::RecoverySteps::changed, this, [this] {
    wait_layer_.notify();
    emit changed();
  });
}

void ImportPageModel::cancel_recovery() {
  recovery_.close();
  update();
}

// Each pending answer holds a weak_ptr to alive_ and returns when it no longer locks, so it does
// not touch members of a destroyed page.
ImportPageModel::~ImportPageModel() { *alive_ = false; }

// The error is kept as a LocalText and put into words at each call, so it follows a language
// change without relabel() touching it.
std::optional<std::string> ImportPageModel::page_error() const {
  if (!error_) return std::nullopt;
  return error_.in(wait_layer_.language());
}

QString ImportPageModel::error_q() const {
  const auto e = page_error();
  return e ? QString::fromStdString(*e) : QString();
}

// Builds the lines again from whichever source is held, and emits nothing when there is none.
void ImportPageModel::relabel() {
  const auto lang = wait_layer_.language();
  // The choices live in the source, so lines made again keep them (and the page).
  if (preview_) lines_ = ssh_config_rows(lang, *preview_, calls_.saved_name);
  else if (analysis_) lines_ = json_rows(lang, *analysis_);
  else if (key_source_) lines_ = key_source_rows(lang, *key_source_);
  else return;
  emit changed();
}

// The common end of a state change: navigation learns whether the page is open before the wait
// layer and the view are told to look again.
void ImportPageModel::update() {
  nav_.set_import_page(open_);
  wait_layer_.notify();
  emit changed();
}

// Without a text this opens an empty page that waits for a file. With one, the page stays as it is
// until the preview succeeds and show() opens it, so a failure on a closed page goes to the notice
// line.
void ImportPageModel::choose_source(std::optional<SecretString> preloaded) {
  // The import comes up in front of whatever page is shown, the settings too.
  nav_.leave_settings();
  if (!preloaded) {
    // An answer still on its way now carries an older number and cannot fill the page just
    // emptied.
    ++generation_;
    open_ = true;
    preview_.reset();
    lines_.clear();
    label_.clear();
    error_ = {};
    page_ = 0;
    return update();
  }
  // One shared copy from here on: the page and the core hold the same zeroing text.
  hb::ConfigSource source{std::nullopt, std::make_shared<const SecretString>(std::move(*preloaded))};
  preloaded.reset();
  // The path is only a label here. The source has a text and no file, so preview() does not refuse
  // it for holding no hosts.
  preview(std::move(source), "~/.ssh/config");
}

// First of three stages: analyse, key_source, classify. Each passes the path on when the file is
// not its kind, and a stage whose call is not set goes straight to preview().
void ImportPageModel::read_file(const QString& path) {
  if (!open_ || path.trimmed().isEmpty()) return;
  auto p = path.trimmed().toStdString();
  if (!calls_.analyse) return preview(hb::ConfigSource{std::filesystem::path(p), {}}, p);
  // One core call at a time: a second file is not taken while the first is being waited for.
  if (wait_layer_.wait_count()) return;
  // A JSON export first; any other text is an ssh_config.
  const auto generation = ++generation_;
  // The generation is advanced once for the whole chain; the later stages receive it as an
  // argument and compare against the same number.
  actions_.begin_action();
  error_ = {};
  update();
  using R = Result<std::optional<hb::json_import::Analysis>>;
  auto start = [this, p](auto answer) { calls_.analyse(std::filesystem::path(p), std::move(answer)); };
  actions_.spawn_in_window<R>(std::move(start), [this, generation, p, alive = std::weak_ptr<bool>(alive_)](R r) mutable {
    if (!alive.lock()) return;
    // A stale answer changes no data, but update() still lets the wait layer and the view refresh
    // after the call has ended.
    if (generation != generation_) return update();
    if (!r) {
      error_ = i18n::LocalText::of("import.file_error");
      return update();
    }
    // An empty optional means the file was read and is no export; an error means the stage itself
    // failed, and that ends the chain.
    if (!*r) return read_key_source(p, generation);
    show_json(std::move(**r), p);
  });
}

// A file that is no JSON export: one key or certificate line, else an ssh_config.
void ImportPageModel::read_key_source(const std::string& p, std::uint64_t generation) {
  if (!calls_.key_source) return preview(hb::ConfigSource{std::filesystem::path(p), {}}, p);
  using R = Result<std::optional<hb::key_source::KeySource>>;
  auto start = [this, p](auto answer) { calls_.key_source(std::filesystem::path(p), std::move(answer)); };
  // The path is captured by value, since the caller's string belongs to an earlier handler that
  // may be gone when this answer comes.
  actions_.run_core_action<R>(std::move(start), [this, generation, p, alive = std::weak_ptr<bool>(alive_)](R r) mutable {
    if (!alive.lock()) return;
    if (generation != generation_) return update();
    if (!r) {
      error_ = i18n::LocalText::of("import.file_error");
      return update();
    }
    if (!*r) return classify(p, generation);
    show_key(std::move(**r), p);
  });
}

// Neither an export nor a key line: an ssh_config, a private key for the keys
// page, or a file said to be what it is.
void ImportPageModel::classify(const std::string& p, std::uint64_t generation) {
  // Last stage, which does not pass the file on to another kind test: it previews, hands over, or
  // refuses with a reason.
  if (!calls_.classify) return preview(hb::ConfigSource{std::filesystem::path(p), {}}, p);
  using R = Result<hb::chosen_file::Kind>;
  auto start = [this, p](auto answer) { calls_.classify(std::filesystem::path(p), std::move(answer)); };
  actions_.run_core_action<R>(std::move(start), [this, generation, p, alive = std::weak_ptr<bool>(alive_)](R r) mutable {
    if (!alive.lock()) return;
    if (generation != generation_) return update();
    using Kind = hb::chosen_file::Kind;
    if (!r) {
      error_ = i18n::LocalText::of("import.file_error");
      return update();
    }
    switch (*r) {
      // preview() advances generation_ itself and returns at once while wait_count() is non-zero,
      // so this hand-over needs the wait for classify to be over.
      case Kind::ssh_config: return preview(hb::ConfigSource{std::filesystem::path(p), {}}, p);
      case Kind::private_key:
        // With no one to take a private key, the break leads to the general file error below the
        // switch.
        if (!calls_.private_key_file) break;
        // The import page goes before the other one takes over; the path lives in this handler, so
        // close() does not clear it.
        close();
        return calls_.private_key_file(std::filesystem::path(p));
      case Kind::not_a_key: return refuse_file("import.not_a_key", p);
      case Kind::known_hosts: return refuse_file("import.known_hosts_file", p);
      case Kind::several_keys: return refuse_file("import.several_keys", p);
      case Kind::not_text: return refuse_file("import.not_text", p);
    }
    error_ = i18n::LocalText::of("import.file_error");
    update();
  });
}

// Shows only the file's name, not its folders. The key is captured as a pointer, so callers must
// pass a string that lives as long as the program, as the literals here do. Lines and source stay
// as they were.
void ImportPageModel::refuse_file(const char* key, const std::string& path) {
  const std::string name = display_safe(std::filesystem::path(path).filename().string());
  error_ = i18n::LocalText([key, name](i18n::Language lang) { return i18n::tr_filled(lang, key, "{file}", name); });
  update();
}

// The page open on a new source: whatever the last one left goes.
void ImportPageModel::open_source(std::string label) {
  // Does not set lines_ or call update(): show(), show_key() and show_json() fill in the lines and
  // their source after this, then update once, so the view is not told of a half-filled page.
  recovery_.close();
  open_ = true;
  failed_ = false;
  label_ = std::move(label);
  preview_.reset();
  analysis_.reset();
  key_source_.reset();
  destinations_.clear();
  target_alias_.reset();
  page_ = 0;
  error_ = {};
}

void ImportPageModel::show_key(hb::key_source::KeySource k, std::string label) {
  open_source(std::move(label));
  // The lines are made while k still holds its data; the move into key_source_ comes after.
  lines_ = key_source_rows(wait_layer_.language(), k);
  key_source_ = std::move(k);
  drop_unlock();
  update();
}

// An id counts only when a shown line offers it as target_key, so an unknown one changes nothing.
// The lines need no rebuilding, because lines_q() works out which key is chosen each time.
void ImportPageModel::choose_key(const QString& id) {
  const auto key = RecordId::parse(id.toStdString());
  if (!key_source_ || !key || wait_layer_.wait_count()) return;
  for (const auto& l : lines_)
    if (l.target_key == *key) {
      key_source_->chosen_key = *key;
      return update();
    }
}

// Sends the export's text again with one choice changed. The current analysis stays in use until
// the new one arrives, so a failure loses no earlier choice.
void ImportPageModel::choose_target(int index) {
  if (!analysis_ || !calls_.reanalyse || !analysis_->text || wait_layer_.wait_count() || index < 0 ||
      std::size_t(index) >= lines_.size())
    return;
  const auto& line = lines_[std::size_t(index)];
  auto targets = analysis_->targets;
  // The hosts already chosen, with this one in place of an earlier host of its key.
  hb::json_import::KeyHosts hosts;
  for (const auto& p : analysis_->key_policies)
    if (p.chosen_host) hosts[p.key] = *p.chosen_host;
  // The line's change is a place in keys for a key_target line and in key_policies for a key_host
  // line, so the kind must be tested before the index is used.
  if (line.choice == ImportLine::Choice::key_target && line.target_key && line.change < analysis_->keys.size())
    targets[analysis_->keys[line.change].record.id] = *line.target_key;
  else if (line.choice == ImportLine::Choice::key_host && line.host && line.change < analysis_->key_policies.size())
    hosts[analysis_->key_policies[line.change].key] = *line.host;
  else
    return;
  // Read, not advanced: the source is the same, and only a new source or close() should make this
  // answer stale.
  const auto generation = generation_;
  actions_.begin_action();
  error_ = {};
  update();
  using R = Result<hb::json_import::Analysis>;
  // The locals are captured by reference and moved from, so start has to run before this function
  // returns. The answer handler may run later and holds its values itself.
  auto start = [this, &targets, &hosts](auto answer) {
    calls_.reanalyse(analysis_->text, std::move(targets), std::move(hosts), std::move(answer));
  };
  actions_.spawn_in_window<R>(std::move(start),
                   [this, generation, alive = std::weak_ptr<bool>(alive_)](R r) {
                     if (!alive.lock()) return;
                     // Another source, or the page closed meanwhile.
                     if (generation != generation_ || !analysis_) return update();
                     if (!r) {
                       // Old lines stay visible, but can_apply() refuses until a later choice is
                       // analysed without error.
                       failed_ = true;
                       error_ = i18n::LocalText::of("import.failure");
                       return update();
                     }
                     analysis_ = std::move(*r);
                     lines_ = json_rows(wait_layer_.language(), *analysis_);
                     page_ = 0;
                     failed_ = false;
                     // unlocking_ is a place in lines_, and the new lines may have another key at
                     // that place.
                     drop_unlock();
                     update();
                   });
}

// Called from apply() alone, after can_apply() has made sure that key_source_ is set and its key
// chosen where one is needed.
void ImportPageModel::apply_key() {
  if (!calls_.apply_key) return;
  // Moved out before close(), which resets key_source_.
  auto k = std::move(*key_source_);
  close();
  actions_.begin_action();
  if (calls_.applying) calls_.applying();
  auto start = [this, &k](auto answer) { calls_.apply_key(std::move(k), std::move(answer)); };
  actions_.spawn_in_window<Result<std::size_t>>(std::move(start), counted_outcome());
}

// Serves a freshly read export and also one that counted_outcome() brings back for the recovery
// words.
void ImportPageModel::show_json(hb::json_import::Analysis a, std::string label) {
  open_source(std::move(label));
  lines_ = json_rows(wait_layer_.language(), a);
  analysis_ = std::move(a);
  drop_unlock();
  update();
}

void ImportPageModel::drop_unlock() {
  // -1 stands for no line being unlocked; the other unlock methods test for a negative value.
  unlocking_ = -1;
  unlock_passphrase_ = SecretString();
}

// The index counts over the whole list, not the page, as lines_q() hands it out. A lock_state of 0
// means no tries are left, so the field does not open.
void ImportPageModel::start_unlock(int index) {
  if (!analysis_ || wait_layer_.wait_count() || index < 0 || std::size_t(index) >= lines_.size()) return;
  const auto& line = lines_[std::size_t(index)];
  if (line.choice != ImportLine::Choice::locked_key || line.lock_state == 0) return;
  // A passphrase typed for another line must not be sent for this one.
  drop_unlock();
  unlocking_ = index;
  emit changed();
}

void ImportPageModel::set_unlock_passphrase(const QString& text) {
  if (unlocking_ < 0) return;
  QByteArray utf8 = text.toUtf8();
  unlock_passphrase_ = SecretString(std::string_view(utf8.constData(), std::size_t(utf8.size())));
  // The UTF-8 bytes are a copy of the passphrase, overwritten once the SecretString has been built
  // from them.
  secure_zero(utf8.data(), std::size_t(utf8.size()));
}

void ImportPageModel::submit_unlock() {
  if (unlocking_ < 0 || !analysis_ || !calls_.unlock || wait_layer_.wait_count()) return;
  // The index and the passphrase are taken out first, because drop_unlock() clears both.
  const auto index = std::size_t(unlocking_);
  auto passphrase = std::make_shared<const SecretString>(std::move(unlock_passphrase_));
  drop_unlock();
  // The lines may have been rebuilt since the field was opened, so the line and then its key are
  // checked again.
  if (index >= lines_.size() || lines_[index].choice != ImportLine::Choice::locked_key) return update();
  const auto k = lines_[index].change;
  if (k >= analysis_->keys.size()) return update();
  auto& key = analysis_->keys[k];
  // A fourth try is never sent.
  if (!key.locked || key.unlock_attempts >= hb::json_import::kUnlockAttempts) return update();
  // Counted before the call, so a try that fails, or whose answer never comes, is used up as well.
  ++key.unlock_attempts;
  const auto generation = generation_;
  actions_.begin_action();
  error_ = {};
  update();
  using R = Result<hb::json_import::Analysis::Key>;
  auto start = [this, &key, &passphrase](auto answer) {
    calls_.unlock(key, std::move(passphrase), std::move(answer));
  };
  actions_.spawn_in_window<R>(std::move(start), [this, generation, k, alive = std::weak_ptr<bool>(alive_)](R r) {
    if (!alive.lock()) return;
    // Another source, or the page closed meanwhile.
    if (generation != generation_ || !analysis_ || k >= analysis_->keys.size()) return update();
    auto& key = analysis_->keys[k];
    if (r) {
      // The unlocked key replaces the whole record, so the page's own count is written onto it
      // first and does not start again.
      r->unlock_attempts = key.unlock_attempts;
      key = std::move(*r);
    } else {
      // The locked key stays in place with its raised count, and the lines are rebuilt on this
      // path too.
      error_ = i18n::LocalText::of("import.key_unlock_failed");
    }
    // The key's line is made again in its place; the page stays.
    lines_ = json_rows(wait_layer_.language(), *analysis_);
    update();
  });
}

// toggle_choice() changes the analysis and tells whether it did. The line's text stays the same,
// since lines_q() asks for the state of the choice at each read.
void ImportPageModel::choose_field(int index) {
  if (!analysis_ || index < 0 || std::size_t(index) >= lines_.size()) return;
  if (toggle_choice(*analysis_, lines_[std::size_t(index)])) emit changed();
}

// Starts a new source from a file or a text. A changed destination for the same text goes through
// set_destination() instead, which keeps the generation.
void ImportPageModel::preview(hb::ConfigSource source, std::string label) {
  if (!calls_.preview || wait_layer_.wait_count()) return;
  const auto generation = ++generation_;
  // Noted now, because the source is moved into the call before the answer arrives.
  const bool from_file = source.file.has_value();
  actions_.begin_action();
  error_ = {};
  update();
  using R = Result<hb::ConfigPreview>;
  auto start = [this, &source](auto answer) { calls_.preview(std::move(source), std::move(answer)); };
  actions_.spawn_in_window<R>(std::move(start), [this, generation, from_file, label = std::move(label),
                                                 alive = std::weak_ptr<bool>(alive_)](R r) mutable {
    if (!alive.lock()) return;
    if (generation != generation_) return update();
    // A chosen file with no Host in it holds nothing this import takes.
    if (r && from_file && r->plan.report.rows.empty() && r->patterns.empty() && open_ && choosing())
      return refuse_file("import.no_config_hosts", label);
    if (r) return show(std::move(*r), std::move(label));
    // A config too large to read names the line where it went over.
    auto text = i18n::LocalText::of("import.file_error");
    // A line of "0" counts as no line, and the general file error stays.
    if (const auto line = r.error().detail("line"); !line.empty() && line != "0") {
      const auto detail = r.error().detail("file");
      std::optional<std::string> file = detail.empty() ? std::nullopt : std::optional<std::string>(detail);
      std::uint64_t n = 0;
      // Builds the number digit by digit: "120" goes through 1 and 12 to 120.
      for (char c : line) n = n * 10 + std::uint64_t(c - '0');
      // Keeps the number and the file rather than a finished sentence, so the message can be
      // worded again in another language.
      text = i18n::LocalText([n, file = std::move(file)](i18n::Language lang) {
        return i18n::tr_filled(lang, "import.file_too_large", "{where}", line_label(lang, n, file));
      });
    }
    // An open page shows it; without one the notice line does.
    if (open_) error_ = text;
    else if (calls_.notice) calls_.notice(text);
    update();
  });
}

// The destinations come from the preview itself, so the choices shown match the plan the core
// made. Lines and destinations are read before p is moved.
void ImportPageModel::show(hb::ConfigPreview p, std::string label) {
  open_source(std::move(label));
  lines_ = ssh_config_rows(wait_layer_.language(), p, calls_.saved_name);
  destinations_ = p.destinations;
  preview_ = std::move(p);
  update();
}

// Advancing the generation makes pending reads and plans stale. Whatever has to outlive the page
// must be moved out before this call, as the apply methods do.
void ImportPageModel::close() {
  recovery_.close();
  ++generation_;
  open_ = false;
  preview_.reset();
  analysis_.reset();
  key_source_.reset();
  lines_.clear();
  label_.clear();
  error_ = {};
  destinations_.clear();
  target_alias_.reset();
  page_ = 0;
  drop_unlock();
  update();
}

// Works in two steps: in the host picker the first call returns to the lines, and the next one
// closes the page. During a wait it does nothing, so a running call keeps its page.
void ImportPageModel::cancel() {
  if (wait_layer_.wait_count()) return;
  // Out of the host picker first: the lines come back.
  if (target_alias_) {
    target_alias_.reset();
    page_ = 0;
    return update();
  }
  close();
}

// Asked anew at each call, so the picker follows hosts saved or removed while it is open.
std::vector<SavedHost> ImportPageModel::saved_hosts() const {
  return calls_.saved_hosts ? calls_.saved_hosts() : std::vector<SavedHost>{};
}

// page_ serves both the lines and the host picker, so a switch between them sets it back to 0; a
// page of the longer list may not exist in the other.
std::size_t ImportPageModel::total() const { return target_alias_ ? saved_hosts().size() : lines_.size(); }

// A saved host is not chosen here but through pick_target() and assign_target(). Another word is
// ignored.
void ImportPageModel::choose_destination(const QString& alias, const QString& choice) {
  if (choice == "skip") set_destination(alias.toStdString(), std::nullopt);
  else if (choice == "create") set_destination(alias.toStdString(), core::config::Destination{});
}

void ImportPageModel::pick_target(const QString& alias) {
  if (!open_ || !preview_ || wait_layer_.wait_count() || !has_targets()) return;
  // Setting the alias is what turns the page into the picker: total(), lines_q(), targets_q() and
  // the title all test it.
  target_alias_ = alias.toStdString();
  page_ = 0;
  update();
}

void ImportPageModel::assign_target(const QString& id) {
  const auto host = RecordId::parse(id.toStdString());
  if (!target_alias_ || !host) return;
  set_destination(*target_alias_, core::config::Destination{core::config::Destination::Kind::existing, *host});
}

// Plans the whole config again with one alias sent elsewhere. No destination means skip, which is
// stored as the absence of an entry.
void ImportPageModel::set_destination(const std::string& alias, std::optional<core::config::Destination> d) {
  if (!open_ || !preview_ || !calls_.preview || wait_layer_.wait_count()) return;
  // Changed on a copy, so destinations_ keeps matching the shown plan if the core refuses. The
  // alias may refer to target_alias_, which the answer resets, so it is used only before the call.
  auto sent = destinations_;
  if (d) sent.insert_or_assign(alias, *d);
  else sent.erase(alias);
  const auto generation = generation_;
  actions_.begin_action();
  error_ = {};
  update();
  // Uses the text already read rather than the file, so a file edited meanwhile cannot change what
  // the user is reviewing.
  hb::ConfigSource source{std::nullopt, preview_->text, sent};
  using R = Result<hb::ConfigPreview>;
  auto start = [this, &source](auto answer) { calls_.preview(std::move(source), std::move(answer)); };
  actions_.spawn_in_window<R>(std::move(start), [this, generation, sent, alive = std::weak_ptr<bool>(alive_)](R r) mutable {
    if (!alive.lock()) return;
    // The page was closed or shows another source meanwhile.
    if (generation != generation_ || !open_ || !preview_) return update();
    // The picker closes on failure too, so the error appears with the lines.
    target_alias_.reset();
    page_ = 0;
    if (!r) {
      // The earlier lines and choices stay; applying them waits for a plan that works.
      failed_ = true;
      error_ = i18n::LocalText::of("import.failure");
      return update();
    }
    lines_ = ssh_config_rows(wait_layer_.language(), *r, calls_.saved_name);
    preview_ = std::move(*r);
    destinations_ = std::move(sent);
    failed_ = false;
    update();
  });
}

QString ImportPageModel::label_q() const {
  return QString::fromStdString(target_alias_ ? display_safe(*target_alias_) : label_);
}

QString ImportPageModel::title_q() const {
  return QString::fromStdString(i18n::tr(wait_layer_.language(), target_alias_ ? "import.targets" : "import.title"));
}

QVariantList ImportPageModel::targets_q() const {
  QVariantList out;
  if (!target_alias_) return out;
  const auto hosts = saved_hosts();
  // The slice is bounded by the list and by the page: with 10 to a page, page 2 of 25 hosts covers
  // places 20 to 24. The id in each label tells apart hosts with the same name and address.
  for (std::size_t i = page_ * kLinesPerPage; i < hosts.size() && i < (page_ + 1) * kLinesPerPage; ++i) {
    const auto& h = hosts[i];
    const auto id = h.id.to_string();
    out.push_back(QVariantMap{{"id", QString::fromStdString(id)},
                              {"label", QString::fromStdString(display_safe(h.name) + " · " + display_safe(h.address) +
                                                               " · " + id)}});
  }
  return out;
}

// An ssh_config whose aliases cannot all go where the user sent them (two to
// one saved host, or to a host no longer saved) is not ready to import. A
// JSON export waits for the choices of its keys (below). A key file waits for
// one of the keys it matches to be picked, and a security key's file that
// matches none cannot be imported from its public key alone; a certificate
// waits for its key.
bool ImportPageModel::blocked() const {
  if (open_ && key_source_) {
    if (std::holds_alternative<hb::key_source::CertificateInfo>(key_source_->info)) return !key_source_->chosen_key;
    const auto& k = std::get<hb::key_source::KeyFileInfo>(key_source_->info);
    if (k.matching_keys.empty()) return k.fido_metadata;
    return !key_source_->chosen_key;
  }
  // An export's key held here under other ids waits for the one it becomes,
  // a key here it gives another confirmation for the host it keeps its own on.
  if (open_ && analysis_) return !hb::json_import::targets_chosen(*analysis_);
  if (!open_ || !preview_) return false;
  // Only a refusal for "id" holds up the import. A host refused for another field is merely left
  // out, and the rest can go ahead.
  for (const auto& row : preview_->plan.report.rows)
    if (row.refused && *row.refused == "id") return true;
  return false;
}

QString ImportPageModel::blocked_text_q() const {
  return blocked() ? QString::fromStdString(i18n::tr(wait_layer_.language(), "import.blocked")) : QString();
}

// A hint for an export with nothing chosen yet. It needs at least one line with a choice, taken or
// not, since otherwise there is nothing to ask the user for.
QString ImportPageModel::hint_q() const {
  if (!open_ || !analysis_ || target_alias_ || hb::json_import::has_changes(*analysis_)) return {};
  for (const auto& l : lines_)
    if (choice_taken(*analysis_, l).has_value())
      return QString::fromStdString(i18n::tr(wait_layer_.language(), "import.choose_changes"));
  return {};
}

// Also guards apply() when the recovery words are confirmed, so step() must be back at 0 before
// on_confirmed runs. An unblocked key file needs no further test; an export needs a change and a
// config at least one host to store.
bool ImportPageModel::can_apply() const {
  if (!open_ || target_alias_ || failed_ || blocked() || recovery_.step() > 0) return false;
  if (analysis_) return hb::json_import::has_changes(*analysis_);
  if (key_source_) return true;
  return preview_ && planned_hosts(*preview_) > 0;
}

// The paging flags are worked out again here, so a late click on a button no longer offered cannot
// move below page 0 or past the last.
void ImportPageModel::go_to(const QString& button) {
  const auto p = paging(total(), page_);
  if (button == "import.previous" && p.previous) --page_;
  else if (button == "import.next" && p.next) ++page_;
  else if (button == "import.last_page" && p.last_page) page_ = p.last;
  else return;
  emit changed();
}

// The answer of an apply that counts what it stored: told on the notice line.
std::function<void(Result<std::size_t>)> ImportPageModel::counted_outcome(bool resumable) {
  // Does not compare generations: close() has already advanced the number, and the outcome must be
  // told whatever the page shows by now.
  return [this, resumable, alive = std::weak_ptr<bool>(alive_)](Result<std::size_t> r) {
    if (!alive.lock()) return;
    // Taken out whatever the result, so the copy of the export does not stay in the page after its
    // answer.
    auto pending = resumable ? std::exchange(pending_, std::nullopt) : std::nullopt;
    // Its secrets wait for the recovery words: the review comes back with
    // them asked on the page, and the words confirmed apply it again.
    if (!r && r.error().code == ErrorCode::permission_denied && pending && recovery_.available() && !open_) {
      // Reached only while the page is closed; if the user has opened another import meanwhile,
      // that one stays and the notice line tells the outcome.
      show_json(std::move(pending->analysis), std::move(pending->label));
      // Has to follow show_json(), because open_source() inside it closes the recovery steps.
      recovery_.open();
      return update();
    }
    if (r) {
      if (calls_.stored) calls_.stored();
      if (calls_.notice) calls_.notice(i18n::LocalText::counted("import.done", *r).passing());
    } else if (calls_.notice) {
      const auto code = r.error().code;
      // A private key or password waits for the recovery words, as every stored secret does.
      calls_.notice(i18n::LocalText::of(code == ErrorCode::password_target_changed ? "import.password_target_changed"
                                        : code == ErrorCode::already_exists        ? "import.stale"
                                        : code == ErrorCode::permission_denied     ? "import.needs_recovery"
                                                                                   : "import.failure"));
    }
    update();
  };
}

void ImportPageModel::apply_json() {
  if (!calls_.commit) return;
  // Worked out first, since it needs both the analysis, moved below, and the lines, which close()
  // clears.
  auto kept = kept_rows(*analysis_, lines_);
  // A copy, because the commit takes the analysis itself; counted_outcome() needs this one to
  // bring the review back if the recovery words are missing.
  pending_ = Pending{*analysis_, label_};
  auto a = std::move(*analysis_);
  close();
  actions_.begin_action();
  if (calls_.applying) calls_.applying();
  auto start = [this, &a, &kept](auto answer) { calls_.commit(std::move(a), std::move(kept), std::move(answer)); };
  actions_.spawn_in_window<Result<std::size_t>>(std::move(start), counted_outcome(true));
}

void ImportPageModel::apply() {
  // Every check before the page goes: with the vault locked the host book is
  // not open, and the call would wait behind the lock with the page gone.
  if (!can_apply() || wait_layer_.wait_count() || wait_layer_.locked()) return;
  // The held source picks the way to store it; an ssh_config is what remains after the other two.
  if (analysis_) return apply_json();
  if (key_source_) return apply_key();
  if (!calls_.apply) return;
  // The page goes at once; the outcome comes to the notice line.
  auto p = std::move(*preview_);
  close();
  actions_.begin_action();
  if (calls_.applying) calls_.applying();
  using R = Result<hb::ConfigImportOutcome>;
  // p is captured by reference and moved on, so start must run before apply() returns.
  auto start = [this, &p](auto answer) { calls_.apply(std::move(p), std::move(answer)); };
  // No generation test here either: the page was closed on purpose, and the result is still owed
  // to the user.
  actions_.spawn_in_window<R>(std::move(start), [this, alive = std::weak_ptr<bool>(alive_)](R r) {
    if (!alive.lock()) return;
    if (r) {
      if (calls_.stored) calls_.stored();
      if (calls_.notice) calls_.notice(i18n::LocalText::counted("import.done", r->stored.size()).passing());
    } else if (calls_.notice) {
      // A saved password that would follow its host to another address has its own words.
      const bool moved = r.error().code == ErrorCode::password_target_changed;
      calls_.notice(i18n::LocalText::of(moved ? "import.password_target_changed" : "import.failure"));
    }
    update();
  });
}

QVariantList ImportPageModel::lines_q() const {
  QVariantList out;
  if (target_alias_) return out;
  // end counts from 1 and the index from 0, so the loop tests i + 1. With 10 to a page, the last
  // page of 25 lines runs from index 20 to 24.
  const auto p = paging(lines_.size(), page_);
  const auto lang = wait_layer_.language();
  std::vector<SavedHost> saved;
  // The saved hosts are fetched at most once per call, and only when a line goes to an existing
  // host.
  bool saved_read = false;
  for (std::size_t i = page_ * kLinesPerPage; i < lines_.size() && i + 1 <= p.end; ++i) {
    const auto& line = lines_[i];
    QVariantMap m{{"index", qulonglong(i)},
                  {"title", QString::fromStdString(line.title)},
                  {"detail", QString::fromStdString(line.detail)},
                  {"alias", QString::fromStdString(line.alias)}};
    if (analysis_)
      if (const auto taken = choice_taken(*analysis_, line)) {
        const bool copy = line.choice == ImportLine::Choice::snippet_copy;
        // The text names what a press would do, not the present state: a taken field offers to
        // keep the old value.
        const char* key = copy ? (*taken ? "import.skip_copy" : "import.make_copy")
                               : (*taken ? "import.keep_field" : "import.take_field");
        m.insert("taken", *taken);
        m.insert("choiceText", QString::fromStdString(i18n::tr(lang, key)));
      }
    // Tested before the plain target_key case, because these lines carry a target_key too and
    // would otherwise be offered as a pick for a key file.
    if (line.choice == ImportLine::Choice::key_target && analysis_ && line.change < analysis_->keys.size()) {
      const bool chosen = analysis_->keys[line.change].target == line.target_key;
      m.insert("keyTarget", QString::fromStdString(line.target_key->to_string()));
      m.insert("targetText",
               QString::fromStdString(i18n::tr(lang, chosen ? "import.existing_key_chosen" : "import.use_existing_key")));
      m.insert("chosen", chosen);
    } else if (line.choice == ImportLine::Choice::key_host && analysis_ && line.change < analysis_->key_policies.size()) {
      const bool chosen = analysis_->key_policies[line.change].chosen_host == line.host;
      m.insert("keyHost", QString::fromStdString(line.host->to_string()));
      m.insert("targetText",
               QString::fromStdString(i18n::tr(lang, chosen ? "import.existing_key_chosen" : "import.use_existing_key")));
      m.insert("chosen", chosen);
    } else if (line.target_key) {
      m.insert("targetKey", QString::fromStdString(line.target_key->to_string()));
      m.insert("chosen", key_source_ && key_source_->chosen_key == line.target_key);
    }
    if (line.choice == ImportLine::Choice::locked_key) {
      m.insert("lockState", int(line.lock_state));
      m.insert("unlockOpen", unlocking_ == int(i));
    }
    // Only lines with an alias have a destination; the rows leave it empty for a host brought in
    // as a jump host.
    if (!line.alias.empty()) {
      const auto d = destinations_.find(line.alias);
      std::string choice = "skip", status = i18n::tr(lang, "import.skipped");
      if (d != destinations_.end() && d->second.kind == core::config::Destination::Kind::existing) {
        choice = "existing";
        status = i18n::tr(lang, "import.new");
        if (!saved_read) saved = saved_hosts(), saved_read = true;
        for (const auto& h : saved)
          if (h.id == d->second.host)
            status = display_safe(h.name) + " · " + display_safe(h.address) + " · " + h.id.to_string();
      } else if (d != destinations_.end()) {
        choice = "create";
        status = i18n::tr(lang, "import.new");
      }
      m.insert("choice", QString::fromStdString(choice));
      m.insert("status", QString::fromStdString(status));
    }
    out.push_back(m);
  }
  return out;
}

QString ImportPageModel::host_count_q() const {
  if (target_alias_) return {};
  // An export counts the hosts it holds, a config only those to be added or updated. A key file
  // gives 0 and so no text.
  const std::size_t n = analysis_ ? analysis_->hosts.size() : preview_ ? planned_hosts(*preview_) : 0;
  if (n == 0) return {};
  return QString::fromStdString(
      i18n::tr_filled(wait_layer_.language(), "import.host_count", "{count}", std::to_string(n)));
}

QString ImportPageModel::page_summary_q() const {
  const auto count = total();
  if (count <= kLinesPerPage) return {};
  // With 10 to a page, page_ 1 of 25 lines fills in page 2 of 3, start 11, end 20 and count 25.
  const auto p = paging(count, page_);
  auto s = i18n::tr(wait_layer_.language(), "import.page_summary");
  i18n::replace_all(s, "{page}", std::to_string(page_ + 1));
  i18n::replace_all(s, "{pages}", std::to_string(p.pages));
  i18n::replace_all(s, "{start}", std::to_string(p.start));
  i18n::replace_all(s, "{end}", std::to_string(p.end));
  i18n::replace_all(s, "{count}", std::to_string(count));
  return QString::fromStdString(s);
}

QVariantList ImportPageModel::page_buttons_q() const {
  QVariantList out;
  const auto p = paging(total(), page_);
  // The key is both the text to look up and the button's id, which go_to() compares, so the names
  // must match there.
  auto add = [&](const char* key, bool shown) {
    if (shown)
      out.push_back(QVariantMap{{"id", key}, {"label", QString::fromStdString(i18n::tr(wait_layer_.language(), key))}});
  };
  add("import.previous", p.previous);
  add("import.next", p.next);
  add("import.last_page", p.last_page);
  return out;
}

QString ImportPageModel::apply_text_q() const {
  if (!can_apply()) return {};
  // Applying takes the whole source, not the page in view, so the button says so when there is
  // more than one page.
  return QString::fromStdString(
      i18n::tr(wait_layer_.language(), lines_.size() > kLinesPerPage ? "import.apply_all_pages" : "import.apply"));
}

}  // namespace korvane::desktop::workspace::imports
