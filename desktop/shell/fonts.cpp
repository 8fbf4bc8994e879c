#include "desktop/shell/fonts.h"

#include <QFontDatabase>
#include <QString>
#include <QStringList>

namespace korvane::desktop::shell {

bool register_fonts() {
  for (const auto& f : kFonts) {
    int id = QFontDatabase::addApplicationFont(QString::fromLatin1(f.resource.data(), f.resource.size()));
    if (id < 0) return false;
    auto families = QFontDatabase::applicationFontFamilies(id);
    if (!families.contains(QString::fromLatin1(f.family.data(), f.family.size()))) return false;
  }
  return true;
}

}  // namespace korvane::desktop::shell
