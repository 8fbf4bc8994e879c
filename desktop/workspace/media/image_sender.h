#pragma once
// "Send image" in a tab's header: a chooser over the local folders (typed
// paths too), then the core sends the chosen file into that tab's session
// under the wait, and the notice says where it went or why not.
#include <QObject>
#include <QString>
#include <QVariantList>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/coded_error.h"
#include "core/session/image_send.h"
#include "desktop/i18n/text.h"

namespace korvane::desktop::workspace {
class Workspace;
}

namespace korvane::desktop::workspace::media {

// The core's send; `done` runs on the UI thread. The handle keeps the call:
// dropping it cancels.
struct ImageCalls {
  using Done = std::function<void(Result<core::session::SendImageOutcome>)>;
  std::function<std::shared_ptr<void>(const std::string& session_id, const std::filesystem::path& file,
                                      const std::string& folder, Done done)>
      send;
  // The upload folder a saved host is set to use; unset: the built-in one.
  std::function<void(const std::string& host_id, std::function<void(std::string folder)> done)> folder_of;
};

// One row of a chooser: a folder (the parent first) or a file.
struct ChooserEntry {
  std::filesystem::path path;  // the bytes as the file system has them
  bool folder = false;
  bool parent = false;
};
// The folder's sub-folders and images (by extension; with `every_file` all
// its files), hidden ones left out, each group by name; the parent first
// unless at the root. None: unreadable.
std::optional<std::vector<ChooserEntry>> chooser_entries(const std::filesystem::path& folder, bool every_file = false);

// What a chooser lists: a folder's entries and the one the keys are on.
struct ChooserListing {
  std::filesystem::path folder;
  std::vector<ChooserEntry> entries;
  int current = -1;  // none
  // `at` listed (with every file, or the images); false, nothing changed, when it cannot be read.
  bool list(const std::filesystem::path& at, bool every_file);
  // Up or Down: the entry the keys are on.
  void move(int by);
  void clear() { entries.clear(), current = -1; }
  // The rows for the view: name ("..": the parent), folder, current.
  QVariantList rows() const;
};
// Whether a dropped file's name reads as an image: its extension (after the
// last "."; a hidden name's only "." and ".." give none) is webp, jpeg, gif,
// jpg or png, in any case.
bool image_name(const std::filesystem::path& file);
// The notice for the core's answer.
std::string send_image_notice(i18n::Language lang, const Result<core::session::SendImageOutcome>& r);

class ImageSender final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool open READ open NOTIFY changed)
  Q_PROPERTY(QString folder READ folder NOTIFY changed)
  Q_PROPERTY(QVariantList entries READ entries NOTIFY changed)
  Q_PROPERTY(int current READ current NOTIFY changed)
  Q_PROPERTY(QString problem READ problem NOTIFY changed)
public:
  ImageSender(Workspace& ws, ImageCalls calls, std::filesystem::path start_folder, QObject* parent = nullptr);
  ~ImageSender() override;

  bool open() const { return tab_key_.has_value(); }
  QString folder() const;
  QVariantList entries() const;
  int current() const { return listing_.current; }
  QString problem() const { return problem_; }

  // The header's button of the tab `key`: opens the chooser for it.
  Q_INVOKABLE void choose_for(const QString& key);
  // Enter in the path field: a folder is listed, a file sent.
  Q_INVOKABLE void enter_path(const QString& text);
  Q_INVOKABLE void move(int by);
  // Typing in the field: Enter takes the typed path again.
  Q_INVOKABLE void deselect();
  // Enter on the list: into a folder, or the image sent; none chosen: the field's path.
  Q_INVOKABLE void choose_current(const QString& typed);
  Q_INVOKABLE void choose(int index);
  Q_INVOKABLE void close();
  // Files dropped on the tab `key`'s terminal: the first image among them is
  // sent into its session; without one, the notice says images only.
  Q_INVOKABLE void drop_on(const QString& key, const QVariantList& urls);
  Q_INVOKABLE QString tr(const QString& key) const;

signals:
  void changed();

private:
  void list(const std::filesystem::path& folder);
  void send(const std::filesystem::path& file);
  void send_to(std::uint64_t tab_key, const std::string& session, const std::filesystem::path& file);
  void start_send(const std::string& session, const std::filesystem::path& file, const std::string& folder,
                  std::function<void(Result<core::session::SendImageOutcome>)> done);

  Workspace& ws_;
  ImageCalls calls_;
  ChooserListing listing_;
  QString problem_;
  std::optional<std::uint64_t> tab_key_;
  std::string session_id_;  // the tab's session when the chooser opened
  std::map<std::uint64_t, std::shared_ptr<void>> running_;  // the sends under way
  std::uint64_t last_send_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace korvane::desktop::workspace::media
