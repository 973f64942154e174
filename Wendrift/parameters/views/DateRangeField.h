#pragma once
#include <QList>
#include <QPointer>
#include <QString>
#include <QTimeZone>
#include <QWidget>

#include <functional>

#include <WendriftKit/Observable.h>

#include "ui/Binding.h"

class QAbstractButton;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace Wendrift {

class DateTimeField;
class PopupAnchor;
struct QuickRange;

namespace PickerParts {
class PickRow;
class SearchRow;
class SymbolLabel;
}  // namespace PickerParts

// The popup of a date range: on the left the absolute range, two date-time fields started from
// the value in force (relative bounds resolved now, in `zone`) and "Apply time range", which
// writes the two texts as they stand; on the right the searchable quick ranges, one click
// writing its two expressions. Either way `onApply` follows; edits are discarded otherwise.
// Main thread only.
class DateRangePopup : public QWidget {
  Q_OBJECT
 public:
  DateRangePopup(Binding<QList<QString>> value, QTimeZone zone, std::function<void()> onApply, QWidget* parent = nullptr);

  void loadBounds();
  void applyAbsolute();
  void pickQuickRange(const QuickRange& range);
  void setSearch(const QString& search);

  QString from() const { return m_from; }
  QString to() const { return m_to; }
  void setFrom(const QString& text);
  void setTo(const QString& text);
  DateTimeField* fromField() const { return m_fromField; }
  QAbstractButton* applyButton() const { return m_apply; }
  // The order message; hidden while the bounds are in order.
  QWidget* orderMessage() const { return m_orderMessage; }
  QLabel* caption() const { return m_caption; }
  PickerParts::SearchRow* searchRow() const { return m_search; }
  QList<PickerParts::PickRow*> quickRows() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void boundsChanged();
  void refillRanges();
  void restyle();
  Binding<QList<QString>> m_value;
  QTimeZone m_zone;
  std::function<void()> m_onApply;
  QString m_from;
  QString m_to;
  QString m_query;
  DateTimeField* m_fromField;
  DateTimeField* m_toField;
  QList<QLabel*> m_boundLabels;
  QWidget* m_orderMessage;
  QLabel* m_orderText;
  QAbstractButton* m_apply;
  QLabel* m_caption;
  PickerParts::SearchRow* m_search;
  QWidget* m_rangeList;
  QVBoxLayout* m_rangeLayout;
};

// A date range's value shown closed as "from → to" (as stored; an empty value shows now-6h and
// now); a click opens DateRangePopup below it, 470 points wide. Main thread only.
class DateRangeField : public QWidget {
  Q_OBJECT
 public:
  DateRangeField(Binding<QList<QString>> value, double height, double radius, QTimeZone zone, QWidget* parent = nullptr);

  // Shows the value written from elsewhere.
  void sync();
  WendriftKit::Observable<bool> open{false};
  QString fromText() const;
  QString toText() const;
  DateRangePopup* popup() const { return m_popup; }
  PopupAnchor* popupAnchor() const { return m_anchor; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void restyle();
  Binding<QList<QString>> m_value;
  double m_radius;
  QLabel* m_fromLabel;
  QLabel* m_toLabel;
  PickerParts::SymbolLabel* m_chevron;
  PopupAnchor* m_anchor;
  QPointer<DateRangePopup> m_popup;
};

}  // namespace Wendrift
