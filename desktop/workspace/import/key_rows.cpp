#include "desktop/workspace/import/key_rows.h"

#include <cstdio>
#include <ctime>

#include "common/display_safe.h"

namespace korvane::desktop::workspace::imports {
namespace {

namespace ks = core::hostbook::key_source;

ImportLine detail(std::string title, std::string text) {
  ImportLine l;
  l.title = std::move(title);
  l.detail = std::move(text);
  return l;
}

void add_targets(std::vector<ImportLine>& out, const std::vector<ks::MatchingKey>& keys) {
  for (const auto& k : keys) {
    ImportLine l = detail(display_safe(k.name), k.id.to_string());
    l.target_key = k.id;
    out.push_back(std::move(l));
  }
}

}  // namespace

std::string utc_seconds_text(std::uint64_t seconds) {
  if (seconds > 253402300799ull) return std::to_string(seconds);
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (!::gmtime_r(&t, &tm)) return std::to_string(seconds);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d UTC", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string cert_option_text(const std::string& name, const std::string& data) {
  return data.empty() ? display_safe(name) : display_safe(name) + " = " + display_safe(data);
}

std::vector<ImportLine> key_source_rows(i18n::Language lang, const ks::KeySource& source) {
  std::vector<ImportLine> out;
  if (const auto* k = std::get_if<ks::KeyFileInfo>(&source.info)) {
    out.push_back(detail(i18n::tr(lang, "common.name"), display_safe(k->name)));
    out.push_back(detail(display_safe(k->algorithm), k->fingerprint));
    if (k->comment) out.push_back(detail(i18n::tr(lang, "keys.file_comment"), display_safe(*k->comment)));
    if (k->matching_keys.empty())
      out.push_back(detail(i18n::tr(lang, "import.public_key"),
                           i18n::tr(lang, k->fido_metadata ? "keys.file_fido_metadata" : "keys.file_public_only")));
    else add_targets(out, k->matching_keys);
    return out;
  }
  const auto& c = std::get<ks::CertificateInfo>(source.info);
  out.push_back(detail(i18n::tr(lang, "keys.cert.key_id"), display_safe(c.key_id)));
  out.push_back(detail(i18n::tr(lang, "keys.cert.subject_fingerprint"), c.certified_fingerprint));
  out.push_back(detail(i18n::tr(lang, "keys.cert.ca"), c.signature_fingerprint));
  if (c.matching_keys.empty())
    out.push_back(detail(i18n::tr(lang, "keys.cert.identity"), i18n::tr(lang, "keys.cert.no_matching_identity")));
  else add_targets(out, c.matching_keys);
  out.push_back(detail(i18n::tr(lang, "keys.cert.from"), utc_seconds_text(c.valid_after)));
  out.push_back(detail(i18n::tr(lang, "keys.cert.until"), c.valid_before == UINT64_MAX
                                                              ? i18n::tr(lang, "keys.cert.forever")
                                                              : utc_seconds_text(c.valid_before)));
  std::string principals;
  for (const auto& p : c.principals) principals += (principals.empty() ? "" : ", ") + display_safe(p);
  out.push_back(detail(i18n::tr(lang, "keys.cert.principals"), principals.empty() ? i18n::tr(lang, "keys.cert.none")
                                                                                   : principals));
  const auto title = i18n::tr(lang, "keys.cert.critical_options");
  if (c.critical_options.empty()) out.push_back(detail(title, i18n::tr(lang, "keys.cert.none")));
  for (const auto& [name, data] : c.critical_options) out.push_back(detail(title, cert_option_text(name, data)));
  return out;
}

}  // namespace korvane::desktop::workspace::imports
