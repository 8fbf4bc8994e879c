/* A stand-in "libfido2.so.1" that a whole program can use: one security key
 * with real P-256 and Ed25519 credentials (OpenSSL), whose state lives in the
 * folder named by KORVANE_FIDO_AUTHENTICATOR (no folder: no device):
 *   pin      the device's PIN, when the file exists (first line);
 *   touch    the user's touch: made by the test, taken by the device;
 *   waiting  there while the device waits for a touch;
 *   unplugged  while it exists, no device is listed.
 * The rest of the library's table is the scripted stand-in's. */
#define KORVANE_STUB_AUTHENTICATOR
#include "fido_stub.c"

#include <stdatomic.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <fido/err.h>
#include <fido/param.h>

static char auth_dir[512];
static atomic_int auth_cancel;
static int auth_retries = 8;
static unsigned char auth_clientdata_hash[32];

struct auth_key {
  int type;
  char rp[64];
  unsigned char id[32];
  EVP_PKEY* key;
  unsigned int counter;
};
static struct auth_key auth_keys[16];
static int auth_key_count;

static void auth_path(char* out, size_t n, const char* name) { snprintf(out, n, "%s/%s", auth_dir, name); }

static int auth_unplugged(void) {
  if (!auth_dir[0]) return 0;
  char path[600];
  auth_path(path, sizeof path, "unplugged");
  return access(path, F_OK) == 0;
}

/* The PIN set on the device; empty: none. */
static void auth_pin(char* out, size_t n) {
  out[0] = '\0';
  char path[600];
  auth_path(path, sizeof path, "pin");
  FILE* f = fopen(path, "r");
  if (!f) return;
  if (fgets(out, (int)n, f)) out[strcspn(out, "\r\n")] = '\0';
  fclose(f);
}

__attribute__((constructor)) static void auth_start(void) {
  const char* dir = getenv("KORVANE_FIDO_AUTHENTICATOR");
  if (!dir || !*dir || strlen(dir) >= sizeof auth_dir) return;
  strcpy(auth_dir, dir);
  char pin[64];
  auth_pin(pin, sizeof pin);
  struct korvane_stub_device d = {"/dev/hidraw-korvane", "Korvane", "Test Key", 1, 0, 1, 0, pin[0] != '\0', 0, 1,
                                  {COSE_ES256, COSE_EDDSA}, 2};
  korvane_stub_devices[0] = d;
  korvane_stub_device_count = 1;
  korvane_stub_assert.retries = auth_retries;
}

int fido_dev_cancel(void* dev) {
  korvane_stub_cancelled = dev;
  atomic_store(&auth_cancel, 1);
  return 0;
}

/* Waits for the test's touch (its file), a cancel or 60 s. */
static int auth_touch(void) {
  char touch[600], waiting[600];
  auth_path(touch, sizeof touch, "touch");
  auth_path(waiting, sizeof waiting, "waiting");
  atomic_store(&auth_cancel, 0);
  FILE* w = fopen(waiting, "w");
  if (w) fclose(w);
  int result = FIDO_ERR_ACTION_TIMEOUT;
  for (int i = 0; i < 3000; ++i) {
    if (atomic_load(&auth_cancel)) {
      result = FIDO_ERR_KEEPALIVE_CANCEL;
      break;
    }
    if (unlink(touch) == 0) {
      result = FIDO_OK;
      break;
    }
    struct timespec t = {0, 20 * 1000 * 1000};
    nanosleep(&t, NULL);
  }
  unlink(waiting);
  return result;
}

/* A PIN given is checked; none where the device has one is asked for. */
static int auth_check_pin(const char* pin, int needed) {
  char set[64];
  auth_pin(set, sizeof set);
  if (!set[0]) return FIDO_OK;
  if (!pin) return needed ? FIDO_ERR_PIN_REQUIRED : FIDO_OK;
  if (auth_retries <= 0) return FIDO_ERR_PIN_BLOCKED;
  if (strcmp(pin, set) != 0) {
    korvane_stub_assert.retries = --auth_retries;
    return FIDO_ERR_PIN_INVALID;
  }
  korvane_stub_assert.retries = auth_retries = 8;
  return FIDO_OK;
}

int fido_assert_set_clientdata(void* a, const unsigned char* p, size_t n) {
  (void)a;
  SHA256(p, n, auth_clientdata_hash);
  return FIDO_OK;
}

