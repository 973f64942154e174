#include "parameters/views/ParamPalette.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

#include "documents/DocumentStore.h"
#include "model/AppModel.h"
#include "parameters/ParametersService.h"
#include "parameters/views/DateRangeField.h"
#include "parameters/views/DateTimeField.h"
#include "parameters/views/ParamFormParts.h"
#include "parameters/views/ParameterValueEditors.h"
#include "parameters/views/ParameterViewRules.h"
#include "parameters/views/PickerParts.h"
#include "ui/KitPaintingParts.h"
#include "ui/KitTiming.h"
#include "ui/PlainInputField.h"
#include "ui/Text.h"
#include "ui/ThemeWatch.h"
#include "ui/ValidatedField.h"
#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

namespace Rules = ParameterViewRules;
using ParamFormParts::Look;
using ParamFormParts::PaintedButton;

namespace {

WendriftKit::Task<void> seedPalette(QPointer<ParamPalette> palette, DocumentStore* store, QString tabID) {
  co_await store->restoreLiveValues(tabID);
  if (palette) palette->seedFromStore();
}

// "Save" and "Save & Run": the label and its key hint, 27 high.
class KeyHintButton : public QAbstractButton {
 public:
  KeyHintButton(QString text, QString hint, bool highlighted, QWidget* parent)
      : QAbstractButton(parent), m_hint(std::move(hint)), m_highlighted(highlighted) {
    setText(std::move(text));
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(27);
    onThemeChange(this, [this] {
      updateGeometry();
      update();
    });
  }
  QSize sizeHint() const override {
    const ThemeHolder& theme = ThemeHolder::shared();
    const double label = QFontMetricsF(systemFont(12 * theme.fontScale.get(), QFont::DemiBold)).horizontalAdvance(text());
    const double hint = QFontMetricsF(theme.monoFont(10, QFont::DemiBold)).horizontalAdvance(m_hint) + 9;
    return QSize(int(std::ceil(24 + label + 6 + hint)), 27);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const ThemeHolder& theme = ThemeHolder::shared();
    const Palette& p = theme.palette.get();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QColor onHighlight = theme.textOnHighlight();
    if (m_highlighted) {
      painter.fillPath(roundedPath(r, 7), theme.highlightColor());
    } else {
      painter.fillPath(roundedPath(r, 7), p.tint(0.075, 0.05));
      strokeRounded(painter, r, 7, p.borderStrong, 1);
    }
    const QFont font = systemFont(12 * theme.fontScale.get(), QFont::DemiBold);
    const QFont mono = theme.monoFont(10, QFont::DemiBold);
    const double label = QFontMetricsF(font).horizontalAdvance(text());
    painter.setFont(font);
    painter.setPen(m_highlighted ? onHighlight : p.textMid);
    painter.drawText(QRectF(12, 0, label + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    const QFontMetricsF hintMetrics(mono);
    const QRectF hint(12 + label + 6, (height() - hintMetrics.height() - 3) / 2, hintMetrics.horizontalAdvance(m_hint) + 9,
                      hintMetrics.height() + 3);
    QColor hintFill = onHighlight;
    hintFill.setAlphaF(0.16);
    if (m_highlighted) painter.fillPath(roundedPath(hint, 4), hintFill);
    QColor hintStroke = onHighlight;
    hintStroke.setAlphaF(0.4);
    strokeRounded(painter, hint, 4, m_highlighted ? hintStroke : p.panelBorder, 1);
    QColor hintText = onHighlight;
    hintText.setAlphaF(0.95);
    painter.setFont(mono);
    painter.setPen(m_highlighted ? hintText : p.textFaint2);
    painter.drawText(hint, Qt::AlignCenter, m_hint);
  }

 private:
  QString m_hint;
  bool m_highlighted;
};

}  // namespace

ParamPalette::ParamPalette(AppModel& model, QString tabID, std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent), m_model(model), m_tabID(std::move(tabID)), m_dismiss(std::move(dismiss)) {
  setObjectName(QStringLiteral("ParamPalette"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* header = new QWidget(this);
  header->setFixedHeight(46);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(14, 0, 14, 0);
  row->setSpacing(8);
  row->addWidget(new PickerParts::SymbolLabel(QStringLiteral("slider.horizontal.3"), 13,
                                              [] { return ThemeHolder::shared().palette->textFaint2; }, header));
  row->addWidget(Text::modalTitleStyle(new QLabel(QStringLiteral("Parameters"), header)));
  row->addStretch(1);
  auto* close = ParamFormParts::symbolButton(QStringLiteral("xmark"), 11, [] { return ThemeHolder::shared().palette->textMuted; },
                                            QSize(22, 22), QStringLiteral("Close (esc)"), header);
  connect(close, &QAbstractButton::clicked, this, [this] { m_dismiss(); });
  row->addWidget(close);
  column->addWidget(header);
  column->addWidget(new PickerParts::Divider(Qt::Horizontal, this));

  m_empty = new QWidget(this);
  auto* empty = new QVBoxLayout(m_empty);
  empty->setContentsMargins(0, 22, 0, 22);
  empty->setSpacing(6);
  auto* title = new QLabel(QStringLiteral("No parameters"), m_empty);
  ParamFormParts::styleLabel(title, 12.5, QFont::DemiBold, [] { return ThemeHolder::shared().palette->textMid; });
  auto* hint = new QLabel(QStringLiteral("Add one in the Parameters section, then reference it as :name in your SQL."), m_empty);
  ParamFormParts::styleLabel(hint, 11.5, QFont::Normal, [] { return ThemeHolder::shared().palette->textFaint; });
  empty->addWidget(title, 0, Qt::AlignHCenter);
  empty->addWidget(hint, 0, Qt::AlignHCenter);
  column->addWidget(m_empty);

  m_scroll = new QScrollArea(this);
  m_scroll->setFrameShape(QFrame::NoFrame);
  m_scroll->setWidgetResizable(true);
  m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_scroll->viewport()->setAutoFillBackground(false);
  m_rows = new QWidget;
  m_rowsLayout = new QVBoxLayout(m_rows);
  m_rowsLayout->setContentsMargins(12, 12, 12, 12);
  m_rowsLayout->setSpacing(10);
  m_scroll->setWidget(m_rows);
  column->addWidget(m_scroll);
  m_footerRule = new PickerParts::Divider(Qt::Horizontal, this);
  column->addWidget(m_footerRule);
  m_footer = new QWidget(this);
  m_footer->setFixedHeight(44);
  auto* footer = new QHBoxLayout(m_footer);
  footer->setContentsMargins(14, 0, 14, 0);
  footer->setSpacing(8);
  footer->addStretch(1);
  m_save = new KeyHintButton(QStringLiteral("Save"), QStringLiteral("Ctrl+S"), false, m_footer);
  m_saveRun = new KeyHintButton(QStringLiteral("Save & Run"), QStringLiteral("Ctrl+\u21B5"), true, m_footer);
  footer->addWidget(m_save);
  footer->addWidget(m_saveRun);
  connect(m_save, &QAbstractButton::clicked, this, [this] { commit(false); });
  connect(m_saveRun, &QAbstractButton::clicked, this, [this] { commit(true); });
  column->addWidget(m_footer);
  // The keys act only while the palette is up (its layer blocks the window's own shortcuts).
  m_saveKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), this);
  m_runKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this);
  auto* runEnter = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Enter), this);
  connect(m_saveKey, &QShortcut::activated, this, [this] {
    if (m_footer->isVisibleTo(this)) commit(false);
  });
  connect(m_runKey, &QShortcut::activated, this, [this] {
    if (m_footer->isVisibleTo(this)) commit(true);
  });
  connect(runEnter, &QShortcut::activated, this, [this] {
    if (m_footer->isVisibleTo(this)) commit(true);
  });

  m_model.documentStore().parametersByTab.subscribe(this, [this](const auto&) {
    KitTiming::nextTurnOnce(this, m_rebuildQueued, [this] { rebuild(); });
  });
  rebuild();
  seed();
}

