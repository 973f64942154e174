#pragma once
#include <QDateTime>
#include <QTimeZone>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QLabel;

namespace Wendrift {

// One month as a grid of day buttons (six weeks, Sunday first), under a header that moves by
// months and years, with a "Today" button below. It knows nothing of text or parameters: it
// marks the day of `selected` in `zone` and today, and reports a picked day's midnight, or the
// current moment for "Today", through `onSelect`; its host changes the selection. Main thread
// only.
class CalendarView : public QWidget {
  Q_OBJECT
 public:
  CalendarView(std::optional<QDateTime> selected, QTimeZone zone, std::function<void(const QDateTime&)> onSelect,
               QWidget* parent = nullptr);

  // A selection made elsewhere; the shown month follows a moment (not a change to none).
  void setSelected(const std::optional<QDateTime>& selected);
  // Picks the day as a click on its cell does.
  void select(const QDate& day);
  void showToday();
  void shiftMonth(int months);

  // Any moment inside the month on show.
  QDateTime month() const { return m_month; }
  QString title() const;
  // The cell of `day` in the shown month; null when it is not shown.
  QAbstractButton* dayButton(const QDate& day) const;
  // How the cell of `day` is drawn now.
  bool isSelectedDay(const QDate& day) const;
  bool isToday(const QDate& day) const;
  QAbstractButton* todayButton() const { return m_today; }
  QList<QAbstractButton*> navigationButtons() const { return m_navigation; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void rebuild();
  void restyle();
  std::optional<QDateTime> m_selected;
  QTimeZone m_zone;
  std::function<void(const QDateTime&)> m_onSelect;
  QDateTime m_month;
  QLabel* m_title;
  QList<QLabel*> m_weekdays;
  QWidget* m_grid;
  QList<class CalendarDayCell*> m_days;
  QList<QAbstractButton*> m_navigation;
  QAbstractButton* m_today;
};

}  // namespace Wendrift
