// The key review that replaces the connection error panel for a refused server key.
#include <gtest/gtest.h>

#include <algorithm>

#include "desktop/workspace/terminals/key_review.h"
#include "desktop/workspace/terminals/terminal_area.h"

namespace korvane::desktop::workspace {
namespace {

constexpr auto en = i18n::Language::English;

CodedError looked_at_change(std::string host) {
  return CodedError::core(ErrorCode::host_key_changed)
      .with_detail("host", std::move(host))
      .with_detail("algorithm", "ssh-ed25519")
      .with_detail("fingerprint", "SHA256:abc");
}

TEST(KeyReview, OnlyARefusedKeyThatNamesItselfIsReviewed) {
  struct Case {
    const char* what;
    CodedError error;
    bool reviewed;
    bool changed;
  };
  const Case cases[] = {
      {"strict, new key", CodedError::strict_host_key(false, "h", "ssh-ed25519", "SHA256:abc"), true, false},
      {"strict, changed key", CodedError::strict_host_key(true, "h", "ssh-ed25519", "SHA256:abc"), true, true},
      {"changed key refused without a question", looked_at_change("h"), true, true},
      // Without the presented key there is nothing to review.
      {"changed key, no details", CodedError::core(ErrorCode::host_key_changed), false, false},
      {"sign-in refused", CodedError::core(ErrorCode::auth_failed), false, false},
  };
  for (const auto& c : cases) {
    auto r = refusal_details(c.error);
    ConnectionFailure f{c.error, "ops@h:22", RecordId::make(), {}};
    EXPECT_EQ(r.has_value(), c.reviewed) << c.what;
    EXPECT_EQ(connection_error_view(en, "h", f).key_review, c.reviewed) << c.what;
    if (!r) continue;
    EXPECT_EQ(r->changed, c.changed) << c.what;
    EXPECT_EQ(r->fingerprint, "SHA256:abc") << c.what;
    auto v = key_review_view(en, f, *r);
    EXPECT_EQ(v.changed, c.changed) << c.what;
    EXPECT_FALSE(v.title.empty()) << c.what;
    EXPECT_FALSE(v.detail.empty()) << c.what;
    EXPECT_EQ(v.key_text, "SHA256:abc") << c.what;
    EXPECT_EQ(v.key_caption, "Key the server presented \u00b7 ssh-ed25519") << c.what;
    EXPECT_EQ(v.review_label, "Review known hosts") << c.what;  // no next action named
    // Title, endpoint, detail: two line feeds and none at the end.
    EXPECT_EQ(v.copy_text, v.title + "\nops@h:22\n" + v.detail) << c.what;
  }
}

// A changed key shows what was trusted before beside what the server presents now.
TEST(KeyReview, AChangedKeyShowsTheKeysTrustedBefore) {
  struct Case {
    const char* what;
    CodedError error;
    std::string previous_text;
  };
  const Case cases[] = {
      {"one trusted key", looked_at_change("h").with_detail("previous", "ssh-ed25519 SHA256:old"),
       "ssh-ed25519 \u00b7 SHA256:old"},
      {"two, one of another type",
       looked_at_change("h").with_detail("previous", "ssh-ed25519 SHA256:old\necdsa-sha2-nistp256 SHA256:ec"),
       "ssh-ed25519 \u00b7 SHA256:old\necdsa-sha2-nistp256 \u00b7 SHA256:ec"},
      {"strict checking, changed",
       CodedError::strict_host_key(true, "h", "ssh-ed25519", "SHA256:abc").with_detail("previous", "ssh-rsa SHA256:r"),
       "ssh-rsa \u00b7 SHA256:r"},
      {"a server text made safe", looked_at_change("h").with_detail("previous", "ssh-ed25519\u202E SHA256:x"),
       "ssh-ed25519\\u{202e} \u00b7 SHA256:x"},
      {"nothing trusted named", looked_at_change("h"), ""},
  };
  for (const auto& c : cases) {
    ConnectionFailure f{c.error, "ops@h:22", RecordId::make(), {}};
    auto v = key_review_view(en, f, *refusal_details(c.error));
    EXPECT_EQ(v.previous_text, c.previous_text) << c.what;
    EXPECT_EQ(v.previous_caption, c.previous_text.empty() ? "" : "Previous fingerprint") << c.what;
    EXPECT_EQ(v.key_text, "SHA256:abc") << c.what;
  }
}

TEST(KeyReview, ServerTextsAreShownEscapedAndCopiedAsReceived) {
  const std::string host = "h\u202Eexample";  // a right-to-left override in the server's name
  CodedError e = CodedError::strict_host_key(true, host, "ssh-ed25519\n", "SHA256:abc");
  ConnectionFailure f{e, "ops@" + host + ":22", RecordId::make(), {}};
  auto v = key_review_view(en, f, *refusal_details(e));
  EXPECT_NE(v.endpoint.find("\\u{202e}"), std::string::npos);
  EXPECT_EQ(v.endpoint.find("\u202E"), std::string::npos);
  EXPECT_NE(v.detail.find("\\u{202e}"), std::string::npos) << v.detail;
  EXPECT_NE(v.key_caption.find("ssh-ed25519\\u{a}"), std::string::npos);
  EXPECT_NE(v.copy_text.find("ops@" + host), std::string::npos);
}

// Where a route stopped: only a refusal at another saved host than the tab's
// says so, by that host's name, else by the server as the refusal names it.
TEST(KeyReview, ARefusalAtAnotherHostOfTheRouteSaysWhereItStopped) {
  const RecordId tab = RecordId::make(), gate = RecordId::make();
  struct Case {
    const char* what;
    std::optional<RecordId> station;
    std::string station_name;
    std::string line;
  };
  const Case cases[] = {
      {"at the tab's own host", tab, "box", ""},
      {"no station named", std::nullopt, "", ""},
      {"at a named jump host", gate, "gate", "Stopped at gate"},
      {"at a jump host without a saved name", gate, "", "Stopped at [10.0.0.1]:2222"},
      {"a name with a control character", gate, "ga\x1b" "te\u202E", "Stopped at ga\\u{1b}te\\u{202e}"},
  };
  for (const auto& c : cases) {
    CodedError e = CodedError::strict_host_key(true, "[10.0.0.1]:2222", "ssh-ed25519", "SHA256:abc");
    if (c.station) e = std::move(e).with_detail("station", c.station->to_string());
    ConnectionFailure f{e, "ops@box:22", tab, {}};
    auto r = refusal_details(e);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->station, c.station) << c.what;
    auto v = key_review_view(en, f, *r, c.station_name);
    EXPECT_EQ(v.station_line, c.line) << c.what;
    const std::string between = c.line.empty() ? "" : c.line + "\n";
    EXPECT_EQ(v.copy_text, v.title + "\nops@box:22\n" + between + v.detail) << c.what;
    // The search text stays the server as named.
    EXPECT_EQ(r->host, "[10.0.0.1]:2222") << c.what;
  }
}

}  // namespace
}  // namespace korvane::desktop::workspace
