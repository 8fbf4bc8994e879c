#pragma once
// The server a program of this computer is connected to, read from its own
// TCP socket: what an ssh that asks the agent to sign a sign-in dials.
#include <sys/types.h>

#include <optional>
#include <string>

namespace korvane::agent {

// The far end of the one established TCP connection the process `pid` holds,
// as known_hosts names it ("127.0.0.1", "[127.0.0.1]:2222", "[::1]:2222");
// none when it holds none or several (a proxy's pipe, forwards), or its
// sockets cannot be read.
std::optional<std::string> peer_server(pid_t pid);

// One line of /proc/net/tcp or tcp6: its far end as above and its socket's
// inode, for an established connection; none for any other line.
struct TcpLine {
  std::string remote;
  unsigned long inode = 0;
};
std::optional<TcpLine> parse_tcp_line(const std::string& line, bool v6);

}  // namespace korvane::agent
