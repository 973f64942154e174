#include "parameters/views/ParameterValueEditors.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "documents/DocumentStore.h"
#include "model/AppModel.h"
#include "parameters/views/DateRangeField.h"
#include "parameters/views/DateTimeField.h"
#include "parameters/views/OptionPickerPopup.h"
#include "parameters/views/ParamFormParts.h"
#include "parameters/views/ParameterViewRules.h"
#include "ui/PlainInputField.h"
#include "ui/PopupAnchor.h"
#include "ui/ValidatedField.h"
#include "ui/SymbolIcon.h"
#include "ui/ThemeWatch.h"
#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

QStringList currentParameterValues(AppModel& model, const QString& tabID, const DocumentParameter& param) {
  const auto& live = model.documentStore().liveParameterValuesByTab.get();
  const auto tab = live.constFind(tabID);
  if (tab != live.cend()) {
    const auto entry = tab->constFind(param.name);
    if (entry != tab->cend()) return *entry;
  }
  return param.defaultValue;
}

NumericTextField::NumericTextField(Binding<QString> value, const QString& placeholder, QWidget* parent)
    : QLineEdit(parent), m_value(std::move(value)) {
  setPlaceholderText(placeholder);
  setFrame(false);
  connect(this, &QLineEdit::textChanged, this, [this](const QString& text) { textChangedByAnyCause(text); });
}

void NumericTextField::sync() {
  const QString value = m_value.get();
  if (value != text()) setText(value);
}

void NumericTextField::showEvent(QShowEvent* event) {
  QLineEdit::showEvent(event);
  // The shown text is the value's, cleaned, even when it already reads the same.
  if (text() != m_value.get()) {
    setText(m_value.get());
  } else {
    textChangedByAnyCause(text());
  }
}

void NumericTextField::textChangedByAnyCause(const QString& text) {
  const QString clean = sanitizeNumericInput(text);
  if (clean != text) {
    const int cursor = std::min<int>(int(clean.size()), std::max(0, cursorPosition() - int(text.size() - clean.size())));
    setText(clean);  // runs this again with the clean text
    setCursorPosition(cursor);
    return;
  }
  if (m_value.get() != clean) m_value.set(clean);
}

SelectValueEditor::SelectValueEditor(AppModel& model, QString tabID, DocumentParameter param, bool multi,
                                     Binding<QStringList> selection, QWidget* parent)
    : QAbstractButton(parent),
      m_model(model),
      m_tabID(std::move(tabID)),
      m_param(std::move(param)),
      m_multi(multi),
      m_selection(std::move(selection)) {
  setCursor(Qt::PointingHandCursor);
  setMinimumHeight(28);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(this, &QAbstractButton::clicked, this, [this] { open.set(true); });
  m_anchor = attachOptionPicker(this, open, 236, [this]() -> QWidget* {
    OptionPickerPopup::Options options;
    options.multi = m_multi;
    options.autoLoad = true;
    options.optionSource = m_param.config.optionSource;
    QPointer<SelectValueEditor> self(this);
    Binding<QStringList> written{m_selection.get, [self, set = m_selection.set](const QStringList& values) {
                                   set(values);
                                   if (self) self->update();
                                 }};
    auto* picker = new OptionPickerPopup(OptionSource::forParameter(m_model, m_tabID, m_param, true), options, written,
                                         [self] {
                                           if (self) self->open.set(false);
                                         });
    m_picker = picker;
    return picker;
  });
  onThemeChange(this, [this] { update(); });
}

QString SelectValueEditor::summary() const { return ParameterViewRules::selectionSummary(m_selection.get()); }

QSize SelectValueEditor::sizeHint() const { return QSize(120, 28); }

