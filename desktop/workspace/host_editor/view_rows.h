#pragma once
// The rows the editors' views read: one QVariantMap per row, built from
// key-value pairs.
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <initializer_list>
#include <string>
#include <utility>

namespace korvane::desktop::workspace::host_editor {

inline QVariantMap row(std::initializer_list<std::pair<const char*, QVariant>> kv) {
  QVariantMap m;
  for (const auto& [k, v] : kv) m.insert(QString::fromLatin1(k), v);
  return m;
}

inline QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace korvane::desktop::workspace::host_editor
