#include "schema/views/SchemaBrowserHeader.h"

#include <QAbstractButton>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVariantAnimation>

#include <cmath>
#include <utility>

#include "connections/ConnectionsText.h"
#include "connections/ConnectionsView.h"
#include "database/service/ConnectionsService.h"
#include "documents/chrome/ConnectionPill.h"
#include "ui/PaintedButton.h"
#include "model/AppModel.h"
#include "schema/SchemaStore.h"
#include "schema/views/SchemaBrowserRules.h"
#include "ui/KitPaintingParts.h"
#include "ui/KitTiming.h"
#include "ui/SymbolIcon.h"
#include "ui/ThemeWatch.h"
#include "ui/WindowDragArea.h"
#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

namespace {

// The 27-point square of the refresh button: the arrow, or a spinner while the schema loads.
class SchemaRefreshButton : public QAbstractButton {
 public:
  explicit SchemaRefreshButton(QWidget* parent) : QAbstractButton(parent) {
    setFixedSize(27, 27);
    setFocusPolicy(Qt::NoFocus);
    setToolTip(QStringLiteral("Refresh schema"));
    m_spinner = new SmallSpinner(this);
    m_spinner->move(5, 5);
    m_spinner->hide();
  }
  void setLoading(bool loading) {
    m_loading = loading;
    m_spinner->setVisible(loading);
    update();
  }
  bool loading() const { return m_loading; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Palette& p = pal();
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.fillPath(roundedPath(box, 7), p.isLight ? QColor(0, 0, 0, 15) : QColor(255, 255, 255, 10));
    strokeRounded(painter, box, 7, p.borderStrong, 1);
    if (m_loading) return;
    QColor ink = p.textDim;
    if (!isEnabled()) ink.setAlphaF(0.45f);
    const double side = symbolSide(11);
    paintSymbol(painter, QRectF(rect()), QStringLiteral("arrow.clockwise"), side, ink);
  }

 private:
  SmallSpinner* m_spinner;
  bool m_loading = false;
};

}  // namespace

SchemaBrowserHeader::SchemaBrowserHeader(AppModel& model, const QString& tabID, std::function<void()> reload,
                                         QWidget* parent)
    : QWidget(parent), m_model(model), m_tabID(tabID) {
  setObjectName(QStringLiteral("SchemaBrowserHeader"));
  // The header fills its whole rect (see paintEvent): the page need not paint under it.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFixedHeight(48);
  m_drag = new WindowDragArea(this);
  m_drag->lower();
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 0, 16, 1);
  row->setSpacing(9);
  auto* symbol = new QLabel(this);
  auto restyleSymbol = [symbol] {
    const double side = symbolSide(13);
    symbol->setPixmap(symbolPixmap(QStringLiteral("list.bullet.rectangle"), side,
                                   ThemeHolder::shared().highlightColor(), symbol->devicePixelRatioF()));
  };
  restyleSymbol();
  onThemeChange(symbol, restyleSymbol);
  row->addWidget(symbol);
  row->addWidget(pageHeaderLabel(QStringLiteral("Schema"), this));
  row->addSpacing(8);
  row->addStretch(1);
  m_age = new QLabel(this);
  m_age->setObjectName(QStringLiteral("SchemaAgeLabel"));
  m_age->setTextFormat(Qt::PlainText);
  auto restyleAge = [this] {
    m_age->setFont(systemFont(10.5 * scale()));
    QPalette palette = m_age->palette();
    palette.setColor(QPalette::WindowText, pal().textFaint2);
    m_age->setPalette(palette);
  };
  restyleAge();
  onThemeChange(m_age, restyleAge);
  row->addWidget(m_age);
  auto* refresh = new SchemaRefreshButton(this);
  refresh->setObjectName(QStringLiteral("SchemaRefreshButton"));
  connect(refresh, &QAbstractButton::clicked, this, [reload] { reload(); });
  m_refresh = refresh;
  row->addWidget(m_refresh);
  m_pill = new ConnectionPill(model, tabID, false, this);
  row->addWidget(m_pill);
  onThemeChange(this, [this] { update(); });

  SchemaStore& store = model.schemaStore();
  store.schemaRefreshTimes.subscribe(this, [this] { scheduleRefresh(); });
  store.schemaLoading.subscribe(this, [this] { scheduleRefresh(); });
  model.tabsByProfile.subscribe(this, [this] { scheduleRefresh(); });
  model.connectionsService().connections.subscribe(this, [this] { scheduleRefresh(); });
  refreshNow();
}

