// The about block's links open only https addresses; the notices list is the
// build's table and its entries open one at a time.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "desktop/notices/notice_list.h"
#include "testsupport/testsupport.h"
#include "desktop/tests/workspace_fakes.h"
#include "desktop/workspace/frame/workspace.h"
#include "desktop/workspace/settings/about_section.h"
#include "desktop/ui/workspace_pages.h"

namespace korvane::desktop::workspace::settings {
namespace {

// Every shared library the program links comes from a package the notices
// name (the C and C++ runtimes of the system aside): the list follows the
// build, so a new dependency without its notice fails here.
TEST(SettingsAbout, TheNoticesNameEveryLinkedLibrary) {
  namespace ts = korvane::testsupport;
  KORVANE_REQUIRE_PEER(ts::find_program("readelf").has_value() && ts::find_program("dpkg").has_value(),
                       "readelf and dpkg");
  std::ifstream table(std::string(KORVANE_SOURCE_DIR) + "/desktop/notices/packages.tsv");
  std::stringstream text;
  text << table.rdbuf();
  std::set<std::string> named;
  const std::string all = text.str();
  const std::regex deb("deb:([A-Za-z0-9.+-]+)");
  for (auto it = std::sregex_iterator(all.begin(), all.end(), deb); it != std::sregex_iterator(); ++it)
    named.insert((*it)[1]);
  // Qt's own modules under the entries of their repositories.
  const std::set<std::string> qt_base{"libqt6gui6", "libqt6dbus6", "libqt6network6", "libqt6opengl6"},
      qt_declarative{"libqt6qml6", "libqt6qmlmodels6"};
  // The system's C and C++ runtimes and GL dispatch, and the sanitizers of a test build.
  const std::set<std::string> system{"libc6",   "libstdc++6", "libgcc-s1", "libglx0",
                                     "libgl1",  "libopengl0", "libasan8",  "libubsan1"};
  auto needed = ts::run_stdout({"readelf", "-d", KORVANE_DESKTOP_EXE});
  ASSERT_EQ(needed.status, 0) << needed.errors;
  const std::regex lib(R"(\(NEEDED\).*\[(.+)\])");
  int libs = 0;
  std::istringstream lines(needed.output);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, lib)) continue;
    ++libs;
    auto owner = ts::run_stdout({"dpkg", "-S", "*/" + m[1].str()});
    ASSERT_EQ(owner.status, 0) << m[1];
    std::set<std::string> packages;
    std::istringstream owners(owner.output);
    for (std::string o; std::getline(owners, o);) packages.insert(o.substr(0, o.find_first_of(":,")));
    const bool covered = std::ranges::any_of(packages, [&](const std::string& p) {
      return named.contains(p) || system.contains(p) || p.starts_with("libc6") ||
             (qt_base.contains(p) && named.contains("libqt6core6")) ||
             (qt_declarative.contains(p) && named.contains("libqt6quick6"));
    });
    EXPECT_TRUE(covered) << m[1] << " (" << owner.output << ") has no notice";
  }
  EXPECT_GT(libs, 10);
}

TEST(SettingsAbout, OnlyHttpsAddressesOpen) {
  struct Case {
    const char* url;
    bool opens;
  };
  for (const Case& c : {Case{"https://korvane.example/imprint", true}, Case{"https://", false}, Case{"http://x.example", false},
                        Case{"HTTPS://x.example", false}, Case{"javascript:alert(1)", false}, Case{"file:///etc/passwd", false},
                        Case{"https://x.example/a b", false}, Case{"https://x.example/\n", false}, Case{"", false},
                        Case{" https://x.example", false}})
    EXPECT_EQ(https_only(c.url).has_value(), c.opens) << c.url;

  auto ws = std::make_unique<Workspace>(i18n::Language::English, std::make_unique<testing::FakeClock>(), korvane::desktop::ui::workspace_pages);
  std::vector<std::string> opened;
  BuildInfo info;
  info.imprint = "https://korvane.example/imprint";
  info.privacy_policy = "http://korvane.example/privacy";  // not https: shown as not provided
  info.support_base = "https://help.example/";
  AboutSection about(*ws, info, [&](const std::string& u) { opened.push_back(u); }, [] { return std::int64_t(0); });
  const auto legal = about.legal_list();
  ASSERT_EQ(legal.size(), 2u);
  EXPECT_EQ(legal[0].url, std::optional<std::string>("https://korvane.example/imprint"));
  EXPECT_EQ(legal[1].url, std::nullopt);
  EXPECT_FALSE(about.open(QStringLiteral("http://korvane.example/privacy")));
  EXPECT_TRUE(about.open(QStringLiteral("https://korvane.example/imprint")));
  EXPECT_EQ(opened, std::vector<std::string>{"https://korvane.example/imprint"});
  EXPECT_EQ(about.support_links()[1].toMap().value("url").toString().toStdString(),
            "https://help.example/?lang=en&category=bug");
  EXPECT_EQ(about.support_url("support.contact"), std::optional<std::string>("https://help.example/?lang=en&category=help"));
  // A support centre that is not https gives the buttons nothing to open.
  BuildInfo plain;
  plain.support_base = "http://help.example/";
  AboutSection no_support(*ws, plain, {}, [] { return std::int64_t(0); });
  EXPECT_EQ(no_support.support_url("support.contact"), std::nullopt);
  EXPECT_EQ(no_support.support_links()[0].toMap().value("url").toString(), "");
  // The conformity link is drawn only for an https address.
  EXPECT_EQ(about.conformity_url(), "");
  for (const Case& c : {Case{"https://korvane.example/conformity", true}, Case{"http://korvane.example/conformity", false},
                        Case{"/conformity.pdf", false}, Case{"", false}}) {
    BuildInfo with;
    with.conformity = c.url;
    AboutSection a(*ws, with, {}, [] { return std::int64_t(0); });
    EXPECT_EQ(a.conformity_url().toStdString(), c.opens ? c.url : "") << c.url;
  }
}

