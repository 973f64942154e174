#include "parameters/views/ParametersPanel.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVariantAnimation>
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
#include "parameters/views/SpanningFlowGrid.h"
#include "ui/Badge.h"
#include "ui/KitPaintingParts.h"
#include "ui/KitTiming.h"
#include "ui/LoadingDots.h"
#include "ui/PlainInputField.h"
#include "ui/SectionHeader.h"
#include "ui/SymbolIcon.h"
#include "ui/ThemeWatch.h"
#include "ui/ValidatedField.h"
#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

namespace Rules = ParameterViewRules;
using ParamFormParts::Look;
using ParamFormParts::PaintedButton;
using ParamFormParts::withAlpha;

namespace {

constexpr double kDragThreshold = 3;

QColor changeTint(std::optional<ParamChange> change) {
  const Palette& p = ThemeHolder::shared().palette.get();
  if (!change) return {};
  switch (*change) {
    case ParamChange::added: return p.onlineDot;
    case ParamChange::removed: return p.error;
    case ParamChange::modified: return p.amber;
  }
  return {};
}

QString badgeText(std::optional<ParamChange> change) {
  if (change == ParamChange::added) return QStringLiteral("NEW");
  if (change == ParamChange::removed) return QStringLiteral("REMOVED");
  return QStringLiteral("CHANGED");
}

QString rawTypeName(ParamType type) {
  switch (type) {
    case ParamType::text: return QStringLiteral("text");
    case ParamType::number: return QStringLiteral("number");
    case ParamType::boolean: return QStringLiteral("boolean");
    case ParamType::singleSelect: return QStringLiteral("singleSelect");
    case ParamType::multiSelect: return QStringLiteral("multiSelect");
    case ParamType::dateRange: return QStringLiteral("dateRange");
    case ParamType::datetime: return QStringLiteral("datetime");
  }
  return {};
}

// The header buttons: symbol and label, 26 high, tinted by state.
Look headerButtonLook(const QString& symbol, const QString& text, bool highlighted) {
  const ThemeHolder& theme = ThemeHolder::shared();
  const Palette& p = theme.palette.get();
  Look look;
  look.symbol = symbol;
  look.symbolSize = 10;
  look.text = text;
  look.fontSize = 11.5;
  look.height = 26;
  look.padding = 11;
  if (highlighted) {
    const QColor accent = theme.highlightColor();
    look.foreground = accent;
    look.fill = withAlpha(accent, 0.12);
    look.stroke = withAlpha(accent, 0.4);
  } else {
    look.fill = p.isLight ? withAlpha(QColor(0, 0, 0), 0.075) : withAlpha(QColor(255, 255, 255), 0.05);
    look.stroke = p.borderStrong;
  }
  return look;
}

// A small plain symbol button of the card's header (20 × 18).
PaintedButton* cardSymbolButton(const QString& symbol, double size, const QString& tip, QWidget* parent) {
  return ParamFormParts::symbolButton(symbol, size, [] { return ThemeHolder::shared().palette->textMuted2; }, QSize(20, 18),
                                      tip, parent);
}

}  // namespace

// ---- The drag handle ----

CardDragHandle::CardDragHandle(std::function<void(QPointF)> onMove, std::function<void()> onEnd, QWidget* parent)
    : QWidget(parent), m_onMove(std::move(onMove)), m_onEnd(std::move(onEnd)) {
  setFixedSize(16, 18);
  setCursor(Qt::OpenHandCursor);
  setToolTip(QStringLiteral("Drag to reorder"));
  onThemeChange(this, [this] { update(); });
}

void CardDragHandle::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double side = symbolSide(10);
  paintSymbol(painter, QRectF((width() - side) / 2, (height() - side) / 2, side, side), QStringLiteral("line.3.horizontal"),
              side, ThemeHolder::shared().palette->textFaint2);
}

void CardDragHandle::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  m_pressAt = event->globalPosition();
  m_dragging = false;
  event->accept();
}

void CardDragHandle::mouseMoveEvent(QMouseEvent* event) {
  if (!m_pressAt) return;
  const QPointF translation = event->globalPosition() - *m_pressAt;
  if (!m_dragging && std::hypot(translation.x(), translation.y()) < kDragThreshold) return;
  m_dragging = true;
  if (m_onMove) m_onMove(translation);
}

