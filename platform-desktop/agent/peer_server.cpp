#include "platform-desktop/agent/peer_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace korvane::agent {
namespace {
namespace fs = std::filesystem;

constexpr const char* kEstablished = "01";

std::optional<std::uint32_t> hex_word(const std::string& s) {
  if (s.size() != 8) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : s) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) return std::nullopt;
    v = v << 4 | std::uint32_t(d);
  }
  return v;
}

// "0100007F:0016" (the address as the kernel's words in host order, the port in hex).
std::optional<std::string> endpoint_text(const std::string& field, bool v6) {
  const auto colon = field.find(':');
  if (colon == std::string::npos) return std::nullopt;
  const std::string addr = field.substr(0, colon), port_hex = field.substr(colon + 1);
  if (port_hex.empty() || port_hex.size() > 4) return std::nullopt;
  unsigned port = 0;
  for (char c : port_hex) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    port = port * 16 + unsigned(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::toupper(c) - 'A' + 10));
  }
  char text[INET6_ADDRSTRLEN] = {};
  bool bracket_always = false;
  if (!v6) {
    auto w = hex_word(addr);
    if (!w) return std::nullopt;
    in_addr a{};
    a.s_addr = *w;  // the kernel prints the word as it lies in memory
    if (!::inet_ntop(AF_INET, &a, text, sizeof text)) return std::nullopt;
  } else {
    if (addr.size() != 32) return std::nullopt;
    in6_addr a{};
    for (int i = 0; i < 4; ++i) {
      auto w = hex_word(addr.substr(std::size_t(i) * 8, 8));
      if (!w) return std::nullopt;
      std::memcpy(a.s6_addr + i * 4, &*w, 4);
    }
    if (IN6_IS_ADDR_V4MAPPED(&a)) {
      in_addr four{};
      std::memcpy(&four, a.s6_addr + 12, 4);
      if (!::inet_ntop(AF_INET, &four, text, sizeof text)) return std::nullopt;
    } else {
      if (!::inet_ntop(AF_INET6, &a, text, sizeof text)) return std::nullopt;
      bracket_always = true;
    }
  }
  if (port == 22 && !bracket_always) return std::string(text);
  return "[" + std::string(text) + "]:" + std::to_string(port);
}

}  // namespace

std::optional<TcpLine> parse_tcp_line(const std::string& line, bool v6) {
  // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...
  std::istringstream in(line);
  std::string sl, local, remote, state, queues, timer, retr, uid, timeout, inode;
  if (!(in >> sl >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode)) return std::nullopt;
  if (state != kEstablished) return std::nullopt;
  auto text = endpoint_text(remote, v6);
  if (!text) return std::nullopt;
  char* end = nullptr;
  const unsigned long n = std::strtoul(inode.c_str(), &end, 10);
  if (end == inode.c_str() || *end || n == 0) return std::nullopt;
  return TcpLine{std::move(*text), n};
}

std::optional<std::string> peer_server(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  const fs::path proc = "/proc/" + std::to_string(pid);
  std::set<unsigned long> sockets;
  std::error_code ec;
  for (fs::directory_iterator it(proc / "fd", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code rl;
    const auto target = fs::read_symlink(it->path(), rl).native();
    if (rl || !target.starts_with("socket:[") || !target.ends_with("]")) continue;
    sockets.insert(std::strtoul(target.c_str() + 8, nullptr, 10));
  }
  if (ec || sockets.empty()) return std::nullopt;
  std::set<std::string> servers;
  for (const bool v6 : {false, true}) {
    std::ifstream table(proc / "net" / (v6 ? "tcp6" : "tcp"));
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line))
      if (auto t = parse_tcp_line(line, v6); t && sockets.contains(t->inode)) servers.insert(std::move(t->remote));
  }
  if (servers.size() != 1) return std::nullopt;
  return *servers.begin();
}

}  // namespace korvane::agent
