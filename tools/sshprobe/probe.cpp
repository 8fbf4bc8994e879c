/*
 * Runs one command on an SSH server and passes its input, output and exit status through, much as
 * ssh does. parse_args() fills the Options, run_probe() drives a single-threaded event loop, and
 * probe() does the work inside it: sign_in() yields an authenticated client, a session channel
 * runs the command, and two pumps move the data. Failures are printed to stderr where they happen
 * and travel upwards as a null client or status 255. sign_in() stands on its own, so another tool
 * can use the connection for something else.
 */
#include "tools/sshprobe/probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/unique_fd.h"
#include "keys/public_key.h"
#include "ssh/connection/dial.h"
#include "ssh/proto/auth.h"
#include "testsupport/ssh/channel_pump.h"
#include "testsupport/ssh/descriptor_stream.h"
#include "ssh/proto/connection.h"
#include "tools/sshprobe/sign_in.h"

namespace korvane::sshprobe {
namespace proto = korvane::ssh::proto;

namespace {

std::vector<std::string> split(const std::string& list) {
  std::vector<std::string> out;
  for (auto n : wire::split_name_list(list)) out.emplace_back(n);
  return out;
}

// Key and password files pass through here: plain reads into one buffer that
// is zeroed before it is given up, never a stream's buffers freed as they are.
std::string read_file(const std::string& path, bool& ok) {
  // Both an empty file and a failed read return an empty string; ok tells them apart.
  ok = false;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd) return {};
  std::string out(4096, '\0');
  std::size_t got = 0;
  while (true) {
    // A full buffer of 4096 bytes moves to one of 8192, then 16384, and so on. After the swap,
    // bigger owns the old block, which is already zeroed when it is released.
    if (got == out.size()) {
      std::string bigger(out.size() * 2, '\0');
      std::memcpy(bigger.data(), out.data(), got);
      secure_zero(out.data(), out.size());
      out.swap(bigger);
    }
    const ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      secure_zero(out.data(), out.size());
      return {};
    }
    if (n == 0) break;
    got += std::size_t(n);
  }
  out.resize(got);
  ok = true;
  return out;
}

// The key blob of a public key line (a plain key or a certificate).
std::optional<Bytes> pub_line_blob(const std::string& line) {
  auto key = keys::parse_public_key_line(line);
  if (!key) return std::nullopt;
  // For a certificate line this is the whole certificate, not the key inside it, because sign_in()
  // compares the result for equality with the key blob the server presents.
  if (key->is_certificate()) return key->certificate;
  return keys::encode_public_key(key->key);
}

// Passphrases never come from the command line (other users can read it).
bool read_secret_file(const std::string& path, std::optional<SecretString>& out) {
  bool ok = false;
  std::string text = read_file(path, ok);
  // Cuts line ends at the very end only: "pw \r\n" becomes "pw ", with its space kept, and line
  // breaks further inside stay.
  std::size_t end = text.size();
  while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
  if (ok) out = SecretString(std::string_view(text).substr(0, end));
  secure_zero(text.data(), text.size());
  return ok;
}

// Gives the status a shell reports for a command killed by a signal, 128 plus the number: "TERM"
// gives 143 and "KILL" 137. SSH sends the names without the SIG prefix. A name not in the table
// gives 255.
int signal_status(std::string_view name) {
  static const std::pair<const char*, int> table[] = {{"HUP", 1}, {"INT", 2},   {"QUIT", 3},  {"ILL", 4},
                                                      {"ABRT", 6}, {"FPE", 8},  {"KILL", 9},  {"SEGV", 11},
                                                      {"PIPE", 13}, {"ALRM", 14}, {"TERM", 15}, {"USR1", 10},
                                                      {"USR2", 12}};
  for (auto& [n, v] : table)
    if (name == n) return 128 + v;
  return 255;
}

}  // namespace

