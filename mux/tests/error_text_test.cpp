/*
 * Checks the small text rules between the multiplexers and the rest of the program: how errors
 * turn into coded errors and display text, and how outside text is cleaned before it is shown,
 * pasted or put into a command. The error tests build a MuxError and follow it through the
 * conversion. The text tests feed controls, bidirectional marks, broken UTF-8 and shell syntax,
 * and expect them dropped, replaced or refused. Size limits are tried near their edge, where a cut
 * could split a character.
 */
#include <gtest/gtest.h>

#include "common/coded_error.h"
#include "mux/error.h"
#include "mux/keys.h"
#include "mux/text.h"

namespace korvane::mux {
namespace {

using K = MuxError::Kind;
using EC = ErrorCode;

TEST(MuxErrorTest, EveryKindLeavesWithTheMuxDomainAndItsCode) {
  // These kinds have no key of their own: the expected key is the default one for the mux domain
  // and the code, so two kinds with the same code, such as listing_failed and attach_failed, share
  // a key.
  const std::pair<K, EC> rows[] = {
      {K::unexpected_output, EC::protocol_error}, {K::listing_failed, EC::remote_failed},
      {K::attach_failed, EC::remote_failed},     {K::session_gone, EC::not_found},
      {K::control_unavailable, EC::unsupported},  {K::timed_out, EC::timeout},
      {K::transport, EC::connection_lost},       {K::invalid_input, EC::invalid_input},
      {K::cancelled, EC::cancelled},             {K::unsupported_host, EC::unsupported},
      {K::program_missing, EC::not_found},       {K::socket_forward_refused, EC::permission_denied},
      {K::herdr_refused, EC::remote_failed},     {K::busy, EC::resource_exhausted},
      {K::storage_unavailable, EC::vault_locked},
  };
  for (const auto& [kind, code] : rows) {
    const auto err = MuxError::of(kind, "x");
    const CodedError c = CodedError::from_mux(err);
    // The default error is built from the code alone and serves as the reference, so key and
    // retryable are compared without spelling them out here.
    const CodedError def("mux", code);
    EXPECT_EQ(c.key, def.key) << err.display();
    EXPECT_EQ(c.code, code) << err.display();
    EXPECT_EQ(c.retryable, def.retryable) << err.display();
    // The text x given to the error must not turn up among the details.
    EXPECT_TRUE(c.details.empty()) << err.display();
  }
  // A refusal differs from the rows above: it has its own key and carries tmux's message as a
  // detail, although its code is the ordinary remote_failed.
  const CodedError refused = CodedError::from_mux(MuxError::of(K::refused, "unknown command: frob"));
  EXPECT_EQ(refused.key, "mux.refused");
  EXPECT_EQ(refused.code, EC::remote_failed);
  EXPECT_EQ(refused.detail("detail"), "unknown command: frob");
  const CodedError herdr = CodedError::from_mux(MuxError::of(K::herdr_controlled));
  EXPECT_EQ(herdr.key, "mux.herdr_controlled");
  EXPECT_EQ(herdr.code, EC::already_exists);
  EXPECT_EQ(herdr.next_action.kind, NextAction::Kind::none);
}

TEST(MuxErrorTest, DisplayShowsTheValueWhereTheTextHasOne) {
  EXPECT_EQ(MuxError::of(K::herdr_refused, "no such pane").display(), "herdr refused the request: no such pane");
  EXPECT_EQ(MuxError::of(K::timed_out, "attach").display(), "timed out: attach");
  // The refusal's text is carried, not shown.
  EXPECT_EQ(MuxError::of(K::refused, "secret").display(), "tmux refused the command");
}

TEST(CleanTextTest, DropsControlsAndBidiAndCountsKeptCharacters) {
  EXPECT_EQ(clean_text("a\tb", 10), "ab");
  // U+202E reverses the display order of what follows, and U+2066 and U+2069 open and close an
  // isolate; left in, they could make a name look different from its bytes.
  EXPECT_EQ(clean_text("ab\u202Ecd\u2066e\u2069", 10), "abcde");
  EXPECT_EQ(clean_text("x\xc2\x85y\x7f", 10), "xy");  // C1 NEL and DEL
  EXPECT_EQ(clean_text(std::string(600, 'a'), 500), std::string(500, 'a'));
  // The literal is in two pieces because a, b and c are hex digits and would otherwise be read as
  // part of the \x03 escape.
  EXPECT_EQ(clean_text("\x01\x02\x03" "abc", 2), "ab");  // dropped ones do not count
  EXPECT_EQ(clean_text("äöü", 2), "äö");             // code points, not bytes
  EXPECT_EQ(clean_text("abc", 0), "");
  // A byte that is not UTF-8 is replaced by U+FFFD, three bytes long, and not dropped, so the
  // result is valid UTF-8.
  EXPECT_EQ(clean_text("a\xffz", 10), "a\xef\xbf\xbdz");
}

TEST(PasteTextTest, RepliesCannotEndBracketedPasteEarly) {
  // ESC[201~ ends a bracketed paste; what came after it would reach the program as typed keys. The
  // marker goes as a whole, which leaves the two spaces around it side by side.
  EXPECT_EQ(paste_text("x \x1b[201~ rm", true), "x  rm");
  // Removing one marker can join the bytes of another; the result still holds
  // no ESC, since ESC is a control character.
  EXPECT_EQ(paste_text("a\x1b[20\x1b[201~1~b", true).find('\x1b'), std::string::npos);
  // With false, a line break becomes a space, so the text stays on one line; CR LF counts as one
  // break and gives one space.
  EXPECT_EQ(paste_text("a\r\nb", false), "a b");
  EXPECT_EQ(paste_text("a\r\nb\rc", true), "a\nb\nc");
  // Tab survives here, unlike in clean_text. The dropped bytes C2 9B are U+009B, the one-character
  // form of ESC [.
  EXPECT_EQ(paste_text("t\tx\x07y\xc2\x9bz", true), "t\txyz");
  EXPECT_EQ(paste_text(std::string(20000, 'a'), true).size(), 16384u);
  // A character that would cross the limit is left out whole.
  const std::string wide = std::string(16383, 'a') + "é";
  // 16383 bytes plus a two-byte character make 16385, one over the limit of 16384.
  EXPECT_EQ(paste_text(wide, true), std::string(16383, 'a'));
}

TEST(EscapedWordTest, ReadsWordsWithEscapes) {
  std::string_view in = "my\\ session next";
  // Each call takes one word off the front of the view it is given. The flag tells whether a
  // separator ended the word: true after the first, since a space followed, and false for the
  // last.
  auto w = next_escaped_word(in);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->first, "my session");
  EXPECT_TRUE(w->second);
  w = next_escaped_word(in);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->first, "next");
  EXPECT_FALSE(w->second);
  // A backslash at the very end has nothing to escape, so the word is refused instead of being
  // returned without it.
  std::string_view bad = "abc\\";
  EXPECT_FALSE(next_escaped_word(bad));
}