TEST(SettingsAbout, TheMakersRowsFollowTheBuildInformation) {
  struct Case {
    const char* contact;
    const char* link;  // "" when none
  };
  for (const Case& c : {Case{"security@korvane.example", "mailto:security@korvane.example"},
                        Case{"  a.b+c_d-e@mail.korvane.example ", "mailto:a.b+c_d-e@mail.korvane.example"},
                        Case{"security@localhost", ""}, Case{"@korvane.example", ""}, Case{"x@", ""},
                        Case{"x@-korvane.example", ""}, Case{"x@korvane.example.", ""}, Case{"x@a@b.example", ""},
                        Case{"x y@korvane.example", ""}, Case{"x\x01@korvane.example", ""},
                        Case{"x\u00a0@korvane.example", ""}, Case{"x\u0085@korvane.example", ""},
                        Case{"x!@korvane.example", ""}, Case{"https://", ""},
                        Case{"https://k", "https://k"}, Case{"https://korvane.example/security", "https://korvane.example/security"},
                        Case{"http://korvane.example", ""}, Case{"", ""}})
    EXPECT_EQ(contact_link(c.contact).value_or(""), c.link) << c.contact;

  auto ws = std::make_unique<Workspace>(i18n::Language::English, std::make_unique<testing::FakeClock>(), korvane::desktop::ui::workspace_pages);
  // The build's own texts: a postal address of three lines, a plain-text e-mail, a contact page.
  const auto maker = build_info::manufacturer_from(
      "postal_address=Korvane GmbH\\nExample Street 1\\n12345 Example\nemail=not an address\n"
      "security_contact=https://korvane.example/security\n",
      "CompanyName=  \n", "12/2031");
  std::vector<std::string> opened;
  AboutSection about(*ws, BuildInfo{.maker = maker}, [&](const std::string& u) { opened.push_back(u); },
                     [] { return std::int64_t(0); });
  const auto rows = about.rows();
  ASSERT_EQ(rows.size(), 4);
  const auto row = [&](int i, const char* field) { return rows[i].toMap().value(field).toString().toStdString(); };
  EXPECT_EQ(row(0, "label"), "Manufacturer");
  EXPECT_EQ(row(0, "value"), "Not provided yet") << "a blank company";
  EXPECT_FALSE(rows[0].toMap().value("provided").toBool());
  EXPECT_EQ(row(1, "value"), "Korvane GmbH\nExample Street 1\n12345 Example");
  EXPECT_EQ(row(1, "accessible"), "Postal address: Korvane GmbH, Example Street 1, 12345 Example");
  EXPECT_EQ(row(2, "value"), "not an address");
  EXPECT_EQ(row(2, "url"), "") << "not a link";
  EXPECT_EQ(row(3, "url"), "https://korvane.example/security");
  EXPECT_TRUE(about.open(QString::fromStdString(row(3, "url"))));

  // A maker's e-mail opens as mail; no other mail address does.
  AboutSection mail(*ws, BuildInfo{.maker = {.email = "support@korvane.example"}}, [&](const std::string& u) { opened.push_back(u); },
                    [] { return std::int64_t(0); });
  EXPECT_EQ(mail.rows()[2].toMap().value("url").toString().toStdString(), "mailto:support@korvane.example");
  EXPECT_TRUE(mail.open(QStringLiteral("mailto:support@korvane.example")));
  EXPECT_FALSE(mail.open(QStringLiteral("mailto:someone@else.example")));
  EXPECT_EQ(opened, (std::vector<std::string>{"https://korvane.example/security", "mailto:support@korvane.example"}));
}

