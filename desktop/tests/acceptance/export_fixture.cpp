// Writes the JSON export of a vault made from a small description, with the
// vault's own export, for the journeys that import one:
//   korvane_export_fixture OUT '{"vault_id":..., "defaults":{"port":2222},
//     "groups":[{"id":..,"name":..,"user":..}], "tags":[{"id":..,"name":..,"color":..}],
//     "snippets":[{"id":..,"name":..,"body":..}],
//     "keys":[{"id":..,"name":..,"private_key_file":..,"passphrase":..,
//              "confirm_policy": "every_use" | "device_unlock" | seconds}],
//     "hosts":[{"id":..,"name":..,"address":..,"port":..,"user":..,"group":..,"tags":[..],"jump":[..],"keys":[..]}],
//     "hardware_keys":[{"id":..,"name":..,"public_key_file":.. (P-256),"device_id":..}],
//     "security_keys":[{"id":..,"name":..,"public_key_file":.. (P-256, made a security key's),"key_handle":..}],
//     "tunnels":[{"id":..,"name":..,"host":..,"listen_port":..,"target_port":..}] (local, on 127.0.0.1),
//     "secrets":true}'
// Ids are given, so a second export of a changed description meets the first.
// With "secrets", the file is as an export that includes them writes it: each
// key's OpenSSH private key text in its entry, each security key's handle
// (Base64) in its.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "keys/private_key.h"
#include "keys/public_key.h"
#include "vault/doc/records_access.h"
#include "vault/exchange/portable_export.h"
#include "vault/ops/tunnel_rules.h"
#include "vault/records/host_rules.h"
#include "vault/software_keys/software_keys.h"
#include "vault/storage/storage.h"
#include "vault/unlock/unlock.h"

