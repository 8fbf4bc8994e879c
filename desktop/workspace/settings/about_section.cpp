/*
 * Turns the build's maker and legal details into what the About view shows: labelled rows, the
 * support line, link lists and the licence notices. Text becomes a link only after a check, by
 * https_only() for web addresses and contact_link() for contacts, and open() checks again whatever
 * the view hands back. The support month is taken from support_ when that is set, otherwise from
 * the month parsed out of the build details in the constructor. Lists and texts are made anew on
 * each read, in the window's current language, so changed() is all the view needs to refresh.
 */
#include "desktop/workspace/settings/about_section.h"

#include <QStringList>
#include <QVariantMap>

#include <algorithm>
#include <chrono>

#include "desktop/entry/environment.h"
#include "desktop/notices/notice_list.h"
#include "desktop/workspace/frame/window_events.h"

namespace korvane::desktop::workspace::settings {

namespace {
QString qs(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// 00:00 UTC on the first day of the month after (year, month).
std::int64_t month_end_ms(int y, unsigned m) {
  namespace c = std::chrono;
  // Adding a month to a year_month carries into the year: 12/2027 becomes 1/2028, and the result
  // is midnight UTC on 1 January 2028.
  const c::year_month next = c::year_month{c::year{y}, c::month{m}} + c::months{1};
  return c::duration_cast<c::milliseconds>(c::sys_days{next / 1}.time_since_epoch()).count();
}
}  // namespace

// The scheme alone is 8 characters, so something must follow it. The comparison is case-sensitive:
// a scheme in capitals is refused.
std::optional<std::string> https_only(std::string_view url) {
  if (url.size() <= 8 || !url.starts_with("https://")) return std::nullopt;
  // Read as unsigned, because with a signed char the bytes of non-ASCII UTF-8 would be negative
  // and be refused as control characters.
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return std::nullopt;
  return std::string(url);
}

// Accepts an https link or a plain e-mail address and nothing else. Blanks around the contact are
// dropped, while any blank or control character inside refuses it.
std::optional<std::string> contact_link(std::string_view contact) {
  const QString q = QString::fromUtf8(contact.data(), qsizetype(contact.size())).trimmed();
  for (QChar c : q)
    if (c.isSpace() || c.category() == QChar::Other_Control) return std::nullopt;
  const std::string t = q.toStdString();
  // A contact with this scheme is settled here and never tried as an e-mail address.
  if (t.starts_with("https://")) return t.size() > 8 ? std::optional(t) : std::nullopt;
  const auto at = t.find('@');
  if (at == std::string::npos || at == 0 || at + 1 == t.size()) return std::nullopt;
  // Split at the first '@'; a second one lands in the domain, whose character check refuses it.
  // Both views point into t, which has to outlive them.
  const auto local = std::string_view(t).substr(0, at), domain = std::string_view(t).substr(at + 1);
  // ASCII only and independent of the locale. As '?', '&' and '%' are refused too, a contact
  // cannot add a subject or other fields to the mailto link.
  const auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  for (char c : local)
    if (!alnum(c) && c != '.' && c != '_' && c != '+' && c != '-') return std::nullopt;
  for (char c : domain)
    if (!alnum(c) && c != '-' && c != '.') return std::nullopt;
  const auto edge = [](char c) { return c == '-' || c == '.'; };
  // The domain needs a dot, but not at either end. front() and back() need a non-empty domain,
  // which the test of at + 1 above ensures.
  if (domain.find('.') == std::string_view::npos || edge(domain.front()) || edge(domain.back())) return std::nullopt;
  return "mailto:" + t;
}

// Takes exactly two digits, a slash and four digits: "03/2031" gives month 3 and year 2031, while
// "3/2031" is one character short and is refused. The size is tested first, so the fixed positions
// can be read.
std::optional<SupportMonth> support_month_of(std::string_view t) {
  const auto digits = [](std::string_view d) { return std::ranges::all_of(d, [](char c) { return c >= '0' && c <= '9'; }); };
  if (t.size() != 7 || t[2] != '/' || !digits(t.substr(0, 2)) || !digits(t.substr(3))) return std::nullopt;
  const int m = (t[0] - '0') * 10 + (t[1] - '0');
  int y = 0;
  for (char c : t.substr(3)) y = y * 10 + (c - '0');
  // Four digits reach at most 9999, so the year fits its 16 bits.
  if (m < 1 || m > 12 || y < 1970) return std::nullopt;
  return SupportMonth{std::uint16_t(y), std::uint8_t(m), false};
}

// An address the build lacks becomes an empty string, which https_only() later turns into "no
// link".
BuildInfo this_build() {
  BuildInfo out;
  out.maker = build_info::manufacturer();
  const auto legal = build_info::legal_links();
  out.support_base = std::string(support::kSupportPage);
  out.imprint = legal.imprint_url.value_or("");
  out.privacy_policy = legal.privacy_url.value_or("");
  out.conformity = out.maker.conformity_url.value_or("");
  return out;
}

// build_support_ is parsed from info_, not from the moved-from parameter, so info_ must stay
// declared ahead of it in the class.
AboutSection::AboutSection(WindowBase& window, BuildInfo info, Opener open, Clock now, QObject* parent)
    : QObject(parent), window_(window), info_(std::move(info)), open_(std::move(open)), now_(std::move(now)),
      build_support_(support_month_of(info_.maker.support_until)) {
  connect(&window_.events(), &WindowEvents::languageChanged, this, &AboutSection::changed);
}

QString AboutSection::version() const { return QString::fromLatin1(entry::kVersion); }

QString AboutSection::tr(const QString& key) const {
  return QString::fromStdString(i18n::tr(window_.language(), key.toStdString()));
}

QVariantList AboutSection::rows() const {
  enum class Kind { lines, contact };
  const std::pair<const char*, const std::optional<std::string>*> fields[] = {
      {"about.manufacturer", &info_.maker.company},
      {"about.postal_address", &info_.maker.postal_address},
      {"about.email", &info_.maker.email},
      {"about.security_contact", &info_.maker.security_contact}};
  QVariantList out;
  int i = 0;
  for (const auto& [key, field] : fields) {
    // Decided by position: the first two fields are plain lines, the last two contacts. Reordering
    // the table means changing this test as well.
    const Kind kind = i++ < 2 ? Kind::lines : Kind::contact;
    const QString label = tr(QString::fromLatin1(key));
    // A field that is unset and one that holds only blanks are treated alike, as not provided.
    const QString value = *field ? qs(**field).trimmed() : QString();
    if (value.isEmpty()) {
      const QString none = tr(QStringLiteral("about.not_provided"));
      out.push_back(QVariantMap{{"label", label}, {"value", none}, {"provided", false}, {"url", QString()},
                                {"accessible", label + QStringLiteral(": ") + none}});
      continue;
    }
    // A contact that yields no link is still shown, as plain text with an empty url.
    const auto link = kind == Kind::contact ? contact_link(value.toStdString()) : std::nullopt;
    QStringList lines = value.split(QLatin1Char('\n'));
    for (auto& l : lines) l = l.trimmed();
    // The shown value keeps its line breaks, while the accessible text is put on one line: "Road
    // 1\nTown" is read as "Road 1, Town".
    out.push_back(QVariantMap{{"label", label},
                              {"value", link ? value : lines.join(QLatin1Char('\n'))},
                              {"provided", true},
                              {"url", link ? qs(*link) : QString()},
                              {"accessible", label + QStringLiteral(": ") + (link ? value : lines.join(QStringLiteral(", ")))}});
  }
  // Without a support month from the checker or the build the row says so;
  // with one, the support line tells it.
  if (!support_ && !build_support_) {
    const QString label = tr(QStringLiteral("about.support_label")), none = tr(QStringLiteral("about.not_provided"));
    out.push_back(QVariantMap{{"label", label}, {"value", none}, {"provided", false}, {"url", QString()},
                              {"accessible", label + QStringLiteral(": ") + none}});
  }
  return out;
}

QString AboutSection::conformity_url() const {
  auto u = https_only(info_.conformity);
  return u ? qs(*u) : QString();
}

// The answer in support_ goes first, whatever the clock says. For the build's month support ends
// as the next month begins: 06/2030 has ended from 1 July 2030, 00:00 UTC. Without a clock it
// never counts as ended.
bool AboutSection::support_ended() const {
  if (support_) return support_->ended;
  return build_support_ && now_ && now_() >= month_end_ms(build_support_->year, build_support_->month);
}

QString AboutSection::support_line() const {
  const auto& s = support_ ? support_ : build_support_;
  if (!s) return {};
  const int m = s->month, y = s->year;
  // The month is padded to two digits, so 3 and 2031 give "03/2031", the form support_month_of()
  // reads.
  const auto month = QStringLiteral("%1/%2").arg(m, 2, 10, QLatin1Char('0')).arg(y);
  auto text = tr(support_ended() ? QStringLiteral("settings.general.support_ended") : QStringLiteral("settings.general.support_until"));
  return text.replace(QStringLiteral("{month}"), month);
}

namespace {
// Shared by the list the view shows and the lookup by key, so the two cannot drift apart.
constexpr std::pair<const char*, FeedbackCategory> kSupportLinks[] = {{"support.contact", FeedbackCategory::help},
                                                                      {"support.report_bug", FeedbackCategory::bug}};
}

std::optional<std::string> AboutSection::support_link(FeedbackCategory category) const {
  auto base = https_only(info_.support_base);
  if (!base) return std::nullopt;
  return support::link_text(*base, i18n::language_code(window_.language()), category);
}

// An entry without a usable base address stays in the list with an empty url.
QVariantList AboutSection::support_links() const {
  QVariantList out;
  for (const auto& [key, category] : kSupportLinks) {
    auto url = support_link(category);
    out.push_back(QVariantMap{{"text", tr(QString::fromLatin1(key))}, {"url", url ? qs(*url) : QString()}});
  }
  return out;
}

// An unknown key and a missing base address both give no value.
std::optional<std::string> AboutSection::support_url(std::string_view key) const {
  for (const auto& [k, category] : kSupportLinks)
    if (key == k) return support_link(category);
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
    // selected_ keeps its index after the entry is folded, so the flag is needed as well.
    const bool expanded = notice_expanded_ && selected_ == i;
    QStringList texts;  // only the expanded entry's: they are long
    // The entry names its texts by number, separated by commas: "3,7" loads texts 3 and 7 in that
    // order. Numbers without a text are skipped.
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

// Choosing another entry opens it and folds the previous one; choosing the same one again switches
// it. With 2 open, 5 opens 5, and a second 5 folds it. The comparison needs the old selected_, so
// it must come before the assignment.
void AboutSection::toggle_notice(int index) {
  notice_expanded_ = index != selected_ ? true : !notice_expanded_;
  selected_ = index;
  emit changed();
}

bool AboutSection::open(const QString& url) {
  auto u = https_only(url.toStdString());
  // A maker's e-mail link is the only other address the page opens.
  if (!u && url.startsWith(QStringLiteral("mailto:"))) {
    // The address must equal the link made from one of the maker's own contacts, so even a listed
    // address with a subject appended is refused.
    for (const auto* c : {&info_.maker.email, &info_.maker.security_contact})
      if (*c && contact_link(**c) == url.toStdString()) u = url.toStdString();
  }
  if (!u) return false;
  // True means the address was accepted; it is returned even when no opener is set.
  if (open_) open_(*u);
  return true;
}

}  // namespace korvane::desktop::workspace::settings
