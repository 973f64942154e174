#pragma once
#include <QWidget>

#include <functional>

class QScrollArea;
class QVBoxLayout;

namespace Wendrift {

namespace PickerParts {
class PickRow;
class SearchRow;
}  // namespace PickerParts

// The searchable list of zones (TimeZoneCatalog): a search row focused on the next turn, then
// one row per matching entry with its title, group and current offset label, the `selected`
// setting's row marked. Clicking a row calls `onPick` with its id and nothing else; closing and
// storing are the caller's. Rows are built in batches as the list scrolls, so only rows that
// have been reached compute their offsets. Main thread only.
class TimeZonePickerPopup : public QWidget {
  Q_OBJECT
 public:
  TimeZonePickerPopup(QString selected, std::function<void(const QString&)> onPick, QWidget* parent = nullptr);

  void setSearch(const QString& search);
  PickerParts::SearchRow* searchRow() const { return m_search; }
  // The rows built so far, in list order.
  QList<PickerParts::PickRow*> rows() const;
  // How many entries match the search.
  qsizetype matchCount() const { return m_matches; }
  QScrollArea* scrollArea() const { return m_scroll; }

 private:
  void refill();
  void buildMore();
  QString m_selected;
  std::function<void(const QString&)> m_onPick;
  QString m_query;
  PickerParts::SearchRow* m_search;
  QScrollArea* m_scroll;
  QWidget* m_list;
  QVBoxLayout* m_listLayout;
  qsizetype m_built = 0;
  qsizetype m_matches = 0;
  QList<int> m_matchIndexes;
};

}  // namespace Wendrift
