#pragma once
// The rows of the host list page and of the sidebar's host list as one list
// model, so a ListView builds only the rows in view (10000 hosts stay cheap).
#include <QAbstractListModel>

#include <functional>
#include <memory>
#include <vector>

#include "desktop/workspace/hosts/host_list.h"

namespace korvane::desktop::workspace {

// What a host's rows show; shared by its rows, so a keystroke of the search
// copies no text.
struct HostRowText {
  QString id;
  QString name;  // display-safe
  QString endpoint;
  QString tags;
};

// The texts of one host book, each made the first time a view asks for one
// of the host's rows: a book of thousands shows a screenful at first.
class HostRowTextBook {
public:
  using Make = std::function<HostRowText(std::size_t)>;
  HostRowTextBook() = default;
  HostRowTextBook(std::size_t hosts, Make make) : texts_(hosts), made_(hosts, false), make_(std::move(make)) {}
  const HostRowText& at(std::size_t pos) const;
  std::size_t size() const { return texts_.size(); }
  // The book was replaced: texts not made yet stay empty from now on.
  void retire() { make_ = nullptr; }

private:
  mutable std::vector<HostRowText> texts_;
  mutable std::vector<bool> made_;
  Make make_;
};
using HostRowTexts = std::shared_ptr<HostRowTextBook>;

struct HostListRow {
  enum Kind : std::uint8_t { heading, host, unsupported } kind = host;
  QString title;  // heading: section title (display-safe)
  QString count;  // heading: the count text
  int section = 0;
  QString group;  // heading: the group's id, when the section is a group
  const HostRowTextBook* texts = nullptr;  // host rows: the model's texts
  std::size_t place = 0;                   // host rows: the host's place in them
  int status = 0;
  bool highlighted = false;

  const QString& id() const { return texts ? texts->at(place).id : group; }
  const QString& name() const { return texts ? texts->at(place).name : empty(); }
  const QString& endpoint() const { return texts ? texts->at(place).endpoint : empty(); }
  const QString& tags() const { return texts ? texts->at(place).tags : empty(); }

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

  // `texts` holds what the rows' text pointers point into. The same rows in
  // the same places change in place, without a reset.
  void reset(std::vector<HostListRow> rows, HostRowTexts texts);
  // Only the status column changed: no reset, the views keep their place.
  void update_status(const std::vector<int>& statuses);
  // The window's language changed: the status texts follow (the rows' own
  // texts come with the next reset).
  void set_language(i18n::Language lang);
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
