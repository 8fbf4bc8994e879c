#include "desktop/workspace/host_editor/key_files.h"

#include <QDir>
#include <QQmlEngine>

#include <algorithm>
#include <fstream>
#include <string>
#include <system_error>

namespace korvane::desktop::workspace::host_editor {

namespace fs = std::filesystem;

std::vector<fs::path> private_key_files(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code fe;
    // Not through a link: a key file is the user's own file in the folder.
    if (!it->is_regular_file(fe) || it->is_symlink(fe) || it->file_size(fe) > 64 * 1024) continue;
    if (it->path().extension() == ".pub") continue;
    std::ifstream in(it->path(), std::ios::binary);
    char head[80] = {};
    in.read(head, sizeof head - 1);
    const std::string first(head, std::size_t(in.gcount()));
    const auto line = first.substr(0, first.find('\n'));
    if (line.starts_with("-----BEGIN ") && line.find("PRIVATE KEY-----") != std::string::npos) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

void KeyFileList::refresh() {
  QStringList next;
  for (const auto& p : private_key_files(fs::path(QDir::homePath().toStdString()) / ".ssh"))
    next << QString::fromStdString(p.string());
  if (next == files_) return;
  files_ = std::move(next);
  emit filesChanged();
}

void register_key_file_types() { qmlRegisterType<KeyFileList>("Korvane.Keys", 1, 0, "KeyFileList"); }

}  // namespace korvane::desktop::workspace::host_editor
