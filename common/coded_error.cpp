/*
 * Builds and refines the error value passed between components. The constructor derives key, next
 * action and retryable flag from the code; the factories then replace the key, and the with_*
 * methods adjust single fields. The overloads for temporaries move the error along a chain, the
 * const ones work on a copy.
 */
#include "common/coded_error.h"

namespace korvane {

CodedError::CodedError(std::string_view domain, ErrorCode c)
    : next_action(NextAction::of(code_next_action(c))), retryable(code_retryable(c)), code(c) {
  auto text = code_text(c);
  key.reserve(domain.size() + 1 + text.size());
  key.append(domain).append(".").append(text);
}

CodedError CodedError::strict_host_key(bool changed, std::string host, std::string algorithm,
                                       std::string fingerprint) {
  CodedError e = core(changed ? ErrorCode::host_key_changed : ErrorCode::host_key_rejected);
  // Replaces only the key; the next action and retryable flag remain those of the code chosen
  // above.
  e.key = changed ? "ssh.strict_host_key_changed" : "ssh.strict_host_key_unknown";
  e.details.insert_or_assign("host", std::move(host));
  e.details.insert_or_assign("algorithm", std::move(algorithm));
  e.details.insert_or_assign("fingerprint", std::move(fingerprint));
  return e;
}

CodedError CodedError::prompt_expired() {
  return core(ErrorCode::user_cancelled).with_key("core.prompt_expired");
}

CodedError CodedError::keys(std::string_view name) {
  // The key built here from the code is overwritten below, while the code's other derived fields
  // stay.
  CodedError e("keys", ErrorCode::invalid_input);
  e.key = "keys.";
  e.key.append(name);
  return e;
}

CodedError CodedError::with_detail(std::string name, std::string value) && {
  details.insert_or_assign(std::move(name), std::move(value));
  return std::move(*this);
}

CodedError CodedError::with_detail(std::string name, std::string value) const& {
  return CodedError(*this).with_detail(std::move(name), std::move(value));
}

// Depends on the current key as well as the code, so with_key must come before it in a chain. An
// error that already asks for a host key review, or whose code is not listed, comes back unchanged
// and without a "host_id" detail.
CodedError CodedError::with_host_id(std::string_view host_id) && {
  if (next_action.kind == NextAction::Kind::review_host_key) return std::move(*this);
  if (code == ErrorCode::host_key_changed || key == "ssh.strict_host_key_unknown" ||
      key == "ssh.strict_host_key_changed") {
    next_action = NextAction::review_host_key(std::string(host_id));
  } else {
    switch (code) {
      case ErrorCode::auth_failed:
      case ErrorCode::dns_failed:
      case ErrorCode::connection_refused:
      case ErrorCode::gateway_forwarding_denied:
      case ErrorCode::gateway_target_unreachable:
      case ErrorCode::no_common_algorithm:
      case ErrorCode::key_unavailable:
        next_action = NextAction::edit_host(std::string(host_id));
        break;
      default:
        return std::move(*this);
    }
  }
  details.insert_or_assign("host_id", std::string(host_id));
  return std::move(*this);
}

CodedError CodedError::with_host_id(std::string_view host_id) const& {
  return CodedError(*this).with_host_id(host_id);
}

CodedError CodedError::with_key(std::string k) && {
  key = std::move(k);
  return std::move(*this);
}

CodedError CodedError::with_next_action(NextAction action) && {
  next_action = std::move(action);
  return std::move(*this);
}

// The view points into details and lasts only until that entry is replaced or the error is
// destroyed. A missing name and an empty value look the same.
std::string_view CodedError::detail(std::string_view name) const {
  auto it = details.find(std::string(name));
  return it == details.end() ? std::string_view{} : std::string_view(it->second);
}

}  // namespace korvane