ParamPalette::~ParamPalette() = default;

bool ParamPalette::showsEmptyState() const { return m_empty->isVisibleTo(this); }

void ParamPalette::seed() {
  m_seeding.emplace(seedPalette(QPointer<ParamPalette>(this), &m_model.documentStore(), m_tabID));
}

void ParamPalette::seedFromStore() {
  const QHash<QString, QStringList> live = m_model.documentStore().liveParameterValuesByTab->value(m_tabID);
  for (const DocumentParameter& p : m_model.documentStore().parametersByTab->value(m_tabID)) {
    const auto entry = live.constFind(p.name);
    m_staged.insert(p.name, entry != live.cend() ? *entry : p.defaultValue);
  }
  for (const auto& sync : std::as_const(m_syncs)) sync();
}

void ParamPalette::commit(bool run) {
  m_model.parametersService().applyStagedParameterValues(m_staged, m_tabID, run);
  m_dismiss();
}

Binding<QStringList> ParamPalette::stagedListBinding(const QString& name) {
  QPointer<ParamPalette> self(this);
  return {[self, name] { return self ? self->m_staged.value(name) : QStringList(); },
          [self, name](const QStringList& values) {
            if (self) self->m_staged.insert(name, values);
          }};
}

Binding<QString> ParamPalette::stagedTextBinding(const QString& name) {
  QPointer<ParamPalette> self(this);
  return {[self, name] {
            const QStringList values = self ? self->m_staged.value(name) : QStringList();
            return values.isEmpty() ? QString() : values.first();
          },
          [self, name](const QString& text) {
            if (self) self->m_staged.insert(name, {Rules::storedValueText(text)});
          }};
}

