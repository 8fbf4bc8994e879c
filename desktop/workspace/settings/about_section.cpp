#include "desktop/workspace/settings/about_section.h"

#include <QStringList>
#include <QVariantMap>

#include <chrono>

#include "common/build_info.h"
#include "desktop/entry/environment.h"
#include "desktop/notices/notice_list.h"
#include "desktop/workspace/frame/window_events.h"

namespace korvane::desktop::workspace::settings {

namespace {
QString qs(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// 00:00 UTC on the first day of the month after (year, month).
std::int64_t month_end_ms(int y, unsigned m) {
  namespace c = std::chrono;
  const c::year_month next = c::year_month{c::year{y}, c::month{m}} + c::months{1};
  return c::duration_cast<c::milliseconds>(c::sys_days{next / 1}.time_since_epoch()).count();
}
}  // namespace

std::optional<std::string> https_only(std::string_view url) {
  if (url.size() <= 8 || !url.starts_with("https://")) return std::nullopt;
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return std::nullopt;
  return std::string(url);
}

std::optional<std::string> support_link(std::string_view base, i18n::Language lang, std::string_view category) {
  auto b = https_only(base);
  if (!b) return std::nullopt;
  return *b + "?lang=" + std::string(i18n::language_code(lang)) + "&category=" + std::string(category);
}

AboutSection::AboutSection(WindowBase& window, BuildInfo info, Opener open, Clock now, QObject* parent)
    : QObject(parent), window_(window), info_(std::move(info)), open_(std::move(open)), now_(std::move(now)) {
  connect(&window_.events(), &WindowEvents::languageChanged, this, &AboutSection::changed);
}

QString AboutSection::version() const { return QString::fromLatin1(entry::kVersion); }

QString AboutSection::tr(const QString& key) const {
  return QString::fromStdString(i18n::tr(window_.language(), key.toStdString()));
}

QVariantList AboutSection::rows() const {
  // A row the build gives nothing for says so.
  QVariantList out;
  const std::pair<const char*, const std::string*> rows[] = {{"about.manufacturer", &info_.company},
                                                            {"about.postal_address", &info_.postal_address},
                                                            {"about.email", &info_.email},
                                                            {"about.security_contact", &info_.security_contact}};
  for (const auto& [key, value] : rows) {
    const bool provided = !value->empty();
    out.push_back(QVariantMap{{"label", tr(QString::fromLatin1(key))},
                              {"value", provided ? qs(*value) : tr(QStringLiteral("about.not_provided"))},
                              {"provided", provided}});
  }
  return out;
}

BuildInfo compiled_build_info() {
  const auto m = build_info::manufacturer();
  const auto l = build_info::legal_links();
  auto given = [](const std::optional<std::string>& link) {
    return link && !build_info::is_placeholder_url(*link) ? *link : std::string();
  };
  BuildInfo out;
  if (!l.placeholder) out.imprint = l.imprint_url.value_or(""), out.privacy_policy = l.privacy_url.value_or("");
  out.conformity = given(m.conformity_url);
  out.company = m.company.value_or("");
  out.postal_address = m.postal_address.value_or("");
  out.email = m.email.value_or("");
  out.security_contact = m.security_contact.value_or("");
  return out;
}

QString AboutSection::conformity_url() const {
  auto u = https_only(info_.conformity);
  return u ? qs(*u) : QString();
}

bool AboutSection::support_ended() const { return now_ && now_() >= month_end_ms(info_.support_year, info_.support_month); }

QString AboutSection::support_line() const {
  const auto month = QStringLiteral("%1/%2").arg(int(info_.support_month), 2, 10, QLatin1Char('0')).arg(info_.support_year);
  auto text = tr(support_ended() ? QStringLiteral("settings.general.support_ended") : QStringLiteral("settings.general.support_until"));
  return text.replace(QStringLiteral("{month}"), month);
}

namespace {
constexpr std::pair<const char*, const char*> kSupportLinks[] = {{"support.contact", "help"}, {"support.report_bug", "bug"}};
}

QVariantList AboutSection::support_links() const {
  QVariantList out;
  for (const auto& [key, category] : kSupportLinks) {
    auto url = support_link(info_.support_base, window_.language(), category);
    out.push_back(QVariantMap{{"text", tr(QString::fromLatin1(key))}, {"url", url ? qs(*url) : QString()}});
  }
  return out;
}

std::optional<std::string> AboutSection::support_url(std::string_view key) const {
  for (const auto& [k, category] : kSupportLinks)
    if (key == k) return support_link(info_.support_base, window_.language(), category);
  return std::nullopt;
}

std::vector<LegalLink> AboutSection::legal_list() const {
  return {{"legal.imprint", https_only(info_.imprint)}, {"legal.privacy_policy", https_only(info_.privacy_policy)}};
}

QVariantList AboutSection::legal_links() const {
  QVariantList out;
  for (const auto& l : legal_list())
    out.push_back(QVariantMap{{"text", tr(qs(l.label_key))}, {"url", l.url ? qs(*l.url) : QString()}});
  return out;
}

QVariantList AboutSection::notices() const {
  QVariantList out;
  if (!notices_open_) return out;
  int i = 0;
  for (const auto& e : notices::entries()) {
    const bool expanded = notice_expanded_ && selected_ == i;
    QStringList texts;  // only the expanded entry's: they are long
    if (expanded)
      for (const auto& n : QString::fromUtf8(e.texts.data(), qsizetype(e.texts.size())).split(',', Qt::SkipEmptyParts))
        if (auto t = notices::licence_text(n.toUInt()); !t.empty()) texts.push_back(qs(t));
    out.push_back(QVariantMap{{"name", qs(e.name)},
                              {"version", qs(e.version)},
                              {"licence", qs(e.licence)},
                              {"expanded", expanded},
                              {"note", expanded ? qs(e.note) : QString()},
                              {"source", expanded ? qs(e.source) : QString()},
                              {"texts", texts}});
    ++i;
  }
  return out;
}

void AboutSection::toggle_notices() {
  notices_open_ = !notices_open_;
  emit changed();
}

void AboutSection::toggle_notice(int index) {
  notice_expanded_ = index != selected_ ? true : !notice_expanded_;
  selected_ = index;
  emit changed();
}

bool AboutSection::open(const QString& url) {
  auto u = https_only(url.toStdString());
  if (!u) return false;
  if (open_) open_(*u);
  return true;
}

}  // namespace korvane::desktop::workspace::settings
