/*
 * Keeps the findings of a vault's opening as a list and a lost LOCK as a single line, both as
 * untranslated texts. They are put into words only when read, so a language switch needs no more
 * than the changed signal. A retry goes out through the retake_ callback, and its answer clears
 * the LOCK line or replaces it.
 */
#include "desktop/workspace/frame/vault_notices.h"

#include <QStringList>

#include "desktop/workspace/frame/error_text.h"

namespace korvane::desktop::workspace {

std::vector<i18n::LocalText> open_notices(const core::hostbook::OpenReport& report) {
  std::vector<i18n::LocalText> out;
  if (report.fell_back_to_prev) out.push_back(i18n::LocalText::of("vault.open.fell_back"));
  if (!report.entries_set_aside.empty())
    out.push_back(i18n::LocalText::counted("vault.open.set_aside", report.entries_set_aside.size()));
  if (report.entries_missing > 0) out.push_back(i18n::LocalText::counted("vault.open.missing", report.entries_missing));
  if (report.unlock_header_damaged) out.push_back(i18n::LocalText::of("vault.open.recovery_damaged"));
  if (report.recovery_renewed) out.push_back(i18n::LocalText::of("vault.open.recovery_renewed"));
  return out;
}

VaultNotices::VaultNotices(i18n::Language lang, Retake retake, QObject* parent)
    : QObject(parent), lang_(lang), retake_(std::move(retake)) {}

void VaultNotices::show_open_report(const void* book, const core::hostbook::OpenReport& report) {
  // Books are told apart by address alone, so a repeated report for the same one does not bring
  // back dismissed lines.
  if (book == reported_book_) return;
  reported_book_ = book;
  auto texts = open_notices(report);
  if (texts.empty()) return;
  items_.insert(items_.end(), texts.begin(), texts.end());
  emit changed();
}

void VaultNotices::lock_taken() {
  // Further refused writes leave the text as it is, even one that a failed retry put there.
  if (lock_text_) return;
  lock_text_ = i18n::LocalText::of("vault.lock.taken");
  emit changed();
}

void VaultNotices::dismiss(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= items_.size()) return;
  items_.erase(items_.begin() + index);
  emit changed();
}

void VaultNotices::retry_lock() {
  if (!lock_text_ || retrying_ || !retake_) return;
  retrying_ = true;
  retake_([this](Result<void> r) {
    // Reset before any signal goes out, so a slot reacting to a failure can retry at once.
    retrying_ = false;
    if (r) {
      // Emptied before lock_retaken, so a write refused during that signal can raise the notice
      // again.
      lock_text_ = {};
      emit changed();
      emit lock_retaken();
      return;
    }
    lock_text_ = r.error().code == ErrorCode::already_exists ? i18n::LocalText::of("vault.lock.still_taken")
                                                             : error_notice(r.error());
    emit changed();
  });
}

void VaultNotices::set_language(i18n::Language l) {
  if (l == lang_) return;
  lang_ = l;
  emit changed();
}

std::vector<std::string> VaultNotices::items() const {
  std::vector<std::string> out;
  for (const auto& t : items_) out.push_back(t.in(lang_));
  return out;
}

QStringList VaultNotices::items_q() const {
  QStringList out;
  for (const auto& t : items_) out << QString::fromStdString(t.in(lang_));
  return out;
}

}  // namespace korvane::desktop::workspace
