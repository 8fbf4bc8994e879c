#include "desktop/workspace/sync/sync_attention.h"

namespace korvane::desktop::workspace::sync {

SyncAttention::SyncAttention(std::unique_ptr<SyncBackend> backend, Language language, QObject* parent)
    : QObject(parent), backend_(std::move(backend)), language_(std::move(language)) {}

SyncAttention::~SyncAttention() = default;

std::string SyncAttention::asks(const cs::SyncStatusView& status) const {
  // The state line of a status that waits for the user; the questions the
  // page asks itself (a certificate, the new password) are not the sidebar's.
  if (status.state.kind != cs::SyncStateView::Kind::needs_action) return {};
  return state_line(language_(), status, 0);
}

void SyncAttention::refresh() {
  // A shown attention is kept without a read; the status that raised it set
  // the top bar's sign already.
  if (!text_.empty()) return;
  reading_ = backend_->status([this](Result<cs::SyncStatusView> r) {
    reading_.reset();
    if (!r) return;  // a failed read says nothing
    if (on_status) on_status(*r);
    if (!text_.empty()) return;
    text_ = asks(*r);
    if (!text_.empty()) emit changed();
  });
}

void SyncAttention::seen(const cs::SyncStatusView& status) {
  if (on_status) on_status(status);
  auto now = asks(status);
  if (now == text_) return;
  text_ = std::move(now);
  emit changed();
}

void SyncAttention::clear() {
  reading_.reset();
  if (text_.empty()) return;
  text_.clear();
  emit changed();
}

void SyncAttention::open() {
  if (on_open) on_open();
}

}  // namespace korvane::desktop::workspace::sync
