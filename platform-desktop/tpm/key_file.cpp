/*
 * Keeps each TPM key as one small binary file in a private folder under the data directory.
 * encode_key and decode_key define the format, and decode_key refuses whatever does not fit it
 * exactly. write_key, read_key and delete_key first open the folder through open_folder, which
 * checks owner and mode, and then work relative to that descriptor, so a folder swapped in under
 * the same path later is not used. Writing goes through a temporary file and a rename, so a key's
 * final name never stands for a half-written file.
 */
#include "platform-desktop/tpm/key_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tss2/tss2_mu.h>

#include <cerrno>
#include <cstring>

#include "common/crypto/random.h"
#include "common/secret.h"
#include "common/unique_fd.h"

namespace korvane::tpm {
namespace fs = std::filesystem;

namespace {

// All eight bytes count, the closing zero included: both writing and comparing use the full
// length.
constexpr char kMagic[8] = {'H', 'W', 'K', 'T', 'P', 'M', '1', '\0'};

std::unexpected<HwKeyError> failed(HwKeyError e) { return std::unexpected(e); }

// High byte first, so 300 becomes 01 2C. Anything above 16 bits is cut off, so callers check the
// size beforehand.
void put16(Bytes& out, std::size_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
// Reads two bytes without a bounds check. The caller must know that both are there.
std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

// Only code 1 carries a time, from 30 to 3600 seconds. For codes 0 and 2 the seconds are not
// looked at here.
bool policy_valid(const ConfirmPolicy& p) {
  if (p.code == 1) return p.seconds >= 30 && p.seconds <= 3600;
  return p.code == 0 || p.code == 2;
}

// The folder, opened without following a link, private to us.
Expected<UniqueFd, HwKeyError> open_folder(const fs::path& data_dir) {
  const auto path = key_folder(data_dir);
  // c_str() would end at an embedded zero, and a different, shorter path would be opened.
  if (path.native().find('\0') != std::string::npos) return failed(HwKeyError::storage);
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return failed(HwKeyError::storage);
  struct stat st {};
  // Asked of the open descriptor, not the path, so the answer holds for the folder that is then
  // used. Any group or other bit refuses it: 0755 leaves 055, 0700 leaves 0.
  if (::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return failed(HwKeyError::storage);
  return fd;
}

// write may take only part of the data, so the view shrinks by what was taken. A result of 0
// counts as failure, or the loop could spin for ever.
bool write_all(int fd, ByteView data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

std::string file_name(const RecordId& id) { return id.to_string() + ".tpm"; }

}  // namespace

fs::path key_folder(const fs::path& data_dir) { return data_dir / "hwkeys"; }

// Layout: magic in 0 to 7, PIN flag in 8, policy code in 9, seconds in 10 to 13, size of the
// public area in 14 and 15, then that area, two sizes and the private blob.
Expected<Bytes, HwKeyError> encode_key(const StoredTpmKey& key) {
  if (!policy_valid(key.policy) || key.private_blob.empty()) return failed(HwKeyError::invalid);
  if (key.public_area.size() > 65535 || key.private_blob.size() + 2 > 65535) return failed(HwKeyError::invalid);
  // Only a public area in the canonical form is written.
  TPM2B_PUBLIC pub{};
  std::size_t at = 0;
  if (Tss2_MU_TPM2B_PUBLIC_Unmarshal(key.public_area.data(), key.public_area.size(), &at, &pub) != TSS2_RC_SUCCESS ||
      at != key.public_area.size())
    return failed(HwKeyError::invalid);
  Bytes out(kMagic, kMagic + 8);
  out.push_back(key.has_pin ? 1 : 0);
  out.push_back(key.policy.code);
  // Seconds left over under code 0 or 2 are written as 0, because decode_key refuses any other
  // value there.
  const std::uint32_t seconds = key.policy.code == 1 ? key.policy.seconds : 0;
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(seconds >> shift));
  put16(out, key.public_area.size());
  out.insert(out.end(), key.public_area.begin(), key.public_area.end());
  // The outer size counts the inner size field too: a blob of 222 bytes is written as 00 E0, 00
  // DE, then the blob.
  put16(out, key.private_blob.size() + 2);
  put16(out, key.private_blob.size());
  out.insert(out.end(), key.private_blob.begin(), key.private_blob.end());
  return out;
}

Expected<StoredTpmKey, HwKeyError> decode_key(ByteView b) {
  const auto bad = failed(HwKeyError::invalid);
  // The 16 bytes are the fixed header, so the reads up to b[15] below stay inside the data.
  if (b.size() < 16 || b.size() > kMaxKeyFile || std::memcmp(b.data(), kMagic, 8) != 0) return bad;
  StoredTpmKey key;
  if (b[8] > 1) return bad;
  key.has_pin = b[8] == 1;
  key.policy.code = b[9];
  key.policy.seconds = std::uint32_t(b[10]) << 24 | std::uint32_t(b[11]) << 16 | std::uint32_t(b[12]) << 8 | b[13];
  // With a time the code must be 1 and the range must fit. Without one it must be 0 or 2, so code
  // 1 with 0 seconds is refused as well.
  if (key.policy.seconds != 0 ? key.policy.code != 1 || !policy_valid(key.policy)
                              : key.policy.code != 0 && key.policy.code != 2)
    return bad;
  const std::size_t a = get16(&b[14]);
  // The 4 are the two size fields after the public area, both read further down.
  if (16 + a + 4 > b.size()) return bad;
  key.public_area.assign(b.begin() + 16, b.begin() + 16 + static_cast<std::ptrdiff_t>(a));
  TPM2B_PUBLIC pub{};
  std::size_t at = 0;
  if (Tss2_MU_TPM2B_PUBLIC_Unmarshal(key.public_area.data(), a, &at, &pub) != TSS2_RC_SUCCESS || at != a) return bad;
  // Marshalled again and compared, so that only the one byte form the library itself produces is
  // accepted.
  std::uint8_t again[sizeof(TPM2B_PUBLIC)];
  std::size_t len = 0;
  if (Tss2_MU_TPM2B_PUBLIC_Marshal(&pub, again, sizeof(again), &len) != TSS2_RC_SUCCESS || len != a ||
      std::memcmp(again, key.public_area.data(), a) != 0)
    return bad;
  const std::size_t a2 = get16(&b[16 + a]);
  const std::size_t size = get16(&b[18 + a]);
  // The blob must end exactly at the end of the file. With a = 88 and size = 222 the file has 330
  // bytes, and a2 is 330 - 18 - 88 = 224.
  if (a2 != b.size() - 18 - a || a2 != size + 2 || size == 0 || size > sizeof(TPM2B_PRIVATE::buffer)) return bad;
  key.private_blob.assign(b.begin() + 20 + static_cast<std::ptrdiff_t>(a), b.end());
  return key;
}

Expected<RecordId, HwKeyError> write_key(const fs::path& data_dir, const StoredTpmKey& key) {
  if (!policy_valid(key.policy)) return failed(HwKeyError::invalid);
  auto bytes = encode_key(key);
  if (!bytes) return failed(bytes.error());
  std::error_code ec;
  const fs::path base = fs::absolute(data_dir, ec);
  if (ec) return failed(HwKeyError::storage);
  fs::path at;
  // Makes each missing level from the root down. A level that exists is left as it is, and
  // open_folder then judges the last one.
  for (const auto& part : key_folder(base)) {
    at /= part;
    if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) return failed(HwKeyError::storage);
  }
  auto folder = open_folder(base);
  if (!folder) return failed(folder.error());
  const int dir = folder->get();

  std::string tmp;
  UniqueFd fd;
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // Only a name already taken leads to another draw. Any other error would come back each time, so
  // it ends the loop.
  for (int attempt = 0; attempt < 65536 && !fd; ++attempt) {
    std::uint8_t r[6];
    crypto::random_fill({r, sizeof(r)});
    tmp.clear();
    for (auto c : r) tmp += kLetters[c % (sizeof(kLetters) - 1)];
    tmp += ".tmp";
    fd.reset(::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd && errno != EEXIST) break;
  }
  if (!fd) return failed(HwKeyError::storage);
  const RecordId id = RecordId::make();
  // The order matters: the data is on disk before the file gets its final name, so a crash cannot
  // leave that name on incomplete contents.
  const bool ok = write_all(fd.get(), *bytes) && ::fsync(fd.get()) == 0 &&
                  ::renameat(dir, tmp.c_str(), dir, file_name(id).c_str()) == 0;
  secure_zero(bytes->data(), bytes->size());
  if (!ok) {
    ::unlinkat(dir, tmp.c_str(), 0);
    return failed(HwKeyError::storage);
  }
  // The new name is an entry of the folder, which needs a sync of its own to outlast a crash.
  if (::fsync(dir) != 0) return failed(HwKeyError::storage);
  return id;
}

Expected<StoredTpmKey, HwKeyError> read_key(const fs::path& data_dir, const RecordId& id) {
  auto folder = open_folder(data_dir);
  if (!folder) return failed(folder.error());
  // O_NONBLOCK keeps the open from hanging if a FIFO has this name. The check for a regular file
  // then refuses it.
  UniqueFd fd(::openat(folder->get(), file_name(id).c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  // Only a file missing from a sound folder is a key gone; anything else may pass.
  if (!fd) return failed(errno == ENOENT ? HwKeyError::gone : HwKeyError::storage);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) != 0 ||
      static_cast<std::size_t>(st.st_size) > kMaxKeyFile)
    return failed(HwKeyError::invalid);
  // One byte over the limit: a file that grew after fstat fills it and is refused by decode_key
  // for its size.
  Bytes buf(kMaxKeyFile + 1);
  std::size_t got = 0;
  while (got < buf.size()) {
    ssize_t n = ::read(fd.get(), buf.data() + got, buf.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      secure_zero(buf.data(), buf.size());
      return failed(HwKeyError::storage);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // decode_key copies what it keeps, so the buffer can be wiped before the key is returned.
  auto key = decode_key(ByteView(buf.data(), got));
  secure_zero(buf.data(), buf.size());
  return key;
}

Expected<void, HwKeyError> delete_key(const fs::path& data_dir, const RecordId& id) {
  auto folder = open_folder(data_dir);
  if (!folder) return failed(folder.error());
  if (::unlinkat(folder->get(), file_name(id).c_str(), 0) != 0) {
    // A key that is already gone counts as deleted, so a repeated call succeeds.
    if (errno == ENOENT) return {};
    return failed(HwKeyError::storage);
  }
  // Without this sync a crash could bring the deleted file back.
  while (::fsync(folder->get()) != 0)
    if (errno != EINTR) return failed(HwKeyError::storage);
  return {};
}

}  // namespace korvane::tpm
