#include "desktop/shell/fonts.h"

#include <QByteArray>
#include <QFontDatabase>
#include <QResource>
#include <QString>
#include <QStringList>

namespace korvane::desktop::shell {

bool register_fonts() {
  for (const auto& f : kFonts) {
    // Stored uncompressed, a font is read in place from the program's image;
    // by its name the text system would keep two copies of it on the heap.
    const QString path = QString::fromLatin1(f.resource.data(), f.resource.size());
    const QResource r(path);
    const int id = r.isValid() && r.compressionAlgorithm() == QResource::NoCompression
                       ? QFontDatabase::addApplicationFontFromData(
                             QByteArray::fromRawData(reinterpret_cast<const char*>(r.data()), qsizetype(r.size())))
                       : QFontDatabase::addApplicationFont(path);
    if (id < 0) return false;
    auto families = QFontDatabase::applicationFontFamilies(id);
    if (!families.contains(QString::fromLatin1(f.family.data(), f.family.size()))) return false;
  }
  return true;
}

}  // namespace korvane::desktop::shell