// On failure the result is empty and error holds the reason for the caller to print. Files named
// by the password and passphrase options are read during parsing, so an unreadable one fails here,
// before any connection is made.
std::optional<Options> parse_args(int argc, char** argv, std::string& error) {
  Options o;
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Advances i past the value, so the loop does not look at it again as an option.
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) {
        error = "missing value for " + a;
        return std::nullopt;
      }
      return std::string(argv[++i]);
    };
    // Once HOST has been seen, everything is positional, which lets the remote command have
    // options of its own: in "HOST 22 USER ls -l" the -l goes to the command.
    if (!rest.empty()) {
      rest.push_back(a);
      continue;
    }
    if (a == "-v") o.verbose = true;
    else if (a == "-n") o.no_stdin = true;
    else if (a == "--accept-any-host-key") o.accept_any_host_key = true;
    else if (a == "-i" || a == "--kex" || a == "--hostkey" || a == "--cipher" || a == "--mac" ||
             a == "--password-file" || a == "--passphrase-file" || a == "--host-key-file") {
      auto v = value();
      if (!v) return std::nullopt;
      if (a == "-i") o.key_file = *v;
      if (a == "--kex") o.kex = *v;
      if (a == "--hostkey") o.host_key = *v;
      if (a == "--cipher") o.cipher = *v;
      if (a == "--mac") o.mac = *v;
      if (a == "--host-key-file") o.pinned_host_key = *v;
      if (a == "--password-file" && !read_secret_file(*v, o.password)) {
        error = "cannot read password file";
        return std::nullopt;
      }
      if (a == "--passphrase-file" && !read_secret_file(*v, o.passphrase)) {
        error = "cannot read passphrase file";
        return std::nullopt;
      }
    } else if (a.starts_with("-") && a.size() > 1) {
      error = "unknown option " + a;
      return std::nullopt;
    } else {
      // A lone "-" lands here too, since the branch above wants at least one character after the
      // dash.
      rest.push_back(a);
    }
  }
  if (rest.size() < 4) {
    error = "need HOST PORT USER COMMAND";
    return std::nullopt;
  }
  o.host = rest[0];
  // atoi gives 0 for text that does not start with a number, and the range check below turns 0
  // away.
  o.port = std::atoi(rest[1].c_str());
  o.user = rest[2];
  for (std::size_t i = 3; i < rest.size(); ++i) {
    // command is the words joined by single spaces, "ls" and "-l" giving "ls -l"; args keeps the
    // word boundaries for callers that parse the words themselves.
    o.command += (i > 3 ? " " : "") + rest[i];
    o.args.push_back(rest[i]);
  }
  if (o.port <= 0 || o.port > 65535) {
    error = "bad port";
    return std::nullopt;
  }
  // The environment is looked at only when no file supplied the value, so the file options win.
  if (!o.password)
    if (const char* env = std::getenv("SSHPROBE_PASSWORD")) o.password = SecretString(env);
  if (!o.passphrase)
    if (const char* env = std::getenv("SSHPROBE_PASSPHRASE")) o.passphrase = SecretString(env);
  if (o.key_file.empty() && !o.password) {
    error = "need a key file (-i) or a password";
    return std::nullopt;
  }
  // Accepting an unknown host key has to be asked for. If both options are given the pin still
  // applies, because sign_in() looks only at the pin.
  if (o.pinned_host_key.empty() && !o.accept_any_host_key) {
    error = "need --host-key-file or --accept-any-host-key";
    return std::nullopt;
  }
  return o;
}

namespace {

// Copies standard input to the channel and ends with EOF, so that the remote command sees the end
// of its input. Holding the channel by shared_ptr keeps it alive for as long as this detached
// coroutine runs.
asio::awaitable<void> pump_stdin(std::shared_ptr<proto::Channel> ch) {
  struct stat st {};
  fstat(0, &st);
  std::vector<std::uint8_t> buf(256 * 1024);
  // These kinds can be waited on through the event loop. A regular file cannot be registered with
  // epoll, so it takes the plain read() loop below.
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode)) {
    // A larger pipe means fewer reads and wake-ups per byte; best effort.
    if (S_ISFIFO(st.st_mode)) (void)::fcntl(0, F_SETPIPE_SZ, 1 << 20);
    // The descriptor object closes what it owns, so it gets a duplicate and descriptor 0 stays
    // open.
    asio::posix::stream_descriptor in(co_await asio::this_coro::executor, ::dup(0));
    while (true) {
      std::error_code ec;
      std::size_t n = co_await in.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
      if (ec || n == 0) break;
      // Waiting for each write before the next read keeps at most one buffer of input in memory.
      // When the channel takes no more data, the pump ends without sending EOF.
      if (!co_await ch->write(ByteView(buf.data(), n))) co_return;
    }
  } else {
    while (true) {
      ssize_t n = ::read(0, buf.data(), buf.size());
      if (n <= 0) break;
      if (!co_await ch->write(ByteView(buf.data(), std::size_t(n)))) co_return;
    }
  }
  (void)ch->send_eof();
}

}  // namespace