int fido_dev_make_cred(void* d, struct credential* c, const char* pin) {
  (void)d;
  if (auth_key_count >= 16) return FIDO_ERR_INTERNAL;
  /* A device with a PIN makes credentials only with it. */
  int r = auth_check_pin(pin, 1);
  if (r != FIDO_OK) return r;
  r = auth_touch();
  if (r != FIDO_OK) return r;
  const int type = korvane_stub_cred.type_set;
  EVP_PKEY* key = NULL;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(type == COSE_EDDSA ? EVP_PKEY_ED25519 : EVP_PKEY_EC, NULL);
  if (!ctx || EVP_PKEY_keygen_init(ctx) <= 0 ||
      (type != COSE_EDDSA && EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx, NID_X9_62_prime256v1) <= 0) ||
      EVP_PKEY_keygen(ctx, &key) <= 0) {
    EVP_PKEY_CTX_free(ctx);
    return FIDO_ERR_INTERNAL;
  }
  EVP_PKEY_CTX_free(ctx);
  struct auth_key* k = &auth_keys[auth_key_count++];
  memset(k, 0, sizeof *k);
  k->type = type;
  k->key = key;
  strncpy(k->rp, korvane_stub_cred.rp, sizeof k->rp - 1);
  RAND_bytes(k->id, sizeof k->id);

  memset(c, 0, sizeof *c);
  c->type = type;
  if (type == COSE_EDDSA) {
    size_t len = 32;
    EVP_PKEY_get_raw_public_key(key, c->pubkey, &len);
    c->pubkey_len = len;
  } else {
    unsigned char point[65];
    size_t len = 0;
    EVP_PKEY_get_octet_string_param(key, "encoded-pub-key", point, sizeof point, &len);
    if (len != 65) return FIDO_ERR_INTERNAL;
    memcpy(c->pubkey, point + 1, 64); /* libfido2 gives x || y */
    c->pubkey_len = 64;
  }
  memcpy(c->id, k->id, sizeof k->id);
  c->id_len = sizeof k->id;
  memcpy(c->user_id, korvane_stub_cred.user_id, korvane_stub_cred.user_id_len);
  c->user_id_len = korvane_stub_cred.user_id_len;
  c->prot = korvane_stub_cred.prot_set;
  if (korvane_stub_cred.rk == 2 /* FIDO_OPT_TRUE */ && korvane_stub_resident_count < 8) {
    struct korvane_stub_resident* res = &korvane_stub_residents[korvane_stub_resident_count++];
    res->rp = k->rp;
    res->cred = *c;
  }
  return FIDO_OK;
}

int fido_dev_get_assert(void* d, void* a, const char* pin) {
  (void)d;
  (void)a;
  korvane_stub_assert.count = 0;
  struct auth_key* k = NULL;
  for (int i = 0; i < auth_key_count; ++i)
    if (korvane_stub_assert.cred_len == sizeof auth_keys[i].id &&
        memcmp(korvane_stub_assert.cred, auth_keys[i].id, sizeof auth_keys[i].id) == 0 &&
        strcmp(korvane_stub_assert.rp, auth_keys[i].rp) == 0)
      k = &auth_keys[i];
  if (!k) return FIDO_ERR_NO_CREDENTIALS;
  int r = auth_check_pin(pin, korvane_stub_assert.uv == 2 /* FIDO_OPT_TRUE */);
  if (r != FIDO_OK) return r;
  const int up = korvane_stub_assert.up == 2;
  if (up && (r = auth_touch()) != FIDO_OK) return r;
  /* What the device signs: its authenticator data, then the client data's hash. */
  unsigned char signed_data[32 + 1 + 4 + 32];
  SHA256((const unsigned char*)k->rp, strlen(k->rp), signed_data);
  const unsigned char flags = (unsigned char)((up ? 0x01 : 0) | (pin ? 0x04 : 0));
  ++k->counter;
  signed_data[32] = flags;
  signed_data[33] = (unsigned char)(k->counter >> 24);
  signed_data[34] = (unsigned char)(k->counter >> 16);
  signed_data[35] = (unsigned char)(k->counter >> 8);
  signed_data[36] = (unsigned char)k->counter;
  memcpy(signed_data + 37, auth_clientdata_hash, 32);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  size_t len = sizeof korvane_stub_assert.sig;
  int ok = md && EVP_DigestSignInit(md, NULL, k->type == COSE_EDDSA ? NULL : EVP_sha256(), NULL, k->key) > 0 &&
           EVP_DigestSign(md, korvane_stub_assert.sig, &len, signed_data, sizeof signed_data) > 0;
  EVP_MD_CTX_free(md);
  if (!ok) return FIDO_ERR_INTERNAL;
  korvane_stub_assert.sig_len = len;
  korvane_stub_assert.flags = flags;
  korvane_stub_assert.counter = k->counter;
  korvane_stub_assert.count = 1;
  return FIDO_OK;
}
