#pragma once
// The prompt broker: the one way the core asks the user a question. A request
// becomes a UI prompt with a fresh identifier and the connection's context; the
// desktop's PromptUi shows it and answers through the reply it is handed.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>


#include <asio/awaitable.hpp>

#include "common/async/oneshot.h"
#include "common/coded_error.h"
#include "ssh/auth/password_prompt.h"
#include "common/record_id.h"
#include "common/secret.h"

namespace korvane::prompt {

// The route of a connection through jump hosts.
struct Hop {
  std::string name;
  RecordId host_id;
};
struct Route {
  std::vector<std::string> names;  // first jump host .. target
  std::vector<Hop> hops;           // one per name
  std::size_t index = 0;           // the hop being signed in to
};

struct PromptHeader {
  std::string id;  // a fresh identifier per prompt
  std::string title;  // the host (or jump host) the question is for
  std::vector<std::string> route;
  std::optional<std::string> detail;  // that host's saved id, when it has one
  std::optional<std::string> context;
  std::optional<std::string> extra_a;
  std::optional<std::string> extra_b;
  std::uint32_t route_index = 0;
  std::optional<std::string> origin;  // the session that asks, as its id's text
};

// --- What callers ask (kinds 0 to 12, in this order) ---
enum class KeySource : std::uint8_t { other, file, named };
struct KeyRef {
  KeySource source = KeySource::other;
  std::string name;  // for a named key
};
// What a security key's PIN or touch is for: a sign-in, making a new key on
// it, or reading the keys it keeps.
enum class DevicePurpose : std::uint8_t { sign_in, create, resident };
// Whose PIN is asked for: a security key's, or a key of this computer's TPM
// (whose PIN has a length rule of its own).
enum class PinKind : std::uint8_t { security_key, tpm };
struct NoQuestion {};                                   // 0: answered at once
struct PinQuestion {                                    // 1: a security key's PIN, or a new TPM key's
  std::string label;
  std::optional<std::string> context;
  std::int32_t number = 0;
  bool flag = false;
  DevicePurpose purpose = DevicePurpose::sign_in;
  PinKind kind = PinKind::security_key;
};
struct DeviceQuestion {                                 // 2: a request to act on a device
  std::vector<std::uint8_t> data;
  std::optional<std::string> context;
  bool for_sign_in = false;
  bool plug_in = false;  // the notice asks to plug the key in
  DevicePurpose purpose = DevicePurpose::sign_in;
};
// What an agent signature is for.
enum class SignTarget : std::uint8_t { host, file, unknown };
// A signature through the client's agent, as the question shows it.
struct AgentUse {
  bool local = false;       // a program of this computer, through the client's own socket
  std::string who;          // the host that forwarded the agent, or the program ("" not known)
  std::string key;          // the key's name
  std::string detail;       // the key's fingerprint
  SignTarget target = SignTarget::unknown;
  std::string target_text;  // host: user@host, or the user alone
};
struct KeyUseQuestion {                                 // 3: confirm one use of a key
  KeyRef key;
  std::vector<std::string> texts;
  std::optional<AgentUse> agent;
};
struct TimedKeyUseQuestion {                            // 4: confirm use of a key for a while
  KeyRef key;
  std::vector<std::string> texts;
  std::optional<AgentUse> agent;
};
struct SubjectQuestion {                                // 5: the connection asks about a subject
  std::string subject;
  std::vector<std::uint8_t> data;
  bool wants_pin = false;                               // as a PIN entry, else a confirmation
};
struct UserQuestion {                                   // 6: a question with up to four texts
  std::optional<std::string> context;
  std::vector<std::string> texts;
  // Whether a stored key may sign this sign-in: the texts are the host, the
  // account, the key's name and its fingerprint, in that order.
  bool key_login = false;
};
struct UnknownHostQuestion {                            // 7: the first key of a server
  std::string host;
  std::string algorithm;
  std::string fingerprint;
};
struct ChangedHostQuestion {                            // 8: a key differs from the trusted ones
  std::string host;
  std::string presented;
  std::vector<std::string> trusted;                     // the options shown
  std::vector<std::optional<std::int64_t>> first_seen;  // per trusted key: ms since the epoch, when known
};
struct HostQuestion {                                   // 9: a question about a host
  std::string host;
};
struct SecretQuestion {                                 // 10: password, PIN and the like
  std::uint8_t secret_kind = 1;                         // 1: password
  std::optional<std::string> context;
  std::vector<std::string> texts;
  std::uint8_t attempt = 0;
  std::uint8_t save_option = 0;                         // 1: offer saving, 2: saving needs recovery words first
  std::uint8_t max_attempts = 0;
  std::optional<std::string> user;                      // the account signed in to
};
struct PassphraseQuestion {                             // 11: the passphrase of a key
  std::string text;
  std::uint32_t number = 0;
};
struct KbdPrompt {
  std::string text;
  bool echo = false;
};
struct KeyboardQuestion {                               // 12: keyboard-interactive
  std::string name;
  std::optional<std::string> password_context;
  std::vector<std::string> server_texts;
  std::vector<KbdPrompt> prompts;
  std::uint8_t save_option = 0;
  std::optional<std::string> user;
  std::uint8_t attempt = 0, max_attempts = 0;  // a round that asks only a password counts as one
};

using PromptRequest =
    std::variant<NoQuestion, PinQuestion, DeviceQuestion, KeyUseQuestion, TimedKeyUseQuestion, SubjectQuestion,
                 UserQuestion, UnknownHostQuestion, ChangedHostQuestion, HostQuestion, SecretQuestion,
                 PassphraseQuestion, KeyboardQuestion>;

// --- What the UI is shown ---
struct GatewayHostPrompt { PromptHeader header; UnknownHostQuestion question; };          // slot 0
struct GatewayChoicePrompt { PromptHeader header; ChangedHostQuestion question; };        // slot 1
struct SecretEntryPrompt {                                                                 // slot 2
  PromptHeader header;
  std::uint32_t secret_kind = 1;
  bool save_needs_recovery = false;
  bool save_offered = false;
  // From 2 on, the one before was refused.
  std::uint8_t attempt = 0, max_attempts = 0;
};
struct PassphrasePrompt { PromptHeader header; PassphraseQuestion question; };            // slot 3
struct KeyboardPrompt {                                                                    // slot 4
  PromptHeader header;
  std::string name;
  std::vector<std::string> server_texts;
  std::vector<KbdPrompt> prompts;
};
struct ConfirmPrompt {                                                                     // slot 5
  std::uint64_t sub_kind = 0;  // 0 a question, 1 a timed key use, 2 one key use, 3 a stored key's sign-in
  std::vector<std::string> texts;
  std::string key_source;      // the key's name, "file", or empty
  std::optional<std::string> extra;
  PromptHeader header;
  bool named_key = false;
  std::uint32_t seconds = 0;
  // An agent signature: allowed once answers 1, allowed and remembered 2.
  std::optional<AgentUse> agent;
};
struct PinPrompt {                                                                         // slot 6
  PromptHeader header;
  std::string text;
  std::int32_t number = 0;
  bool flag = false;
  PinKind kind = PinKind::security_key;
  DevicePurpose purpose = DevicePurpose::sign_in;
};
struct DevicePrompt {                                                                      // slot 7
  PromptHeader header;
  std::vector<std::uint8_t> data;
  bool for_sign_in = false;
  bool plug_in = false;
  bool has_context = false;
  DevicePurpose purpose = DevicePurpose::sign_in;
};
// What a notice tells: its text, or a password the user asked to save that
// the vault refused (with the refusal).
enum class NoticeKind : std::uint8_t { text, password_not_saved };
struct NoticePrompt {                                                                      // slot 8
  PromptHeader header;
  std::string text;
  NoticeKind kind = NoticeKind::text;
  std::optional<CodedError> error;
};
struct HostPrompt { PromptHeader header; HostQuestion question; };                         // slot 9

// How a UI prompt can end without an answer.
enum class PromptFailure : std::uint8_t {
  closed,     // the UI side is gone: an internal failure
  no_answer,  // the user closed or cancelled the dialog: "core.user_cancelled"
};
template <class T>
using UiResult = Expected<T, PromptFailure>;
// The UI answers once through this; dropping it without an answer means the UI is gone.
template <class T>
using Reply = async::OneShotSender<UiResult<T>>;

struct SecretReply {
  SecretString secret;
  bool save = false;
};
struct PinReply {
  std::optional<SecretString> pin;  // nothing: the alternative answer
};

// Installed by the desktop. Called from core worker threads, possibly at once
// from several: implementations hand the prompt to the UI thread.
class PromptUi {
public:
  virtual ~PromptUi() = default;
  virtual void confirm_unknown_host(GatewayHostPrompt p, Reply<std::uint8_t> reply) = 0;
  virtual void confirm_changed_host(GatewayChoicePrompt p, Reply<std::uint8_t> reply) = 0;
  virtual void enter_secret(SecretEntryPrompt p, Reply<SecretReply> reply) = 0;
  virtual void enter_passphrase(PassphrasePrompt p, Reply<SecretReply> reply) = 0;
  virtual void keyboard_interactive(KeyboardPrompt p, Reply<std::vector<SecretString>> reply) = 0;
  virtual void confirm(ConfirmPrompt p, Reply<std::uint8_t> reply) = 0;
  virtual void enter_pin(PinPrompt p, Reply<PinReply> reply) = 0;
  virtual void device_request(DevicePrompt p, Reply<std::uint8_t> reply) = 0;
  virtual void notice(NoticePrompt p) = 0;
  virtual void ask_host(HostPrompt p, Reply<bool> reply) = 0;
  virtual void prompt_withdrawn(std::string id) {}
};

// --- What the caller gets back ---
struct SecretAnswer {
  SecretString secret;
  bool save = false;  // only when saving was offered
};
struct Decision {
  std::uint8_t value = 0;
  bool operator==(const Decision&) const = default;
};
struct KeyboardAnswer {
  std::vector<SecretString> responses;
  bool save = false;
};
using PromptAnswer = std::variant<std::monostate, Decision, SecretAnswer, KeyboardAnswer, PinReply, bool>;

// What callers see of a prompter.
class Prompt {
public:
  virtual ~Prompt() = default;
  virtual asio::awaitable<Result<PromptAnswer>> ask_routed(std::optional<Route> route, PromptRequest request) = 0;
  virtual asio::awaitable<Result<PromptAnswer>> ask(PromptRequest request) = 0;
};

class Prompter : public Prompt {
public:
  Prompter(std::string label, std::optional<std::string> detail, std::shared_ptr<PromptUi> sink,
           std::optional<std::string> origin = std::nullopt)
      : label_(std::move(label)), detail_(std::move(detail)), origin_(std::move(origin)), sink_(std::move(sink)) {}
  asio::awaitable<Result<PromptAnswer>> ask_routed(std::optional<Route> route, PromptRequest request) override;
  asio::awaitable<Result<PromptAnswer>> ask(PromptRequest request) override;

  const std::string& label() const { return label_; }
  const std::optional<std::string>& detail() const { return detail_; }
  const std::optional<std::string>& origin() const { return origin_; }
  const std::shared_ptr<PromptUi>& sink() const { return sink_; }

private:
  std::string label_;
  std::optional<std::string> detail_;
  std::optional<std::string> origin_;
  std::shared_ptr<PromptUi> sink_;
};

PromptHeader prompt_header(const Prompter& p, const Route* route, std::optional<std::string> context);
// The hop through which the current one is reached, when there is one.
std::optional<std::string> gateway_name(const Route* route);
using ssh::auth::is_password_prompt;
// `attempt` and `max_attempts` as the sign-in counts them (0: not counted).
asio::awaitable<Result<SecretAnswer>> ask_secret(const Prompter& p, PromptHeader header, std::uint32_t secret_kind,
                                                 std::uint8_t save_option, std::uint8_t attempt = 0,
                                                 std::uint8_t max_attempts = 0);

}  // namespace korvane::prompt