// Connects, does the handshake, authenticates and returns a started client, or prints the reason
// and returns null. The caller ends the connection with disconnect() when it has finished.
asio::awaitable<std::shared_ptr<proto::Client>> sign_in(const Options& o) {
  auto ex = co_await asio::this_coro::executor;
  proto::TransportConfig cfg;
  // An empty option leaves the default preference of TransportConfig in place.
  if (!o.kex.empty()) cfg.prefs.kex = split(o.kex);
  if (!o.host_key.empty()) cfg.prefs.host_key = split(o.host_key);
  if (!o.cipher.empty()) cfg.prefs.cipher = split(o.cipher);
  if (!o.mac.empty()) cfg.prefs.mac = split(o.mac);
  std::optional<Bytes> pinned;
  if (!o.pinned_host_key.empty()) {
    bool ok = false;
    pinned = pub_line_blob(read_file(o.pinned_host_key, ok));
    if (!ok || !pinned) {
      std::fprintf(stderr, "sshprobe: cannot read the host key file\n");
      co_return nullptr;
    }
  }
  // The transport outlives this call: the check keeps its own copy of the pin.
  cfg.host_key_check = [pinned](const proto::HostKeyInfo& info) -> asio::awaitable<proto::Expected<void>> {
    // Without a pin any host key passes; parse_args() lets that happen only with
    // --accept-any-host-key.
    if (pinned && info.key != *pinned) co_return proto::fail(proto::ErrorKind::HostKeyRejected, "host key mismatch");
    co_return proto::Expected<void>{};
  };
  std::unique_ptr<proto::ByteStream> stream;
  // Only the connect_tcp() branch replaces this text, so a failed dial_direct() is reported in
  // these general words.
  std::string why = "cannot connect";
  if (o.app_dial) {
    auto opened = co_await ssh::connection::dial_direct(o.host, std::uint16_t(o.port), std::chrono::seconds(15));
    if (opened) stream = std::move(opened->stream);
  } else {
    std::error_code ec;
    stream = co_await proto::connect_tcp(ex, o.host, std::uint16_t(o.port), ec);
    if (ec) why = ec.message();
  }
  if (!stream) {
    std::fprintf(stderr, "sshprobe: connect: %s\n", why.c_str());
    co_return nullptr;
  }
  auto t = std::make_unique<proto::Transport>(std::move(stream), cfg);
  auto h = co_await t->handshake();
  if (!h) {
    std::fprintf(stderr, "sshprobe: handshake: %s: %s\n", proto::kind_name(h.error().kind), h.error().message.c_str());
    co_return nullptr;
  }
  if (o.verbose) {
    const auto& n = t->negotiated();
    std::fprintf(stderr, "server: %s\nkex: %s\nhostkey: %s\ncipher: %s %s\nmac: %s %s\nstrict-kex: %s\n",
                 t->server_ident().c_str(), n.kex.c_str(), n.host_key.c_str(), n.cipher_c2s.c_str(),
                 n.cipher_s2c.c_str(), n.mac_c2s.empty() ? "-" : n.mac_c2s.c_str(),
                 n.mac_s2c.empty() ? "-" : n.mac_s2c.c_str(), t->strict_kex() ? "yes" : "no");
    std::fprintf(stderr, "kex-time-us: %lld\nkex-client-us: %lld\n", (long long)t->kex_stats().last_duration.count(),
                 (long long)t->kex_stats().last_compute.count());
  }
  proto::Authenticator auth(*t);
  auth.on_banner = [](std::string_view text, std::string_view) { std::fwrite(text.data(), 1, text.size(), stderr); };
  // The server has to accept the authentication service before any method can be tried.
  if (auto s = co_await auth.request_service(); !s) {
    std::fprintf(stderr, "sshprobe: %s\n", s.error().message.c_str());
    co_return nullptr;
  }
  // The key is tried first and the password second. A key the server turns down is not an error:
  // success is false and the password gets its turn. An error in r ends the sign-in at once.
  bool done = false;
  if (!o.key_file.empty()) {
    bool read = false;
    std::string text = read_file(o.key_file, read);
    auto key = keys::import_private_key(text, o.passphrase ? o.passphrase->view() : std::string_view{});
    // Wiped before the results are checked, so the failure return below needs no wiping of its
    // own.
    secure_zero(text.data(), text.size());
    if (!read || !key) {
      std::fprintf(stderr, "sshprobe: key: %s\n", read ? key.error().message.c_str() : "cannot read the key file");
      co_return nullptr;
    }
    std::string alg = proto::publickey_algorithm(key->public_key, t->extensions());
    Bytes blob = keys::encode_public_key(key->public_key);
    // Captures key and alg by reference, which holds because publickey() is awaited while both are
    // still in scope.
    proto::Signer signer = [&](ByteView d) -> asio::awaitable<proto::Expected<Bytes>> {
      co_return proto::sign_for_publickey(*key, alg, d);
    };
    auto r = co_await auth.publickey(o.user, alg, blob, signer, t->extensions().publickey_hostbound);
    if (!r) {
      std::fprintf(stderr, "sshprobe: auth: %s\n", r.error().message.c_str());
      co_return nullptr;
    }
    done = r->success;
  }
  if (!done && o.password) {
    auto r = co_await auth.password(o.user, *o.password);
    if (!r) {
      std::fprintf(stderr, "sshprobe: auth: %s\n", r.error().message.c_str());
      co_return nullptr;
    }
    done = r->success;
  }
  if (!done) {
    std::fprintf(stderr, "sshprobe: authentication failed\n");
    co_return nullptr;
  }
  // Ownership of the transport moves to the client, so t must not be used from here on.
  auto client = proto::Client::create(std::move(t));
  client->start();
  co_return client;
}

