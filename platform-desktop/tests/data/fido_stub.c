/* A stand-in "libfido2.so.1" for tests, where no device can exist: every
 * entry point the client resolves (one left out when KORVANE_STUB_LACKS is
 * defined), answering from what the test scripted in the globals below and
 * recording what the client asked. Built with KORVANE_STUB_AUTHENTICATOR
 * (fido_authenticator.c) a few of them make and use real keys instead. */
#include <stdbool.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

int korvane_stub_init_calls = 0;
/* Stays -1 until fido_init is called, which tells "never called" from a call with flags 0. */
int korvane_stub_init_flags = -1;
void* korvane_stub_cancelled = NULL;
int korvane_stub_full = 1;

void fido_init(int flags) {
  ++korvane_stub_init_calls;
  korvane_stub_init_flags = flags;
}
#ifndef KORVANE_STUB_AUTHENTICATOR
/* Records the handle and interrupts nothing. The authenticator build defines its own, which also
   ends a wait for touch; hence the guard. */
int fido_dev_cancel(void* dev) {
  korvane_stub_cancelled = dev;
  return 0;
}
#endif
/* Scripted devices: the test fills korvane_stub_devices and the count. */
struct korvane_stub_device {
  /* The key by which fido_dev_open finds the device. The strings are borrowed, so the test must
     keep them alive. */
  const char* path;
  const char* manufacturer;
  const char* product;
  int opens;  /* 0: fido_dev_open fails with this code instead */
  int open_error;
  int fido2, winhello, has_pin, has_uv, credman;
  int algorithms[4];
  int algorithm_count;
};
/* The count may not exceed these 20 slots, since the functions below walk the array up to it. */
struct korvane_stub_device korvane_stub_devices[20];
int korvane_stub_device_count = 0;
/* Back at 0 once each successful open has been matched by a close, so a test can spot a handle
   left open. */
int korvane_stub_open_devices = 0; /* opened and not yet closed */
int korvane_stub_opened_ever = 0;

struct info_list { size_t n; };
struct dev { int index; };

/* The list holds no devices: fido_dev_info_ptr hands out pointers into the scripted array, so
   freeing the list leaves them valid. */
void* fido_dev_info_new(size_t n) {
  struct info_list* l = calloc(1, sizeof(*l));
  if (l) l->n = n;
  return l;
}
void fido_dev_info_free(void** list, size_t n) {
  (void)n;
  free(*list);
  *list = NULL;
}
#ifdef KORVANE_STUB_AUTHENTICATOR
/* Declared ahead because fido_authenticator.c includes this file at its top and defines the
   function further down. */
static int auth_unplugged(void);
#endif
/* Caps the number at the caller's room: 3 scripted devices with max 2 give 2. Having no devices is
   a success with 0 found, not an error. */
int fido_dev_info_manifest(void* list, size_t max, size_t* found) {
  (void)list;
  *found = (size_t)korvane_stub_device_count < max ? (size_t)korvane_stub_device_count : max;
#ifdef KORVANE_STUB_AUTHENTICATOR
  /* Only the listing changes; opening by a path already known still works. */
  if (auth_unplugged()) *found = 0;
#endif
  return 0;
}
const void* fido_dev_info_ptr(const void* list, size_t i) {
  (void)list;
  return i < (size_t)korvane_stub_device_count ? &korvane_stub_devices[i] : NULL;
}
const char* fido_dev_info_path(const struct korvane_stub_device* d) { return d->path; }
const char* fido_dev_info_manufacturer_string(const struct korvane_stub_device* d) { return d->manufacturer; }
const char* fido_dev_info_product_string(const struct korvane_stub_device* d) { return d->product; }
void* fido_dev_new(void) {
  struct dev* d = calloc(1, sizeof(*d));
  /* The zero from calloc would be the index of the first device, so "not open" needs a value of
     its own. */
  if (d) d->index = -1;
  return d;
}
void fido_dev_free(struct dev** d) {
  free(*d);
  *d = NULL;
}
/* The first device with the path decides. If it is scripted to fail, its error is returned and the
   handle and both counters stay as they were. A path that no device has gives -7. */
int fido_dev_open(struct dev* d, const char* path) {
  for (int i = 0; i < korvane_stub_device_count; ++i) {
    if (strcmp(korvane_stub_devices[i].path, path) != 0) continue;
    if (!korvane_stub_devices[i].opens) return korvane_stub_devices[i].open_error;
    d->index = i;
    ++korvane_stub_open_devices;
    ++korvane_stub_opened_ever;
    return 0;
  }
  return -7;
}
int fido_dev_close(struct dev* d) {
  /* Closing a handle that never opened, or closing it twice, leaves the count alone. */
  if (d->index >= 0) --korvane_stub_open_devices;
  d->index = -1;
  return 0;
}
/* Makes one reader per field. A handle that is not open answers false, and any non-zero field
   answers true. */
