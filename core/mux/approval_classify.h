#pragma once
// Recognising an agent's waiting dialog in the text of its pane: the profile,
// the rule, the dialog block's fingerprint, a summary and what the user may do.
// Pane text is whatever the pane's programs print, so a dialog is trusted
// only as far as the facts beside the text allow.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/mux/approval_profiles.h"

namespace korvane::core::multiplexer::approval {

struct ClassifyInput {
  // The pane's foreground process as the multiplexer reports it.
  std::optional<std::string_view> process;
  std::string_view agent;
  // herdr_api: herdr names the agent; any other source is the pane's own claim.
  mux::StatusSource source = mux::StatusSource::tmux_format;
  std::string_view text;
  bool waiting = false;
  std::optional<mux::RequestKind> expected_kind;
};

struct Classification {
  std::string profile_id, request_id;
  std::string fingerprint;  // SHA-256 of the dialog block, 64 hex digits
  std::string summary;      // pane text, cleaned, at most 500 characters
  std::vector<mux::RequestAction> actions;
  std::optional<KeySequence> approve, deny;
  mux::RequestKind kind = mux::RequestKind::unclassified;
};

std::optional<Classification> classify(const ProfileSet& set, const ClassifyInput& in);

}  // namespace korvane::core::multiplexer::approval
