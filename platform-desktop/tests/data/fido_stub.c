/* A stand-in "libfido2.so.1" for the loader's tests: every entry point the
 * client resolves (one left out when KORVANE_STUB_LACKS is defined), with
 * no device behind them. It counts fido_init calls and remembers the flags
 * and the last device asked to cancel. */
#include <stddef.h>

int korvane_stub_init_calls = 0;
int korvane_stub_init_flags = -1;
void* korvane_stub_cancelled = NULL;
int korvane_stub_full = 1;

void fido_init(int flags) {
  ++korvane_stub_init_calls;
  korvane_stub_init_flags = flags;
}
int fido_dev_cancel(void* dev) {
  korvane_stub_cancelled = dev;
  return 0;
}
void* fido_dev_info_new(size_t n) {
  static char list[1];
  (void)n;
  return list;
}
void fido_dev_info_free(void** list, size_t n) {
  (void)n;
  *list = NULL;
}
int fido_dev_info_manifest(void* list, size_t max, size_t* found) {
  (void)list;
  (void)max;
  *found = 0;
  return 0;
}

#define STUB(name) \
  int name(void) { return -1; }
STUB(fido_dev_info_ptr) STUB(fido_dev_info_path) STUB(fido_dev_info_product_string)
STUB(fido_dev_info_manufacturer_string) STUB(fido_dev_new) STUB(fido_dev_free) STUB(fido_dev_open)
STUB(fido_dev_close) STUB(fido_dev_is_fido2) STUB(fido_dev_is_winhello) STUB(fido_dev_has_pin)
STUB(fido_dev_has_uv) STUB(fido_dev_supports_credman) STUB(fido_dev_get_retry_count)
STUB(fido_dev_get_cbor_info) STUB(fido_cbor_info_new) STUB(fido_cbor_info_free)
STUB(fido_cbor_info_algorithm_count) STUB(fido_cbor_info_algorithm_cose) STUB(fido_cred_new)
STUB(fido_cred_free) STUB(fido_cred_set_type) STUB(fido_cred_set_clientdata) STUB(fido_cred_set_rp)
STUB(fido_cred_set_user) STUB(fido_cred_set_rk) STUB(fido_cred_type) STUB(fido_cred_prot)
STUB(fido_cred_pubkey_ptr) STUB(fido_cred_pubkey_len) STUB(fido_cred_id_ptr) STUB(fido_cred_id_len)
STUB(fido_cred_user_id_ptr) STUB(fido_cred_user_id_len) STUB(fido_dev_make_cred) STUB(fido_assert_new)
STUB(fido_assert_free) STUB(fido_assert_set_clientdata) STUB(fido_assert_set_rp) STUB(fido_assert_allow_cred)
STUB(fido_assert_set_up) STUB(fido_assert_set_uv) STUB(fido_dev_get_assert) STUB(fido_assert_count)
STUB(fido_assert_sig_ptr) STUB(fido_assert_sig_len) STUB(fido_assert_flags) STUB(fido_assert_sigcount)
STUB(fido_credman_rp_new) STUB(fido_credman_rp_free) STUB(fido_credman_get_dev_rp) STUB(fido_credman_rp_count)
STUB(fido_credman_rp_id) STUB(fido_credman_rk_new) STUB(fido_credman_rk_free) STUB(fido_credman_get_dev_rk)
STUB(fido_credman_rk_count) STUB(fido_credman_rk)
#ifndef KORVANE_STUB_LACKS
/* An older release has no credential protection. */
STUB(fido_cred_set_prot)
#endif