#define DEV_FLAG(fn, field) \
  bool fn(const struct dev* d) { return d->index >= 0 && korvane_stub_devices[d->index].field; }
DEV_FLAG(fido_dev_is_fido2, fido2)
DEV_FLAG(fido_dev_is_winhello, winhello)
DEV_FLAG(fido_dev_has_pin, has_pin)
DEV_FLAG(fido_dev_has_uv, has_uv)
DEV_FLAG(fido_dev_supports_credman, credman)
struct cbor { int index; };
void* fido_cbor_info_new(void) { return calloc(1, sizeof(struct cbor)); }
void fido_cbor_info_free(struct cbor** c) {
  free(*c);
  *c = NULL;
}
int fido_dev_get_cbor_info(const struct dev* d, struct cbor* c) {
  /* The two readers below index the device array with this unchecked, so they may be called only
     after this function has returned 0. */
  c->index = d->index;
  return d->index >= 0 ? 0 : -1;
}
size_t fido_cbor_info_algorithm_count(const struct cbor* c) {
  return (size_t)korvane_stub_devices[c->index].algorithm_count;
}
int fido_cbor_info_algorithm_cose(const struct cbor* c, size_t i) { return korvane_stub_devices[c->index].algorithms[i]; }

/* One scripted assertion: what the client set, and what the device answers. */
struct korvane_stub_assertion {
  /* Used by the scripted build only; the authenticator works out its own result. */
  int result;         /* of fido_dev_get_assert */
  int retries;        /* fido_dev_get_retry_count; < 0: it fails */
  /* The readers ignore their index, so with a count above 1 each assertion shows the same
     signature, flags and counter. */
  size_t count;
  unsigned char sig[80];
  size_t sig_len;
  unsigned char flags;
  unsigned int counter;
  /* seen */
  char rp[64];
  unsigned char cred[64];
  size_t cred_len;
  unsigned char clientdata[64];
  size_t clientdata_len;
  /* Kept as the raw option values the client passed, not reduced to true or false. */
  int up, uv;
  int had_pin;
  char pin[64];
};
/* One global behind all assertion objects: the setters ignore the object they get, so two
   assertions prepared side by side would overwrite each other's values. */
struct korvane_stub_assertion korvane_stub_assert;

struct assertion { int unused; };
void* fido_assert_new(void) { return calloc(1, sizeof(struct assertion)); }
void fido_assert_free(struct assertion** a) {
  free(*a);
  *a = NULL;
}
#ifndef KORVANE_STUB_AUTHENTICATOR
int fido_assert_set_clientdata(void* a, const unsigned char* p, size_t n) {
  (void)a;
  /* Longer input is cut: 70 bytes are kept as 64, and the length then reads 64. */
  korvane_stub_assert.clientdata_len = n < 64 ? n : 64;
  memcpy(korvane_stub_assert.clientdata, p, korvane_stub_assert.clientdata_len);
  return 0;
}
#endif
int fido_assert_set_rp(void* a, const char* rp) {
  (void)a;
  /* Byte 63 is never written here and starts as zero, so the text stays terminated. strncpy also
     fills the rest with zeros, leaving nothing of a longer earlier name. */
  strncpy(korvane_stub_assert.rp, rp, 63);
  return 0;
}
int fido_assert_allow_cred(void* a, const unsigned char* p, size_t n) {
  (void)a;
  /* Each call replaces the last, so of several allowed credentials just the final one is
     remembered. */
  korvane_stub_assert.cred_len = n < 64 ? n : 64;
  memcpy(korvane_stub_assert.cred, p, korvane_stub_assert.cred_len);
  return 0;
}
int fido_assert_set_up(void* a, int v) {
  (void)a;
  korvane_stub_assert.up = v;
  return 0;
}
int fido_assert_set_uv(void* a, int v) {
  (void)a;
  korvane_stub_assert.uv = v;
  return 0;
}
#ifndef KORVANE_STUB_AUTHENTICATOR
int fido_dev_get_assert(void* d, void* a, const char* pin) {
  (void)d;
  (void)a;
  /* Tells a null PIN from an empty one. It also says whether the text below is from this call,
     since a call without a PIN leaves the earlier text in place. */
  korvane_stub_assert.had_pin = pin != NULL;
  if (pin) strncpy(korvane_stub_assert.pin, pin, 63);
  return korvane_stub_assert.result;
}
#endif
int fido_dev_get_retry_count(void* d, int* retries) {
  (void)d;
  /* On failure the caller's variable is left untouched. */
  if (korvane_stub_assert.retries < 0) return -1;
  *retries = korvane_stub_assert.retries;
  return 0;
}
size_t fido_assert_count(const void* a) {
  (void)a;
  return korvane_stub_assert.count;
}
const unsigned char* fido_assert_sig_ptr(const void* a, size_t i) {
  (void)a;
  (void)i;
  return korvane_stub_assert.sig;
}
size_t fido_assert_sig_len(const void* a, size_t i) {
  (void)a;
  (void)i;
  return korvane_stub_assert.sig_len;
}
unsigned char fido_assert_flags(const void* a, size_t i) {
  (void)a;
  (void)i;
  return korvane_stub_assert.flags;
}
unsigned int fido_assert_sigcount(const void* a, size_t i) {
  (void)a;
  (void)i;
  return korvane_stub_assert.counter;
}

