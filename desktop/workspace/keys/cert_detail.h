#pragma once
// What the keys page shows of one certificate: its validity as of now, its
// principals, serial, key id and the keys it names. Texts from the
// certificate pass through display_safe.
#include <QVariantMap>

#include <cstdint>
#include <string>

#include "core/keyring/page_data.h"
#include "desktop/i18n/text.h"

namespace korvane::desktop::workspace::keys {

// "Valid", "Expires within the hour", "Expired", "Not valid yet" at `now`
// (seconds since the epoch).
std::string validity_text(i18n::Language lang, const ::korvane::keys::Certificate& cert, std::int64_t now);
// A time of the certificate in UTC; "No expiry" for the end of time.
std::string cert_time_text(i18n::Language lang, std::uint64_t t);

// {id, name, status, from, until, principals, serial, keyId, identityId,
// identity, subject, ca, line}; `identity` is the label of the certified key.
QVariantMap certificate_detail(i18n::Language lang, const vault::certificates::CertificateRow& row,
                               const std::string& identity, std::int64_t now);

}  // namespace korvane::desktop::workspace::keys
