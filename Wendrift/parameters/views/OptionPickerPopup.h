#pragma once
#include <QAbstractListModel>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <WendriftKit/Clock.h>
#include <WendriftKit/Debouncer.h>
#include <WendriftKit/Task.h>

#include "records/DocumentParameter.h"
#include "ui/Binding.h"

class QLabel;
class QListView;

namespace Wendrift {

class AppModel;
class PopupAnchor;
namespace ParamFormParts {
class PaintedButton;
}
namespace PickerParts {
class SearchRow;
}

// Where a picker's options come from: the parameters service for one tab and parameter, or a
// test's counting source. None of the calls fails: an unreadable list counts 0 and pages empty.
struct OptionSource {
  // Refreshes a missing or stale option-query cache; none without auto-load.
  std::function<WendriftKit::Task<void>()> refresh;
  std::function<WendriftKit::Task<std::int64_t>(QString search)> count;
  std::function<WendriftKit::Task<QStringList>(QString search, std::int64_t offset, std::int64_t limit)> page;

  static OptionSource forParameter(AppModel& model, const QString& tabID, const DocumentParameter& param, bool autoLoad);
};

// The picker's pages: the first page of a search after a 150 ms quiet spell (count, then 100
// values), the next page when the list shows its last row (canFetchMore/fetchMore). Every first
// load starts a new generation; a page is applied only to the generation it was asked for, so a
// page of an earlier search (even one typed again meanwhile) never lands in a newer list.
class OptionPageModel : public QAbstractListModel {
  Q_OBJECT
 public:
  OptionPageModel(OptionSource source, WendriftKit::Clock& clock, QObject* parent = nullptr);
  ~OptionPageModel() override;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;

  void setSearch(const QString& search);
  // Restarts the first-page load (shown, and each search change).
  void reloadFirstPage();

  const QString& search() const { return m_search; }
  const QStringList& items() const { return m_items; }
  std::int64_t totalCount() const { return m_total; }
  bool loading() const { return m_loading; }
  std::uint64_t generation() const { return m_generation; }
  const OptionSource& source() const { return m_source; }

  // Applies a finished load of `generation` (first: replaces the rows and the count).
  void applyFirstPage(std::uint64_t generation, std::int64_t total, const QStringList& page);
  void applyNextPage(std::uint64_t generation, const QStringList& page);
  void setLoading(bool loading);

 Q_SIGNALS:
  void stateChanged();

 private:
  OptionSource m_source;
  WendriftKit::Debouncer m_debounce;
  QString m_search;
  QStringList m_items;
  std::int64_t m_total = 0;
  bool m_loading = false;
  std::uint64_t m_generation = 0;
  std::optional<WendriftKit::ScopedTask> m_first;
  std::optional<WendriftKit::ScopedTask> m_next;
};

// The searchable, paged list a select value is picked from: the search row, in multi mode the
// "All"/"None" row, the rows (check boxes in multi mode, the check mark on the single pick) and
// the footer ("100 of 250", a spinner, or the empty text). It writes `selection` and, in single
// mode, calls `onPick`. Main thread only.
class OptionPickerPopup : public QWidget {
  Q_OBJECT
 public:
  struct Options {
    bool multi = false;
    bool autoLoad = true;
    ParamConfig::OptionSource optionSource = ParamConfig::OptionSource::csv;
  };
  OptionPickerPopup(OptionSource source, Options options, Binding<QStringList> selection, std::function<void()> onPick,
                    QWidget* parent = nullptr);

  void pickOption(const QString& value);
  void selectAllMatching();
  void selectNone();
  // True when the row's value is selected (multi: contained; single: the first element).
  bool isSelected(const QString& value) const;

  OptionPageModel* pages() const { return m_pages; }
  QListView* list() const { return m_list; }
  ParamFormParts::PaintedButton* allButton() const { return m_all; }
  ParamFormParts::PaintedButton* noneButton() const { return m_none; }
  // The footer's text; empty while it shows a spinner or nothing.
  QString footerText() const;
  QString emptyText() const;

 private:
  void refresh();
  Options m_options;
  Binding<QStringList> m_selection;
  std::function<void()> m_onPick;
  OptionPageModel* m_pages;
  PickerParts::SearchRow* m_search;
  ParamFormParts::PaintedButton* m_all = nullptr;
  ParamFormParts::PaintedButton* m_none = nullptr;
  QWidget* m_allHelp = nullptr;
  QListView* m_list;
  QLabel* m_footer;
  QWidget* m_spinner;
};

// Attaches the picker (OptionPickerPopup) to `trigger`, `width` wide, opened while `open` is true.
PopupAnchor* attachOptionPicker(QWidget* trigger, WendriftKit::Observable<bool>& open, double width,
                                std::function<QWidget*()> build);

}  // namespace Wendrift
