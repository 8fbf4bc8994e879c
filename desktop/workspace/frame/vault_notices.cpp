#include "desktop/workspace/frame/vault_notices.h"

#include <QStringList>

#include "desktop/workspace/frame/error_text.h"

namespace korvane::desktop::workspace {

std::vector<std::string> open_notice_texts(const core::hostbook::OpenReport& report, i18n::Language lang) {
  std::vector<std::string> out;
  if (report.fell_back_to_prev) out.push_back(i18n::tr(lang, "vault.open.fell_back"));
  if (!report.entries_set_aside.empty())
    out.push_back(i18n::plural(lang, "vault.open.set_aside", report.entries_set_aside.size()));
  if (report.entries_missing > 0) out.push_back(i18n::plural(lang, "vault.open.missing", report.entries_missing));
  if (report.unlock_header_damaged) out.push_back(i18n::tr(lang, "vault.open.recovery_damaged"));
  if (report.recovery_renewed) out.push_back(i18n::tr(lang, "vault.open.recovery_renewed"));
  return out;
}

VaultNotices::VaultNotices(i18n::Language lang, Retake retake, QObject* parent)
    : QObject(parent), lang_(lang), retake_(std::move(retake)) {}

void VaultNotices::show_open_report(const void* book, const core::hostbook::OpenReport& report) {
  if (book == reported_book_) return;
  reported_book_ = book;
  auto texts = open_notice_texts(report, lang_);
  if (texts.empty()) return;
  items_.insert(items_.end(), texts.begin(), texts.end());
  emit changed();
}

void VaultNotices::lock_taken() {
  if (!lock_text_.empty()) return;
  lock_text_ = i18n::tr(lang_, "vault.lock.taken");
  emit changed();
}

void VaultNotices::dismiss(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= items_.size()) return;
  items_.erase(items_.begin() + index);
  emit changed();
}

void VaultNotices::retry_lock() {
  if (lock_text_.empty() || retrying_ || !retake_) return;
  retrying_ = true;
  retake_([this](Result<void> r) {
    retrying_ = false;
    if (r) {
      lock_text_.clear();
      emit changed();
      emit lock_retaken();
      return;
    }
    lock_text_ = r.error().code == ErrorCode::already_exists ? i18n::tr(lang_, "vault.lock.still_taken")
                                                             : error_text(lang_, r.error(), false);
    emit changed();
  });
}

QStringList VaultNotices::items_q() const {
  QStringList out;
  for (const auto& t : items_) out << QString::fromStdString(t);
  return out;
}

}  // namespace korvane::desktop::workspace
