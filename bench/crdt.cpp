// links: korvane_vault
// Figures of the mergeable document on a vault of hosts that were each edited
// 50 times (fields rewritten, typing in the notes), over a few device sessions.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vault/crdt/document.h"
#include "vault/crdt/json.h"

using namespace korvane::vault::crdt;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kEdits = 50;
const char* kWords[] = {"prod ", "db ", "backup ", "jump via bastion ", "rotate key ", "ok "};

std::string host_id(int i) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "0190%04x-%04x-7%03x-8%03x-%012x", i >> 16, i & 0xffff, i % 4096, (i * 7) % 4096,
                i * 2654435761u);
  return buf;
}

// One edit of host i in round j, as its own commit.
void edit(Doc& d, int i, int j) {
  auto h = *d.root("hosts").child_map(host_id(i));
  std::int64_t now = 1700000000000LL + static_cast<std::int64_t>(j) * 1000 + i;
  if (j == 0) {
    (void)h.set("id", host_id(i));
    (void)h.set("name", "host-" + std::to_string(i));
    (void)h.set("address", "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
                               std::to_string(i % 256));
    (void)h.set("port", std::int64_t{22});
    (void)h.set("created_at", now);
    (void)h.child_text("notes")->update("");
    (void)h.child_map("params")->set("user", "admin");
    (void)h.child_map("tag_ids")->set(host_id(i % 10), true);
  } else {
    switch (j % 4) {
      case 0: (void)h.set("name", "host-" + std::to_string(i) + "-r" + std::to_string(j)); break;
      case 1: (void)h.set("port", std::int64_t{2200 + j}); break;
      default: {
        auto t = *h.child_text("notes");
        (void)t.update(t.to_string() + kWords[(i + j) % 6]);
      }
    }
  }
  (void)h.set("updated_at", now);
  d.commit();
}

// Builds the document; `sessions` times it is saved and read back (a new device
// session with a fresh peer). Returns the version vector before the last `tail` edits.
Doc build(int hosts, int tail, VersionVector* before_tail) {
  Doc d;
  int total = hosts * kEdits, n = 0;
  for (int j = 0; j < kEdits; ++j) {
    if (j > 0 && j % 10 == 0) d = *Doc::from_bytes(d.export_snapshot());
    for (int i = 0; i < hosts; ++i, ++n) {
      if (n == total - tail && before_tail) *before_tail = d.version_vector();
      edit(d, i, j);
    }
  }
  return d;
}

// Median time of f(); what f returns is dropped after the clock stops.
template <class F>
double median_seconds(int reps, F&& f) {
  std::vector<double> t;
  for (int r = 0; r < reps; ++r) {
    auto a = Clock::now();
    auto result = f();
    t.push_back(std::chrono::duration<double>(Clock::now() - a).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

bool wanted(const std::string& prefix, const std::string& name) { return name.rfind(prefix, 0) == 0; }

}  // namespace

int main(int argc, char** argv) {
  std::string prefix = argc > 1 ? argv[1] : "";
  // A figure runs when its name starts with the prefix (or the prefix with its name).
  auto runs = [&](const std::string& name) { return wanted(name, prefix) || wanted(prefix, name); };
  bool size_or_decode = runs("crdt_snapshot_size_ratio") || runs("crdt_snapshot_decode_ratio");
  bool growth = runs("crdt_update_export_growth");

  VersionVector big_tail;
  Doc big = build(20000, 100, &big_tail);
  if (size_or_decode) {
    auto snap = big.export_snapshot();
    if (const char* path = std::getenv("KORVANE_CRDT_SNAPSHOT_OUT")) {
      // For profiling the import on its own.
      if (FILE* f = std::fopen(path, "wb")) {
        std::fwrite(snap.data(), 1, snap.size(), f);
        std::fclose(f);
      }
    }
    nlohmann::ordered_json all = nlohmann::ordered_json::object();
    for (auto& name : big.root_names()) all[name] = deep_json(big.root(name));
    std::string json = all.dump();
    std::printf("crdt_snapshot_bytes: %zu\n", snap.size());
    std::printf("crdt_snapshot_json_bytes: %zu\n", json.size());
    std::printf("crdt_snapshot_size_ratio: %.3f\n", static_cast<double>(snap.size()) / static_cast<double>(json.size()));
    // Alternate the two, so that a change in the machine's load hits both alike.
    std::vector<double> imports, parses;
    for (int r = 0; r < 9; ++r) {
      imports.push_back(median_seconds(1, [&] {
        auto d = Doc::from_bytes(snap);
        if (!d) std::abort();
        return d;
      }));
      parses.push_back(median_seconds(1, [&] {
        auto j = nlohmann::json::parse(json);
        if (j.empty()) std::abort();
        return j;
      }));
    }
    std::sort(imports.begin(), imports.end());
    std::sort(parses.begin(), parses.end());
    double t_import = imports[imports.size() / 2], t_parse = parses[parses.size() / 2];
    double t_export = median_seconds(3, [&] { return big.export_snapshot().size(); });
    std::printf("crdt_snapshot_export_ms: %.2f\n", t_export * 1e3);
    std::printf("crdt_snapshot_import_ms: %.2f\n", t_import * 1e3);
    std::printf("crdt_snapshot_json_parse_ms: %.2f\n", t_parse * 1e3);
    std::printf("crdt_snapshot_decode_ratio: %.3f\n", t_import / t_parse);
  }
  if (growth) {
    VersionVector small_tail;
    Doc small = build(2000, 100, &small_tail);
    std::size_t big_bytes = 0, small_bytes = 0;
    double t_big = median_seconds(201, [&] { return big_bytes = big.export_updates(big_tail).size(); });
    double t_small = median_seconds(201, [&] { return small_bytes = small.export_updates(small_tail).size(); });
    std::printf("crdt_update_export_20000_us: %.2f\n", t_big * 1e6);
    std::printf("crdt_update_export_2000_us: %.2f\n", t_small * 1e6);
    std::printf("crdt_update_export_bytes: %zu\n", big_bytes);
    std::printf("crdt_update_export_growth: %.3f\n", t_big / t_small);
  }
  return 0;
}
