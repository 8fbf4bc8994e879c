// The listings, the texts and QR code of a key, device key lines and the
// agent's key list.
#include <algorithm>

#include "common/crypto/base64.h"
#include "common/log.h"
#include "core/keyring/key_actions.h"
#include "vault/inventory/coverage.h"
#include "vault/inventory/key_inventory.h"
#include "vault/ops/settings_ops.h"
#include "vault/software_keys/software_keys.h"

namespace korvane::core::keyring {
using hostbook::to_coded;
namespace {
namespace inv = vault::inventory;
using vault::VaultError;

// The warning names the key by id and leaves the comment itself out, so its control characters do
// not reach the log.
void log_left_out_comments(const std::vector<KeyRow>& rows) {
  for (const auto& r : rows)
    if (r.comment_left_out)
      log::logger("korvane")->warn("key {}: its comment holds control characters and is not shown", r.id.to_string());
}

// C0 and C1 controls and DEL; such a comment is never written out.
bool plain_comment(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) return false;
    // UTF-8 writes U+0080 to U+009F as C2 80 to C2 9F, so both bytes are looked at: C2 9B is
    // refused, while C2 A0, a no-break space, passes.
    if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(s[i + 1]) <= 0x9f)
      return false;
  }
  return true;
}

// The live key or "core.not_found"; a stored blob that does not decode is
// "core.vault_corrupt".
struct StoredKey {
  // Keeps the blob as stored beside its decoded form; key_qr compares and returns those exact
  // bytes.
  vault::records::Metadata meta;
  keys::PublicKey key;
};
// A failed read sits in the outer result and a missing key in the inner optional, so both are
// tested before the blob is touched.
Result<StoredKey> stored_key(const vault::storage::Storage& s, const RecordId& id) {
  auto meta = inv::read_key(s, id);
  if (!meta) return fail(to_coded(meta.error()));
  if (!*meta) return fail(CodedError::core(ErrorCode::not_found));
  auto key = keys::decode_public_key((*meta)->public_key);
  if (!key) return fail(CodedError::core(ErrorCode::vault_corrupt));
  return StoredKey{std::move(**meta), std::move(*key)};
}

// Certificate lines parse as well, so they are turned away here by hand, with the same error as a
// line that does not parse.
Result<keys::CommentedKey> parse_line(std::string_view line) {
  auto parsed = keys::parse_public_key_line(line);
  if (!parsed || parsed->is_certificate()) return fail(CodedError::keys("transfer_line"));
  return std::move(*parsed);
}
}  // namespace

// The ticket is drawn and the change appended under one lock, which keeps queued_ in ascending
// ticket order. take_through relies on that order.
std::uint64_t AgentSwitchQueue::push(const RecordId& key_id, bool enabled) {
  std::lock_guard lock(m_);
  const auto ticket = next_++;
  queued_.push_back({ticket, key_id, enabled});
  return ticket;
}

// Removes the front of the queue up to and including `ticket`. With 4, 5 and 7 queued, a call for
// 5 returns 4 and 5 and leaves 7. The result may hold other callers' changes, so whoever takes
// them must record an outcome for each one.
std::vector<AgentSwitchQueue::Change> AgentSwitchQueue::take_through(std::uint64_t ticket) {
  std::lock_guard lock(m_);
  auto end = std::find_if(queued_.begin(), queued_.end(), [&](const Change& c) { return c.ticket > ticket; });
  std::vector<Change> out(queued_.begin(), end);
  queued_.erase(queued_.begin(), end);
  return out;
}

void AgentSwitchQueue::record(std::uint64_t ticket, Result<void> outcome) {
  std::lock_guard lock(m_);
  outcomes_.insert_or_assign(ticket, std::move(outcome));
}

// Hands an outcome over once and erases it, so the map does not grow; a second call for the same
// ticket gives none.
std::optional<Result<void>> AgentSwitchQueue::outcome(std::uint64_t ticket) {
  std::lock_guard lock(m_);
  auto it = outcomes_.find(ticket);
  if (it == outcomes_.end()) return std::nullopt;
  auto out = std::move(it->second);
  outcomes_.erase(it);
  return out;
}

vault::VaultResult<std::vector<RecordId>> switched_agent_list(std::vector<RecordId> list, const RecordId& key_id,
                                                              bool enabled) {
  // Erasing first means that switching on a key already listed cannot duplicate it, only move it
  // to the end. It also keeps that key out of the limit check: a full list that holds it is one
  // short after the erase and passes.
  std::erase(list, key_id);
  if (enabled) {
    if (list.size() >= kMaxAgentKeys) return std::unexpected(VaultError::invalid("agent.key_ids"));
    list.push_back(key_id);
  }
  return list;
}

