#pragma once
// The rows of the host list page and of the sidebar's host list as one list
// model, so a ListView builds only the rows in view (10000 hosts stay cheap).
#include <QAbstractListModel>

#include <vector>

#include "desktop/workspace/host_list.h"

namespace korvane::desktop::workspace {

struct HostListRow {
  enum Kind : std::uint8_t { heading, host, unsupported } kind = host;
  QString title;  // heading: section title (display-safe)
  QString count;  // heading: the count text
  int section = 0;
  QString id;
  QString name;  // display-safe
  QString endpoint;
  QString tags;
  int status = 0;
  bool highlighted = false;
};

class HostListModel final : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
  enum Role { KindRole = Qt::UserRole + 1, TitleRole, CountRole, SectionRole, IdRole, NameRole, EndpointRole,
              TagsRole, StatusRole, StatusTextRole, HighlightedRole };
  explicit HostListModel(i18n::Language lang, QObject* parent = nullptr) : QAbstractListModel(parent), lang_(lang) {}

  void reset(std::vector<HostListRow> rows);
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
};

}  // namespace korvane::desktop::workspace
