#pragma once
#include <QDateTime>
#include <QPointer>
#include <QTimeZone>
#include <QWidget>

#include <functional>
#include <optional>

#include <WendriftKit/Observable.h>

#include "ui/Binding.h"

class QAbstractButton;
class QLabel;

namespace Wendrift {

class CalendarView;
class PopupAnchor;

namespace PickerParts {
class PlainEntry;
}

// A one-line date entry with a calendar button that opens a popup built by `popup` (given the
// action that closes it). The entry writes every keystroke to `value`; Return and focus loss
// complete the text through `normalize`; a non-blank text that `isValid` refuses is outlined in
// `error`. Main thread only.
class DateInputRow : public QWidget {
  Q_OBJECT
 public:
  struct Options {
    QString placeholder;
    std::function<bool(const QString&)> isValid;
    std::function<std::optional<QString>(const QString&)> normalize;
    double height = 28;
    double radius = 7;
    double popupWidth = 260;
    std::function<QWidget*(std::function<void()> close)> popup;
  };
  DateInputRow(Binding<QString> value, Options options, QWidget* parent = nullptr);

  // The text is neither blank nor valid.
  bool isInvalid() const;
  void commit();
  // Shows the value written to the binding from elsewhere.
  void sync();

  WendriftKit::Observable<bool> open{false};
  PickerParts::PlainEntry* entry() const { return m_entry; }
  QAbstractButton* calendarButton() const { return m_button; }
  PopupAnchor* popupAnchor() const { return m_anchor; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Binding<QString> m_value;
  Options m_options;
  PickerParts::PlainEntry* m_entry;
  QAbstractButton* m_button;
  PopupAnchor* m_anchor;
  bool m_focused = false;
};

// The popup of a date-time field: a month calendar, the time of day, a note naming the zone
// and "Apply", which writes the picked day at the typed time as "yyyy-MM-dd HH:mm:ss" in the
// zone and then calls `onApply`. Picking a day changes only the popup. Main thread only.
class DateTimePopup : public QWidget {
  Q_OBJECT
 public:
  DateTimePopup(Binding<QString> value, QTimeZone zone, std::function<void()> onApply, QWidget* parent = nullptr);

  // Reads the value into the picked day and time (the current moment and 00:00:00 when it
  // cannot); runs when the popup is shown.
  void loadValue();
  void apply();

  QDateTime day() const { return m_day; }
  QString timeText() const;
  CalendarView* calendar() const { return m_calendar; }
  PickerParts::PlainEntry* timeEntry() const { return m_time; }
  // The zone note; null for UTC and GMT.
  QLabel* zoneNote() const { return m_note; }
  QAbstractButton* applyButton() const { return m_apply; }
  // "Times in Europe/Berlin · UTC+01:00"; empty for UTC and GMT.
  static QString zoneNoteText(const QTimeZone& zone, const QDateTime& at);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void restyle();
  Binding<QString> m_value;
  QTimeZone m_zone;
  std::function<void()> m_onApply;
  QDateTime m_day;
  CalendarView* m_calendar;
  PickerParts::PlainEntry* m_time;
  QLabel* m_timeCaption;
  QLabel* m_note = nullptr;
  QAbstractButton* m_apply;
};

// The input for one date-time value, typed as "yyyy-MM-dd HH:mm:ss" (shorter forms completed
// when typing ends) or picked in DateTimePopup, read and written in `zone`. Main thread only.
class DateTimeField : public QWidget {
  Q_OBJECT
 public:
  DateTimeField(Binding<QString> value, double height, double radius, QTimeZone zone, QWidget* parent = nullptr);

  DateInputRow* row() const { return m_row; }
  // The open popup, if any.
  DateTimePopup* popup() const { return m_popup; }

 private:
  DateInputRow* m_row;
  QPointer<DateTimePopup> m_popup;
};

}  // namespace Wendrift
