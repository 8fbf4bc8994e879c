#pragma once
// The rows of the host list page and of the sidebar's host list as one list
// model, so a ListView builds only the rows in view (10000 hosts stay cheap).
#include <QAbstractListModel>

#include <memory>
#include <vector>

#include "desktop/workspace/hosts/host_list.h"

namespace korvane::desktop::workspace {

// What a host's rows show; made once per host book and shared by its rows, so
// a keystroke of the search copies no text.
struct HostRowText {
  QString id;
  QString name;  // display-safe
  QString endpoint;
  QString tags;
};
using HostRowTexts = std::shared_ptr<const std::vector<HostRowText>>;

struct HostListRow {
  enum Kind : std::uint8_t { heading, host, unsupported } kind = host;
  QString title;  // heading: section title (display-safe)
  QString count;  // heading: the count text
  int section = 0;
  QString group;  // heading: the group's id, when the section is a group
  const HostRowText* text = nullptr;  // host rows: within the model's texts
  int status = 0;
  bool highlighted = false;

  const QString& id() const { return text ? text->id : group; }
  const QString& name() const { return text ? text->name : empty(); }
  const QString& endpoint() const { return text ? text->endpoint : empty(); }
  const QString& tags() const { return text ? text->tags : empty(); }

private:
  static const QString& empty() {
    static const QString none;
    return none;
  }
};

class HostListModel final : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
  enum Role { KindRole = Qt::UserRole + 1, TitleRole, CountRole, SectionRole, IdRole, NameRole, EndpointRole,
              TagsRole, StatusRole, StatusTextRole, HighlightedRole };
  explicit HostListModel(i18n::Language lang, QObject* parent = nullptr) : QAbstractListModel(parent), lang_(lang) {}

  // `texts` holds what the rows' text pointers point into.
  void reset(std::vector<HostListRow> rows, HostRowTexts texts);
  // Only the status column changed: no reset, the views keep their place.
  void update_status(const std::vector<int>& statuses);
  const std::vector<HostListRow>& rows() const { return rows_; }
  int count() const { return int(rows_.size()); }

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

signals:
  void countChanged();

private:
  i18n::Language lang_;
  std::vector<HostListRow> rows_;
  HostRowTexts texts_;
};

}  // namespace korvane::desktop::workspace