namespace {

using namespace korvane;
using Json = nlohmann::ordered_json;

// Reports and hands back 1 without ending the program, so a caller can return the result at once
// or, as main does while the vault is open, keep it as the status and still reach the cleanup.
int fail(const std::string& why) {
  std::fprintf(stderr, "korvane_export_fixture: %s\n", why.c_str());
  return 1;
}

// A missing "id" throws from at() and a malformed one throws here; both end in main's catch as a
// message and status 1.
RecordId id_of(const Json& j) {
  auto id = RecordId::parse(j.at("id").get<std::string>());
  if (!id) throw std::runtime_error("bad id");
  return *id;
}

// Read as binary, so key text reaches the export byte for byte. A file that cannot be opened gives
// an empty string, not an error.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs inside main's journal commit. It fails in two ways: a description that cannot be read
// throws, while a record or default the vault refuses comes back as an error result, which main
// reports as "records refused". A section left out counts as an empty list.
vault::VaultResult<void> fill(vault::doc::VaultDoc& vd, const Json& d) {
  for (const auto& k : d.value("keys", Json::array())) {
    // A key under a passphrase names it: the file's text goes into the export as it is.
    auto key = keys::import_private_key(read_text(k.at("private_key_file").get<std::string>()),
                                        k.value("passphrase", std::string()));
    if (!key) throw std::runtime_error("unreadable private key");
    auto record = vault::software_keys::new_software_key(k.at("name").get<std::string>(),
                                                         std::string(key->public_key.algorithm()),
                                                         keys::encode_public_key(key->public_key), 1700000000000);
    // The description's id must be in place before the put: the record is stored under it, and
    // main finds the exported entry by it when it adds the private key text.
    record.id = id_of(k);
    // A number becomes a timed policy, so 300 gives timed(300). Of the strings only "every_use" is
    // compared: any other, a misspelt one too, gives device_unlock. Without the member the record
    // keeps what new_software_key set.
    if (k.contains("confirm_policy")) {
      const auto& p = k["confirm_policy"];
      record.confirm_policy = p.is_number()              ? vault::records::ConfirmPolicy::timed(p.get<std::uint32_t>())
                              : p.get<std::string>() == "every_use" ? vault::records::ConfirmPolicy::every_use()
                                                                    : vault::records::ConfirmPolicy::device_unlock();
    }
    // Only the record: an export never carries the sealed private key.
    TRY(vault::doc::put(vd, record.id, record));
  }
  for (const auto& k : d.value("hardware_keys", Json::array())) {
    auto line = keys::parse_public_key_line(read_text(k.at("public_key_file").get<std::string>()));
    if (!line) throw std::runtime_error("unreadable public key");
    vault::records::HardwareKey record;
    record.id = id_of(k);
    record.created_at = record.updated_at = 1700000000000;
    record.name = k.at("name").get<std::string>();
    // The name is fixed and not compared with the type of the key read above, so the file has to
    // hold a P-256 key.
    record.algorithm = "ecdsa-sha2-nistp256";
    record.public_key = keys::encode_public_key(line->key);
    record.device_id = *RecordId::parse(k.at("device_id").get<std::string>());
    TRY(vault::doc::put(vd, record.id, record));
  }
  for (const auto& k : d.value("security_keys", Json::array())) {
    // No authenticator here: the public key is made from an ssh-keygen P-256 point.
    auto line = keys::parse_public_key_line(read_text(k.at("public_key_file").get<std::string>()));
    if (!line) throw std::runtime_error("unreadable public key");
    auto sk = keys::security_key_public(keys::KeyType::sk_ecdsa, line->key.ec_point, "ssh:");
    if (!sk) throw std::runtime_error("not a P-256 key");
    vault::records::FidoRecord record;
    record.id = id_of(k);
    record.created_at = record.updated_at = 1700000000000;
    // Stored as the public part alone, since no handle is known to the vault. Where the
    // description gives one, main changes the kind in the written JSON.
    record.kind = vault::records::SecurityKeyKind::security_key_public;
    record.name = k.at("name").get<std::string>();
    record.algorithm = std::string(sk->algorithm());
    record.public_key = keys::encode_public_key(*sk);
    // Must be the same string as given to security_key_public above, because the application is
    // part of the encoded public key.
    record.application = "ssh:";
    record.flags = 0x01;
    TRY(vault::doc::put(vd, record.id, record));
  }
  for (const auto& g : d.value("groups", Json::array())) {
    vault::records::Group group;
    group.id = id_of(g);
    group.name = g.at("name").get<std::string>();
    // Set only when given, so a group without a user leaves the parameter as a new record has it,
    // not as an empty name.
    if (g.contains("user")) group.params.user = g["user"].get<std::string>();
    TRY(vault::doc::put(vd, group.id, group));
  }
  for (const auto& t : d.value("tags", Json::array())) {
    vault::records::Tag tag;
    tag.id = id_of(t);
    tag.name = t.at("name").get<std::string>();
    if (t.contains("color")) tag.color = t["color"].get<std::string>();
    TRY(vault::doc::put(vd, tag.id, tag));
  }
  for (const auto& j : d.value("snippets", Json::array())) {
    vault::records::Snippet snippet;
    snippet.id = id_of(j);
    snippet.name = j.at("name").get<std::string>();
    snippet.body = j.at("body").get<std::string>();
    TRY(vault::doc::put(vd, snippet.id, snippet));
  }
  for (const auto& h : d.value("hosts", Json::array())) {
    auto host = vault::records::hosts::new_host(h.at("address").get<std::string>(), 1700000000000);
    host.id = id_of(h);
    host.name = h.at("name").get<std::string>();
    if (h.contains("port")) host.params.port = h["port"].get<std::uint16_t>();
    if (h.contains("user")) host.params.user = h["user"].get<std::string>();
    if (h.contains("group")) host.group_id = RecordId::parse(h["group"].get<std::string>());
    // The tags are a map from id to true, so a tag listed twice counts once.
    for (const auto& t : h.value("tags", Json::array())) host.tag_ids[*RecordId::parse(t.get<std::string>())] = true;
    // The order of the list is the order of the chain. An empty list still sets a chain, one
    // without hosts, which differs from leaving "jump" out.
    if (h.contains("jump")) {
      vault::records::JumpChain chain;
      for (const auto& j : h["jump"]) chain.hosts.push_back(*RecordId::parse(j.get<std::string>()));
      host.params.jump = chain;
    }
    // Naming keys also narrows the sign-in to public keys; a host without "keys" keeps the order
    // new_host gave it.
    if (h.contains("keys")) {
      std::vector<RecordId> ids;
      for (const auto& k : h["keys"]) ids.push_back(*RecordId::parse(k.get<std::string>()));
      host.params.key_ids = ids;
      host.params.auth_order = std::vector{vault::records::AuthMethod::public_key};
    }
    // Checked before the put, so a host that breaks the rules ends the fill before it is stored.
    TRY(vault::records::hosts::validate_host(host));
    TRY(vault::doc::put(vd, host.id, host));
  }
  for (const auto& t : d.value("tunnels", Json::array())) {
    auto endpoint = [](const Json& port) {
      return vault::records::Endpoint{vault::records::TcpEndpoint{"127.0.0.1", port.get<std::uint16_t>()}};
    };
    auto tunnel = vault::ops::tunnels::new_tunnel(t.at("name").get<std::string>(), id_of(t),
                                                  *RecordId::parse(t.at("host").get<std::string>()),
                                                  vault::records::TunnelKind::local, endpoint(t.at("listen_port")),
                                                  endpoint(t.at("target_port")), 1700000000000);
    TRY(vault::ops::tunnels::validate(tunnel));
    TRY(vault::doc::put(vd, tunnel.id, tunnel));
  }
  if (d.contains("defaults")) {
    // The defaults are no record with an id: they are set straight in the document's settings map.
    auto defaults = vd.doc.root("settings").child_map("defaults");
    if (!defaults) return std::unexpected(vault::VaultError::of(vault::VaultError::Kind::document_invalid));
    // Takes integers only: {"port":2222} sets port to 2222, while a string, a boolean or 1.5 is
    // passed over without an error.
    for (auto it = d["defaults"].begin(); it != d["defaults"].end(); ++it)
      if (it->is_number_integer() && !defaults->set(it.key(), it->get<std::int64_t>()))
        return std::unexpected(vault::VaultError::of(vault::VaultError::Kind::document_invalid));
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: korvane_export_fixture OUT DESCRIPTION");
  try {
    const Json d = Json::parse(argv[2]);
    // Wrapped as {"id": ...} so that id_of parses the vault's id with the same checks as a
    // record's.
    const auto vault_id = id_of(Json{{"id", d.at("vault_id")}});
    // A writable array, since mkdtemp puts the real name over the X's; the path is therefore built
    // after the call.
    char tmpl[] = "/tmp/korvane-export-XXXXXX";
    if (!::mkdtemp(tmpl)) return fail("no temporary folder");
    const std::filesystem::path dir(tmpl);
    std::array<std::uint8_t, 32> k{};
    k.fill(7);
    // Carries a failure out of the block below, so that the temporary folder is removed before the
    // return.
    int status = 0;
    {
      // The vault is held by this inner block and closes at its end, before its folder is deleted.
      // A fixed secret will do for a vault that lives no longer than this run.
      auto s = vault::storage::create(dir / vault_id.to_string(), vault_id,
                                      vault::unlock::PlatformSecret{vault::key_tree::Key32(k)}, 1700000000000,
                                      {"", "linux"});
      if (!s) status = fail("create: " + s.error().display());
      if (s && !vault::storage::journal::commit(**s, [&](vault::doc::VaultDoc& vd) { return fill(vd, d); }))
        status = fail("records refused");
      if (s && !status) {
        // The program's own writer, in its portable form.
        auto written = vault::exchange::write(**s, 1700000001000, vault::exchange::Secrets::omitted);
        // OUT is opened only once the export has succeeded, so an earlier failure leaves an
        // existing file alone. Without "secrets" the writer's bytes go out unchanged.
        if (!written) status = fail("export: " + written.error().display());
        else if (!d.value("secrets", false)) std::ofstream(argv[1], std::ios::binary | std::ios::trunc) << written->view();
        else {
          // The ordered JSON type keeps the writer's order of members through the parse and the
          // dump.
          auto doc = Json::parse(written->view());
          doc["secrets"] = "included";
          for (auto& entry : doc["keys"]) {
            // Ids are compared as text, so the description has to spell them as the export does;
            // otherwise the entry stays without its private key. The unchecked lookups rely on
            // fill having read the same members with at().
            for (const auto& k : d.value("keys", Json::array()))
              if (entry["id"] == k["id"]) entry["private_key"] = read_text(k["private_key_file"].get<std::string>());
            // Security keys stand in the same "keys" list as software keys. One described without
            // a handle keeps its public kind.
            for (const auto& k : d.value("security_keys", Json::array()))
              if (entry["id"] == k["id"] && k.contains("key_handle")) {
                entry["kind"] = "security_key";
                entry["key_handle"] = k["key_handle"];
              }
          }
          std::ofstream(argv[1], std::ios::binary | std::ios::trunc) << doc.dump(2);
        }
      }
    }
    std::error_code ec;
    // The error code overload does not throw, so a failed removal leaves the status as it was.
    std::filesystem::remove_all(dir, ec);
    return status;
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}