// A build that names no support month says so in a row of its own, and
// shows the checker's month once there is one; nothing is made up.
TEST(SettingsAbout, NoSupportMonthIsShownAsNotProvided) {
  auto ws = std::make_unique<Workspace>(i18n::Language::English, std::make_unique<testing::FakeClock>(), korvane::desktop::ui::workspace_pages);
  AboutSection about(*ws, {}, {}, [] { return std::int64_t(1956528000000); });
  EXPECT_EQ(about.support_line(), "");
  EXPECT_FALSE(about.support_ended());
  auto rows = about.rows();
  ASSERT_EQ(rows.size(), 5);
  EXPECT_EQ(rows[4].toMap().value("accessible").toString().toStdString(), "Security updates until: Not provided yet");
  about.set_support(AboutSection::SupportMonth{2033, 3, false});
  EXPECT_EQ(about.rows().size(), 4);
  EXPECT_EQ(about.support_line().toStdString(), "Security updates for this version until 03/2033");

  struct Case {
    const char* text;
    std::optional<SupportMonth> month;
  };
  for (const Case& c : {Case{"12/2031", SupportMonth{2031, 12, false}}, Case{"01/2032", SupportMonth{2032, 1, false}},
                        Case{"", std::nullopt}, Case{"13/2031", std::nullopt}, Case{"00/2031", std::nullopt},
                        Case{"1/2031", std::nullopt}, Case{"12-2031", std::nullopt}, Case{"12/20x1", std::nullopt}})
    EXPECT_EQ(support_month_of(c.text), c.month) << c.text;

  // This program's own: each value as its build information gives it, the
  // support month only when the build names one.
  const auto info = this_build();
  const auto legal = build_info::legal_links();
  EXPECT_EQ(info.support_base, support::kSupportPage);
  EXPECT_EQ(info.imprint, legal.imprint_url.value_or(""));
  EXPECT_EQ(info.privacy_policy, legal.privacy_url.value_or(""));
  EXPECT_EQ(info.conformity, build_info::manufacturer().conformity_url.value_or(""));
  EXPECT_EQ(info.maker.support_until, build_info::SUPPORT_UNTIL);
}

TEST(SettingsAbout, SupportPeriodAndTheNoticesList) {
  auto ws = std::make_unique<Workspace>(i18n::Language::English, std::make_unique<testing::FakeClock>(), korvane::desktop::ui::workspace_pages);
  std::int64_t now = 1956527999999;  // the last millisecond of December 2031
  AboutSection about(*ws, BuildInfo{.maker = {.support_until = "12/2031"}}, {}, [&] { return now; });
  EXPECT_EQ(about.rows().size(), 4) << "the line tells the month";
  EXPECT_FALSE(about.support_ended());
  EXPECT_EQ(about.support_line().toStdString(), "Security updates for this version until 12/2031");
  now = 1956528000000;
  EXPECT_TRUE(about.support_ended());
  // The checker's month, later than the build's, and its own verdict replace the build's.
  about.set_support(AboutSection::SupportMonth{2032, 6, false});
  EXPECT_FALSE(about.support_ended());
  EXPECT_EQ(about.support_line().toStdString(), "Security updates for this version until 06/2032");
  about.set_support(std::nullopt);
  EXPECT_TRUE(about.support_ended());

  EXPECT_TRUE(about.notices().isEmpty());  // built only while open
  about.toggle_notices();
  const auto list = about.notices();
  ASSERT_EQ(std::size_t(list.size()), notices::entries().size());
  ASSERT_FALSE(list.isEmpty());
  // Every entry stands in the printed text as its head line.
  for (const auto& e : notices::entries())
    EXPECT_NE(notices::text().find(std::string(e.name) + " " + std::string(e.version) + "\n  Licence: " +
                                   std::string(e.licence) + "\n"),
              std::string_view::npos)
        << e.name;
  auto expanded = [&] {
    std::vector<int> out;
    const auto l = about.notices();
    for (int i = 0; i < l.size(); ++i)
      if (l[i].toMap().value("expanded").toBool()) out.push_back(i);
    return out;
  };
  about.toggle_notice(1);
  EXPECT_EQ(expanded(), std::vector<int>{1});
  about.toggle_notice(0);
  EXPECT_EQ(expanded(), std::vector<int>{0});
  about.toggle_notice(0);
  EXPECT_TRUE(expanded().empty());
  about.toggle_notice(0);
  EXPECT_EQ(expanded(), std::vector<int>{0});

  // An expanded entry carries its licence texts, as the printed text holds
  // them under its numbers; the others carry none.
  const auto entries = notices::entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (std::string_view(entries[i].name) != "OpenSSL") continue;
    about.toggle_notice(int(i));
    const auto l = about.notices();
    const auto texts = l[int(i)].toMap().value("texts").toStringList();
    ASSERT_EQ(texts.size(), 2) << entries[i].texts;  // its copyright file and the Apache licence
    EXPECT_NE(texts[1].indexOf("Apache License"), -1);
    for (const auto& t : texts) {
      EXPECT_FALSE(t.startsWith("\n") || t.endsWith("\n"));
      EXPECT_EQ(t.indexOf(QString(72, '=')), -1);  // one text, not the next one's rule
    }
    EXPECT_TRUE(l[0].toMap().value("texts").toStringList().isEmpty());
  }
  EXPECT_TRUE(notices::licence_text(0).empty());
  EXPECT_TRUE(notices::licence_text(100000).empty());
}

}  // namespace
}  // namespace korvane::desktop::workspace::settings