void SchemaBrowserHeader::scheduleRefresh() { KitTiming::nextTurnOnce(this, m_refreshQueued, [this] { refreshNow(); }); }

void SchemaBrowserHeader::refreshNow() {
  const auto connection = m_model.connection(m_tabID);
  animatePill(m_pill->shownName());
  const SchemaStore& store = m_model.schemaStore();
  const bool loading = connection && store.schemaLoading->contains(connection->id);
  auto* refresh = static_cast<SchemaRefreshButton*>(m_refresh);
  refresh->setLoading(loading);
  refresh->setEnabled(connection && !loading);
  std::optional<QDateTime> refreshed;
  if (connection) {
    const auto& times = store.schemaRefreshTimes.get();
    if (const auto it = times.constFind(connection->id); it != times.cend()) refreshed = *it;
  }
  m_age->setVisible(refreshed.has_value());
  if (!refreshed) {
    m_shownRefresh.reset();
    m_ageStep.reset();
    return;
  }
  const QDateTime now = ConnectionsText::wallDate(KitTiming::clock());
  m_age->setText(SchemaRules::updatedLabelText(*refreshed, now));
  if (m_shownRefresh != refreshed || !m_ageStep) scheduleAgeStep(*refreshed);
  m_shownRefresh = refreshed;
}

void SchemaBrowserHeader::animatePill(const QString& name) {
  const std::optional<QString> was = std::exchange(m_pillName, name);
  if (!was || *was == name) return;
  const int from = m_pill->width();
  const int to = m_pill->sizeHint().width();
  if (!isVisible()) return;
  if (!m_pillMotion) {
    m_pillMotion = new QVariantAnimation(this);
    m_pillMotion->setDuration(220);
    m_pillMotion->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_pillMotion, &QVariantAnimation::finished, this, [this] {
      m_pill->setMinimumWidth(0);
      m_pill->setMaximumWidth(QWIDGETSIZE_MAX);
      // The effect paints the pill through an offscreen buffer: only while it moves.
      m_pill->setGraphicsEffect(nullptr);
      m_pillFade = nullptr;
    });
  }
  m_pillMotion->stop();
  if (!m_pillFade) {
    m_pillFade = new QGraphicsOpacityEffect(m_pill);
    m_pill->setGraphicsEffect(m_pillFade);
  }
  m_pillMotion->setStartValue(0.0);
  m_pillMotion->setEndValue(1.0);
  disconnect(m_pillMotion, &QVariantAnimation::valueChanged, this, nullptr);
  connect(m_pillMotion, &QVariantAnimation::valueChanged, this, [this, from, to](const QVariant& value) {
    const double t = value.toDouble();
    m_pill->setFixedWidth(int(std::lround(from + (to - from) * t)));
    // The new face fades in from a light trace of itself.
    if (m_pillFade) m_pillFade->setOpacity(0.3 + 0.7 * t);
  });
  m_pill->setFixedWidth(from);
  m_pillFade->setOpacity(0.3);
  m_pillMotion->start();
}

void SchemaBrowserHeader::scheduleAgeStep(const QDateTime& refreshed) {
  const QDateTime now = ConnectionsText::wallDate(KitTiming::clock());
  const qint64 wait = std::max<qint64>(1, now.msecsTo(SchemaRules::nextAgeStep(refreshed, now)));
  m_ageStep.emplace(KitTiming::after(std::chrono::milliseconds(wait), this, [this] {
    m_ageStep.reset();
    refreshNow();
  }));
}

void SchemaBrowserHeader::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  m_drag->setGeometry(rect());
}

void SchemaBrowserHeader::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), pal().panelBg);
  painter.fillRect(QRectF(0, height() - 1, width(), 1), pal().border);
}

}  // namespace Wendrift
