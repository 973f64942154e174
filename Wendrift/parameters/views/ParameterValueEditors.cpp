#include "parameters/views/ParameterValueEditors.h"

#include <QFontMetricsF>
#include <QPainter>

#include "documents/DocumentStore.h"
#include "model/AppModel.h"
#include "parameters/views/OptionPickerPopup.h"
#include "parameters/views/ParamFormParts.h"
#include "parameters/views/ParameterViewRules.h"
#include "ui/PopupAnchor.h"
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

SelectValueEditor* SelectValueEditor::live(AppModel& model, const QString& tabID, const DocumentParameter& param,
                                           bool multi, QWidget* parent) {
  AppModel* m = &model;
  Binding<QStringList> selection{[m, tabID, param] { return currentParameterValues(*m, tabID, param); },
                                 [m, tabID, name = param.name](const QStringList& values) {
                                   m->documentStore().setLiveValue(values, name, tabID, false);
                                 }};
  return new SelectValueEditor(model, tabID, param, multi, selection, parent);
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

}  // namespace Wendrift
