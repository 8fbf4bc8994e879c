/*
 * Holds the export page's choices and takes a run from the button to its outcome. run() snapshots
 * the choice, begins the wait and queues the questions that secrets call for; ask_next() shows
 * them one at a time and starts the core run when none is left. A denied question, its time limit
 * or leaving the page ends in cancel_run(). While running_ is set, the setters ignore changes.
 * Callbacks that may come late hold a weak pointer to alive_ and do nothing once the model is
 * gone.
 */
#include "desktop/workspace/export/export_page.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <filesystem>

#include "common/display_safe.h"
#include "common/text.h"
#include "desktop/i18n/text.h"

namespace korvane::desktop::workspace::exports {

namespace {
// The fixed files first, then "keys/" and the key files below it.
int preview_rank(std::string_view name) {
  if (name == "korvane-export.json") return 0;
  if (name == "ssh_config") return 1;
  if (name == "known_hosts") return 2;
  if (name == "keys/") return 3;
  return 4;
}
// The limit applies to each list by itself, so a tree with secret key files can name up to 20.
constexpr std::size_t kListedKeyFiles = 10;
}  // namespace

std::string preview_tree(const ExportChoice& choice, const std::optional<ExportPreview>& preview) {
  std::vector<std::string> names;
  if (choice.ssh_config) names.emplace_back("ssh_config");
  if (choice.known_hosts) names.emplace_back("known_hosts");
  if (choice.key_files) names.emplace_back("keys/");
  if (choice.json_file) names.emplace_back("korvane-export.json");
  auto first = [&](const std::vector<std::string>& list) {
    for (std::size_t i = 0; i < list.size() && i < kListedKeyFiles; ++i) names.push_back(list[i]);
  };
  if (preview && choice.key_files) {
    first(preview->key_file_names);
    if (choice.include_secrets) first(preview->secret_key_file_names);
  }
  // Stable, so key files, which share rank 4, keep their order: first key_file_names, then the
  // secret ones.
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return preview_rank(a) < preview_rank(b); });
  std::string out = "korvane-export/";
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto& n = names[i];
    // The bare "keys/" entry is five characters long and so is not nested; longer names below it
    // are indented and lose that prefix.
    const bool nested = n.size() > 5 && n.starts_with("keys/");
    out += "\n";
    if (nested) out += "    ";
    // "keys/" sorts last among the top-level entries, so it closes that level even when files
    // follow. With ssh_config, keys/, keys/a and keys/b, the corner goes to keys/ and b, the tee
    // to ssh_config and a.
    out += i + 1 == names.size() || n == "keys/" ? "└── " : "├── ";
    // A key's name comes from the vault: drawn display-safe.
    out += nested ? display_safe(n.substr(5)) : n;
  }
  return out;
}

std::string preview_counts(i18n::Language lang, const ExportPreview& p) {
  std::string text = i18n::tr(lang, "export.preview.counts");
  auto fill = [&](std::string_view slot, std::uint32_t n) {
    // Replaces repeated slots too. It ends because the digits put in cannot contain a slot.
    for (auto at = text.find(slot); at != std::string::npos; at = text.find(slot)) text.replace(at, slot.size(), std::to_string(n));
  };
  fill("{hosts}", p.hosts);
  fill("{groups}", p.groups);
  fill("{keys}", p.keys);
  fill("{tunnels}", p.tunnels);
  fill("{snippets}", p.snippets);
  return text;
}

QString ExportPageModel::preview_counts_q() const {
  return preview_ ? QString::fromStdString(preview_counts(wait_layer_.language(), *preview_)) : QString();
}

// Gives the confirmations in the order they are asked. Secrets with a JSON file and no passphrase
// give json_secrets, then unencrypted. If neither key files nor JSON are exported, no secret would
// be written and nothing is asked.
std::vector<ConfirmKind> questions_for(const ExportChoice& choice) {
  if (!choice.include_secrets || !(choice.key_files || choice.json_file)) return {};
  std::vector<ConfirmKind> out{choice.json_file ? ConfirmKind::json_secrets : ConfirmKind::key_files};
  if (!choice.passphrase || choice.passphrase->empty()) out.push_back(ConfirmKind::unencrypted);
  return out;
}

std::string_view confirm_title(ConfirmKind kind) {
  return kind == ConfirmKind::unencrypted ? "export.confirm.unencrypted" : "export.confirm.secrets";
}

std::vector<std::string_view> confirm_lines(ConfirmKind kind) {
  switch (kind) {
    case ConfirmKind::key_files: return {"export.confirm.software_keys", "export.confirm.handles"};
    case ConfirmKind::json_secrets:
      return {"export.confirm.software_keys", "export.confirm.passwords", "export.confirm.snippet_defaults",
              "export.confirm.handles", "export.confirm.json_protection"};
    // This question consists of its title alone.
    case ConfirmKind::unencrypted: return {};
  }
  return {};
}

