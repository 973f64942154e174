#pragma once
#include <QAbstractButton>
#include <QLineEdit>
#include <QPointer>
#include <QStringList>

#include <functional>

#include <WendriftKit/Observable.h>

#include "parameters/views/OptionPickerPopup.h"
#include "records/DocumentParameter.h"
#include "ui/Binding.h"

namespace Wendrift {

class AppModel;
class PopupAnchor;

// A one-line field that admits only the characters of a decimal number (sanitizeNumericInput):
// every change of its text, typed, pasted or synced, is cleaned and, when it differs from the
// value, written to `value`. It takes the value when shown and when sync() sees it changed.
// Hosts give it its look. Main thread only.
class NumericTextField : public QLineEdit {
  Q_OBJECT
 public:
  NumericTextField(Binding<QString> value, const QString& placeholder, QWidget* parent = nullptr);
  // Takes the value written from elsewhere when it differs from the text.
  void sync();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void textChangedByAnyCause(const QString& text);
  Binding<QString> m_value;
};

// The trigger of a select value (the card's SelectValueEditor and the palette's staged twin):
// the summary of `selection` on an input frame with a chevron; a click opens the option picker
// 236 wide below it, which writes `selection` (single mode closes it after a pick). Main thread
// only.
class SelectValueEditor : public QAbstractButton {
  Q_OBJECT
 public:
  SelectValueEditor(AppModel& model, QString tabID, DocumentParameter param, bool multi, Binding<QStringList> selection,
                    QWidget* parent = nullptr);

  WendriftKit::Observable<bool> open{false};
  QString summary() const;
  OptionPickerPopup* picker() const { return m_picker; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  AppModel& m_model;
  QString m_tabID;
  DocumentParameter m_param;
  bool m_multi;
  Binding<QStringList> m_selection;
  PopupAnchor* m_anchor;
  QPointer<OptionPickerPopup> m_picker;
};

// The editor of one value by the parameter's type, as the cards and the palette show it: a text
// field (limit 256, counter), a number field, a switch with "true"/"false", a select trigger, or
// the date-range and date-time fields; `sync` shows the bindings' current value.
struct ValueBindings {
  Binding<QString> text;      // text, number, datetime
  Binding<bool> flag;         // boolean
  Binding<QStringList> list;  // the selects and the date range
};
struct ValueEditor {
  QWidget* widget = nullptr;
  std::function<void()> sync;
};
ValueEditor makeValueEditor(AppModel& model, const QString& tabID, const DocumentParameter& param,
                            const ValueBindings& bindings, QWidget* parent);

// The current values of a parameter on a tab: its live entry (even an empty list), else its
// default.
QStringList currentParameterValues(AppModel& model, const QString& tabID, const DocumentParameter& param);

}  // namespace Wendrift
