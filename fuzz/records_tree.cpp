// links: korvane_vault
// The record readers behind every vault document entry, on a tree read from
// the text after the first byte (which picks the record). A record that
// reads writes a tree that reads back to the same record.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vault/records/certificate.h"
#include "vault/records/confirm_policy.h"
#include "vault/records/connection_params.h"
#include "vault/records/host.h"
#include "vault/records/json/strict_json.h"
#include "vault/records/key_metadata.h"
#include "vault/records/key_records.h"
#include "vault/records/known_record.h"
#include "vault/records/public_key_row.h"
#include "vault/records/settings.h"
#include "vault/records/snippet.h"

namespace {
using namespace korvane::vault;

template <class T>
concept Writable = requires(const T& r) { r.to_value(); } || requires(const T& r) { r.serialize(); };

template <Writable T>
Value written(const T& rec) {
  if constexpr (requires { rec.to_value(); }) return rec.to_value();
  else return rec.serialize();
}

template <class T>
void check(const Value& tree) {
  auto rec = T::deserialize(tree);
  if (!rec) return;
  if constexpr (Writable<T>) {
    const Value out = written(*rec);
    auto again = T::deserialize(out);
    if (!again) std::abort();  // written, then refused: lost on the next read
    if constexpr (requires { *again == *rec; }) {
      if (!(*again == *rec)) std::abort();
    }
    if (written(*again) != out) std::abort();
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] == 0xFF) {
    // The join marker is read from its text directly.
    if (auto m = records::JoinMarker::deserialize(text)) {
      auto again = records::JoinMarker::deserialize(records::JoinMarker::serialize(m->old_id, m->new_id));
      if (!again || !(*again == *m)) std::abort();
    }
    return 0;
  }
  auto tree = records::json::parse(text);
  if (!tree) return 0;
  switch (data[0] % 21) {
    case 0: check<records::Host>(*tree); break;
    case 1: check<records::Group>(*tree); break;
    case 2: check<records::Endpoint>(*tree); break;
    case 3: check<records::Tunnel>(*tree); break;
    case 4: check<records::ConnectionParams>(*tree); break;
    case 5: check<records::Certificate>(*tree); break;
    case 6: check<records::KeyDeployment>(*tree); break;
    case 7: check<records::Tag>(*tree); break;
    case 8: check<records::ConfirmPolicy>(*tree); break;
    case 9: check<records::WirePolicy>(*tree); break;
    case 10: check<records::SoftwareKey>(*tree); break;
    case 11: check<records::HardwareKey>(*tree); break;
    case 12: check<records::FidoRecord>(*tree); break;
    case 13: check<records::PublicRecord>(*tree); break;
    case 14: check<records::Metadata>(*tree); break;
    case 15: check<records::KnownRecord>(*tree); break;
    case 16: check<records::Settings>(*tree); break;
    case 17: check<records::LocalSettings>(*tree); break;
    case 18: check<records::SnippetVariable>(*tree); break;
    case 19: check<records::Snippet>(*tree); break;
    case 20: check<records::SessionRecord>(*tree); break;
  }
  return 0;
}
