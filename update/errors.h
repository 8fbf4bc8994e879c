#pragma once
// The update checker's one error, and the failures of a feed verification.
// Each kind maps to one stable code: what a failed check logs and shows.
#include <cstdint>
#include <string>
#include <variant>

#include "common/coded_error.h"
#include "common/error_code.h"
#include "common/result.h"

namespace korvane::update {

struct FeedError {
  enum class Kind : std::uint8_t {
    token_too_large,
    malformed,
    unknown_key,          // text: the key id
    revoked_key,          // text: the key id
    bad_signature,
    unsupported_version,  // version
    invalid_field,        // text: the field label
    key_not_allowed,
  };
  Kind kind = Kind::malformed;
  std::string text;
  std::uint8_t version = 0;

  static FeedError of(Kind k, std::string t = {}) { return {k, std::move(t), 0}; }
  static FeedError field(std::string label) { return of(Kind::invalid_field, std::move(label)); }
  bool operator==(const FeedError&) const = default;
};

struct CheckError {
  enum class Kind : std::uint8_t {
    network,
    http_status,         // status
    too_many_redirects,
    internal,
    remote,
    too_large,
    feed,                // feed
    rollback,            // stored_seq, received_seq
    size_mismatch,
    digest_mismatch,
    cancelled,
    local_io,
    invalid_setting,     // setting
  };
  Kind kind = Kind::internal;
  std::uint16_t status = 0;
  FeedError feed_error{};
  std::uint64_t stored_seq = 0;
  std::uint64_t received_seq = 0;
  std::string setting;

  static CheckError of(Kind k) { CheckError e; e.kind = k; return e; }
  static CheckError http(std::uint16_t s) { auto e = of(Kind::http_status); e.status = s; return e; }
  static CheckError from_feed(FeedError f) { auto e = of(Kind::feed); e.feed_error = std::move(f); return e; }
  static CheckError rollback(std::uint64_t stored, std::uint64_t received) {
    auto e = of(Kind::rollback); e.stored_seq = stored; e.received_seq = received; return e;
  }

  ErrorCode code() const noexcept;
  bool operator==(const CheckError&) const = default;
};

template <class T>
using CheckResult = Expected<T, CheckError>;
template <class T>
using FeedResult = Expected<T, FeedError>;

// "update.<code>", with the status of an HTTP failure as a detail.
CodedError to_coded(const CheckError& e);

}  // namespace korvane::update
