// links: korvane_vault
// Three replicas run the edit script that the input spells, exchange pieces of
// updates in the order the input says, then meet: they must agree exactly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "vault/crdt/document.h"
#include "vault/crdt/json.h"

using namespace korvane::vault::crdt;

namespace {

// Hands out the input byte by byte. Once it is used up, next() returns 0 without reading, so an
// edit cut short by the end of the input still completes, with zeros for the rest.
struct Script {
  const std::uint8_t* p;
  std::size_t n;
  std::uint8_t next() { return n ? (--n, *p++) : 0; }
  bool done() const { return n == 0; }
};

// Covers both roots that edit() writes to, so equal dumps mean equal visible content.
std::string dump(const Doc& d) {
  std::string out;
  for (const char* r : {"hosts", "access"}) out += deep_json(d.root(r)).dump() + "|";
  return out;
}

// Takes three bytes for op, id and field even when the op ignores some. Three ids and four fields
// make replicas collide often, and one field may get an integer, a text or a map.
void edit(Doc& d, Script& s) {
  static const char* ids[] = {"a", "b", "c"};
  static const char* fields[] = {"name", "port", "notes", "params"};
  Map hosts = d.root("hosts");
  std::uint8_t op = s.next();
  std::string id = ids[s.next() % 3];
  std::string field = fields[s.next() % 4];
  switch (op % 9) {
    case 0: if (auto h = hosts.child_map(id)) (void)h->set(field, static_cast<std::int64_t>(s.next())); break;
    case 1: if (auto h = hosts.child_map(id)) (void)h->remove(field); break;
    case 2: (void)hosts.remove(id); break;
    case 3: (void)hosts.set(id, "plain"); break;
    case 4:
      if (auto h = hosts.child_map(id))
        if (auto t = h->child_text(field)) {
          // The modulus length + 1 lets the insert land at the end too: pos 7 in a text of length
          // 3 gives 7 % 4 = 3, an append.
          std::size_t pos = s.next();
          std::string txt(1 + s.next() % 3, static_cast<char>('a' + s.next() % 26));
          (void)t->insert(pos % (t->length() + 1), txt);
        }
      break;
    case 5:
      if (auto h = hosts.child_map(id))
        if (auto t = h->child_text(field)) (void)t->erase(s.next() % (t->length() + 1), 1 + s.next() % 4);
      break;
    case 6:
      if (auto h = hosts.child_map(id))
        if (auto m = h->child_map(field)) (void)m->set(ids[s.next() % 3], s.next() % 2 == 0);
      break;
    case 7: (void)d.root("access").remove("password"); break;
    default:
      if (auto p = d.root("access").child_map("password")) (void)p->set("v", static_cast<std::int64_t>(s.next()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Script s{data, size > 600 ? 600 : size};
  std::vector<Doc> reps(3);
  std::vector<std::vector<std::uint8_t>> wire;
  while (!s.done()) {
    // One byte picks both replica and action: 22 gives replica 22 % 3 = 1 and action (22 >> 2) % 8
    // = 5, an export.
    std::uint8_t c = s.next();
    Doc& d = reps[c % 3];
    switch ((c >> 2) % 8) {
      case 0: case 1: case 2: case 3: edit(d, s); break;
      case 4: d.commit(); break;
      case 5: {
        // Ship what a random other replica lacks, to the wire.
        Doc& o = reps[s.next() % 3];
        wire.push_back(d.export_updates(o.version_vector()));
        break;
      }
      case 6:
        if (!wire.empty()) {
          // Updates stay on the wire after delivery, so one may arrive late, repeatedly or back at
          // its sender, and import must still succeed.
          std::size_t i = s.next() % wire.size();
          if (!d.import(wire[i])) std::abort();
        }
        break;
      default: {
        auto again = Doc::from_bytes(d.export_snapshot());
        if (!again || dump(*again) != dump(d)) std::abort();
        // The script goes on with the reloaded copy, so later edits and merges also test restored
        // state.
        d = *again;
      }
    }
  }
  // The second round passes on what a replica received after its own turn to send.
  for (int round = 0; round < 2; ++round)
    for (auto& a : reps)
      for (auto& b : reps)
        if (!a.same(b) && !b.import(a.export_updates(b.version_vector()))) std::abort();
  for (auto& r : reps) {
    if (!r.pending_changes().empty()) std::abort();
    if (dump(r) != dump(reps[0])) std::abort();
    if (!(r.version_vector() == reps[0].version_vector())) std::abort();
  }
  return 0;
}
