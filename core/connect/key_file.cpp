/*
 * Reads a private key from disk, decodes it and turns failures into core error codes, which
 * sign_in_error() maps to the kinds a sign-in reports. load_key_file() chains the steps: the read,
 * then a decode that asks for a passphrase only when the text is encrypted. File access and
 * decoding go through blocking(), while the question is awaited in between without holding a pool
 * thread.
 */
#include "core/connect/key_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/async/hop.h"
#include "common/error_code.h"

namespace korvane::core::connect {
namespace {

class Fd {
public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

private:
  int fd_;
};

CodedError code(ErrorCode c) { return CodedError::core(c); }

// A wrong and a missing passphrase share one code, so callers cannot tell them apart; other import
// failures except cancellation count as invalid input.
Result<keys::PrivateKey> decode(std::string_view text, std::string_view passphrase, const Cancel& cancel) {
  auto key = keys::import_private_key(text, passphrase, cancel);
  if (!key) {
    switch (key.error().kind) {
      case keys::KeysErrc::cancelled: return fail(code(ErrorCode::cancelled));
      case keys::KeysErrc::wrong_passphrase:
      case keys::KeysErrc::passphrase_required: return fail(code(ErrorCode::key_unavailable));
      default: return fail(code(ErrorCode::invalid_input));
    }
  }
  // The file of a security key holds no private half to sign with here.
  if (keys::is_security_key(key->type())) return fail(code(ErrorCode::security_key_file_unsupported));
  return std::move(*key);
}

// On the blocking pool when the runtime is up; inline otherwise (tools, tests without one).
template <class F>
asio::awaitable<std::invoke_result_t<F&>> blocking(F f) {
  if (auto rt = async::core_runtime()) co_return co_await async::run_blocking(**rt, std::move(f));
  co_return f();
}

}  // namespace

Result<SecretString> read_key_file(const std::filesystem::path& path) {
  // Not blocking: a FIFO without a writer would hold the open for ever; it is refused below.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return fail(code(ErrorCode::key_unavailable));
  struct stat st {};
  // Checks the open descriptor rather than the path, so the file examined is the one read even if
  // the path is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) return fail(code(ErrorCode::local_io));
  if (!S_ISREG(st.st_mode)) return fail(code(ErrorCode::invalid_input));
  // One byte more than allowed tells a larger file from one of the limit's size.
  SecretBytes buf(kMaxKeyFileBytes + 1);
  std::size_t got = 0;
  while (got < buf.size()) {
    // A read may return fewer bytes than asked, hence the loop. A file of exactly 1048576 bytes
    // ends on a zero read with one byte of room left; a larger one fills all 1048577 and is
    // refused below.
    const ssize_t n = ::read(fd.get(), buf.span().data() + got, buf.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(code(ErrorCode::local_io));
    if (n == 0) break;
    got += std::size_t(n);
  }
  if (got > kMaxKeyFileBytes) return fail(code(ErrorCode::invalid_input));
  return SecretString(std::string_view(reinterpret_cast<const char*>(buf.span().data()), got));
}

asio::awaitable<Result<keys::PrivateKey>> decode_key_with_prompt(SecretString text, std::string key_name,
                                                                 PassphraseAsk ask, Cancel cancel) {
  if (!keys::private_key_is_encrypted(text.view()))
    co_return co_await blocking([&] { return decode(text.view(), {}, cancel); });
  // Without a way to ask, an encrypted key fails at once; an unencrypted one never gets this far.
  if (!ask) co_return fail(code(ErrorCode::key_unavailable));
  auto asking = ask(std::move(key_name));
  auto passphrase = co_await std::move(asking);
  CO_CHECK(passphrase);
  // An empty answer opens nothing: the keys library reads it as no passphrase.
  if (passphrase->empty()) co_return fail(code(ErrorCode::key_unavailable));
  // The closure refers to locals of this coroutine, which stay alive because it is suspended until
  // the work is done.
  auto key = co_await blocking([&] { return decode(text.view(), passphrase->view(), cancel); });
  // Wiped whether or not the decode succeeded, before the result goes back.
  passphrase->clear();
  co_return key;
}

asio::awaitable<Result<keys::PrivateKey>> load_key_file(std::filesystem::path path, PassphraseAsk ask, Cancel cancel) {
  auto text = co_await blocking([&] { return read_key_file(path); });
  CO_CHECK(text);
  // Only the last path component reaches the question: /home/ann/.ssh/id_work is asked for as
  // id_work.
  auto decoding = decode_key_with_prompt(std::move(*text), path.filename().string(), std::move(ask), cancel);
  co_return co_await std::move(decoding);
}

ssh::SshError sign_in_error(const CodedError& e) {
  using K = ssh::SshErrorKind;
  // Expiry is recognised by its key, ahead of the switch on codes, so it keeps its own kind.
  if (e.key == CodedError::prompt_expired().key) return ssh::SshError::of(K::PromptExpired);
  switch (e.code) {
    case ErrorCode::key_unavailable: return ssh::SshError::of(K::SignerNotInteractive);
    case ErrorCode::invalid_input: return ssh::SshError::of(K::Config);
    case ErrorCode::local_io: return ssh::SshError::of(K::HostStore);
    case ErrorCode::security_key_file_unsupported: return ssh::SshError::unsupported(ssh::kSecurityKeyFileFeature);
    case ErrorCode::user_cancelled: return ssh::SshError::of(K::SignCancelled);
    // Takes ErrorCode::cancelled from the decode as well as codes not listed above.
    default: return ssh::SshError::of(K::Cancelled);
  }
}

}  // namespace korvane::core::connect