/* One scripted enrolment: what the client set, and the credential made. */
struct korvane_stub_credential {
  int result; /* of fido_dev_make_cred */
  int type_made; /* 0: the type set */
  unsigned char pubkey[80];
  size_t pubkey_len;
  unsigned char id[64];
  size_t id_len;
  /* seen */
  int type_set;
  char rp[64];
  unsigned char clientdata[64];
  size_t clientdata_len;
  unsigned char user_id[64];
  size_t user_id_len;
  char user_name[32];
  int rk;
  int prot_set;
  int had_pin;
};
/* The setters write here and not into the client's object; fido_dev_make_cred then copies what is
   needed into that object. */
struct korvane_stub_credential korvane_stub_cred;

/* A credential object: what the readers give back. */
struct credential {
  int type;
  unsigned char pubkey[80];
  size_t pubkey_len;
  unsigned char id[64];
  size_t id_len;
  unsigned char user_id[64];
  size_t user_id_len;
  int prot;
};
/* Zeroed, so before a credential is made its key length is 0 and fido_cred_pubkey_ptr gives NULL. */
void* fido_cred_new(void) { return calloc(1, sizeof(struct credential)); }
void fido_cred_free(struct credential** c) {
  free(*c);
  *c = NULL;
}
int fido_cred_set_type(void* c, int t) {
  (void)c;
  korvane_stub_cred.type_set = t;
  return 0;
}
int fido_cred_set_clientdata(void* c, const unsigned char* p, size_t n) {
  (void)c;
  korvane_stub_cred.clientdata_len = n < 64 ? n : 64;
  memcpy(korvane_stub_cred.clientdata, p, korvane_stub_cred.clientdata_len);
  return 0;
}
int fido_cred_set_rp(void* c, const char* id, const char* name) {
  (void)c;
  (void)name;
  strncpy(korvane_stub_cred.rp, id, 63);
  return 0;
}
int fido_cred_set_user(void* c, const unsigned char* id, size_t n, const char* name, const char* display,
                       const char* icon) {
  (void)c;
  (void)display;
  (void)icon;
  korvane_stub_cred.user_id_len = n < 64 ? n : 64;
  memcpy(korvane_stub_cred.user_id, id, korvane_stub_cred.user_id_len);
  /* Cut to 31 bytes, with the last byte left as the terminator. The name must not be null. */
  strncpy(korvane_stub_cred.user_name, name, 31);
  return 0;
}
int fido_cred_set_rk(void* c, int rk) {
  (void)c;
  korvane_stub_cred.rk = rk;
  return 0;
}
#ifndef KORVANE_STUB_AUTHENTICATOR
int fido_dev_make_cred(void* d, struct credential* c, const char* pin) {
  (void)d;
  /* Recorded before the scripted result is looked at, so a test can check it after a refused
     enrolment as well. */
  korvane_stub_cred.had_pin = pin != NULL;
  if (korvane_stub_cred.result != 0) return korvane_stub_cred.result;
  /* A test can make the device answer with another algorithm than the one asked for by setting
     type_made; 0 echoes the client's choice. */
  c->type = korvane_stub_cred.type_made ? korvane_stub_cred.type_made : korvane_stub_cred.type_set;
  /* Copies the whole array whatever the length, which works because both sides are declared with
     the same size. */
  memcpy(c->pubkey, korvane_stub_cred.pubkey, sizeof(c->pubkey));
  c->pubkey_len = korvane_stub_cred.pubkey_len;
  memcpy(c->id, korvane_stub_cred.id, sizeof(c->id));
  c->id_len = korvane_stub_cred.id_len;
  memcpy(c->user_id, korvane_stub_cred.user_id, sizeof(c->user_id));
  c->user_id_len = korvane_stub_cred.user_id_len;
  c->prot = korvane_stub_cred.prot_set;
  return 0;
}
#endif
int fido_cred_type(const struct credential* c) { return c->type; }
int fido_cred_prot(const struct credential* c) { return c->prot; }
const unsigned char* fido_cred_pubkey_ptr(const struct credential* c) { return c->pubkey_len ? c->pubkey : NULL; }
size_t fido_cred_pubkey_len(const struct credential* c) { return c->pubkey_len; }
const unsigned char* fido_cred_id_ptr(const struct credential* c) { return c->id; }
size_t fido_cred_id_len(const struct credential* c) { return c->id_len; }
const unsigned char* fido_cred_user_id_ptr(const struct credential* c) { return c->user_id; }
size_t fido_cred_user_id_len(const struct credential* c) { return c->user_id_len; }