ExportPageModel::ExportPageModel(WaitLayer& wait_layer, Navigation& nav, CoreActions& actions, ExportCalls calls,
                                 QObject* parent)
    : QObject(parent), wait_layer_(wait_layer), actions_(actions), nav_(nav), calls_(std::move(calls)) {}

ExportPageModel::~ExportPageModel() {
  *alive_ = false;
  // Drops the question's timer while the other members still exist.
  question_.reset();
}

QString ExportPageModel::question_title() const {
  return question_ ? tr(QString::fromUtf8(confirm_title(question_->kind))) : QString();
}

QStringList ExportPageModel::question_lines() const {
  QStringList out;
  if (question_)
    for (auto k : confirm_lines(question_->kind)) out << QString::fromUtf8(k.data(), qsizetype(k.size()));
  return out;
}

QString ExportPageModel::question_path() const {
  if (!question_ || !pending_run_) return {};
  // The folder the run makes, joined as the core joins it.
  const auto folder = (std::filesystem::path(pending_run_->destination) / "korvane-export").string();
  // The folder may hold bytes that are not UTF-8, as folder_chosen() stores the raw file name, so
  // it is made valid before it is drawn.
  return QString::fromStdString(display_safe(text::to_valid_utf8(folder)));
}

QString ExportPageModel::tr(const QString& key) const {
  return QString::fromStdString(i18n::tr(wait_layer_.language(), key.toStdString()));
}

// Any change of what is exported clears the last outcome.
void ExportPageModel::touched() {
  result_.clear();
  emit changed();
}

void ExportPageModel::set_option(const QString& key, bool on) {
  if (running_) return;
  bool* field = key == "export.what.ssh_config"    ? &choice_.ssh_config
                : key == "export.what.known_hosts" ? &choice_.known_hosts
                : key == "export.what.keys"        ? &choice_.key_files
                : key == "export.what.json"        ? &choice_.json_file
                                                   : nullptr;
  // An unknown key changes nothing and leaves the last outcome standing.
  if (!field) return;
  *field = on;
  touched();
}

void ExportPageModel::set_include_secrets(bool on) {
  if (running_) return;
  if (on && !secrets_apply()) return;  // the choice is dimmed without a secret format
  choice_.include_secrets = on;
  // Public parts only: the passphrase typed so far is wiped.
  if (!on && !passphrase_.empty()) {
    // The signal tells the view that the model no longer holds the typed text.
    passphrase_ = SecretString();
    emit passphraseTaken();
  }
  touched();
}

void ExportPageModel::choose_folder(const QString& path) {
  if (running_) return;
  choice_.destination = path.trimmed().toStdString();
  touched();
}

void ExportPageModel::folder_chosen(const QUrl& url) {
  if (running_ || !url.isLocalFile()) return;
  // Kept as file-name bytes and untrimmed, unlike a typed path, so a folder with odd bytes or
  // outer spaces is still found.
  const QByteArray bytes = QFile::encodeName(url.toLocalFile());
  if (bytes.isEmpty()) return;
  choice_.destination.assign(bytes.constData(), std::size_t(bytes.size()));
  touched();
}

QUrl ExportPageModel::start_folder() const {
  const auto& d = choice_.destination;
  // decodeName reverses the encoding of folder_chosen(). A relative or empty destination falls
  // back to the home folder.
  if (!d.empty() && d.front() == '/') return QUrl::fromLocalFile(QFile::decodeName(QByteArray(d.data(), qsizetype(d.size()))));
  return QUrl::fromLocalFile(QDir::homePath());
}

void ExportPageModel::folder_choice_failed() {
  result_ = i18n::tr(wait_layer_.language(), "export.folder_failed");
  emit changed();
}

void ExportPageModel::reset() {
  choice_ = ExportChoice{};
  passphrase_ = SecretString();
  result_.clear();
}

// Starts the page afresh, unless a run is still going: then the choice stays and the outcome will
// be shown here.
void ExportPageModel::opened() {
  open_ = true;
  if (!running_) reset();
  preview_.reset();
  // Numbers the openings: if the page is left and opened again, the answer to request 1 finds the
  // counter at 2.
  const auto request = ++preview_request_;
  if (calls_.preview)
    calls_.preview([this, request, alive = std::weak_ptr<bool>(alive_)](std::optional<ExportPreview> p) {
      // Counted for an earlier opening, or the page went meanwhile: dropped.
      if (!alive.lock() || request != preview_request_ || !open_) return;
      preview_ = std::move(p);
      emit changed();
    });
  emit changed();
}

// Cancels a run that is still at its questions. One already handed to the core goes on, but its
// outcome is not shown unless the page is open again by then.
void ExportPageModel::left() {
  open_ = false;
  preview_.reset();
  // The question goes unanswered: the run learns no answer will come.
  if (question_) cancel_run();
  passphrase_ = SecretString();
  emit changed();
}

