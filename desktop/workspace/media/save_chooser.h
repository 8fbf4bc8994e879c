#pragma once
// The program's own chooser of a new file: a path field holding the folder
// and a suggested name over the folder's sub-folders and files. Enter (or
// Save) on a folder lists it; on a name that is free in a folder that
// exists, it is the answer; a name that is taken is said and not taken. Up
// and Down move in the list, Escape or Cancel close it.
#include <QObject>
#include <QString>
#include <QVariantList>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "desktop/workspace/media/image_sender.h"

namespace korvane::desktop::workspace {
class Workspace;
}

namespace korvane::desktop::workspace::media {

class SaveChooser final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool open READ open NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString folder READ folder NOTIFY changed)
  Q_PROPERTY(QString name READ name NOTIFY changed)
  Q_PROPERTY(QVariantList entries READ entries NOTIFY changed)
  Q_PROPERTY(int current READ current NOTIFY changed)
  Q_PROPERTY(QString problem READ problem NOTIFY changed)
public:
  explicit SaveChooser(Workspace& ws, QObject* parent = nullptr);

  // Opens in `folder` with `name` suggested; `chosen` gets the path the user
  // gave (a name free in a folder that exists), `closed` runs when it closes
  // without one. The title is a text key.
  void ask(std::filesystem::path folder, std::string name, std::string title_key,
           std::function<void(std::filesystem::path)> chosen, std::function<void()> closed);

  bool open() const { return open_; }
  QString title() const;
  QString folder() const;
  QString name() const;
  QVariantList entries() const;
  int current() const { return listing_.current; }
  QString problem() const { return problem_; }
  const std::filesystem::path& folder_path() const { return listing_.folder; }

  // Enter or Save: a folder is listed, a free name in a folder taken.
  Q_INVOKABLE void enter_path(const QString& text);
  Q_INVOKABLE void move(int by);
  Q_INVOKABLE void deselect();
  // Enter on the list: into a folder, or a file's name into the field; none chosen: the field's path.
  Q_INVOKABLE void choose_current(const QString& typed);
  Q_INVOKABLE void choose(int index);
  Q_INVOKABLE void close();
  Q_INVOKABLE QString tr(const QString& key) const;

signals:
  void changed();

private:
  void list(std::filesystem::path folder);
  void finish(std::optional<std::filesystem::path> file);

  Workspace& ws_;
  bool open_ = false;
  std::string title_key_;
  ChooserListing listing_;
  std::string name_;
  QString problem_;
  std::function<void(std::filesystem::path)> chosen_;
  std::function<void()> closed_;
};

}  // namespace korvane::desktop::workspace::media