TEST(SafePathTest, OnlyAbsolutePathsOfTheAllowedBytes) {
  for (const char* ok : {"/usr/bin/tmux", "/srv/a+b/x@y/_z-1.2", "/"}) EXPECT_TRUE(is_safe_path(ok)) << ok;
  // Besides relative and empty paths, this refuses characters that a shell, a list or a line-based
  // reply would treat as separators or syntax.
  for (const char* bad : {"usr/bin/tmux", "", "/opt/my tmux/tmux", "/home/a:b/tmux", "/tmp/\xc3\xa4", "/a,b",
                          "/~x", "/a'b", "/a$b", "/a\nb"})
    EXPECT_FALSE(is_safe_path(bad)) << bad;
}

TEST(HerdrKeysTest, SocketPrefixAndAttachTarget) {
  // Only the first @ ends the session part, so a socket path may hold another one.
  EXPECT_EQ(herdr::SessionKey::socket("herdr:s1@/tmp/h@x/sock"), "/tmp/h@x/sock");
  EXPECT_FALSE(herdr::SessionKey::socket("herdr:s1"));
  EXPECT_FALSE(herdr::SessionKey::socket("tmux:1:$2@/tmp/s"));
  // An @ with nothing behind it gives an empty socket, which is distinct from no value when the @
  // is missing.
  EXPECT_EQ(herdr::SessionKey::socket("herdr:s1@"), "");
  EXPECT_EQ(herdr::command_prefix("/home/u/.local/bin/herdr", "/run/user/1000/herdr.sock"),
            "env HERDR_SOCKET_PATH=/run/user/1000/herdr.sock /home/u/.local/bin/herdr");
  EXPECT_EQ(herdr::command_prefix("/bin/herdr", "/tmp/a b").error().kind, K::invalid_input);
  auto t = herdr::attach_target("/bin/herdr", "/h/herdr/sessions/work/herdr.sock", "work");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->command, "env HERDR_SOCKET_PATH=/h/herdr/sessions/work/herdr.sock /bin/herdr session attach work");
  EXPECT_FALSE(herdr::attach_target("/opt/my herdr", "/h/herdr.sock", std::nullopt));
  // Server-learned socket and session id are checked too.
  EXPECT_FALSE(herdr::attach_target("/bin/herdr", "/h/x;rm -rf ~/herdr.sock", std::nullopt));
  EXPECT_FALSE(herdr::attach_target("/bin/herdr", "/h/herdr.sock", "w;reboot"));
  EXPECT_FALSE(herdr::attach_target("/bin/herdr", "/h/herdr.sock", ""));
}

}  // namespace
}  // namespace korvane::mux
