#pragma once
// The SFTP client over any duplex byte stream (an SSH channel with the "sftp"
// subsystem, or a child's pipes). Any number of coroutines, on any thread,
// share one session: each request gets an identifier and its reply is handed
// to whoever waits for it through the reply table. At most `depth` requests
// are in flight; further ones wait for a place rather than fail. A reply that
// nobody waits for any more (timed out, or its waiter went away) is dropped;
// a handle such a reply carries is closed, so none leaks on the server.
//
// The session's reading and writing run as two tasks on the stream's strand;
// they hold the session state, not the Client, so the session ends (and the
// stream closes) once the last Client reference is gone.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/async/watch.h"
#include "common/bytes.h"
#include "common/result.h"
#include "sftp/proto/packet.h"
#include "ssh/proto/byte_stream.h"

namespace korvane::sftp::proto {

struct ClientError {
  enum class Kind : std::uint8_t {
    timeout,     // no reply within the request time limit
    status,      // a STATUS reply other than OK: `code` and the server's message
    io,          // the session failed or has ended
    limit,       // refused before sending: a limit of the server would be exceeded
    unexpected,  // a reply of another type than asked for, or one that cannot be decoded
  };
  Kind kind = Kind::io;
  std::uint32_t code = 0;
  std::string message;

  static ClientError of(Kind k, std::string message = {}) { return {k, 0, std::move(message)}; }
  static ClientError status(std::uint32_t code, std::string message = {}) { return {Kind::status, code, std::move(message)}; }
  bool is_status(std::uint32_t c) const { return kind == Kind::status && code == c; }
};

template <class T>
using ClientResult = Expected<T, ClientError>;

inline std::unexpected<ClientError> client_fail(ClientError::Kind k, std::string message = {}) {
  return std::unexpected(ClientError::of(k, std::move(message)));
}

// A reply: its type and the fields after the request identifier (for DATA
// the data alone, its length already checked).
struct Reply {
  Type type = Type::status;
  Bytes body;
};

struct Version {
  std::uint32_t version = 0;
  std::vector<std::pair<std::string, std::string>> extensions;
  // The version text of an extension, when listed.
  std::optional<std::string_view> extension(std::string_view name) const;
};

// The "limits@openssh.com" reply; a value the server sends as 0 is absent.
struct Limits {
  std::optional<std::uint64_t> max_packet_length;
  std::optional<std::uint64_t> max_read_length;
  std::optional<std::uint64_t> max_write_length;
  std::optional<std::uint64_t> max_open_handles;
  bool operator==(const Limits&) const = default;
};

struct ClientOptions {
  std::chrono::steady_clock::duration request_timeout = std::chrono::seconds(20);  // zero: none
  std::size_t depth = 16;                   // requests in flight
  std::size_t read_size = 32768;            // bytes asked of the stream per read
  std::size_t max_incoming = 256 * 1024;    // longest packet accepted from the server
};

// A request under construction: room for its header, then its fields.
class Packet {
public:
  explicit Packet(Type type, std::size_t reserve = 64);
  wire::Writer writer() { return wire::Writer(bytes_); }
  Type type() const { return type_; }
  Bytes& bytes() { return bytes_; }
  const Bytes& bytes() const { return bytes_; }

private:
  Type type_;
  Bytes bytes_;
};

class Client {
  struct Core;
  struct Slot;

public:
  // Starts the session's tasks on the stream's strand.
  static std::shared_ptr<Client> start(std::unique_ptr<ssh::proto::ByteStream> stream, ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // SSH_FXP_INIT; the server's VERSION.
  asio::awaitable<ClientResult<Version>> init(std::uint32_t version = 3);

  // From now on the client refuses what these limits forbid (packets, read and
  // write lengths, handles beyond max_open_handles).
  void set_limits(const Limits& limits);
  std::optional<Limits> limits() const;
  const ClientOptions& options() const { return options_; }
  // Requests in flight at most from now on (the options' depth at the start);
  // senders waiting for a place try again.
  void set_depth(std::size_t depth);

  // A request in flight; its reply is awaited once. Dropping it unanswered
  // leaves the reply to be dropped when it comes.
  class Pending {
  public:
    Pending() = default;
    Pending(Pending&&) noexcept = default;
    Pending& operator=(Pending&&) noexcept;
    ~Pending();
    asio::awaitable<ClientResult<Reply>> reply();

  private:
    friend class Client;
    explicit Pending(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}
    std::shared_ptr<Slot> slot_;
  };

  // Sends one request, first waiting for a place in the pipeline.
  asio::awaitable<ClientResult<Pending>> send(Packet packet);
  asio::awaitable<ClientResult<Reply>> request(Packet packet);

  // The requests, each checked for its reply type.
  asio::awaitable<ClientResult<std::string>> open(std::string_view path, std::uint32_t pflags, const Attrs& attrs = {});
  asio::awaitable<ClientResult<std::string>> opendir(std::string_view path);
  asio::awaitable<ClientResult<void>> close(std::string_view handle);
  // Up to `length` bytes; end of file is the status kEof.
  asio::awaitable<ClientResult<Bytes>> read(std::string_view handle, std::uint64_t offset, std::uint32_t length);
  asio::awaitable<ClientResult<Pending>> send_write(std::string_view handle, std::uint64_t offset, ByteView data);
  asio::awaitable<ClientResult<void>> write(std::string_view handle, std::uint64_t offset, ByteView data);
  asio::awaitable<ClientResult<Attrs>> stat(std::string_view path);
  asio::awaitable<ClientResult<Attrs>> lstat(std::string_view path);
  asio::awaitable<ClientResult<Attrs>> fstat(std::string_view handle);
  asio::awaitable<ClientResult<void>> setstat(std::string_view path, const Attrs& attrs);
  asio::awaitable<ClientResult<void>> fsetstat(std::string_view handle, const Attrs& attrs);
  // One batch of entries; end of the folder is the status kEof.
  asio::awaitable<ClientResult<std::vector<NameEntry>>> readdir(std::string_view handle);
  asio::awaitable<ClientResult<void>> remove(std::string_view path);
  asio::awaitable<ClientResult<void>> mkdir(std::string_view path, const Attrs& attrs = {});
  asio::awaitable<ClientResult<void>> rmdir(std::string_view path);
  asio::awaitable<ClientResult<std::vector<NameEntry>>> realpath(std::string_view path);
  asio::awaitable<ClientResult<void>> rename(std::string_view from, std::string_view to);
  // SSH_FXP_EXTENDED with its request data; the reply as it comes (EXTENDED_REPLY or STATUS).
  asio::awaitable<ClientResult<Reply>> extended(std::string_view name, ByteView data);

  // Set once the session has ended (the stream failed or closed).
  bool ended() const;
  async::Watch<bool>& ended_watch();
  // Handles open or being opened.
  std::size_t open_handles() const;

  // The reply checks the typed requests use.
  static ClientResult<void> status_of(const Reply& r);
  static ClientResult<std::string> handle_of(const Reply& r);
  static ClientResult<Bytes> data_of(Reply r);
  static ClientResult<Attrs> attrs_of(const Reply& r);
  static ClientResult<std::vector<NameEntry>> names_of(const Reply& r);

private:
  // Waits until what is queued for the stream is below its bound.
  asio::awaitable<ClientResult<void>> room_to_queue();
  explicit Client(std::shared_ptr<Core> core, ClientOptions options) : core_(std::move(core)), options_(options) {}
  ClientResult<void> check_size(const Packet& p) const;

  std::shared_ptr<Core> core_;
  ClientOptions options_;
};

}  // namespace korvane::sftp::proto
