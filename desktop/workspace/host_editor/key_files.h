#pragma once
// The private key files a user keeps in ~/.ssh, offered by the host editor's
// key-file chooser. Only the first line of a file is read (its armour line).
#include <QObject>
#include <QStringList>

#include <filesystem>
#include <vector>

namespace korvane::desktop::workspace::host_editor {

// Regular files of `dir` whose first line is a private key's armour
// ("-----BEGIN ... PRIVATE KEY-----"), by name; public keys, known_hosts,
// config and the like never qualify. An unreadable folder gives none.
std::vector<std::filesystem::path> private_key_files(const std::filesystem::path& dir);

// The list for the view: ~/.ssh's key files, read again on refresh().
class KeyFileList : public QObject {
  Q_OBJECT
  Q_PROPERTY(QStringList files READ files NOTIFY filesChanged)
public:
  using QObject::QObject;
  QStringList files() const { return files_; }
  Q_INVOKABLE void refresh();

signals:
  void filesChanged();

private:
  QStringList files_;
};

// Makes KeyFileList known to the views as Korvane.Keys.KeyFileList.
void register_key_file_types();

}  // namespace korvane::desktop::workspace::host_editor