namespace {

asio::awaitable<int> probe(const Options& o) {
  auto ex = co_await asio::this_coro::executor;
  auto started = std::chrono::steady_clock::now();
  auto client = co_await sign_in(o);
  if (!client) co_return 255;
  auto ch = co_await client->open_session();
  if (!ch) {
    std::fprintf(stderr, "sshprobe: session: %s\n", ch.error().message.c_str());
    co_return 255;
  }
  (void)(*ch)->request_exec(o.command);
  auto ok = co_await (*ch)->wait_reply();
  if (!ok || !*ok) {
    std::fprintf(stderr, "sshprobe: exec refused\n");
    co_return 255;
  }
  // The pump runs beside the output loop below. Sending all input first could block for good: a
  // command may stop reading until someone takes its output. With -n the remote side gets EOF
  // straight away.
  if (!o.no_stdin) asio::co_spawn(ex, pump_stdin(*ch), asio::detached);
  else (void)(*ch)->send_eof();
  // Output goes out through the reactor: a consumer that reads slowly (a
  // pipe into another program) must not stop the connection's reads.
  struct stat st {};
  if (::fstat(1, &st) == 0 && S_ISFIFO(st.st_mode)) (void)::fcntl(1, F_SETPIPE_SZ, 1 << 20);
  // The streams work on duplicates, so descriptors 1 and 2 remain open after the resets, and the
  // verbose report can still go to stderr.
  auto out = proto::descriptor_stream(ex, ::dup(1));
  auto err = proto::descriptor_stream(ex, ::dup(2));
  auto pumped = co_await proto::pump_output(**ch, *out, err.get());
  // Stays 255 when the channel ends with neither an exit status nor a signal, for example because
  // the connection broke; a status takes precedence over a signal.
  int status = 255;
  if (pumped && pumped->exit_status) status = int(*pumped->exit_status);
  else if (pumped && pumped->exit_signal) status = signal_status(*pumped->exit_signal);
  out.reset();
  err.reset();
  if (o.verbose) {
    auto el = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::fprintf(stderr, "elapsed-ms: %lld\nkex-count: %u\nlast-kex-us: %lld\n", (long long)el.count(),
                 client->transport().kex_stats().exchanges,
                 (long long)client->transport().kex_stats().last_duration.count());
  }
  co_await client->disconnect();
  co_return status;
}

}  // namespace

int run_probe(const Options& o) {
  // Writing to a pipe whose reader has gone then fails with EPIPE instead of killing the process.
  std::signal(SIGPIPE, SIG_IGN);
  asio::io_context io(1);
  int status = 255;
  // An exception leaves status at 255. The references to o and status are good for the whole run,
  // since io.run() returns before either goes away.
  asio::co_spawn(io, probe(o), [&](std::exception_ptr e, int s) {
    if (!e) status = s;
    io.stop();  // a stdin pump may still wait for input
  });
  io.run();
  return status;
}

}  // namespace korvane::sshprobe
