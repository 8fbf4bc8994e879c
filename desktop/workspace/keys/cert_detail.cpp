#include "desktop/workspace/keys/cert_detail.h"

#include <QDateTime>
#include <QString>

#include "common/display_safe.h"

namespace korvane::desktop::workspace::keys {
namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
constexpr std::uint64_t kForever = UINT64_MAX;
}  // namespace

std::string validity_text(i18n::Language lang, const ::korvane::keys::Certificate& cert, std::int64_t now) {
  const auto t = static_cast<std::uint64_t>(std::max<std::int64_t>(now, 0));
  if (t < cert.valid_after) return i18n::tr(lang, "keys.cert.future");
  if (t >= cert.valid_before) return i18n::tr(lang, "keys.cert.expired");
  if (cert.valid_before != kForever && cert.valid_before - t <= 3600) return i18n::tr(lang, "keys.cert.last_hour");
  return i18n::tr(lang, "keys.cert.valid");
}

std::string cert_time_text(i18n::Language lang, std::uint64_t t) {
  if (t == kForever) return i18n::tr(lang, "keys.cert.forever");
  // Beyond what a date shows (year 9999), it is no expiry either.
  if (t > 253402300799ull) return i18n::tr(lang, "keys.cert.forever");
  const auto when = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(t), Qt::UTC);
  return when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss 'UTC'")).toStdString();
}

QVariantMap certificate_detail(i18n::Language lang, const vault::certificates::CertificateRow& row,
                               const std::string& identity, std::int64_t now) {
  const auto& c = row.certificate;
  std::string principals;
  for (const auto& p : c.principals) principals += (principals.empty() ? "" : ", ") + display_safe(p);
  if (principals.empty()) principals = i18n::tr(lang, "keys.cert.none");
  return QVariantMap{
      {"id", q(row.id.to_string())},
      {"name", q(display_safe(row.name))},
      {"status", q(validity_text(lang, c, now))},
      {"from", q(cert_time_text(lang, c.valid_after))},
      {"until", q(cert_time_text(lang, c.valid_before))},
      {"principals", q(principals)},
      {"serial", q(std::to_string(c.serial))},
      {"keyId", q(display_safe(c.key_id))},
      {"identityId", q(row.key_id.to_string())},
      {"identity", q(identity)},
      {"subject", q(row.key_fingerprint)},
      {"ca", q(row.signing_key_fingerprint)},
  };
}

}  // namespace korvane::desktop::workspace::keys
