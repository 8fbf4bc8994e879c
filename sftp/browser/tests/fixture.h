#pragma once
// Browsers for tests: on OpenSSH's sftp-server over pipes (optionally behind
// the filter that strips its extensions), or on a scripted server; a fresh
// io_context run to the end; small helpers for files and folders.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/async/runtime.h"
#include "sftp/browser/browser.h"
#include "sftp/proto/tests/fake_server.h"
#include "sftp/proto/tests/sftp_server.h"
#include "testsupport/testsupport.h"

// gtest's ASSERT_* return from the function, which a coroutine cannot.
#define CO_ASSERT(cond)                         \
  do {                                          \
    if (!(cond)) {                              \
      ADD_FAILURE() << "assertion: " #cond;     \
      co_return;                                \
    }                                           \
  } while (0)

namespace korvane::sftp::browser::testing {

using BrowserBody = std::function<asio::awaitable<void>(std::shared_ptr<Browser>)>;

inline void settle_blocking_pool() { async::settle_core_pool(); }

inline void run_io(asio::io_context& io, std::function<asio::awaitable<void>()> body) {
  asio::co_spawn(io, body(), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  io.run();
  settle_blocking_pool();
}

struct ServerOptions {
  bool strip_extensions = false;
  bool small_pipeline = false;
  std::chrono::seconds timeout{20};
};

// The browser is released when the body ends, so the run ends too.
inline void with_sftp_server(const BrowserBody& body, ServerOptions o = {}) {
  asio::io_context io;
  run_io(io, [&]() -> asio::awaitable<void> {
    auto stream = proto::testing::sftp_server_stream(io.get_executor(), o.strip_extensions);
    auto b = co_await Browser::open(std::move(stream), o.timeout, o.small_pipeline);
    EXPECT_TRUE(b) << (b ? "" : b.error().code_text());
    if (!b) co_return;
    co_await body(std::move(*b));
  });
}

inline void with_fake_server(proto::testing::FakeServer::Script script, const BrowserBody& body,
                             ServerOptions o = {}) {
  asio::io_context io;
  auto server = proto::testing::FakeServer::start(io, std::move(script));
  run_io(io, [&]() -> asio::awaitable<void> {
    auto b = co_await Browser::open(server->client_stream(), o.timeout, o.small_pipeline);
    EXPECT_TRUE(b) << (b ? "" : b.error().code_text());
    if (!b) co_return;
    co_await body(std::move(*b));
  });
}

// A scratch folder on a tmpfs of its own where we may mount one (root): big
// generated trees are made fast there, and a small size gives "no space".
class Scratch {
public:
  explicit Scratch(const std::string& size = "512m") {
    if (::geteuid() == 0)
      mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, ("size=" + size + ",mode=755").c_str()) == 0;
  }
  ~Scratch() {
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path operator/(const std::string& n) const { return dir_ / n; }
  bool mounted() const { return mounted_; }

private:
  testsupport::TempDir dir_{"korvane-sftp-tmpfs"};
  bool mounted_ = false;
};

// `n` empty files named f0, f1, ... in `dir`.
inline void make_files(const std::filesystem::path& dir, std::size_t n, const std::string& prefix = "f") {
  std::filesystem::create_directories(dir);
  const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  char name[64];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(name, sizeof name, "%s%zu", prefix.c_str(), i);
    int fd = ::openat(d, name, O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
  }
  ::close(d);
}

// A chain of `levels` folders d1/d2/... below `dir`, each holding a file; the innermost path.
inline std::filesystem::path make_chain(const std::filesystem::path& dir, int levels) {
  std::filesystem::path p = dir;
  for (int i = 1; i <= levels; ++i) {
    p /= "d" + std::to_string(i);
    std::filesystem::create_directory(p);
    std::ofstream(p / "file") << i;
  }
  return p;
}

inline RemotePath rp(const std::filesystem::path& p) {
  auto r = RemotePath::parse(p.string());
  if (!r) throw std::invalid_argument("not a remote path: " + p.string());
  return *r;
}

inline void write_file(const std::filesystem::path& p, std::string_view content) {
  std::ofstream(p, std::ios::binary) << content;
}

inline std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The names in a folder, sorted: what a failure path must leave behind.
inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

inline std::string pattern(std::size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = char(x >> 24);
  }
  return s;
}

}  // namespace korvane::sftp::browser::testing