void CardDragHandle::mouseReleaseEvent(QMouseEvent*) {
  const bool ended = m_dragging;
  m_pressAt.reset();
  m_dragging = false;
  if (ended && m_onEnd) m_onEnd();
}

// ---- The card ----

ParameterCard::ParameterCard(AppModel& model, QString tabID, DocumentParameter param, std::optional<ParamChange> change,
                             bool ghost, std::function<void(QPointF)> onReorder, std::function<void()> onReorderEnd,
                             QWidget* parent)
    : QWidget(parent), m_model(model), m_tabID(std::move(tabID)), m_param(std::move(param)), m_change(change), m_ghost(ghost) {
  setObjectName(QStringLiteral("ParameterCard"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(8);
  auto* header = new QHBoxLayout;
  header->setSpacing(6);
  header->setContentsMargins(0, 0, 0, 0);
  if (!ghost) {
    m_handle = new CardDragHandle(std::move(onReorder), std::move(onReorderEnd), this);
    header->addWidget(m_handle);
  }
  m_name = new QLabel(m_param.name, this);
  m_name->setTextFormat(Qt::PlainText);
  m_name->setTextInteractionFlags(Qt::TextSelectableByMouse);
  m_name->setMinimumWidth(10);
  m_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  header->addWidget(m_name, 1);
  header->addSpacing(4);
  if (ghost) {
    header->addWidget(new Badge(badgeText(change), change ? changeTint(change) : ThemeHolder::shared().palette->textFaint, this));
  } else {
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(2);
    const bool select = m_param.type == ParamType::singleSelect || m_param.type == ParamType::multiSelect;
    if (select && m_param.config.optionSource == ParamConfig::OptionSource::query) {
      auto* reload = new QStackedWidget(this);
      reload->setFixedSize(20, 18);
      auto* button = cardSymbolButton(QStringLiteral("arrow.clockwise"), 11, QStringLiteral("Reload options"), reload);
      auto* spinner = new LoadingDots(ThemeHolder::shared().palette->textMuted2, reload);
      reload->addWidget(button);
      reload->addWidget(spinner);
      reload->setToolTip(QStringLiteral("Reload options"));
      AppModel* m = &m_model;
      connect(button, &QAbstractButton::clicked, this, [m, tabID = m_tabID, param = m_param] {
        // Not held: the reload ends on its own; the card follows reloadingParamOptions.
        (void)m->parametersService().reloadParameterOptions(param, tabID);
      });
      auto follow = [reload, m, id = m_param.id] {
        reload->setCurrentIndex(m->parametersService().reloadingParamOptions->contains(id) ? 1 : 0);
      };
      m_model.parametersService().reloadingParamOptions.subscribe(this, [follow](const QSet<QString>&) { follow(); });
      follow();
      m_reload = reload;
      buttons->addWidget(reload);
    }
    auto* options = cardSymbolButton(QStringLiteral("gearshape"), 12, QStringLiteral("Parameter options"), this);
    AppModel* m = &m_model;
    connect(options, &QAbstractButton::clicked, this, [m, tabID = m_tabID, id = m_param.id] {
      m->parametersService().paramOptionsSheet.set(ParamOptionsSheet{tabID, id});
    });
    m_options = options;
    buttons->addWidget(options);
    header->addLayout(buttons);
  }
  column->addLayout(header);
  if (ghost) {
    auto* type = new QLabel(rawTypeName(m_param.type), this);
    ParamFormParts::styleLabel(type, 11, QFont::Normal, [] { return ThemeHolder::shared().palette->textFaint; });
    type->setMinimumHeight(28);
    m_editor = type;
  } else {
    m_editor = makeEditor();
  }
  column->addWidget(m_editor);
  auto restyle = [this] {
    const ThemeHolder& theme = ThemeHolder::shared();
    QFont font = theme.monoFont(12.5, QFont::DemiBold);
    font.setStrikeOut(m_change == ParamChange::removed);
    m_name->setFont(font);
    const QColor color = m_change == ParamChange::removed ? theme.palette->error : theme.highlightColor();
    m_name->setStyleSheet(QStringLiteral("color: %1;").arg(color.name()));
    update();
  };
  onThemeChange(this, restyle);
  restyle();
  if (ghost) {
    auto* fade = new QGraphicsOpacityEffect(this);
    fade->setOpacity(0.8);
    setGraphicsEffect(fade);
  }
}

int ParameterCard::heightForWidth(int width) const {
  QLayout* column = layout();
  const int wanted = column->hasHeightForWidth() ? column->totalHeightForWidth(width) : column->totalSizeHint().height();
  return std::max(wanted, column->totalMinimumSize().height());
}

QWidget* ParameterCard::makeEditor() {
  AppModel* model = &m_model;
  const QString tabID = m_tabID;
  const DocumentParameter param = m_param;
  auto current = [model, tabID, param] { return currentParameterValues(*model, tabID, param); };
  auto write = [model, tabID, name = param.name](const QStringList& values, bool debounced) {
    model->documentStore().setLiveValue(values, name, tabID, debounced);
  };
  m_shown = current();
  auto single = [current]() -> QString {
    const QStringList values = current();
    return values.isEmpty() ? QString() : values.first();
  };
  // Text and numbers re-run 1 s after the last key. A date typed key by key waits the same way
  // while its entry has focus, so a half-typed date does not run; a calendar pick runs at once.
  auto dateTyping = std::make_shared<std::function<bool()>>([] { return false; });
  const bool isDate = param.type == ParamType::datetime;
  ValueBindings bindings;
  bindings.text = {single, [write, isDate, dateTyping](const QString& text) {
                     write({Rules::storedValueText(text)}, !isDate || (*dateTyping)());
                   }};
  bindings.flag = {[single] { return single() == u"true"; },
                   [write](const bool& on) { write({on ? QStringLiteral("true") : QStringLiteral("false")}, false); }};
  bindings.list = {current, [write](const QStringList& values) { write(values, false); }};
  ValueEditor editor = makeValueEditor(m_model, tabID, param, bindings, this);
  if (auto* field = qobject_cast<DateTimeField*>(editor.widget)) {
    QPointer<DateTimeField> guard(field);
    *dateTyping = [guard] { return guard && guard->row()->entry()->hasFocus(); };
  }
  m_sync = editor.sync;
  return editor.widget;
}

void ParameterCard::syncValue() {
  if (m_ghost) return;
  const QStringList now = currentParameterValues(m_model, m_tabID, m_param);
  if (now == m_shown) return;
  m_shown = now;
  if (m_sync) m_sync();
}

void ParameterCard::paintEvent(QPaintEvent*) {
  const Palette& p = ThemeHolder::shared().palette.get();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor tint = changeTint(m_change);
  const double stroke = m_change ? 1.5 : 1;
  const QRectF r = QRectF(rect()).adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
  const QColor fill = tint.isValid() ? withAlpha(tint, 0.1)
                                     : (p.isLight ? withAlpha(QColor(0, 0, 0), 0.06) : withAlpha(QColor(255, 255, 255), 0.04));
  painter.fillPath(roundedPath(r, 11), fill);
  strokeRounded(painter, r, 11, tint.isValid() ? tint : p.borderStrong, stroke);
}

// ---- The panel ----

ParametersPanel::ParametersPanel(AppModel& model, QString tabID, QWidget* parent)
    : QWidget(parent), m_model(model), m_tabID(std::move(tabID)) {
  setObjectName(QStringLiteral("ParametersPanel"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(buildHeader());
  column->addWidget(new PickerParts::Divider(Qt::Horizontal, this));
  column->addWidget(buildBody(), 1);
  m_floating = new QLabel(m_gridHost);
  m_floating->setAttribute(Qt::WA_TransparentForMouseEvents);
  m_floating->hide();
  observeStore();
  // The count badge wears the theme from the first show as well.
  restyleCount();
  onThemeChange(this, [this] {
    // The floating card follows the theme too, on the next turn, once the card has restyled.
    if (m_draggingID) KitTiming::nextTurn(this, [this] { grabFloating(); });
    restyleCount();
  });
  rebuild();
}

// The title, the parameter count, and the auto-run and add buttons.
QWidget* ParametersPanel::buildHeader() {
  auto* header = new QWidget(this);
  header->setFixedHeight(34);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(12, 0, 12, 0);
  row->setSpacing(8);
  row->addWidget(new SectionHeader(QStringLiteral("PARAMETERS"), ThemeHolder::shared().palette->textMuted2, header));
  m_count = new QLabel(header);
  m_count->setObjectName(QStringLiteral("ParameterCount"));
  row->addWidget(m_count, 0, Qt::AlignVCenter);
  row->addStretch(1);
  m_autoRun = new PaintedButton(
      [this] {
        const bool on = m_model.parametersService().paramAutoRunOverrides->value(m_tabID, true);
        return headerButtonLook(QStringLiteral("bolt.fill"), QStringLiteral("Auto-run"), on);
      },
      header);
  m_autoRun->setToolTip(QStringLiteral("Re-run the document automatically when a parameter value changes"));
  connect(m_autoRun, &QAbstractButton::clicked, this, [this] { toggleAutoRun(); });
  row->addWidget(m_autoRun);
  m_add = new PaintedButton(
      [] {
        Look look = headerButtonLook(QStringLiteral("plus"), QStringLiteral("Add parameter"), false);
        look.foreground = ThemeHolder::shared().palette->textMid;
        return look;
      },
      header);
  connect(m_add, &QAbstractButton::clicked, this, [this] { addParameter(); });
  row->addWidget(m_add);
  return header;
}

// The empty-state page, or the cards' grid in its scroll area.
QStackedWidget* ParametersPanel::buildBody() {
  m_body = new QStackedWidget(this);
  m_empty = new QWidget(m_body);
  auto* empty = new QVBoxLayout(m_empty);
  empty->setSpacing(6);
  empty->addStretch(1);
  auto* title = new QLabel(QStringLiteral("No parameters"), m_empty);
  ParamFormParts::styleLabel(title, 12.5, QFont::DemiBold, [] { return ThemeHolder::shared().palette->textMid; });
  auto* hint = new QLabel(QStringLiteral("Add one, then reference it as :name in your SQL."), m_empty);
  ParamFormParts::styleLabel(hint, 11.5, QFont::Normal, [] { return ThemeHolder::shared().palette->textFaint; });
  empty->addWidget(title, 0, Qt::AlignHCenter);
  empty->addWidget(hint, 0, Qt::AlignHCenter);
  empty->addStretch(1);
  m_body->addWidget(m_empty);
  m_scroll = new QScrollArea(m_body);
  m_scroll->setFrameShape(QFrame::NoFrame);
  m_scroll->setWidgetResizable(true);
  m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_scroll->viewport()->setAutoFillBackground(false);
  m_gridHost = new QWidget;
  m_gridHost->setAutoFillBackground(false);
  m_grid = new SpanningFlowGrid(Rules::kMinColumnWidth, Rules::kGridSpacing, m_gridHost);
  m_grid->setContentsMargins(12, 12, 12, 12);
  m_scroll->setWidget(m_gridHost);
  m_body->addWidget(m_scroll);
  return m_body;
}

void ParametersPanel::observeStore() {
  DocumentStore& store = m_model.documentStore();
  store.parametersByTab.subscribe(this, [this](const auto&) {
    KitTiming::nextTurnOnce(this, m_rebuildQueued, [this] { rebuild(); });
  });
  store.liveParameterValuesByTab.subscribe(this, [this](const auto&) {
    KitTiming::nextTurnOnce(this, m_valuesQueued, [this] { valuesChanged(); });
  });
  m_model.parametersService().paramAutoRunOverrides.subscribe(this, [this](const auto&) { m_autoRun->restyle(); });
  // The comparison follows the version the tab is compared with.
  m_model.diffViewTabs.subscribe(this, [this](const auto&) {
    KitTiming::nextTurnOnce(this, m_rebuildQueued, [this] { rebuild(); });
  });
  store.versions().versionsByTab.subscribe(this, [this](const auto&) {
    KitTiming::nextTurnOnce(this, m_rebuildQueued, [this] { rebuild(); });
  });
}

void ParametersPanel::restyleCount() {
  const ThemeHolder& theme = ThemeHolder::shared();
  const QColor accent = theme.highlightColor();
  m_count->setFont(theme.monoFont(9.5, QFont::Bold));
  m_count->setContentsMargins(5, 2, 5, 2);
  m_count->setStyleSheet(QStringLiteral("color: %1; background: rgba(%2, %3, %4, 0.12); border-radius: 4px;")
                             .arg(accent.name())
                             .arg(accent.red())
                             .arg(accent.green())
                             .arg(accent.blue()));
}

ParametersPanel::~ParametersPanel() = default;

void ParametersPanel::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The values the tab's engine keeps; the cards follow the store when they arrive.
  m_load.emplace(m_model.documentStore().restoreLiveValues(m_tabID));
}

QList<ParameterCard*> ParametersPanel::cards() const {
  QList<ParameterCard*> cards;
  for (int i = 0; i < m_grid->count(); ++i) {
    if (auto* card = qobject_cast<ParameterCard*>(m_grid->itemAt(i)->widget())) cards.append(card);
  }
  return cards;
}

ParameterCard* ParametersPanel::card(const QString& id) const {
  for (ParameterCard* card : cards()) {
    if (card->parameter().id == id && !card->ghost()) return card;
  }
  return nullptr;
}

bool ParametersPanel::showsEmptyState() const { return m_body->currentWidget() == m_empty; }

void ParametersPanel::rebuild() {
  const QList<DocumentParameter> parameters = m_model.documentStore().parametersByTab->value(m_tabID);
  const std::optional<ParameterChangeSet> changes = m_model.parametersService().parameterChanges(m_tabID);
  m_count->setVisible(!parameters.isEmpty());
  m_count->setText(QString::number(parameters.size()));
  const bool hasGhosts = changes && !changes->extraParameters.isEmpty();
  m_body->setCurrentWidget(parameters.isEmpty() && !hasGhosts ? m_empty : static_cast<QWidget*>(m_scroll));
  if (parameters == m_builtFrom && changes == m_builtChanges) {
    for (ParameterCard* card : cards()) card->syncValue();
    return;
  }
  m_builtFrom = parameters;
  m_builtChanges = changes;
  for (ParameterCard* card : cards()) {
    m_grid->removeWidget(card);
    // Out of the layout it would still paint where it stood until the deferred delete.
    card->hide();
    card->deleteLater();
  }
  auto changeOf = [&](const QString& name) -> std::optional<ParamChange> {
    if (!changes) return std::nullopt;
    const auto found = changes->changes.constFind(name);
    if (found == changes->changes.cend()) return std::nullopt;
    return *found;
  };
  for (const DocumentParameter& p : parameters) {
    const QString id = p.id;
    auto* card = new ParameterCard(
        m_model, m_tabID, p, changeOf(p.name), false, [this, id](QPointF t) { dragChanged(id, t); },
        [this] { dragEnded(); }, m_gridHost);
    m_grid->addWidget(card, Rules::cardSpan(p.type));
  }
  if (changes) {
    for (const DocumentParameter& p : changes->extraParameters) {
      auto* card = new ParameterCard(m_model, m_tabID, p, changeOf(p.name), true, {}, {}, m_gridHost);
      m_grid->addWidget(card, Rules::cardSpan(p.type));
    }
  }
  m_floating->raise();
}

void ParametersPanel::valuesChanged() {
  for (ParameterCard* card : cards()) {
    const QStringList before = card->shownValues();
    card->syncValue();
    if (card->shownValues() != before) ++m_valueRedraws;
  }
}

void ParametersPanel::addParameter() {
  const QList<DocumentParameter> parameters = m_model.documentStore().parametersByTab->value(m_tabID);
  m_model.documentStore().addParameter(Rules::newParameter(parameters), m_tabID);
}

void ParametersPanel::toggleAutoRun() {
  const bool on = m_model.parametersService().paramAutoRunOverrides->value(m_tabID, true);
  m_model.parametersService().setParameterAutoRun(!on, m_tabID);
}

void ParametersPanel::dragChanged(const QString& id, QPointF translation) {
  const QList<DocumentParameter> parameters = m_model.documentStore().parametersByTab->value(m_tabID);
  QStringList ids;
  for (const DocumentParameter& p : parameters) ids.append(p.id);
  if (m_draggingID != id) {
    m_draggingID = id;
    m_dragFrames.clear();
    for (ParameterCard* card : cards()) {
      if (!card->ghost()) m_dragFrames.insert(card->parameter().id, m_grid->placed().value(card, card->geometry()));
    }
    m_dropOrder = ids;
    if (ParameterCard* dragged = card(id)) {
      grabFloating();
      auto* hide = new QGraphicsOpacityEffect(dragged);
      hide->setOpacity(0);
      dragged->setGraphicsEffect(hide);
    }
  }
  m_dragOffset = translation;
  const auto frame = m_dragFrames.constFind(id);
  if (frame == m_dragFrames.cend()) return;
  const QRectF moved = QRectF(*frame).translated(translation);
  const QSizeF grown = QSizeF(frame->size()) * 0.01;
  m_floating->move((moved.topLeft() - QPointF(12 + grown.width(), 8 + grown.height())).toPoint());
  m_floating->show();
  m_floating->raise();
  QHash<QString, QRectF> frames;
  for (auto it = m_dragFrames.cbegin(); it != m_dragFrames.cend(); ++it) frames.insert(it.key(), QRectF(it.value()));
  const QStringList order = Rules::dropOrder(id, Rules::dropCount(id, moved, ids, frames, translation.x()), ids);
  if (m_dropOrder == order) return;
  m_dropOrder = order;
  placeDropOrder();
}

void ParametersPanel::grabFloating() {
  ParameterCard* dragged = m_draggingID ? card(*m_draggingID) : nullptr;
  if (!dragged) return;
  // The floating copy: the card's image (its own pixels only, the corners clear), a little
  // larger, over its shadow.
  const QRect frame = m_dragFrames.value(*m_draggingID);
  const double dpr = devicePixelRatioF();
  QPixmap image((QSizeF(dragged->size()) * dpr).toSize());
  image.setDevicePixelRatio(dpr);
  image.fill(Qt::transparent);
  QGraphicsEffect* effect = dragged->graphicsEffect();
  if (effect) effect->setEnabled(false);
  dragged->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  if (effect) effect->setEnabled(true);
  const QSize scaled = (QSizeF(frame.size()) * 1.02).toSize();
  QPixmap shown((QSizeF(scaled + QSize(24, 24)) * dpr).toSize());
  shown.setDevicePixelRatio(dpr);
  shown.fill(Qt::transparent);
  {
    QPainter painter(&shown);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF target(12, 8, scaled.width(), scaled.height());
    paintShadow(painter, target, 11, ShadowLayer{QColor(0, 0, 0, 56), 8, QPointF(0, 4)});
    painter.setClipPath(roundedPath(target, 11 * 1.02));
    painter.drawPixmap(target, image, QRectF(image.rect()));
  }
  m_floating->setPixmap(shown);
  m_floating->resize(shown.size() / dpr);
}

void ParametersPanel::placeDropOrder() {
  if (!m_dropOrder) return;
  QList<QWidget*> order;
  QHash<QWidget*, QRect> before;
  for (const QString& id : *m_dropOrder) {
    if (ParameterCard* c = card(id)) {
      order.append(c);
      before.insert(c, c->geometry());
    }
  }
  m_grid->reorder(order);
  m_grid->activate();
  m_grid->setGeometry(m_gridHost->rect());
  // A spring to the new place: 0.2 s, settling without a bounce past it.
  for (QWidget* c : order) {
    const QRect to = m_grid->placed().value(c);
    const QRect from = before.value(c);
    if (from == to || from.isNull()) continue;
    auto* spring = new QVariantAnimation(c);
    spring->setStartValue(from);
    spring->setEndValue(to);
    spring->setDuration(200);
    spring->setEasingCurve(QEasingCurve::OutCubic);
    connect(spring, &QVariantAnimation::valueChanged, c, [c](const QVariant& v) { c->setGeometry(v.toRect()); });
    spring->start(QAbstractAnimation::DeleteWhenStopped);
    m_springs.append(spring);
  }
}

void ParametersPanel::dragEnded() {
  const std::optional<QString> id = m_draggingID;
  const std::optional<QStringList> order = m_dropOrder;
  m_draggingID.reset();
  m_dragOffset = {};
  m_dropOrder.reset();
  m_floating->hide();
  for (ParameterCard* c : cards()) {
    if (!c->ghost()) c->setGraphicsEffect(nullptr);
  }
  if (id && order && order->contains(*id)) {
    // One undoable move; the grid follows the store's new order.
    m_model.documentStore().moveParameter(*id, order->indexOf(*id), m_tabID);
  }
  // The list may be unchanged (dropped where it began): the cards go back to their places.
  const QList<DocumentParameter> parameters = m_model.documentStore().parametersByTab->value(m_tabID);
  QList<QWidget*> places;
  for (const DocumentParameter& p : parameters) {
    if (ParameterCard* c = card(p.id)) places.append(c);
  }
  m_grid->reorder(places);
}

}  // namespace Wendrift
