/*
 * Holds libfido2 as a table of function pointers instead of linked symbols. The list macro applies
 * X to one name after another: here that makes the fields, and load_library_from uses it again to
 * look them up. A table with a missing entry is thrown away there, so Fido2Library calls through
 * the fields without null checks.
 */
#pragma once
// The libfido2 entry points the security-key code uses, in one list: the
// table is built from it and every name is resolved from it.
#include <fido.h>
#include <fido/credman.h>

// A name added here must be declared in one of the two headers above. A libfido2 that lacks it
// then makes load_library_from return null.
#define KORVANE_FIDO_FUNCTIONS(X)                                                                              \
  X(fido_init) X(fido_dev_info_new) X(fido_dev_info_free) X(fido_dev_info_manifest) X(fido_dev_info_ptr)       \
  X(fido_dev_info_path) X(fido_dev_info_product_string) X(fido_dev_info_manufacturer_string) X(fido_dev_new)   \
  X(fido_dev_free) X(fido_dev_open) X(fido_dev_close) X(fido_dev_cancel) X(fido_dev_is_fido2)                  \
  X(fido_dev_is_winhello) X(fido_dev_has_pin) X(fido_dev_has_uv) X(fido_dev_supports_credman)                  \
  X(fido_dev_get_retry_count) X(fido_dev_get_cbor_info) X(fido_cbor_info_new) X(fido_cbor_info_free)           \
  X(fido_cbor_info_algorithm_count) X(fido_cbor_info_algorithm_cose) X(fido_cred_new) X(fido_cred_free)        \
  X(fido_cred_set_type) X(fido_cred_set_clientdata) X(fido_cred_set_rp) X(fido_cred_set_user)                  \
  X(fido_cred_set_rk) X(fido_cred_set_prot) X(fido_cred_type) X(fido_cred_prot) X(fido_cred_pubkey_ptr)        \
  X(fido_cred_pubkey_len) X(fido_cred_id_ptr) X(fido_cred_id_len) X(fido_cred_user_id_ptr)                     \
  X(fido_cred_user_id_len) X(fido_dev_make_cred) X(fido_assert_new) X(fido_assert_free)                        \
  X(fido_assert_set_clientdata) X(fido_assert_set_rp) X(fido_assert_allow_cred) X(fido_assert_set_up)          \
  X(fido_assert_set_uv) X(fido_dev_get_assert) X(fido_assert_count) X(fido_assert_sig_ptr)                     \
  X(fido_assert_sig_len) X(fido_assert_flags) X(fido_assert_sigcount) X(fido_credman_rp_new)                   \
  X(fido_credman_rp_free) X(fido_credman_get_dev_rp) X(fido_credman_rp_count) X(fido_credman_rp_id)            \
  X(fido_credman_rk_new) X(fido_credman_rk_free) X(fido_credman_get_dev_rk) X(fido_credman_rk_count)           \
  X(fido_credman_rk)

namespace korvane::fido {

struct Functions {
// For fido_init this gives a field fido_init of type decltype(&::fido_init). The leading ::
// reaches the library's declaration, not the field of the same name, and decltype evaluates
// nothing, so no link to the library arises.
#define KORVANE_FIDO_FIELD(name) decltype(&::name) name = nullptr;
  KORVANE_FIDO_FUNCTIONS(KORVANE_FIDO_FIELD)
#undef KORVANE_FIDO_FIELD
};

}  // namespace korvane::fido
