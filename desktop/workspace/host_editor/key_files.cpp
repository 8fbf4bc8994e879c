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

std::vector<std::string> browsable_folders(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code fe;
    const auto name = it->path().filename().string();
    if (name.empty() || name.front() == '.' || !it->is_directory(fe)) continue;
    out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

namespace {
// "/a/b/" and "/a/./b" as "/a/b", so that going up leaves the folder at once.
fs::path tidy(const fs::path& p) {
  auto n = p.lexically_normal();
  return n.has_relative_path() && n.filename().empty() ? n.parent_path() : n;
}
}  // namespace

fs::path chooser_start(const std::string& typed, const fs::path& home) {
  std::error_code ec;
  fs::path p = typed.starts_with("~/") ? home / typed.substr(2) : fs::path(typed);
  if (p.is_absolute()) {
    // The typed folder itself, or the folder of a typed file.
    if (fs::is_directory(p, ec)) return tidy(p);
    if (auto parent = tidy(p).parent_path(); fs::is_directory(parent, ec)) return parent;
  }
  if (fs::is_directory(home / ".ssh", ec)) return home / ".ssh";
  return home;
}

QString KeyFileList::folder() const { return QString::fromStdString(folder_.string()); }

void KeyFileList::refresh() {
  // Until the user browses, the list is ~/.ssh's, even when that is made after the list.
  if (!browsed_) folder_ = fs::path(QDir::homePath().toStdString()) / ".ssh";
  QStringList files, folders;
  for (const auto& p : private_key_files(folder_)) files << QString::fromStdString(p.string());
  for (const auto& n : browsable_folders(folder_)) folders << QString::fromStdString(n);
  files_ = std::move(files);
  folders_ = std::move(folders);
  emit filesChanged();
}

void KeyFileList::start(const QString& typed) {
  folder_ = chooser_start(typed.trimmed().toStdString(), fs::path(QDir::homePath().toStdString()));
  browsed_ = true;
  refresh();
}

void KeyFileList::enter(const QString& name) {
  // One name of the listing, never a path: nothing typed can walk elsewhere.
  const auto n = name.toStdString();
  if (n.empty() || n.find('/') != std::string::npos || n == "." || n == "..") return;
  folder_ /= n;
  browsed_ = true;
  refresh();
}

void KeyFileList::up() {
  if (folder_.has_relative_path()) folder_ = folder_.parent_path();
  browsed_ = true;
  refresh();
}

void register_key_file_types() { qmlRegisterType<KeyFileList>("Korvane.Keys", 1, 0, "KeyFileList"); }

}  // namespace korvane::desktop::workspace::host_editor
