/*
 * Makes and uses P-256 signing keys inside the TPM, holding nothing between calls but the loaded
 * TCTI modules. Each TPM operation builds a Context on its stack: open() checks the device,
 * refuses a TPM with an owner password and derives the storage primary; start_salted() then needs
 * that primary. create_key lets the TPM wrap a new key and hands the result to write_key, while
 * sign loads such a key, sets its PIN and turns the answer into DER. checked_public compares a
 * stored public area with the template used at creation, so templates and files must stay in step.
 */
#include "platform-desktop/tpm/signer.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <tss2/tss2_esys.h>
#include <tss2/tss2_mu.h>
#include <tss2/tss2_tctildr.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "common/crypto/ec.h"
#include "common/crypto/hash.h"
#include "common/text.h"

namespace korvane::tpm {
namespace {

std::unexpected<HwKeyError> failed(HwKeyError e) { return std::unexpected(e); }

// Changing this value, or another field of primary_template, yields a different primary from the
// same seed, and the blobs already wrapped would no longer load.
constexpr TPMA_OBJECT kPrimaryAttributes = 0x30472;
// checked_public compares these attributes exactly, so a change here makes existing key files
// invalid.
constexpr TPMA_OBJECT kKeyAttributes = 0x40072;
constexpr TPMA_OBJECT kNoDa = 0x400;

// Wrong PIN, lockout, or anything else the TPM answers.
HwKeyError tpm_error(TSS2_RC rc) {
  // The upper 16 bits name the software layer that raised an error. They are zero for the TPM's
  // own answers; a library error falls through to tpm_failed.
  if ((rc & 0xFFFF0000u) == 0) {
    std::uint32_t base = rc & 0xFFFF;
    // Compared before the mask, as lockout is a whole code without the FMT1 bit.
    if (base == TPM2_RC_LOCKOUT) return HwKeyError::locked_out;
    // A failed authorization reported for session 1 is 0x98E; masked with 0xBF it becomes 0x8E,
    // which is TPM2_RC_AUTH_FAIL.
    if (base & TPM2_RC_FMT1) base &= 0xBF;  // without its parameter, handle or session number
    if (base == TPM2_RC_AUTH_FAIL || base == TPM2_RC_BAD_AUTH) return HwKeyError::auth_failed;
  }
  return HwKeyError::tpm_failed;
}

// A key file that no longer opens under this TPM's storage key: the TPM was
// cleared since (a new seed, a new primary), so the key can never load again.
HwKeyError load_error(TSS2_RC rc) {
  // An integrity failure on the first parameter arrives as 0x1DF, and 0x1DF & 0xBF is 0x9F,
  // TPM2_RC_INTEGRITY. Other codes keep their usual meaning, so a passing fault is not taken for a
  // lost key.
  if ((rc & 0xFFFF0000u) == 0 && (rc & TPM2_RC_FMT1) && (rc & 0xBF) == TPM2_RC_INTEGRITY) return HwKeyError::gone;
  return tpm_error(rc);
}

// The TPM derives the primary from its seed and this template, so equal input gives an equal key
// and nothing about it needs storing. The symmetric cipher is what the primary protects its child
// keys with.
TPM2B_PUBLIC primary_template() {
  TPM2B_PUBLIC t{};
  t.publicArea.type = TPM2_ALG_ECC;
  t.publicArea.nameAlg = TPM2_ALG_SHA256;
  t.publicArea.objectAttributes = kPrimaryAttributes;
  auto& ecc = t.publicArea.parameters.eccDetail;
  ecc.symmetric.algorithm = TPM2_ALG_AES;
  ecc.symmetric.keyBits.aes = 128;
  ecc.symmetric.mode.aes = TPM2_ALG_CFB;
  ecc.scheme.scheme = TPM2_ALG_NULL;
  ecc.curveID = TPM2_ECC_NIST_P256;
  ecc.kdf.scheme = TPM2_ALG_NULL;
  return t;
}

// Serves both creation and the later check. Without a PIN the attributes are 0x40072 | 0x400 =
// 0x40472, with one 0x40072, so a file whose PIN flag disagrees with its public area is refused.
TPM2B_PUBLIC key_template(bool has_pin) {
  TPM2B_PUBLIC t{};
  t.publicArea.type = TPM2_ALG_ECC;
  t.publicArea.nameAlg = TPM2_ALG_SHA256;
  t.publicArea.objectAttributes = kKeyAttributes | (has_pin ? 0 : kNoDa);
  auto& ecc = t.publicArea.parameters.eccDetail;
  ecc.symmetric.algorithm = TPM2_ALG_NULL;
  ecc.scheme.scheme = TPM2_ALG_ECDSA;
  ecc.scheme.details.ecdsa.hashAlg = TPM2_ALG_SHA256;
  ecc.curveID = TPM2_ECC_NIST_P256;
  ecc.kdf.scheme = TPM2_ALG_NULL;
  return t;
}

// The cipher for encrypted session parameters, shared by both sessions of a Context.
TPMT_SYM_DEF session_symmetric() {
  TPMT_SYM_DEF s{};
  s.algorithm = TPM2_ALG_AES;
  s.keyBits.aes = 128;
  s.mode.aes = TPM2_ALG_CFB;
  return s;
}

// Counts bytes, not characters. The upper bound is the SHA-256 digest size, the longest
// authorization a key with that name algorithm takes, and it also bounds the copies into the TPM's
// buffers.
bool pin_length_ok(const SecretString& pin) { return pin.size() >= 4 && pin.size() <= 32; }

// The TCTI loader opens its module afresh for every context and closes it at
// the end, so each operation would map and relocate it again: the module a
// configuration names ("swtpm:...", "device:...") stays loaded once used.
void keep_tcti_module(const std::string& conf) {
  // "device:/dev/tpmrm0" gives "device"; without a colon find returns npos and the whole string is
  // the name.
  const std::string name = conf.substr(0, conf.find(':'));
  // The name becomes part of a library file name, so a slash or dot must not reach dlopen.
  const auto plain = [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_'; };
  if (name.empty() || name.size() > 32 || !std::all_of(name.begin(), name.end(), plain)) return;
  static std::mutex mu;
  static std::set<std::string> kept;
  std::lock_guard lock(mu);
  if (kept.contains(name)) return;
  const std::string file = "libtss2-tcti-" + name + ".so.0";
  // A module that is not there is the loader's to report, as before.
  (void)::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  // Noted even when dlopen failed, so each name is tried once per process.
  kept.insert(name);
}

// A session whose last command this is ends with it: the TPM closes it
// itself, so it needs no flush of its own afterwards. Only a command that
// succeeds ends it; after a failure the context still flushes it.
void ends_with_next_command(ESYS_CONTEXT* esys, ESYS_TR session) {
  (void)Esys_TRSess_SetAttributes(esys, session, 0, TPMA_SESSION_CONTINUESESSION);
}

// After the command that ended it succeeded: the handle is let go without
// asking the TPM.
void ended(ESYS_CONTEXT* esys, ESYS_TR& session) {
  (void)Esys_TR_Close(esys, &session);
  // The destructor flushes whatever is not ESYS_TR_NONE, so this keeps it from flushing a session
  // the TPM has already closed.
  session = ESYS_TR_NONE;
}

// One operation's TPM context: the primary and the sessions, flushed and
// closed on every path.
class Context {
public:
  // Not copyable: two copies would flush the same handles and finalize the same contexts.
  Context() = default;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  ~Context() {
    // The loaded key and the sessions go before the primary. The flushes need esys, and esys talks
    // through tcti, so those two are finalized last and in that order.
    for (ESYS_TR* h : {&key, &salted, &session, &primary})
      if (*h != ESYS_TR_NONE) (void)Esys_FlushContext(esys, *h);
    if (esys) Esys_Finalize(&esys);
    if (tcti) Tss2_TctiLdr_Finalize(&tcti);
  }

  // The context with the storage primary loaded, or the probe status.
  ProbeStatus open(const std::string& conf) {
    // The loader's failure would give just "unavailable", so the device is opened here first to
    // learn from errno whether it is missing or forbidden. "device:/dev/tpmrm0" yields the path
    // after the seventh character; a bare "device" or "device:" falls back to /dev/tpm0. The
    // descriptor is closed before the loader opens the device itself, since a raw TPM device takes
    // one opener at a time.
    if (conf.starts_with("device")) {
      std::string path = conf.size() > 7 && conf[6] == ':' ? conf.substr(7) : "/dev/tpm0";
      int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0) {
        if (errno == ENOENT) return ProbeStatus::absent;
        if (errno == EACCES || errno == EPERM) return ProbeStatus::permission;
        return ProbeStatus::unavailable;
      }
      ::close(fd);
    }
    keep_tcti_module(conf);
    if (Tss2_TctiLdr_Initialize(conf.c_str(), &tcti) != TSS2_RC_SUCCESS) return ProbeStatus::unavailable;
    if (Esys_Initialize(&esys, tcti, nullptr) != TSS2_RC_SUCCESS) return ProbeStatus::unavailable;
    TPMS_CAPABILITY_DATA* caps = nullptr;
    TPMI_YES_NO more = 0;
    if (Esys_GetCapability(esys, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, TPM2_CAP_TPM_PROPERTIES,
                           TPM2_PT_PERMANENT, 1, &more, &caps) != TSS2_RC_SUCCESS)
      return ProbeStatus::unavailable;
    // A TPM lacking the asked property may answer with the next one, so the property is checked
    // before its value is read. This must happen before caps is freed.
    const bool owner_set = caps->data.tpmProperties.count >= 1 &&
                           caps->data.tpmProperties.tpmProperty[0].property == TPM2_PT_PERMANENT &&
                           (caps->data.tpmProperties.tpmProperty[0].value & TPMA_PERMANENT_OWNERAUTHSET);
    Esys_Free(caps);
    if (owner_set) return ProbeStatus::owner;
    auto sym = session_symmetric();
    // Unsalted, because the primary that could carry a salt does not exist yet.
    TSS2_RC rc = Esys_StartAuthSession(esys, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE,
                                       nullptr, TPM2_SE_HMAC, &sym, TPM2_ALG_SHA256, &session);
    // An authorization failure this early is also reported as an owner password.
    if (rc != TSS2_RC_SUCCESS) return tpm_error(rc) == HwKeyError::auth_failed ? ProbeStatus::owner : ProbeStatus::unavailable;
    encrypting(session);
    // Left empty, so the primary has no authorization value and later commands can use it as
    // parent without setting one.
    TPM2B_SENSITIVE_CREATE sensitive{};
    auto tmpl = primary_template();
    TPM2B_DATA outside{};
    TPML_PCR_SELECTION pcrs{};
    TPM2B_PUBLIC* out_public = nullptr;
    TPM2B_CREATION_DATA* creation = nullptr;
    TPM2B_DIGEST* hash = nullptr;
    TPMT_TK_CREATION* ticket = nullptr;
    // The first session serves the primary's creation only.
    ends_with_next_command(esys, session);
    rc = Esys_CreatePrimary(esys, ESYS_TR_RH_OWNER, session, ESYS_TR_NONE, ESYS_TR_NONE, &sensitive, &tmpl,
                            &outside, &pcrs, &primary, &out_public, &creation, &hash, &ticket);
    // The outputs start as null, so these frees are harmless after a failure too, and they come
    // before the return that a failure takes.
    Esys_Free(out_public);
    Esys_Free(creation);
    Esys_Free(hash);
    Esys_Free(ticket);
    // On this path the session was not ended by its command; it stays in its field and the
    // destructor flushes it.
    if (rc != TSS2_RC_SUCCESS) return ProbeStatus::unavailable;
    ended(esys, session);
    return ProbeStatus::ready;
  }

  // A session salted with the primary, for the PIN and the key's parameters.
  Expected<void, HwKeyError> start_salted() {
    // Call after open() has returned ready: the session's salt is encrypted to the primary's
    // public key.
    auto sym = session_symmetric();
    TSS2_RC rc = Esys_StartAuthSession(esys, primary, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE,
                                       nullptr, TPM2_SE_HMAC, &sym, TPM2_ALG_SHA256, &salted);
    if (rc != TSS2_RC_SUCCESS) return failed(tpm_error(rc));
    encrypting(salted);
    return {};
  }

  TSS2_TCTI_CONTEXT* tcti = nullptr;
  ESYS_CONTEXT* esys = nullptr;
  // ESYS_TR_NONE means nothing to flush. A handle stored here is owned by the context until it is
  // flushed or closed, and then the field must be reset.
  ESYS_TR primary = ESYS_TR_NONE, session = ESYS_TR_NONE, salted = ESYS_TR_NONE, key = ESYS_TR_NONE;

private:
  // DECRYPT covers the first parameter sent to the TPM, ENCRYPT the first one it returns. Just
  // sized buffers can be encrypted this way.
  void encrypting(ESYS_TR s) {
    (void)Esys_TRSess_SetAttributes(esys, s, TPMA_SESSION_DECRYPT | TPMA_SESSION_ENCRYPT,
                                    TPMA_SESSION_DECRYPT | TPMA_SESSION_ENCRYPT);
  }
};

// Called for a status other than ready; ready itself would land in the default and read as
// unavailable.
HwKeyError kind_of(ProbeStatus s) {
  switch (s) {
    case ProbeStatus::absent: return HwKeyError::absent;
    case ProbeStatus::permission: return HwKeyError::permission;
    case ProbeStatus::owner: return HwKeyError::owner;
    default: return HwKeyError::unavailable;
  }
}

// Run before stored data is used: sign and public_point both rely on its limits for the
// coordinates.
Expected<TPM2B_PUBLIC, HwKeyError> checked_public(const StoredTpmKey& key) {
  TPM2B_PUBLIC pub{};
  std::size_t at = 0;
  if (Tss2_MU_TPM2B_PUBLIC_Unmarshal(key.public_area.data(), key.public_area.size(), &at, &pub) != TSS2_RC_SUCCESS)
    return failed(HwKeyError::invalid);
  const auto want = key_template(key.has_pin).publicArea;
  const auto& p = pub.publicArea;
  const auto& e = p.parameters.eccDetail;
  const auto& we = want.parameters.eccDetail;
  // The type is compared first, so the ECC members of the union are read for an ECC key alone. The
  // 32-byte limits on x and y are what pad_into needs.
  if (p.type != want.type || p.nameAlg != want.nameAlg || p.objectAttributes != want.objectAttributes ||
      p.authPolicy.size != 0 || e.symmetric.algorithm != we.symmetric.algorithm ||
      e.scheme.scheme != we.scheme.scheme || e.scheme.details.ecdsa.hashAlg != we.scheme.details.ecdsa.hashAlg ||
      e.curveID != we.curveID || e.kdf.scheme != we.kdf.scheme || p.unique.ecc.x.size > 32 ||
      p.unique.ecc.y.size > 32)
    return failed(HwKeyError::invalid);
  return pub;
}

// Left-pads a big-endian number to 32 bytes: a 31-byte x gets one leading zero. n must not exceed
// 32, or the unsigned 32 - n wraps to a huge count.
void pad_into(Bytes& out, const std::uint8_t* p, std::size_t n) {
  out.insert(out.end(), 32 - n, 0);
  out.insert(out.end(), p, p + n);
}

}  // namespace

std::optional<std::string> tcti_from_env() {
  const char* v = std::getenv("TPM2TOOLS_TCTI");
  if (!v) return std::string("device:/dev/tpmrm0");
  // A setting that cannot be read gives no configuration at all instead of quietly falling back to
  // another TPM.
  if (!text::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

// A ready answer means a primary was really created, not merely that the device opened.
ProbeStatus probe(const std::string& tcti) {
  Context c;
  auto s = c.open(tcti);
  if (s != ProbeStatus::ready) return s;
  const TSS2_RC rc = Esys_FlushContext(c.esys, c.primary);
  // Reset whatever the flush returned, so the destructor does not flush the handle a second time.
  c.primary = ESYS_TR_NONE;
  return rc == TSS2_RC_SUCCESS ? ProbeStatus::ready : ProbeStatus::unavailable;
}

// The two enums number their reasons differently (absent is 1 as a status, 0 as a reason), so a
// cast cannot replace this switch.
TpmAvailability availability_of(ProbeStatus status) {
  switch (status) {
    case ProbeStatus::ready: return {true, 0, 2, TpmReason::none};
    case ProbeStatus::absent: return {false, 0, 2, TpmReason::absent};
    case ProbeStatus::permission: return {false, 0, 2, TpmReason::permission};
    case ProbeStatus::owner: return {false, 0, 2, TpmReason::owner};
    case ProbeStatus::unavailable: break;
  }
  return {false, 0, 2, TpmReason::unavailable};
}

TpmAvailability availability(const std::string& tcti) { return availability_of(probe(tcti)); }

std::string key_reference(const RecordId& id) { return "tpm2:" + id.to_string(); }

Expected<RecordId, HwKeyError> create_key(const std::string& tcti, const std::filesystem::path& data_dir,
                                          const std::optional<SecretString>& pin, ConfirmPolicy policy) {
  if (pin && !pin_length_ok(*pin)) return failed(HwKeyError::invalid);
  StoredTpmKey stored;
  {
    // The inner scope flushes and closes the TPM context before the key file is written.
    Context c;
    if (auto s = c.open(tcti); s != ProbeStatus::ready) return failed(kind_of(s));
    if (auto s = c.start_salted(); !s) return failed(s.error());
    TPM2B_SENSITIVE_CREATE sensitive{};
    if (pin) {
      sensitive.sensitive.userAuth.size = static_cast<UINT16>(pin->size());
      std::memcpy(sensitive.sensitive.userAuth.buffer, pin->data(), pin->size());
    }
    auto tmpl = key_template(pin.has_value());
    TPM2B_DATA outside{};
    TPML_PCR_SELECTION pcrs{};
    TPM2B_PRIVATE* out_private = nullptr;
    TPM2B_PUBLIC* out_public = nullptr;
    TPM2B_CREATION_DATA* creation = nullptr;
    TPM2B_DIGEST* hash = nullptr;
    TPMT_TK_CREATION* ticket = nullptr;
    // The new key's authorization travels in the first parameter, which the salted session
    // encrypts. The key comes back wrapped and is not loaded, so c.key stays empty; the session
    // stays open for the destructor to flush.
    const TSS2_RC rc = Esys_Create(c.esys, c.primary, c.salted, ESYS_TR_NONE, ESYS_TR_NONE, &sensitive, &tmpl,
                                   &outside, &pcrs, &out_private, &out_public, &creation, &hash, &ticket);
    // Wiped before the result is looked at, so the PIN's copy is gone on failure as well.
    secure_zero(&sensitive, sizeof(sensitive));
    Esys_Free(creation);
    Esys_Free(hash);
    Esys_Free(ticket);
    if (rc != TSS2_RC_SUCCESS) return failed(tpm_error(rc));
    std::uint8_t buf[sizeof(TPM2B_PUBLIC)];
    std::size_t len = 0;
    // The marshalled form begins with the 2-byte size, as checked_public expects when it
    // unmarshals it.
    const bool marshalled = Tss2_MU_TPM2B_PUBLIC_Marshal(out_public, buf, sizeof(buf), &len) == TSS2_RC_SUCCESS;
    if (marshalled) {
      stored.public_area.assign(buf, buf + len);
      stored.private_blob.assign(out_private->buffer, out_private->buffer + out_private->size);
    }
    Esys_Free(out_private);
    Esys_Free(out_public);
    // Tested after both frees, so a failed marshal leaks neither buffer.
    if (!marshalled) return failed(HwKeyError::tpm_failed);
  }
  stored.has_pin = pin.has_value();
  stored.policy = policy;
  return write_key(data_dir, stored);
}

Expected<Bytes, HwKeyError> public_point(const StoredTpmKey& key) {
  auto pub = checked_public(key);
  if (!pub) return failed(pub.error());
  const auto& u = pub->publicArea.unique.ecc;
  // The uncompressed-point marker; with two padded coordinates the result is 1 + 32 + 32 = 65
  // bytes.
  Bytes point{0x04};
  pad_into(point, u.x.buffer, u.x.size);
  pad_into(point, u.y.buffer, u.y.size);
  // Well-formed fields do not prove a usable point, so one the EC code rejects makes the stored
  // key invalid.
  if (!crypto::EcKey::from_public(crypto::EcCurve::p256, point)) return failed(HwKeyError::invalid);
  return point;
}

Expected<Bytes, HwKeyError> sign(const std::string& tcti, const StoredTpmKey& key, ByteView data,
                                 const std::optional<SecretString>& pin) {
  // A missing or surplus PIN is answered here, before the TPM is opened, and so does not count as
  // a failed try there. The same holds for a PIN of impossible length below.
  if (pin.has_value() != key.has_pin) return failed(HwKeyError::auth_failed);
  if (pin && !pin_length_ok(*pin)) return failed(HwKeyError::invalid);
  auto pub = checked_public(key);
  if (!pub) return failed(pub.error());
  TPM2B_PRIVATE priv{};
  // Bounds both the copy into priv and the narrowing of its size to 16 bits.
  if (key.private_blob.empty() || key.private_blob.size() > sizeof(priv.buffer)) return failed(HwKeyError::invalid);
  priv.size = static_cast<UINT16>(key.private_blob.size());
  std::memcpy(priv.buffer, key.private_blob.data(), key.private_blob.size());

  Context c;
  if (auto s = c.open(tcti); s != ProbeStatus::ready) return failed(kind_of(s));
  if (auto s = c.start_salted(); !s) return failed(s.error());
  // The private part is the TPM's own wrapping and the answer the key's public
  // name: the load encrypts neither (each step of the library's cryptography
  // costs a context of its own); the digest of the signature still goes encrypted.
  (void)Esys_TRSess_SetAttributes(c.esys, c.salted, 0, TPMA_SESSION_DECRYPT | TPMA_SESSION_ENCRYPT);
  TSS2_RC rc = Esys_Load(c.esys, c.primary, c.salted, ESYS_TR_NONE, ESYS_TR_NONE, &priv, &*pub, &c.key);
  if (rc != TSS2_RC_SUCCESS) return failed(load_error(rc));
  if (pin) {
    TPM2B_AUTH auth{};
    auth.size = static_cast<UINT16>(pin->size());
    std::memcpy(auth.buffer, pin->data(), pin->size());
    // Just stores the PIN in the library's context. A wrong one shows up at Esys_Sign, as
    // auth_failed or locked_out.
    rc = Esys_TR_SetAuth(c.esys, c.key, &auth);
    secure_zero(&auth, sizeof(auth));
    if (rc != TSS2_RC_SUCCESS) return failed(HwKeyError::tpm_failed);
  }
  // Hashed here, not in the TPM, so data of any length costs a single 32-byte parameter.
  const auto digest_bytes = crypto::sha256(data);
  TPM2B_DIGEST digest{};
  digest.size = 32;
  std::memcpy(digest.buffer, digest_bytes.data(), 32);
  TPMT_SIG_SCHEME scheme{};
  scheme.scheme = TPM2_ALG_ECDSA;
  scheme.details.ecdsa.hashAlg = TPM2_ALG_SHA256;
  // A null ticket: it claims no proof that the TPM computed the digest itself.
  TPMT_TK_HASHCHECK check{};
  check.tag = TPM2_ST_HASHCHECK;
  check.hierarchy = TPM2_RH_NULL;
  TPMT_SIGNATURE* signature = nullptr;
  // The signature is no sized buffer: only the digest goes encrypted. It is
  // the salted session's last command: the session ends with it.
  (void)Esys_TRSess_SetAttributes(c.esys, c.salted, TPMA_SESSION_DECRYPT,
                                  TPMA_SESSION_DECRYPT | TPMA_SESSION_ENCRYPT | TPMA_SESSION_CONTINUESESSION);
  rc = Esys_Sign(c.esys, c.key, c.salted, ESYS_TR_NONE, ESYS_TR_NONE, &digest, &scheme, &check, &signature);
  // On failure the session did not end, so it is left in c.salted for the destructor.
  if (rc != TSS2_RC_SUCCESS) return failed(tpm_error(rc));
  ended(c.esys, c.salted);
  const auto& r = signature->signature.ecdsa.signatureR;
  const auto& s = signature->signature.ecdsa.signatureS;
  Bytes blob;
  // An oversized r or s leaves blob empty, which serves as the failure mark after the signature is
  // freed. The references r and s point into that signature, so they must not be used past the
  // free.
  if (r.size <= 32 && s.size <= 32) {
    crypto::put_mpint(blob, ByteView(r.buffer, r.size));
    crypto::put_mpint(blob, ByteView(s.buffer, s.size));
  }
  Esys_Free(signature);
  if (blob.empty()) return failed(HwKeyError::tpm_failed);
  // The blob holds r and s as two mpints, the SSH form; 32 is the byte width of a P-256 number.
  auto der = crypto::ecdsa_ssh_to_der(blob, 32);
  if (!der) return failed(HwKeyError::tpm_failed);
  return std::move(*der);
}

}  // namespace korvane::tpm