// Returns true when the key was used up by denying a question, false when the caller may act on
// it.
bool ExportPageModel::escape() {
  if (!question_) return false;
  deny_question();
  return true;
}

void ExportPageModel::accept_question() {
  if (!question_) return;
  question_.reset();
  ask_next();
}

void ExportPageModel::deny_question() {
  if (!question_) return;
  cancel_run();
}

// Called by run() and after each accepted question. An empty queue means everything was confirmed,
// or nothing needed to be, and the core run starts.
void ExportPageModel::ask_next() {
  if (to_ask_.empty()) {
    nav_.set_export_page(false);
    start_core_run();
    return;
  }
  const ConfirmKind kind = to_ask_.front();
  to_ask_.erase(to_ask_.begin());
  Question q{kind, nullptr};
  // The limit's timer belongs to this question: an answer drops it.
  q.limit = wait_layer_.clock().after(kQuestionLimit, [this, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.lock() && question_) cancel_run();
  });
  // Stored together with its timer, so resetting question_ also stops the limit.
  question_ = std::move(q);
  // The wait layer stands back while the question is shown.
  nav_.set_export_page(true, true);
  wait_layer_.notify();
  emit changed();
}

// Undoes what run() set up. No core run was started, so no completion callback will clear running_
// or end the wait. The passphrase goes with pending_run_ and must be typed again, while the other
// choices stay.
void ExportPageModel::cancel_run() {
  question_.reset();
  to_ask_.clear();
  pending_run_.reset();
  nav_.set_export_page(false);
  running_ = false;
  result_.clear();
  wait_layer_.end_wait();
  wait_layer_.notify();
  emit changed();
}

void ExportPageModel::set_passphrase(const QString& text) {
  if (running_) return;
  QByteArray utf8 = text.toUtf8();
  passphrase_ = SecretString(std::string_view(utf8.constData(), std::size_t(utf8.size())));
  // Wipes the UTF-8 copy made here, which would otherwise leave the passphrase in freed memory.
  secure_zero(utf8.data(), std::size_t(utf8.size()));
}

bool ExportPageModel::can_run() const {
  const bool any = choice_.ssh_config || choice_.known_hosts || choice_.key_files || choice_.json_file;
  // Only an absolute folder: a relative one would land wherever the program was started.
  return !running_ && any && !choice_.destination.empty() && choice_.destination.front() == '/' &&
         calls_.run && wait_layer_.wait_count() == 0;
}

void ExportPageModel::run() {
  if (!can_run()) return;
  ExportChoice sent = choice_;
  // Checked again because set_option() can switch off the last secret format without clearing
  // include_secrets.
  sent.include_secrets = choice_.include_secrets && secrets_apply();
  // The run takes the passphrase out of the field; only a run with secrets
  // carries it, and an empty field is none.
  if (sent.include_secrets && !passphrase_.empty()) {
    sent.passphrase = std::make_shared<const SecretString>(std::move(passphrase_));
    passphrase_ = SecretString();
    emit passphraseTaken();
  }
  running_ = true;
  result_.clear();
  // The wait spans the questions too; the run's window task ends it, or a refused question does.
  actions_.begin_action();
  // Built from the snapshot with its passphrase in place, before the move below empties it.
  to_ask_ = questions_for(sent);
  pending_run_ = std::move(sent);
  ask_next();
}

void ExportPageModel::start_core_run() {
  if (!pending_run_) return;
  // Taken out before the signal, so question_path() is already empty when the view reads it again.
  ExportChoice sent = std::move(*pending_run_);
  pending_run_.reset();
  emit changed();
  // Refers to the local sent and moves it away, so it must be called once, before this function
  // returns.
  auto start = [this, &sent](auto answer) { calls_.run(std::move(sent), std::move(answer)); };
  actions_.spawn_in_window<ExportOutcome>(std::move(start), [this, alive = std::weak_ptr<bool>(alive_)](ExportOutcome out) {
    if (!alive.lock()) return;
    running_ = false;
    // The page was left meanwhile: running_ is cleared so that a new run is possible, but no
    // outcome text is kept.
    if (!open_) {
      emit changed();
      return;
    }
    const auto lang = wait_layer_.language();
    using K = ExportOutcome::Kind;
    switch (out.kind) {
      case K::complete: result_ = i18n::tr_filled(lang, "export.complete", "{path}", display_safe(out.path)); break;
      case K::partial: result_ = i18n::tr_filled(lang, "export.partial", "{path}", display_safe(out.path)); break;
      case K::exists: result_ = i18n::tr(lang, "export.exists"); break;
      case K::failed: result_ = i18n::tr(lang, "export.failed"); break;
    }
    wait_layer_.notify();
    emit changed();
  });
}

}  // namespace korvane::desktop::workspace::exports
