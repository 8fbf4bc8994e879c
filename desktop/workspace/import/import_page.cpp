#include "desktop/workspace/import/import_page.h"

#include "desktop/workspace/frame/workspace.h"

namespace korvane::desktop::workspace::imports {

namespace hb = core::hostbook;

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

ImportPageModel::ImportPageModel(Workspace& ws, ImportCalls calls, QObject* parent)
    : QObject(parent), ws_(ws), calls_(std::move(calls)) {}

ImportPageModel::~ImportPageModel() { *alive_ = false; }

void ImportPageModel::update() {
  ws_.set_import_page(open_);
  ws_.notify();
  emit changed();
}

void ImportPageModel::choose_source(std::optional<SecretString> preloaded) {
  if (!preloaded) {
    ++generation_;
    open_ = true;
    preview_.reset();
    lines_.clear();
    label_.clear();
    error_.reset();
    page_ = 0;
    return update();
  }
  // The core's copy is a plain text; the preloaded buffer is wiped when it goes here.
  hb::ConfigSource source{std::nullopt, std::string(preloaded->view())};
  preloaded.reset();
  preview(std::move(source), "~/.ssh/config");
}

void ImportPageModel::read_file(const QString& path) {
  if (!open_ || path.trimmed().isEmpty()) return;
  auto p = path.trimmed().toStdString();
  preview(hb::ConfigSource{std::filesystem::path(p), {}}, p);
}

void ImportPageModel::preview(hb::ConfigSource source, std::string label) {
  if (!calls_.preview || ws_.wait_count()) return;
  const auto generation = ++generation_;
  ws_.begin_wait();
  error_.reset();
  update();
  calls_.preview(std::move(source), [this, generation, label = std::move(label),
                                     alive = std::weak_ptr<bool>(alive_)](Result<hb::ConfigPreview> r) mutable {
    if (!alive.lock()) return;
    ws_.end_wait();
    if (generation != generation_) return update();
    if (r) return show(std::move(*r), std::move(label));
    const auto text = i18n::tr(ws_.language(), "import.file_error");
    // An open page shows it; without one the notice line does.
    if (open_) error_ = text;
    else if (calls_.notice) calls_.notice(text);
    update();
  });
}

void ImportPageModel::show(hb::ConfigPreview p, std::string label) {
  open_ = true;
  failed_ = false;
  label_ = std::move(label);
  lines_ = ssh_config_rows(ws_.language(), p, calls_.saved_name);
  preview_ = std::move(p);
  page_ = 0;
  error_.reset();
  update();
}

void ImportPageModel::close() {
  ++generation_;
  open_ = false;
  preview_.reset();
  lines_.clear();
  label_.clear();
  error_.reset();
  page_ = 0;
  update();
}

void ImportPageModel::cancel() {
  if (ws_.wait_count()) return;
  close();
}

bool ImportPageModel::blocked() const { return false; }

bool ImportPageModel::can_apply() const {
  return open_ && preview_ && !failed_ && !blocked() && planned_hosts(*preview_) > 0;
}

void ImportPageModel::go_to(const QString& button) {
  const auto p = paging(lines_.size(), page_);
  if (button == "import.previous" && p.previous) --page_;
  else if (button == "import.next" && p.next) ++page_;
  else if (button == "import.last_page" && p.last_page) page_ = p.last;
  else return;
  emit changed();
}

void ImportPageModel::apply() {
  if (!can_apply() || !calls_.apply || ws_.wait_count()) return;
  // The page goes at once; the outcome comes to the notice line.
  auto p = std::move(*preview_);
  close();
  ws_.begin_wait();
  ws_.notify();
  calls_.apply(std::move(p), [this, alive = std::weak_ptr<bool>(alive_)](Result<hb::ConfigImportOutcome> r) {
    if (!alive.lock()) return;
    ws_.end_wait();
    const auto lang = ws_.language();
    if (r) {
      if (calls_.stored) calls_.stored();
      if (calls_.notice) calls_.notice(i18n::tr_filled(lang, "import.done", "{n}", std::to_string(r->stored.size())));
    } else if (calls_.notice) {
      // A saved password that would follow its host to another address has its own words.
      const bool moved = r.error().code == ErrorCode::password_target_changed;
      calls_.notice(i18n::tr(lang, moved ? "import.password_target_changed" : "import.failure"));
    }
    update();
  });
}

QVariantList ImportPageModel::lines_q() const {
  QVariantList out;
  const auto p = paging(lines_.size(), page_);
  for (std::size_t i = page_ * kLinesPerPage; i < lines_.size() && i + 1 <= p.end; ++i)
    out.push_back(QVariantMap{{"index", qulonglong(i)},
                              {"title", QString::fromStdString(lines_[i].title)},
                              {"detail", QString::fromStdString(lines_[i].detail)}});
  return out;
}

QString ImportPageModel::host_count_q() const {
  if (!preview_ || planned_hosts(*preview_) == 0) return {};
  return QString::fromStdString(
      i18n::tr_filled(ws_.language(), "import.host_count", "{count}", std::to_string(planned_hosts(*preview_))));
}

QString ImportPageModel::page_summary_q() const {
  if (lines_.size() <= kLinesPerPage) return {};
  const auto p = paging(lines_.size(), page_);
  auto s = i18n::tr(ws_.language(), "import.page_summary");
  i18n::replace_all(s, "{page}", std::to_string(page_ + 1));
  i18n::replace_all(s, "{pages}", std::to_string(p.pages));
  i18n::replace_all(s, "{start}", std::to_string(p.start));
  i18n::replace_all(s, "{end}", std::to_string(p.end));
  i18n::replace_all(s, "{count}", std::to_string(lines_.size()));
  return QString::fromStdString(s);
}

QVariantList ImportPageModel::page_buttons_q() const {
  QVariantList out;
  const auto p = paging(lines_.size(), page_);
  auto add = [&](const char* key, bool shown) {
    if (shown) out.push_back(QVariantMap{{"id", key}, {"label", QString::fromStdString(i18n::tr(ws_.language(), key))}});
  };
  add("import.previous", p.previous);
  add("import.next", p.next);
  add("import.last_page", p.last_page);
  return out;
}

QString ImportPageModel::apply_text_q() const {
  if (!can_apply()) return {};
  return QString::fromStdString(
      i18n::tr(ws_.language(), lines_.size() > kLinesPerPage ? "import.apply_all_pages" : "import.apply"));
}

}  // namespace korvane::desktop::workspace::imports
