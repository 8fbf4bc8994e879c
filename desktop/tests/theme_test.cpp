/*
 * Registers theme JSON texts with a fresh ThemeRegistry per test and checks what can be looked up
 * afterwards. The built-in texts are read from the source tree, so an edit to a shipped theme file
 * that changes a pinned value fails here. Registering returns an error text on rejection and
 * nothing on success, which is why success is written as EXPECT_FALSE.
 */
#include <gtest/gtest.h>

#include <QColor>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include "desktop/theme/theme_registry.h"

namespace korvane::desktop::theme {
namespace {

// If the file can't be opened, the test is marked failed but runs on with empty bytes.
QByteArray builtin(const char* name) {
  QFile f(QStringLiteral(KORVANE_SOURCE_DIR "/desktop/themes/%1.json").arg(QLatin1String(name)));
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  return f.readAll();
}

TEST(Themes, BuiltInTextsRegisterWithTheirValues) {
  ThemeRegistry reg;
  EXPECT_FALSE(reg.register_text(builtin("korvane-dark")));
  EXPECT_FALSE(reg.register_text(builtin("korvane-light")));
  const Theme* dark = reg.find(QStringLiteral("korvane-dark"));
  const Theme* light = reg.find(QStringLiteral("korvane-light"));
  ASSERT_TRUE(dark && light);
  EXPECT_TRUE(dark->dark);
  EXPECT_FALSE(light->dark);
  EXPECT_EQ(dark->colors.size(), 141);
  // A colour name added to one theme and forgotten in the other fails here.
  EXPECT_EQ(light->colors.keys(), dark->colors.keys());
  EXPECT_EQ(dark->colors.value("background").toString(), "#0D0F10");
  // Entries in colors keep the file's #RRGGBBAA spelling, unlike roles with alpha.
  EXPECT_EQ(light->colors.value("overlay").toString(), "#14181B66");
  EXPECT_EQ(dark->colors.value("base.red").toString(), "#FF7B6B");
  auto roles = dark->korvane.value("roles").toMap();
  EXPECT_EQ(roles.size(), 25);
  // isNull holds for a JSON null and for a missing key alike.
  EXPECT_TRUE(roles.value("accent_frame").isNull());
  EXPECT_EQ(light->korvane.value("roles").toMap().value("accent_frame").toString(), "#14181B");
  auto term = light->korvane.value("terminal").toMap();
  EXPECT_EQ(term.value("palette").toList().size(), 16);
  EXPECT_EQ(term.value("search_match").toString(), "#A9DBFF");
  // Lookup is case-sensitive.
  EXPECT_FALSE(reg.find(QStringLiteral("Korvane-dark")));
}

// A role with alpha, written "#RRGGBBAA" in the file, reaches Qt as the
// colour meant: the dialogs' backdrop dims with the ground's colour.
TEST(Themes, RolesWithAlphaReadAsTheFileMeansThem) {
  ThemeRegistry reg;
  EXPECT_FALSE(reg.register_text(builtin("korvane-dark")));
  EXPECT_FALSE(reg.register_text(builtin("korvane-light")));
  const struct {
    const char* theme;
    QRgb rgb;
    int alpha;
  } cases[] = {{"korvane-dark", 0x0D0F10, 0xB8}, {"korvane-light", 0x14181B, 0x66}};
  for (const auto& c : cases) {
    const auto roles = reg.find(QLatin1String(c.theme))->korvane.value("roles").toMap();
    // QColor reads eight digits as #AARRGGBB. Passed on unchanged, "#0D0F10B8" would give alpha
    // 0x0D and colour 0x0F10B8, so the registry has to move the alpha to the front.
    const QColor backdrop(roles.value("backdrop").toString());
    ASSERT_TRUE(backdrop.isValid()) << c.theme;
    // rgb() carries 0xFF in its top byte, and the mask removes it before comparing.
    EXPECT_EQ(backdrop.rgb() & 0xFFFFFF, c.rgb) << c.theme;
    EXPECT_EQ(backdrop.alpha(), c.alpha) << c.theme;
    // Six-digit roles stay as written.
    EXPECT_EQ(QColor(roles.value("ground").toString()).alpha(), 255) << c.theme;
  }
  EXPECT_EQ(reg.find(QStringLiteral("korvane-dark"))->korvane.value("roles").toMap().value("ground").toString(),
            "#0D0F10");
}

TEST(Themes, RejectedTextsLeaveTheOthers) {
  ThemeRegistry reg;
  EXPECT_FALSE(reg.register_text(builtin("korvane-light")));
  // In order: broken JSON, an array at the top, no themes list, an unknown mode, a five-digit
  // colour and a colour given by name.
  for (const char* bad : {"{", "[]", R"({"name":"x"})", R"({"name":"x","themes":[{"name":"x","mode":"dim","colors":{}}]})",
                          R"({"name":"x","themes":[{"name":"x","mode":"dark","colors":{"a":"#12345"}}]})",
                          R"({"name":"x","themes":[{"name":"x","mode":"dark","colors":{"a":"red"}}]})"}) {
    auto err = reg.register_text(QByteArray(bad));
    EXPECT_TRUE(err) << bad;
    if (err) {
      EXPECT_FALSE(err->empty());
    }
  }
  EXPECT_FALSE(reg.find(QStringLiteral("x")));
  EXPECT_TRUE(reg.find(QStringLiteral("korvane-light")));
}

}  // namespace
}  // namespace korvane::desktop::theme