/* Resident credentials: relying parties, each with its credentials. */
struct korvane_stub_resident {
  /* Borrowed, not copied: the string must live as long as the entry. The authenticator points it
     into its static key table. */
  const char* rp;
  struct credential cred;
};
/* Eight slots, like the arrays in rp_list and rk_list below, so neither list can overflow while
   the count stays within 8. */
struct korvane_stub_resident korvane_stub_residents[8];
int korvane_stub_resident_count = 0;
/* This and the next are returned as they are when non-zero, before the caller's list is touched. */
int korvane_stub_rp_result = 0;
int korvane_stub_rk_result = 0;

struct rp_list { const char* ids[8]; size_t n; };
void* fido_credman_rp_new(void) { return calloc(1, sizeof(struct rp_list)); }
void fido_credman_rp_free(struct rp_list** l) {
  free(*l);
  *l = NULL;
}
int fido_credman_get_dev_rp(void* d, struct rp_list* l, const char* pin) {
  (void)d;
  (void)pin;
  if (korvane_stub_rp_result != 0) return korvane_stub_rp_result;
  /* Reset first, so a list used a second time does not keep its old entries. */
  l->n = 0;
  for (int i = 0; i < korvane_stub_resident_count; ++i) {
    /* Looks for the relying party among those already listed. Residents of a, b and a give the
       list a, b, in order of first appearance. */
    size_t j = 0;
    while (j < l->n && strcmp(l->ids[j], korvane_stub_residents[i].rp) != 0) ++j;
    if (j == l->n) l->ids[l->n++] = korvane_stub_residents[i].rp;
  }
  /* An empty result is reported as the error 0x2e, not as success with a count of 0. */
  return l->n ? 0 : 0x2e;
}
size_t fido_credman_rp_count(const struct rp_list* l) { return l->n; }
const char* fido_credman_rp_id(const struct rp_list* l, size_t i) { return i < l->n ? l->ids[i] : NULL; }

struct rk_list { const struct credential* creds[8]; size_t n; };
void* fido_credman_rk_new(void) { return calloc(1, sizeof(struct rk_list)); }
void fido_credman_rk_free(struct rk_list** l) {
  free(*l);
  *l = NULL;
}
int fido_credman_get_dev_rk(void* d, const char* rp, struct rk_list* l, const char* pin) {
  (void)d;
  (void)pin;
  if (korvane_stub_rk_result != 0) return korvane_stub_rk_result;
  l->n = 0;
  /* The list points into the resident array, so freeing it leaves the credentials alone, and a
     later change to an entry shows through. */
  for (int i = 0; i < korvane_stub_resident_count; ++i)
    if (strcmp(korvane_stub_residents[i].rp, rp) == 0) l->creds[l->n++] = &korvane_stub_residents[i].cred;
  return l->n ? 0 : 0x2e;
}
size_t fido_credman_rk_count(const struct rk_list* l) { return l->n; }
const struct credential* fido_credman_rk(const struct rk_list* l, size_t i) { return i < l->n ? l->creds[i] : NULL; }

#ifndef KORVANE_STUB_LACKS
/* An older release has no credential protection. */
int fido_cred_set_prot(void* c, int prot) {
  (void)c;
  /* Handed on to the credential when it is made. Where this function is left out, the value stays
     0 unless the test sets it. */
  korvane_stub_cred.prot_set = prot;
  return 0;
}
#endif
