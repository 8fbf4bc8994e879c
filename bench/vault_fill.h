#pragma once
// What the start-up benches share: a vault filled with numbered hosts in the
// bench's own process (then closed again for the program), and the fields of
// the program's probe lines.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "common/async/runtime.h"
#include "core/boot/host_book_open.h"
#include "testsupport/testsupport.h"
#include "vault/records/host_rules.h"

namespace korvane::bench {

struct Rect {
  int16_t x = 0, y = 0;
  uint16_t w = 0, h = 0;
};

// The value of " key=" in a probe line, up to the next blank.
inline std::string probe_field(const std::string& line, const std::string& key) {
  auto p = line.find(" " + key + "=");
  if (p == std::string::npos) return {};
  p += key.size() + 2;
  return line.substr(p, line.find(' ', p) - p);
}

// The item line of a probe, by name; "" for other lines.
inline std::string probe_item(const std::string& line) {
  if (!line.starts_with("item ")) return {};
  return line.substr(5, line.find(' ', 5) - 5);
}
// A host row's place when the line shows one (its width kept to the first 120 px).
inline std::optional<Rect> host_row(const std::string& line) {
  if (!probe_item(line).starts_with("host-name-") || probe_field(line, "visible") != "1") return std::nullopt;
  return Rect{int16_t(std::stod(probe_field(line, "x"))), int16_t(std::stod(probe_field(line, "y"))),
              uint16_t(std::min(120.0, std::stod(probe_field(line, "w")))), uint16_t(std::stod(probe_field(line, "h")))};
}

// The program the start-up benches run: the build's korvane-desktop.
inline std::filesystem::path desktop_program() {
  const char* build = std::getenv("KORVANE_BUILD_DIR");
  return std::filesystem::path(build ? build : KORVANE_BINARY_DIR) / "desktop" / "korvane-desktop";
}

// Starts the program with its probe writing to `prefix` (without screenshots)
// and its output in "<prefix>.log".
inline testsupport::Process start_probed(const std::filesystem::path& exe, std::vector<std::string> env,
                                         const std::filesystem::path& prefix) {
  env.push_back("KORVANE_PROBE=" + prefix.string());
  env.push_back("KORVANE_PROBE_SHOT=0");
  testsupport::Process::Options o;
  o.env = std::move(env);
  o.stdout_path = prefix.string() + ".log";
  return testsupport::Process({exe.string()}, o);
}

// Opens (or makes) the vault under `data_dir` with the keyring or the password
// and adds `hosts` hosts "host-0000" at "host-0000.example.org" and on.
inline bool fill_vault(const std::filesystem::path& data_dir, std::shared_ptr<keyring::PlatformKeyring> ring,
                       std::optional<std::string> password, int hosts, const char* who) {
  auto rt = async::core_runtime();
  if (!rt) return false;
  auto core = std::make_shared<core::boot::CoreContext>();
  core->boot = std::make_unique<core::boot::BootContext>();
  core->boot->data_dir = data_dir;
  core->boot->keyring = std::move(ring);
  auto work = [core, password, hosts]() -> asio::awaitable<Result<void>> {
    std::optional<SecretString> pw;
    if (password) pw.emplace(*password);
    CO_TRY(book, co_await core::boot::open_task(core, std::move(pw)));
    for (int i = 0; i < hosts; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "host-%04d", i);
      auto h = vault::records::hosts::new_host(std::string(name) + ".example.org", 1);
      h.name = name;
      auto saving = book->save_host(std::move(h), std::nullopt, std::vector<std::string>{}, 1);
      CO_CHECK(co_await std::move(saving));
    }
    co_return Result<void>{};
  };
  auto r = asio::co_spawn((*rt)->executor(), work(), asio::use_future).get();
  if (!r) std::fprintf(stderr, "%s: adding hosts: %s\n", who, r.error().key.c_str());
  core->boot->slot.reset();
  return r.has_value();
}

}  // namespace korvane::bench
