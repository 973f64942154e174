#include "documents/chrome/ConnectionPill.h"

#include <QPainter>

#include <cmath>

#include "connections/ConnectionMenu.h"
#include "model/AppModel.h"
#include "ui/AnchoredPopupController.h"
#include "ui/theme/KitFont.h"
#include "ui/KitPaintingParts.h"
#include "ui/SymbolIcon.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"

namespace Wendrift {

namespace {

constexpr double kInset = 9;
constexpr double kHeight = 27;
constexpr double kSpacing = 7;

QFont nameFont() { return systemFont(12 * ThemeHolder::shared().fontScale.get(), QFont::DemiBold); }
QFont badgeFont() { return systemFont(8.5 * ThemeHolder::shared().fontScale.get(), QFont::Bold); }

QColor statusColor(const AppModel& model, const std::optional<Connection>& connection) {
  const auto& palette = ThemeHolder::shared().palette.get();
  const auto& health = model.connectionsService().healthByConnection.get();
  const auto found = health.constFind(connection ? connection->id : QString());
  const std::optional<ConnectionHealth> value = found == health.cend() ? std::nullopt : std::optional(*found);
  const QString slot = QString::fromLatin1(ConnectionHealth::dotColorSlot(value));
  if (slot == u"onlineDot") return palette.onlineDot;
  if (slot == u"error") return palette.error;
  return palette.textFaint;
}

}  // namespace

ConnectionPill::ConnectionPill(AppModel& model, const QString& tabID, bool compact, QWidget* parent)
    : QAbstractButton(parent), m_model(model), m_tabID(tabID), m_compact(compact) {
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::PointingHandCursor);
  setFixedHeight(int(kHeight));
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  m_popup = new AnchoredPopupController(this);
  connect(this, &QAbstractButton::clicked, this, [this] { openMenu(); });
  m_model.tabsByProfile.subscribe(this, [this] { refresh(); });
  m_model.connectionsService().connections.subscribe(this, [this] { refresh(); });
  m_model.connectionsService().healthByConnection.subscribe(this, [this] { refresh(); });
  onThemeChange(this, [this] { refresh(); });
  refresh();
}

void ConnectionPill::setCompact(bool compact) {
  if (m_compact == compact) return;
  m_compact = compact;
  refresh();
}

QString ConnectionPill::shownName() const {
  const auto connection = m_model.connection(m_tabID);
  return connection ? connection->name : QStringLiteral("No connection");
}

QSize ConnectionPill::fullPillSize() const {
  const double scale = ThemeHolder::shared().fontScale.get();
  if (m_fullSize && m_fullSize->first == scale) return m_fullSize->second;
  const auto connection = m_model.connection(m_tabID);
  double width = kInset * 2 + 7 + kSpacing + QFontMetricsF(nameFont()).horizontalAdvance(shownName());
  if (connection) width += kSpacing + QFontMetricsF(badgeFont()).horizontalAdvance(QStringLiteral("PG")) + 10;
  width += kSpacing + symbolSide(8);
  m_fullSize.emplace(scale, QSize(int(std::ceil(width)), int(kHeight)));
  return m_fullSize->second;
}

QSize ConnectionPill::sizeHint() const {
  if (m_compact) return minimumSizeHint();
  return fullPillSize();
}

QSize ConnectionPill::minimumSizeHint() const {
  return QSize(int(std::ceil(kInset * 2 + symbolSide(12))), int(kHeight));
}

bool ConnectionPill::showsIconPill() const {
  return m_compact || width() < fullPillSize().width();
}

void ConnectionPill::refresh() {
  m_kept.drop();
  m_fullSize.reset();
  setToolTip(shownName());
  updateGeometry();
  update();
}

void ConnectionPill::openMenu() {
  const QString tabID = m_tabID;
  const auto connection = m_model.connection(tabID);
  // The pill's own tab, never "the active one": with two windows, or with focus in the popup,
  // the active tab may be another document.
  auto* menu = new ConnectionMenu(
      m_model, connection ? std::optional(connection->id) : std::optional(QString()),
      std::function<void(const QString&)>([model = &m_model, tabID](const QString& id) { model->setConnection(id, tabID); }),
      [this] { m_popup->close(); });
  m_menu = menu;
  m_popup->show(this, {}, menu, 250);
}

void ConnectionPill::paintEvent(QPaintEvent*) {
  // The toolbar repaints around the pill far more often than its connection or theme changes.
  const double scale = ThemeHolder::shared().fontScale.get();
  if (scale != m_keptScale) {
    m_keptScale = scale;
    m_kept.drop();
  }
  m_kept.paint(this, [this](QPainter& painter) { paintPill(painter); });
}

void ConnectionPill::paintPill(QPainter& painter) const {
  const auto& palette = ThemeHolder::shared().palette.get();
  painter.setRenderHint(QPainter::Antialiasing);
  const bool icon = showsIconPill();
  const QSize pill = icon ? minimumSizeHint() : fullPillSize();
  const QRectF shell(0.5, 0.5, std::min(pill.width(), width()) - 1.0, kHeight - 1);
  painter.setPen(Qt::NoPen);
  painter.setBrush(palette.isLight ? QColor(0, 0, 0, 15) : QColor(255, 255, 255, 10));
  painter.drawPath(roundedPath(shell, 7));
  strokeRounded(painter, shell, 7, palette.borderStrong);
  const auto connection = m_model.connection(m_tabID);
  const QColor status = statusColor(m_model, connection);
  if (icon) {
    paintSymbol(painter, shell, QStringLiteral("cylinder.split.1x2"), symbolSide(12), status);
    return;
  }
  double x = kInset;
  painter.setBrush(status);
  painter.drawEllipse(QRectF(x, kHeight / 2 - 3.5, 7, 7));
  x += 7 + kSpacing;
  painter.setFont(nameFont());
  painter.setPen(palette.textMid);
  const double nameWidth = QFontMetricsF(nameFont()).horizontalAdvance(shownName());
  painter.drawText(QRectF(x, 0, nameWidth + 1, kHeight), Qt::AlignVCenter | Qt::AlignLeft, shownName());
  x += nameWidth + kSpacing;
  if (connection) {
    painter.setFont(badgeFont());
    const double badgeWidth = QFontMetricsF(badgeFont()).horizontalAdvance(QStringLiteral("PG")) + 10;
    const QRectF badge(x, kHeight / 2 - 7, badgeWidth, 14);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette.isLight ? QColor(0, 0, 0, 23) : QColor(255, 255, 255, 15));
    painter.drawPath(roundedPath(badge, 4));
    painter.setPen(palette.textMuted2);
    painter.drawText(badge, Qt::AlignCenter, QStringLiteral("PG"));
    x += badgeWidth + kSpacing;
  }
  paintSymbol(painter, QRectF(x, 0, symbolSide(8), kHeight), QStringLiteral("chevron.down"), symbolSide(8),
              palette.textMuted2);
}

}  // namespace Wendrift
