#pragma once
// Installing a key on hosts: every saved host (the install goes over the
// session of its tab, or one connected for it first), the ones the user
// ticked, and a run that installs on one host after another and reports
// each. UI thread only.
#include <QObject>
#include <QString>
#include <QVariantList>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/i18n/local_text.h"
#include "desktop/i18n/text.h"
#include "desktop/workspace/hosts/host_filter.h"
#include "desktop/workspace/keys/key_backend.h"
#include "desktop/workspace/frame/tabs_summary.h"

namespace korvane::desktop::workspace::keys {

class InstallPicker final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool open READ open NOTIFY changed)
  Q_PROPERTY(bool running READ running NOTIFY changed)
  // {id, label, chosen} of every saved host, in the host list's order, each
  // named as the list names it.
  Q_PROPERTY(QVariantList hosts READ hosts_q NOTIFY changed)
  Q_PROPERTY(int chosenCount READ chosen_count NOTIFY changed)
  // One line per host of the last run: "host · outcome".
  Q_PROPERTY(QVariantList report READ report_q NOTIFY changed)
  Q_PROPERTY(QString notice READ notice_q NOTIFY changed)
  // Between the choice and the run: the hosts the install will go to.
  Q_PROPERTY(bool reviewing READ reviewing NOTIFY changed)
  Q_PROPERTY(QVariantList plan READ review_q NOTIFY changed)

public:
  InstallPicker(TabsSummary& window, KeyBackend& backend, QObject* parent = nullptr);
  ~InstallPicker() override;

  // The saved hosts as the host list has them now.
  std::function<std::vector<HostEntry>()> saved_hosts;
  // A saved host's endpoint line ("user@address:port"), empty when unknown.
  std::function<std::string(const RecordId& host)> endpoint;
  // The lines that name the device the key comes from (the review's first),
  // none when the vault tells no device for it.
  std::function<std::vector<std::string>(const RecordId& key)> origin;
  // A run ended having put the key on at least one host.
  std::function<void()> on_installed;
  // Connects a host that has no session in a tab, without leaving the page;
  // its session comes back through session_opened, or session_failed.
  std::function<void(const RecordId& host)> connect;
  // Why the host's last connection failed, when the window knows.
  std::function<std::optional<CodedError>(const RecordId& host)> failure;

  // Opens for the key (`label` marks its line on the servers); opening for
  // the key already open closes it. Nothing ticked, no report.
  void toggle_for(const RecordId& key, std::string label);
  void open_for(const RecordId& key, std::string label);
  // Closed, unless a run goes on.
  void close();
  const std::optional<RecordId>& key() const { return key_; }
  // Host to the session an install on it goes over, for every host with a
  // session in a tab (the first tab's).
  std::map<RecordId, RecordId> live_sessions() const;
  // A saved host's session came up: the install waiting for it goes over it.
  void session_opened(const RecordId& host, const std::string& session_id);
  // Its connection failed or was given up: the install on it is reported so.
  void session_failed(const RecordId& host);

  Q_INVOKABLE void toggle(const QString& host);
  // Installs on the ticked hosts, connecting first those without a session.
  Q_INVOKABLE void run();
  // The ticked hosts, shown before anything is written; `confirm` runs
  // exactly that plan, `back` returns to the choice.
  Q_INVOKABLE void review();
  Q_INVOKABLE void confirm();
  Q_INVOKABLE void back();

  bool open() const { return key_.has_value(); }
  bool running() const { return running_; }
  QVariantList hosts_q() const;
  int chosen_count() const { return static_cast<int>(chosen_.size()); }
  QVariantList report_q() const;
  QString notice_q() const { return QString::fromStdString(notice_); }
  bool reviewing() const { return !planned_.empty(); }
  QVariantList review_q() const;

signals:
  void changed();

private:
  struct Target {
    RecordId host;
    std::string label;
    std::optional<RecordId> session;  // of the host's first tab with one
  };
  // Every saved host, with its session where a tab has one.
  std::vector<Target> offered() const;
  std::optional<RecordId> session_of(const RecordId& host) const;
  void next();
  void install_over(const Target& target, const RecordId& session);
  void report_failed(const Target& target, const std::optional<CodedError>& error);
  void notify();
  // The ticked hosts, in the host list's order.
  std::vector<Target> targets() const;
  void start(std::vector<Target> targets);

  TabsSummary& tab_summary_;
  KeyBackend& backend_;
  std::optional<RecordId> key_;
  std::string label_;
  std::vector<RecordId> chosen_;  // in the order ticked
  std::deque<Target> queue_;
  std::optional<Target> dialling_;  // connected first, its install to follow
  std::vector<Target> planned_;  // under review
  std::vector<i18n::LocalText> report_;  // in the language the window speaks when shown
  std::string notice_;
  bool running_ = false;
  bool any_installed_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// What the report says of one host's outcome.
std::string install_outcome_text(i18n::Language lang, const Result<core::keyring::InstallOutcome>& r);
// What it says of the sign-in with the key after the install: the server
// took it, refused it, or the check itself could not be made.
std::string sign_in_outcome_text(i18n::Language lang, const Result<void>& r);
std::string sign_in_check_text(i18n::Language lang, core::keyring::SignInCheck check);

}  // namespace korvane::desktop::workspace::keys
