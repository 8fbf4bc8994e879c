/*
 * Pins down the error type that the other components convert into: the text of each code, the
 * defaults that follow from a code, and the helpers that build or refine an error. The default
 * table is the reference for the later tests, which check where a helper departs from it. The last
 * tests cover the small neighbours of the error type: upgrading a weak pointer, logging a code,
 * and a slot that refers to an object without owning it.
 */
#include "common/coded_error.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include <spdlog/sinks/ostream_sink.h>

#include "common/log.h"

namespace korvane {
namespace {

using NK = NextAction::Kind;

TEST(ErrorCode, FortyDistinctTextsThatRoundTrip) {
  std::set<std::string_view> seen;
  // Casting the index to the enum relies on the codes running from 0 to kErrorCodeCount - 1
  // without gaps.
  for (std::size_t i = 0; i < kErrorCodeCount; ++i) {
    auto c = static_cast<ErrorCode>(i);
    auto t = code_text(c);
    ASSERT_FALSE(t.empty());
    // insert reports false for a text already seen, so two codes sharing one text fail here.
    EXPECT_TRUE(seen.insert(t).second) << t;
    EXPECT_EQ(code_from_text(t), c);
  }
  EXPECT_EQ(code_text(ErrorCode::auth_failed), "auth_failed");
  EXPECT_EQ(code_text(ErrorCode::sync_state), "sync_state");
  EXPECT_EQ(code_text(ErrorCode::local_io), "local_io");
}

TEST(ErrorCode, DefaultsOfEveryCode) {
  struct Row { ErrorCode code; NK action; bool retryable; };
  // The suggested action and the retryable flag are set independently: gateway_busy offers a retry
  // but is not retryable, while dns_failed is retryable but offers no action.
  const Row rows[] = {
      {ErrorCode::auth_failed, NK::none, false},
      {ErrorCode::host_key_changed, NK::none, false},
      {ErrorCode::host_key_rejected, NK::none, false},
      {ErrorCode::network_unreachable, NK::check_network, true},
      {ErrorCode::dns_failed, NK::none, true},
      {ErrorCode::connection_refused, NK::none, true},
      {ErrorCode::gateway_forwarding_denied, NK::none, false},
      {ErrorCode::gateway_target_unreachable, NK::none, false},
      {ErrorCode::gateway_busy, NK::retry, false},
      {ErrorCode::connection_lost, NK::retry, true},
      {ErrorCode::timeout, NK::retry, true},
      {ErrorCode::local_network_permission, NK::request_local_network_permission, false},
      {ErrorCode::protocol_error, NK::contact_support, false},
      {ErrorCode::no_common_algorithm, NK::none, false},
      {ErrorCode::key_unavailable, NK::none, false},
      {ErrorCode::key_invalidated, NK::none, false},
      {ErrorCode::security_key_error, NK::retry, false},
      {ErrorCode::user_cancelled, NK::none, false},
      {ErrorCode::cancelled, NK::none, false},
      {ErrorCode::permission_denied, NK::none, false},
      {ErrorCode::not_found, NK::none, false},
      {ErrorCode::already_exists, NK::none, false},
      {ErrorCode::vault_locked, NK::unlock_vault, false},
      {ErrorCode::vault_corrupt, NK::contact_support, false},
      {ErrorCode::sync_failed, NK::open_sync_settings, false},
      {ErrorCode::unsupported, NK::none, false},
      {ErrorCode::invalid_input, NK::none, false},
      {ErrorCode::resource_exhausted, NK::none, false},
      {ErrorCode::remote_failed, NK::none, false},
      {ErrorCode::transfer_failed, NK::retry, false},
      {ErrorCode::local_io, NK::none, false},
      {ErrorCode::internal, NK::contact_support, false},
      {ErrorCode::security_key_file_unsupported, NK::none, false},
      {ErrorCode::password_target_changed, NK::none, false},
      {ErrorCode::device_pin_rejected, NK::retry, false},
      {ErrorCode::device_pin_locked, NK::none, false},
      {ErrorCode::data_integrity, NK::none, false},
      {ErrorCode::update_required, NK::none, false},
      {ErrorCode::storage_full, NK::none, false},
      {ErrorCode::sync_state, NK::none, false},
  };
  // The size check catches a code added without a row, and the index check in the loop catches a
  // row out of order. For example, gateway_busy must be row 8.
  ASSERT_EQ(std::size(rows), kErrorCodeCount);
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const auto& r = rows[i];
    ASSERT_EQ(static_cast<std::size_t>(r.code), i) << "declaration order";
    // Only the component and the code are given, so everything checked below is derived from them.
    CodedError e("core", r.code);
    EXPECT_EQ(e.key, "core." + std::string(code_text(r.code)));
    EXPECT_EQ(e.next_action.kind, r.action) << e.key;
    EXPECT_TRUE(e.next_action.payload.empty());
    EXPECT_EQ(e.retryable, r.retryable) << e.key;
    EXPECT_TRUE(e.details.empty());
  }
}

TEST(CodedError, Constructors) {
  auto t = CodedError::make("core", ErrorCode::timeout);
  EXPECT_EQ(t.key, "core.timeout");
  EXPECT_EQ(t.next_action.kind, NK::retry);
  EXPECT_TRUE(t.retryable);

  auto i = CodedError::internal();
  EXPECT_EQ(i.key, "core.internal");
  EXPECT_EQ(i.code, ErrorCode::internal);

  // The first argument says whether a known key changed. False gives host_key_rejected and true
  // gives host_key_changed, each with its own "ssh." key instead of the default "core." one.
  auto unknown = CodedError::strict_host_key(false, "h", "ssh-ed25519", "SHA256:x");
  EXPECT_EQ(unknown.code, ErrorCode::host_key_rejected);
  EXPECT_EQ(unknown.key, "ssh.strict_host_key_unknown");
  EXPECT_EQ(unknown.detail("host"), "h");
  EXPECT_EQ(unknown.detail("algorithm"), "ssh-ed25519");
  EXPECT_EQ(unknown.detail("fingerprint"), "SHA256:x");
  auto changed = CodedError::strict_host_key(true, "h", "a", "f");
  EXPECT_EQ(changed.code, ErrorCode::host_key_changed);
  EXPECT_EQ(changed.key, "ssh.strict_host_key_changed");

  auto p = CodedError::prompt_expired();
  EXPECT_EQ(p.code, ErrorCode::user_cancelled);
  EXPECT_EQ(p.key, "core.prompt_expired");

  // The caller picks only the end of the key; the code is invalid_input.
  auto k = CodedError::keys("transfer_line");
  EXPECT_EQ(k.key, "keys.transfer_line");
  EXPECT_EQ(k.code, ErrorCode::invalid_input);

  // Setting the same detail twice replaces the value, so one entry with "b" remains.
  auto d = CodedError::core(ErrorCode::not_found).with_detail("path", "a").with_detail("path", "b");
  EXPECT_EQ(d.detail("path"), "b");
  EXPECT_EQ(d.details.size(), 1u);
}

TEST(CodedError, WithHostId) {
  // Strict host key errors get review_host_key, even with the code host_key_rejected.
  auto e = CodedError::strict_host_key(false, "h", "a", "f").with_host_id("H1");
  EXPECT_EQ(e.next_action, NextAction::review_host_key("H1"));
  EXPECT_EQ(e.detail("host_id"), "H1");
  // The first host id stays: adding H2 to an error that already names H1 changes neither the
  // payload nor the detail. The copy leaves e itself untouched.
  auto again = CodedError(e).with_host_id("H2");
  EXPECT_EQ(again.next_action.payload, "H1");
  EXPECT_EQ(again.detail("host_id"), "H1");

  EXPECT_EQ(CodedError::core(ErrorCode::host_key_changed).with_host_id("X").next_action.kind, NK::review_host_key);

  // For these codes the host entry is the place to act, so their default action gives way to
  // edit_host and the id is also stored as a detail.
  for (auto c : {ErrorCode::auth_failed, ErrorCode::dns_failed, ErrorCode::connection_refused,
                 ErrorCode::gateway_forwarding_denied, ErrorCode::gateway_target_unreachable,
                 ErrorCode::no_common_algorithm, ErrorCode::key_unavailable}) {
    auto h = CodedError::core(c).with_host_id("X");
    EXPECT_EQ(h.next_action, NextAction::edit_host("X")) << code_text(c);
    EXPECT_EQ(h.detail("host_id"), "X");
  }
  // For these codes the host id is dropped entirely. A plain host_key_rejected is among them,
  // although the strict host key error above has the same code and does get review_host_key, so
  // the code alone does not decide.
  for (auto c : {ErrorCode::not_found, ErrorCode::host_key_rejected, ErrorCode::timeout}) {
    auto h = CodedError::core(c).with_host_id("X");
    EXPECT_EQ(h.next_action, CodedError::core(c).next_action) << code_text(c);
    EXPECT_TRUE(h.details.empty());
  }
  // A replace_key payload is dropped when the action is replaced.
  auto r = CodedError::core(ErrorCode::key_unavailable).with_next_action(NextAction::replace_key("k")).with_host_id("X");
  EXPECT_EQ(r.next_action, NextAction::edit_host("X"));
}

TEST(CodedError, WeakUpgrade) {
  auto strong = std::make_shared<int>(3);
  std::weak_ptr<int> weak = strong;
  ASSERT_TRUE(weak_upgrade_or_cancelled(weak).has_value());
  // The pointer upgraded above lived only inside that assertion, so strong is the last owner and
  // the int is gone after this reset. The upgrade then reports a cancelled error instead of a null
  // pointer.
  strong.reset();
  auto r = weak_upgrade_or_cancelled(weak);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().key, "core.cancelled");
}