void SelectValueEditor::paintEvent(QPaintEvent*) {
  const ThemeHolder& theme = ThemeHolder::shared();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  ParamFormParts::paintFieldFrame(painter, QRectF(rect()), 7);
  const QStringList values = m_selection.get();
  const QFont font = systemFont(12 * theme.fontScale.get());
  const double chevron = symbolSide(8);
  const QRectF text(9, 0, std::max(0.0, width() - 18 - chevron - 4), height());
  painter.setFont(font);
  painter.setPen(values.isEmpty() ? theme.palette->textFaint : theme.palette->textHi);
  painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetricsF(font).elidedText(ParameterViewRules::selectionSummary(values), Qt::ElideRight, text.width()));
  paintSymbol(painter, QRectF(width() - 9 - chevron, (height() - chevron) / 2, chevron, chevron),
              QStringLiteral("chevron.down"), chevron, theme.palette->textMuted2);
}

ValueEditor makeValueEditor(AppModel& model, const QString& tabID, const DocumentParameter& param,
                            const ValueBindings& bindings, QWidget* parent) {
  const QString placeholder = param.config.placeholder;
  const QTimeZone zone = param.config.resolvedTimeZone();
  switch (param.type) {
    case ParamType::text: {
      ValidatedField::Options options;
      options.limit = ParameterViewRules::kValueLimit;
      options.mono = true;
      options.placeholder = placeholder.isEmpty() ? QStringLiteral("value") : placeholder;
      options.showCount = true;
      options.fieldHeight = 34;
      auto* field = new ValidatedField(bindings.text, options, parent);
      return {field, [field] { field->input()->sync(); }};
    }
    case ParamType::number: {
      auto* frame = new ParamFormParts::FieldFrame(7, parent);
      frame->setMinimumHeight(28);
      auto* row = new QHBoxLayout(frame);
      row->setContentsMargins(9, 0, 9, 0);
      auto* field = new NumericTextField(bindings.text, placeholder.isEmpty() ? QStringLiteral("0") : placeholder, frame);
      field->setObjectName(QStringLiteral("NumericTextField"));
      ParamFormParts::styleEntry(
          field, [] { return systemFont(12 * ThemeHolder::shared().fontScale.get()); },
          [] { return ThemeHolder::shared().palette->textHi; });
      row->addWidget(field);
      return {frame, [field] { field->sync(); }};
    }
    case ParamType::boolean: {
      auto* host = new QWidget(parent);
      host->setMinimumHeight(28);
      auto* row = new QHBoxLayout(host);
      row->setContentsMargins(0, 0, 0, 0);
      auto* toggle = new ParamFormParts::SwitchToggle(false, host);
      toggle->setObjectName(QStringLiteral("BooleanSwitch"));
      auto* label = new QLabel(host);
      ParamFormParts::styleLabel(label, 12, QFont::Normal, [] { return ThemeHolder::shared().palette->textMid; });
      const Binding<bool> value = bindings.flag;
      auto show = [toggle, label, value] {
        const bool on = value.get();
        const QSignalBlocker block(toggle);
        toggle->setChecked(on);
        label->setText(on ? QStringLiteral("true") : QStringLiteral("false"));
      };
      QObject::connect(toggle, &QAbstractButton::toggled, host, [value, show](bool on) {
        value.set(on);
        show();
      });
      show();
      row->addWidget(toggle);
      row->addWidget(label);
      row->addStretch(1);
      return {host, show};
    }
    case ParamType::singleSelect:
    case ParamType::multiSelect: {
      auto* editor = new SelectValueEditor(model, tabID, param, param.type == ParamType::multiSelect, bindings.list, parent);
      return {editor, [editor] { editor->update(); }};
    }
    case ParamType::dateRange: {
      auto* field = new DateRangeField(bindings.list, 28, 7, zone, parent);
      return {field, [field] { field->sync(); }};
    }
    case ParamType::datetime: {
      auto* field = new DateTimeField(bindings.text, 28, 7, zone, parent);
      return {field, [field] { field->row()->sync(); }};
    }
  }
  return {new QWidget(parent), {}};
}

}  // namespace Wendrift