asio::awaitable<Result<KeyRow>> KeyActions::row_of(RecordId id) {
  auto op = [id](vault::storage::Storage& s) -> Result<KeyRow> {
    auto rows = inv::list_deployments(s);
    if (!rows) return fail(to_coded(rows.error()));
    for (auto& r : *rows)
      if (r.id == id) return std::move(r);
    // An id that is not in the listing is reported as an internal error here, not as not_found.
    return fail(CodedError::internal());
  };
  co_return co_await book_.with_vault(std::move(op));
}

asio::awaitable<Result<std::vector<KeyRow>>> KeyActions::key_rows(bool with_missing_counts) {
  auto op = [with_missing_counts](vault::storage::Storage& s) {
    return with_missing_counts ? inv::inventory(s) : inv::list_deployments(s);
  };
  auto rows = co_await book_.with_vault(std::move(op));
  if (rows) log_left_out_comments(*rows);
  co_return rows;
}

asio::awaitable<Result<std::vector<vault::certificates::CertificateRow>>> KeyActions::certificate_rows() {
  auto op = [](vault::storage::Storage& s) { return vault::certificates::certificate_rows(s); };
  co_return co_await book_.with_vault(std::move(op));
}

asio::awaitable<Result<std::vector<RecordId>>> KeyActions::missing_hosts(RecordId key_id) {
  auto op = [key_id](vault::storage::Storage& s) { return inv::missing_hosts(s, key_id); };
  co_return co_await book_.with_vault(std::move(op));
}

asio::awaitable<Result<std::string>> KeyActions::public_line(RecordId key_id) {
  auto op = [key_id](vault::storage::Storage& s) -> Result<std::string> {
    auto k = TRY(stored_key(s, key_id));
    const std::string comment = k.meta.comment.value_or("");
    // A comment with control characters is dropped and the line still written; a line feed in it
    // would otherwise start a second line wherever the text is pasted.
    return keys::format_public_key_line(k.key, plain_comment(comment) ? comment : std::string());
  };
  co_return co_await book_.with_vault(std::move(op));
}

// Builds the comment that marks a line as this program's. "Büro PC" becomes "korvane:b-ro-pc:" and
// the id: the two bytes of "ü" give one "-", as does the blank. The slug holds only a-z, 0-9 and
// "-", so a label cannot add a blank, a line break or another colon. Different labels may share a
// slug; the id tells them apart.
std::string key_marker(std::string_view label, const RecordId& key_id) {
  std::string slug;
  // One byte per character: multibyte characters become one "-".
  for (std::size_t i = 0; i < label.size(); ++i) {
    auto c = static_cast<unsigned char>(label[i]);
    if (c >= 0x80) {
      while (i + 1 < label.size() && (static_cast<unsigned char>(label[i + 1]) & 0xc0) == 0x80) ++i;
      slug += '-';
    } else if (c >= 'A' && c <= 'Z') {
      slug += static_cast<char>(c - 'A' + 'a');
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      slug += static_cast<char>(c);
    } else {
      slug += '-';
    }
  }
  return "korvane:" + slug + ":" + key_id.to_string();
}

asio::awaitable<Result<AuthorizedLine>> KeyActions::authorized_key_line(std::string label, RecordId key_id) {
  auto op = [key_id](vault::storage::Storage& s) { return stored_key(s, key_id); };
  CO_TRY(k, co_await book_.with_vault(std::move(op)));
  if (k.key.type == keys::KeyType::dsa) co_return fail(CodedError::core(ErrorCode::invalid_input));
  // Stays empty when the stored flags are missing or not an integer. Flags 0x20 give the option,
  // 0x21 do not. The blank at the option's end separates it from the key type.
  std::string options;
  // A security key made without the touch flag signs only where the server allows it.
  if (keys::is_security_key(k.key.type) && k.meta.flags && k.meta.flags->is_number_integer() &&
      (k.meta.flags->get<std::int64_t>() & 0x01) == 0)
    options = "no-touch-required ";
  // The key type, never a signature hash name: "rsa-sha2-512" is no key type
  // and servers such as dropbear refuse the line.
  AuthorizedLine out;
  out.line = options + std::string(keys::key_type_name(k.key.type)) + " " +
             crypto::base64_encode(keys::encode_public_key(k.key)) + " " + key_marker(label, key_id);
  // Moved only now, because building the line above still reads the key.
  out.key = std::move(k.key);
  co_return out;
}

asio::awaitable<Result<QrImage>> KeyActions::key_qr(RecordId key_id, vault::Bytes shown) {
  auto op = [key_id, shown = std::move(shown)](vault::storage::Storage& s) -> Result<vault::Bytes> {
    auto k = TRY(stored_key(s, key_id));
    // `shown` is the blob the caller has on display. If the stored one differs by now, the call
    // fails rather than giving a code for a key the user is not looking at.
    if (k.meta.public_key != shown) return fail(to_coded(VaultError::of(VaultError::Kind::import_preview_stale)));
    return std::move(k.meta.public_key);
  };
  auto blob = co_await book_.with_vault(std::move(op));
  co_return qr_bytes(CO_VALUE(blob));
}

