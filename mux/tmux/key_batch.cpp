#include "mux/tmux/key_batch.h"

#include "mux/tmux/encode.h"

namespace korvane::mux::tmux::control {

void KeyBatches::add(const std::string& pane, std::string_view bytes, Clock::time_point at) {
  if (bytes.empty()) return;
  // The pane's newest batch is the only one that may still grow.
  for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
    if (it->batch.pane != pane) continue;
    if (at < it->deadline && it->batch.bytes.size() + bytes.size() <= encode::kMaxInputBytes) {
      it->batch.bytes.append(bytes);
      return;
    }
    break;
  }
  Open o{{pane, SecretString(bytes)}, at + kWindow};
  open_.push_back(std::move(o));
}

std::optional<KeyBatches::Clock::time_point> KeyBatches::due() const {
  std::optional<Clock::time_point> first;
  for (const auto& o : open_)
    if (!first || o.deadline < *first) first = o.deadline;
  return first;
}

std::vector<KeyBatches::Batch> KeyBatches::take(Clock::time_point now, bool all) {
  std::vector<Batch> out;
  // A batch started later is never due earlier than one before it of the same
  // pane, so taking the due ones in start order keeps each pane's order.
  for (auto it = open_.begin(); it != open_.end();) {
    if (all || it->deadline <= now) {
      // Windows that ended before the sender came round go as one command
      // per run of a pane's batches: tmux runs each command on its own.
      if (!out.empty() && out.back().pane == it->batch.pane &&
          out.back().bytes.size() + it->batch.bytes.size() <= encode::kMaxInputBytes)
        out.back().bytes.append(it->batch.bytes.view());
      else
        out.push_back(std::move(it->batch));
      it = open_.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

}  // namespace korvane::mux::tmux::control
