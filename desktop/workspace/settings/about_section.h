#pragma once
// The about and legal blocks of the general settings page: the program and
// its version, the maker's rows (from the build information), the support
// period, the support and legal links (only "https://" addresses open; any
// other shows as not provided), and the open-source notices list, the same
// components "--license-notices" prints.
#include <QObject>
#include <QString>
#include <QVariantList>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/build_info.h"
#include "desktop/i18n/text.h"
#include "desktop/workspace/frame/window_base.h"

namespace korvane::desktop::workspace::settings {

// The address when it may be opened: "https://" and at least one more character.
std::optional<std::string> https_only(std::string_view url);
// A maker's contact as a link: itself when an https address, "mailto:" before
// a plain e-mail address; none for anything else (spaces, controls, no dotted domain).
std::optional<std::string> contact_link(std::string_view contact);

struct LegalLink {
  std::string label_key;
  std::optional<std::string> url;  // absent: not provided, or not an https address
};

// A last month of security updates, and whether it has passed.
struct SupportMonth {
  std::uint16_t year = 0;
  std::uint8_t month = 0;
  bool ended = false;
  bool operator==(const SupportMonth&) const = default;
};
// "MM/YYYY" as the build information writes it; none for anything else.
std::optional<SupportMonth> support_month_of(std::string_view text);

// What the build says about its maker; empty texts (and no month) where it
// says nothing: the page shows those as not provided.
struct BuildInfo {
  std::string support_base;  // the support centre
  std::string imprint, privacy_policy;
  std::string conformity;  // the EU declaration of conformity
  build_info::Manufacturer maker;  // company, postal address, e-mail, security contact, support end
};
// The build information compiled into this program.
BuildInfo this_build();

class AboutSection final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString version READ version CONSTANT)
  // label, value (lines joined by "\n"), provided, url ("" when the value is no link), accessible.
  Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
  Q_PROPERTY(QString supportLine READ support_line NOTIFY changed)
  Q_PROPERTY(bool supportEnded READ support_ended NOTIFY changed)
  // id, text, url ("" when none): the two support buttons, then the legal links.
  Q_PROPERTY(QVariantList supportLinks READ support_links NOTIFY changed)
  Q_PROPERTY(QVariantList legalLinks READ legal_links NOTIFY changed)
  // "" unless the build gives an https address: then the link is drawn.
  Q_PROPERTY(QString conformityUrl READ conformity_url CONSTANT)
  Q_PROPERTY(bool noticesOpen READ notices_open NOTIFY changed)
  // name, version, licence, expanded, detail (note, source) for each component.
  Q_PROPERTY(QVariantList notices READ notices NOTIFY changed)
  // "about-export" leads to the data export section; dimmed without one.
  Q_PROPERTY(bool canExport READ can_export NOTIFY changed)

public:
  using Opener = std::function<void(const std::string& url)>;
  using Clock = std::function<std::int64_t()>;  // wall-clock milliseconds since 1970
  AboutSection(WindowBase& window, BuildInfo info, Opener open, Clock now, QObject* parent = nullptr);

  QString version() const;
  QVariantList rows() const;
  QString support_line() const;
  QString conformity_url() const;
  bool support_ended() const;
  QVariantList support_links() const;
  QVariantList legal_links() const;
  bool notices_open() const { return notices_open_; }
  QVariantList notices() const;
  std::vector<LegalLink> legal_list() const;

  // The support month the update checker holds now (the later of the build's
  // and the last accepted feed's, with its verdict); none: the build's own.
  using SupportMonth = settings::SupportMonth;
  void set_support(std::optional<SupportMonth> support) {
    if (support == support_) return;
    support_ = support;
    emit changed();
  }

  void set_export(std::function<void()> open_export) {
    open_export_ = std::move(open_export);
    emit changed();
  }
  bool can_export() const { return bool(open_export_); }
  Q_INVOKABLE void open_export() {
    if (open_export_) open_export_();
  }
  Q_INVOKABLE void toggle_notices();
  void show_notices() {
    if (!notices_open_) toggle_notices();
  }
  // The support centre's address for "support.contact" or "support.report_bug"; none in a build without one.
  std::optional<std::string> support_url(std::string_view key) const;
  Q_INVOKABLE void toggle_notice(int index);
  // Opens an address of the page; anything but https, or a maker's e-mail link, is refused.
  Q_INVOKABLE bool open(const QString& url);
  Q_INVOKABLE QString tr(const QString& key) const;

signals:
  void changed();

private:
  // The support centre's address in the interface language.
  std::optional<std::string> support_link(FeedbackCategory category) const;

  WindowBase& window_;
  BuildInfo info_;
  Opener open_;
  Clock now_;
  std::function<void()> open_export_;
  std::optional<SupportMonth> build_support_;  // the build's own, from the maker's support end
  std::optional<SupportMonth> support_;
  bool notices_open_ = false;
  bool notice_expanded_ = false;
  int selected_ = -1;
};

}  // namespace korvane::desktop::workspace::settings
