#include "common/crypto/argon2id.h"

#include <argon2.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <sys/mman.h>

#include <vector>

namespace korvane::crypto {

namespace {
// The library's allocation hooks take no context: the region lent to the hash
// running on this thread.
thread_local std::size_t t_lent_size = 0;
thread_local std::uint8_t* t_lent_base = nullptr;

int lend(std::uint8_t** memory, std::size_t bytes) {
  if (!t_lent_base || bytes > t_lent_size) return ARGON2_MEMORY_ALLOCATION_ERROR;
  *memory = t_lent_base;
  return ARGON2_OK;
}
// The library has wiped the blocks before it hands them back.
void give_back(std::uint8_t*, std::size_t) {}

// What the library asks for: m_cost KiB, at least 8 blocks a lane, a whole
// number of 4-block slices a lane.
std::size_t needed_bytes(const Argon2Params& p) {
  if (p.p == 0) return 0;
  std::size_t blocks = std::max<std::size_t>(p.m_kib, std::size_t{8} * p.p);
  blocks = blocks / (std::size_t{4} * p.p) * (std::size_t{4} * p.p);
  return blocks * 1024;  // ARGON2_BLOCK_SIZE, not in the public header
}
}  // namespace

CryptoResult<std::unique_ptr<Argon2Memory>> Argon2Memory::map(const Argon2Params& params) {
  const std::size_t size = needed_bytes(params);
  if (size == 0) return fail(CryptoErrc::invalid_argument, "Argon2id parameters refused");
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (p == MAP_FAILED) return fail(CryptoErrc::backend, "Argon2id memory could not be mapped");
  (void)::madvise(p, size, MADV_DONTDUMP);
  return std::unique_ptr<Argon2Memory>(new Argon2Memory(static_cast<std::uint8_t*>(p), size));
}

// The library wiped the blocks after each hash, and unmapped pages never come
// back to this process with their content.
Argon2Memory::~Argon2Memory() { ::munmap(base_, size_); }

CryptoResult<SecretBytes> argon2id(ByteView password, ByteView salt, const Argon2Params& pr, std::size_t out_len,
                                   Argon2Memory* memory) {
  SecretBytes out(out_len);
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = static_cast<std::uint32_t>(out_len);
  ctx.pwd = const_cast<std::uint8_t*>(password.data());
  ctx.pwdlen = static_cast<std::uint32_t>(password.size());
  ctx.salt = const_cast<std::uint8_t*>(salt.data());
  ctx.saltlen = static_cast<std::uint32_t>(salt.size());
  ctx.t_cost = pr.t;
  ctx.m_cost = pr.m_kib;
  ctx.lanes = pr.p;
  ctx.threads = pr.p;
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  struct Lent {
    explicit Lent(Argon2Memory* m) {
      t_lent_base = m ? const_cast<std::uint8_t*>(m->data()) : nullptr;
      t_lent_size = m ? m->size() : 0;
    }
    ~Lent() { t_lent_base = nullptr, t_lent_size = 0; }
  };
  const bool use = memory && memory->size() >= needed_bytes(pr);
  Lent lent(use ? memory : nullptr);
  if (use) {
    ctx.allocate_cbk = lend;
    ctx.free_cbk = give_back;
  }
  int rc = argon2id_ctx(&ctx);
  if (rc == ARGON2_MEMORY_ALLOCATION_ERROR || rc == ARGON2_THREAD_FAIL)
    return fail(CryptoErrc::backend, "Argon2id could not run");
  if (rc != ARGON2_OK) return fail(CryptoErrc::invalid_argument, "Argon2id parameters refused");
  return out;
}

namespace {
// UTF-16 scratch buffer that is wiped when dropped.
struct UBuf {
  std::vector<UChar> v;
  explicit UBuf(std::size_t n) : v(n) {}
  ~UBuf() { secure_zero(v.data(), v.size() * sizeof(UChar)); }
};
}  // namespace

Expected<SecretBytes, PasswordRefusal> normalize_password(std::string_view pw) {
  if (pw.size() > 1024) return std::unexpected(PasswordRefusal::too_long);
  UErrorCode st = U_ZERO_ERROR;
  const UNormalizer2* nfkc = unorm2_getNFKCInstance(&st);
  if (U_FAILURE(st)) return std::unexpected(PasswordRefusal::invalid_text);
  UBuf in(pw.size() + 1);
  int32_t in_len = 0;
  u_strFromUTF8(in.v.data(), int32_t(in.v.size()), &in_len, pw.data(), int32_t(pw.size()), &st);
  if (U_FAILURE(st)) return std::unexpected(PasswordRefusal::invalid_text);
  // NFKC can expand a lot (up to 18x for some characters); anything longer
  // than 256 UTF-8 bytes is refused anyway, so a bounded buffer is enough.
  UBuf norm(1024 * 18 + 1);
  int32_t n = unorm2_normalize(nfkc, in.v.data(), in_len, norm.v.data(), int32_t(norm.v.size()), &st);
  if (U_FAILURE(st)) return std::unexpected(st == U_BUFFER_OVERFLOW_ERROR ? PasswordRefusal::too_long
                                                                          : PasswordRefusal::invalid_text);
  SecretBytes out(256);
  int32_t out_len = 0;
  u_strToUTF8(reinterpret_cast<char*>(out.data()), 256, &out_len, norm.v.data(), n, &st);
  if (st == U_BUFFER_OVERFLOW_ERROR || st == U_STRING_NOT_TERMINATED_WARNING || out_len > 256) {
    if (out_len > 256 || st == U_BUFFER_OVERFLOW_ERROR) return std::unexpected(PasswordRefusal::too_long);
  }
  if (U_FAILURE(st)) return std::unexpected(PasswordRefusal::invalid_text);
  out.resize(std::size_t(out_len));
  if (u_countChar32(norm.v.data(), n) < 10) return std::unexpected(PasswordRefusal::too_short);
  return out;
}

}  // namespace korvane::crypto
