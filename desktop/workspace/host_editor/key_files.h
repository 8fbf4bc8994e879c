#pragma once
// The private key files a user keeps, offered by the host editor's key-file
// chooser: ~/.ssh first, any other folder by browsing. Only the first line of
// a file is read (its armour line). No portal or platform dialog is needed.
#include <QObject>
#include <QStringList>

#include <filesystem>
#include <string>
#include <vector>

namespace korvane::desktop::workspace::host_editor {

// Regular files of `dir` whose first line is a private key's armour
// ("-----BEGIN ... PRIVATE KEY-----"), by name; public keys, known_hosts,
// config and the like never qualify. An unreadable folder gives none.
std::vector<std::filesystem::path> private_key_files(const std::filesystem::path& dir);

// The names of `dir`'s folders to browse into, sorted; hidden ones left out
// (the chooser starts in ~/.ssh, so that one is reached anyway).
std::vector<std::string> browsable_folders(const std::filesystem::path& dir);

// Where the chooser opens: the folder of the typed path when it is one (a
// leading "~/" is the home), else ~/.ssh when it exists, else the home.
std::filesystem::path chooser_start(const std::string& typed, const std::filesystem::path& home);

// The list for the view: the shown folder's key files and its folders, read
// again on refresh().
class KeyFileList : public QObject {
  Q_OBJECT
  Q_PROPERTY(QStringList files READ files NOTIFY filesChanged)
  Q_PROPERTY(QStringList folders READ folders NOTIFY filesChanged)
  Q_PROPERTY(QString folder READ folder NOTIFY filesChanged)
public:
  using QObject::QObject;
  QStringList files() const { return files_; }
  QStringList folders() const { return folders_; }
  QString folder() const;
  Q_INVOKABLE void refresh();
  // Opens the chooser where `typed` (the field's text) points.
  Q_INVOKABLE void start(const QString& typed);
  Q_INVOKABLE void enter(const QString& name);
  Q_INVOKABLE void up();

signals:
  void filesChanged();

private:
  std::filesystem::path folder_;
  bool browsed_ = false;  // start(), enter() or up() chose the folder
  QStringList files_, folders_;
};

// Makes KeyFileList known to the views as Korvane.Keys.KeyFileList.
void register_key_file_types();

}  // namespace korvane::desktop::workspace::host_editor