TEST(WarnCode, LogsTheCodeTextUnderKorvane) {
  std::ostringstream out;
  auto lg = log::logger("korvane");
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  sink->set_pattern("%n|%l|%v");
  // The logger is looked up by name and shared, so the sink is added to it and must be popped
  // again before the test ends; otherwise later messages would write to a stream that no longer
  // exists.
  lg->sinks().push_back(sink);
  auto old = lg->level();
  lg->set_level(spdlog::level::warn);
  warn_code(ErrorCode::timeout);
  // With the level raised to err, the second code must leave no line, which proves that warn_code
  // logs at warning level and not above.
  lg->set_level(spdlog::level::err);
  warn_code(ErrorCode::internal);
  lg->set_level(old);
  lg->sinks().pop_back();
  EXPECT_EQ(out.str(), "korvane|warning|timeout\n");
}

}  // namespace
}  // namespace korvane

#include "common/weak_slot.h"

namespace korvane {
namespace {

TEST(WeakSlot, HoldsWithoutKeepingAlive) {
  WeakSlot<int> slot;
  EXPECT_EQ(slot.get(), nullptr);
  auto owner = std::make_shared<int>(5);
  slot.set(owner);
  ASSERT_NE(slot.get(), nullptr);
  EXPECT_EQ(*slot.get(), 5);
  // The slot adds no owner, so releasing the only shared_ptr empties it without a call to clear().
  owner.reset();
  EXPECT_EQ(slot.get(), nullptr);
  auto other = std::make_shared<int>(6);
  slot.set(other);
  // Here the owner is still alive, so the null result comes from clear() and not from an expired
  // object.
  slot.clear();
  EXPECT_EQ(slot.get(), nullptr);
}

}  // namespace
}  // namespace korvane