Binding<bool> ParamPalette::stagedBoolBinding(const QString& name) {
  QPointer<ParamPalette> self(this);
  return {[self, name] {
            const QStringList values = self ? self->m_staged.value(name) : QStringList();
            return !values.isEmpty() && values.first() == u"true";
          },
          [self, name](const bool& on) {
            if (self) self->m_staged.insert(name, {on ? QStringLiteral("true") : QStringLiteral("false")});
          }};
}

void ParamPalette::rebuild() {
  const QList<DocumentParameter> parameters = m_model.documentStore().parametersByTab->value(m_tabID);
  const bool any = !parameters.isEmpty();
  m_empty->setVisible(!any);
  m_scroll->setVisible(any);
  m_footerRule->setVisible(any);
  m_footer->setVisible(any);
  if (parameters == m_builtFrom) return;
  m_builtFrom = parameters;
  ParamFormParts::clearLayoutLater(m_rowsLayout);
  m_editors.clear();
  m_syncs.clear();
  for (const DocumentParameter& p : parameters) {
    auto* rowWidget = new QWidget(m_rows);
    auto* row = new QHBoxLayout(rowWidget);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto* name = new QLabel(rowWidget);
    name->setFixedWidth(150);
    name->setTextFormat(Qt::PlainText);
    auto restyleName = [name, full = p.name] {
      const ThemeHolder& theme = ThemeHolder::shared();
      const QFont font = theme.monoFont(12.5, QFont::DemiBold);
      name->setFont(font);
      name->setText(QFontMetricsF(font).elidedText(full, Qt::ElideRight, 150));
      name->setStyleSheet(QStringLiteral("color: %1;").arg(theme.highlightColor().name()));
    };
    onThemeChange(name, restyleName);
    restyleName();
    // The name sits level with the editor's first line, not with a counter or chips beneath it.
    name->setFixedHeight(34);
    row->addWidget(name, 0, Qt::AlignTop);
    QWidget* editor = makeEditor(p, rowWidget);
    editor->setMinimumHeight(28);
    row->addWidget(editor, 1);
    m_editors.insert(p.id, editor);
    m_rowsLayout->addWidget(rowWidget);
  }
  // The list scrolls inside at most 360 points.
  m_rows->adjustSize();
  m_scroll->setFixedHeight(std::min(360, m_rows->sizeHint().height()));
}

QWidget* ParamPalette::makeEditor(const DocumentParameter& param, QWidget* parent) {
  const ValueEditor editor = makeValueEditor(
      m_model, m_tabID, param,
      ValueBindings{stagedTextBinding(param.name), stagedBoolBinding(param.name), stagedListBinding(param.name)}, parent);
  m_syncs.insert(param.id, editor.sync);
  return editor.widget;
}

}  // namespace Wendrift