// Only looks, stores nothing: an empty known_ids means the vault has no key with this fingerprint.
asio::awaitable<Result<DeviceLineCheck>> KeyActions::check_device_line(std::string line) {
  CO_TRY(parsed, parse_line(line));
  DeviceLineCheck out;
  out.fingerprint = keys::fingerprint(parsed.key);
  out.security_key = keys::is_security_key(parsed.key.type);
  auto op = [fp = out.fingerprint](vault::storage::Storage& s) -> Result<std::vector<RecordId>> {
    auto matches = vault::software_keys::keys_with_fingerprint(s, fp);
    if (!matches) return fail(CodedError::from_deploy(matches.error()));
    std::vector<RecordId> ids;
    for (const auto& m : *matches) ids.push_back(m.id);
    return ids;
  };
  auto ids = co_await book_.with_vault(std::move(op));
  out.known_ids = CO_VALUE(ids);
  co_return out;
}

asio::awaitable<Result<RecordId>> KeyActions::add_device_line_key(std::string name, std::string line,
                                                                  std::int64_t now_ms,
                                                                  std::optional<std::string> platform) {
  // Refuses a bad line before a vault job is started; the import below is given the text again,
  // not this parsed result.
  CO_CHECK(parse_line(line));
  auto op = [name = std::move(name), line = std::move(line), now_ms,
             platform = std::move(platform)](vault::storage::Storage& s) -> Result<RecordId> {
    namespace sk = vault::software_keys;
    // Preview and apply share one vault job, so the matches that decide `choice` come from the
    // same storage the import is applied to.
    auto preview = sk::preview_public_key_import(s, name, line, now_ms);
    if (!preview) return fail(CodedError::from_deploy(preview.error()));
    if (platform && !platform->empty()) preview->record.platform = platform;
    // A key the vault already knows is the one the line stands for.
    std::optional<RecordId> choice;
    if (!preview->matches.empty()) choice = preview->matches.front().id;
    auto id = sk::apply_public_key_import(s, std::move(*preview), choice);
    if (!id) return fail(CodedError::from_deploy(id.error()));
    return *id;
  };
  co_return co_await book_.with_vault(std::move(op));
}

asio::awaitable<Result<vault::records::LocalSettings>> KeyActions::switch_agent_key(RecordId key_id, bool enabled) {
  // Not a coroutine frame yet: the change is queued in call order, before any wait.
  return apply_agent_switches(agent_queue_->push(key_id, enabled));
}

// Applies every queued change up to `ticket` in one vault job, then picks up this ticket's own
// outcome. If the job for ticket 2 runs before the job for ticket 1, it takes both in click order;
// the later job finds nothing to take and its caller still gets the outcome recorded for 1.
asio::awaitable<Result<vault::records::LocalSettings>> KeyActions::apply_agent_switches(std::uint64_t ticket) {
  auto op = [queue = agent_queue_, ticket](vault::storage::Storage& s) -> Result<void> {
    auto changes = queue->take_through(ticket);
    if (changes.empty()) return {};  // an earlier job applied this one
    auto settings = vault::ops::settings::load_local(s);
    if (!settings) {
      // These changes have already left the queue, so each needs its outcome recorded; a caller
      // that finds none reports an internal error.
      for (const auto& c : changes) queue->record(c.ticket, fail(to_coded(settings.error())));
      return {};
    }
    std::vector<std::pair<std::uint64_t, Result<void>>> outcomes;
    auto list = settings->agent_key_ids;
    for (const auto& c : changes) {
      auto next = switched_agent_list(list, c.key_id, c.enabled);
      if (!next) {
        outcomes.emplace_back(c.ticket, fail(to_coded(next.error())));
        // A refused change leaves `list` as it was, and the changes after it still apply.
        continue;
      }
      list = std::move(*next);
      outcomes.emplace_back(c.ticket, Result<void>{});
    }
    Result<void> written{};
    // Changes that cancel out, such as on and then off for a key not listed before, cause no
    // write. The order counts in this comparison too.
    if (list != settings->agent_key_ids) {
      settings->agent_key_ids = std::move(list);
      if (auto r = vault::ops::settings::update_local(s, *settings); !r) written = fail(to_coded(r.error()));
    }
    // Outcomes are recorded only once the write is decided: if it failed, its error replaces the
    // outcome of each change in the batch.
    for (auto& [t, r] : outcomes) queue->record(t, written ? std::move(r) : written);
    return {};
  };
  CO_CHECK(co_await book_.with_vault(std::move(op)));
  auto outcome = agent_queue_->outcome(ticket);
  if (!outcome) co_return fail(CodedError::internal());
  CO_CHECK(*outcome);
  // Read afresh, so the returned settings may already include switches made after this one.
  co_return co_await book_.load_local_settings();
}

}  // namespace korvane::core::keyring
