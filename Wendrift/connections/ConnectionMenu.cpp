#include "connections/ConnectionMenu.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>

#include "connections/GlowDot.h"
#include <WendriftKit/NameSearch.h>
#include "model/AppModel.h"
#include "ui/theme/KitFont.h"
#include "ui/PlainInputField.h"
#include "ui/SymbolIcon.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/PopupListParts.h"
#include "ui/ThemeWatch.h"

namespace Wendrift {

namespace {

// One connection: health dot, name, the checkmark when marked, the "PG" kind badge.
class MenuRow : public QAbstractButton {
 public:
  MenuRow(QString id, QString name, QColor dot, bool marked, QWidget* parent)
      : QAbstractButton(parent), m_id(std::move(id)), m_name(std::move(name)), m_dot(std::move(dot)), m_marked(marked) {
    setFixedHeight(34);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setAccessibleName(m_name);
  }
  const QString& id() const { return m_id; }

 protected:
  void paintEvent(QPaintEvent*) override {
    ThemeHolder& theme = ThemeHolder::shared();
    const Palette& palette = theme.palette.get();
    const double scale = theme.fontScale.get();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (underMouse()) {
      QPainterPath hover;
      hover.addRoundedRect(QRectF(rect()), 6, 6);
      p.fillPath(hover, palette.isLight ? QColor(0, 0, 0, 12) : QColor(255, 255, 255, 12));
    }
    double x = 9;
    const double mid = height() / 2.0;
    p.setPen(Qt::NoPen);
    p.setBrush(m_dot);
    p.drawEllipse(QPointF(x + 3.5, mid), 3.5, 3.5);
    x += 7 + 9;

    // Badge at the trailing edge, then the checkmark before it.
    const QFont badgeFont = systemFont(9 * scale, QFont::Bold);
    const QFontMetricsF badgeMetrics(badgeFont);
    const QString kind = QStringLiteral("PG");
    const QSizeF badgeSize(badgeMetrics.horizontalAdvance(kind) + 10, badgeMetrics.height() + 4);
    const QRectF badge(width() - 9 - badgeSize.width(), mid - badgeSize.height() / 2, badgeSize.width(),
                       badgeSize.height());
    QPainterPath badgePath;
    badgePath.addRoundedRect(badge, 4, 4);
    p.fillPath(badgePath, palette.isLight ? QColor::fromRgbF(0, 0, 0, 0.09) : QColor::fromRgbF(1, 1, 1, 0.06));
    p.setFont(badgeFont);
    p.setPen(palette.textMuted2);
    p.drawText(badge, Qt::AlignCenter, kind);
    double trailing = badge.left() - 9;
    if (m_marked) {
      const double side = symbolSide(10);
      paintSymbol(p, QRectF(trailing - side, mid - side / 2, side, side), QStringLiteral("checkmark"), side,
                  theme.highlightColor(&Palette::accent));
      trailing -= side + 9;
    }
    const QFont nameFont = systemFont(12.5 * scale, QFont::Medium);
    p.setFont(nameFont);
    p.setPen(palette.textHi);
    const double room = std::max(0.0, trailing - 4 - x);
    const QString shown = QFontMetricsF(nameFont).elidedText(m_name, Qt::ElideRight, room);
    p.drawText(QRectF(x, 0, room, height()), Qt::AlignVCenter | Qt::AlignLeft, shown);
  }

 private:
  QString m_id;
  QString m_name;
  QColor m_dot;
  bool m_marked;
};

// "New connection" with its plus, in the highlight colour of accentText, content at the leading edge.
class NewConnectionButton : public QAbstractButton {
 public:
  explicit NewConnectionButton(QWidget* parent) : QAbstractButton(parent) {
    setFixedHeight(36);
    setCursor(Qt::PointingHandCursor);
    setText(QStringLiteral("New connection"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    ThemeHolder& theme = ThemeHolder::shared();
    const QColor color = theme.highlightColor(&Palette::accentText);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double side = symbolSide(12);
    paintSymbol(p, QRectF(13, (height() - side) / 2, side, side), QStringLiteral("plus"), side, color);
    p.setFont(systemFont(12.5 * theme.fontScale.get(), QFont::Medium));
    p.setPen(color);
    p.drawText(QRectF(13 + side + 7, 0, width() - 13 - side - 7, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
  }
};

}  // namespace

ConnectionMenu::ConnectionMenu(AppModel& model, std::optional<QString> selected,
                               std::function<void(const QString&)> onSelect, std::function<void()> onDone,
                               QWidget* parent)
    : QWidget(parent),
      m_model(model),
      m_selected(std::move(selected)),
      m_onSelect(std::move(onSelect)),
      m_onDone(std::move(onDone)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  m_field = new PlainInputField(Binding<QString>{[this] { return m_search; }, [this](const QString& text) { setSearch(text); }},
                                PlainInputField::Options{.placeholder = QStringLiteral("Search connections")}, this);
  m_icon = addPopupSearchRow(column, m_field);

  m_dividers.append(makeDividerLine(this));
  column->addWidget(m_dividers.last());

  const PopupList list = addPopupList(column, QMargins(5, 5, 5, 5), 1);
  m_scroll = list.scroll;
  m_listBody = list.body;
  m_listLayout = list.rows;

  m_dividers.append(makeDividerLine(this));
  column->addWidget(m_dividers.last());

  m_newButton = new NewConnectionButton(this);
  connect(m_newButton, &QAbstractButton::clicked, this, [this] { chooseNewConnection(); });
  column->addWidget(m_newButton);

  // Everything the list, the dots and the checkmark read follows the model while open.
  auto queue = [this] {
    if (m_rebuildQueued) return;
    m_rebuildQueued = true;
    QTimer::singleShot(0, this, [this] {
      m_rebuildQueued = false;
      rebuild();
    });
  };
  m_model.connectionsService().connections.subscribe(this, queue);
  m_model.connectionsService().healthByConnection.subscribe(this, queue);
  m_model.activeTabByProfile.subscribe(this, queue);
  m_model.tabsByProfile.subscribe(this, queue);
  m_model.activeProfileID.subscribe(this, queue);
  m_model.profiles.subscribe(this, queue);
  m_model.connectionsService().appDefaultConnectionID.subscribe(this, queue);
  onThemeChange(this, [this] { restyle(); });
  restyle();
  rebuild();
}

QStringList ConnectionMenu::shownConnectionIDs() const {
  QStringList ids;
  for (const Connection& c : m_model.connectionsService().connections.get()) {
    if (WendriftKit::searchMatches(c.name, m_search)) ids.append(c.id);
  }
  return ids;
}

std::optional<QString> ConnectionMenu::markedConnectionID() const {
  if (m_selected) return m_selected;
  const std::optional<Connection> current = m_model.connection(m_model.activeTabID().value_or(QString()));
  if (!current) return std::nullopt;
  return current->id;
}

void ConnectionMenu::setSearch(const QString& text) {
  if (text == m_search) return;
  m_search = text;
  if (m_field->text() != text) m_field->setText(text);
  rebuild();
}

void ConnectionMenu::choose(const QString& connectionID) {
  if (m_onSelect) {
    m_onSelect(connectionID);
  } else {
    m_model.selectConnectionForActiveTab(connectionID);
  }
  if (m_onDone) m_onDone();
}

void ConnectionMenu::chooseNewConnection() {
  m_model.openTab(TabKind::connections, QStringLiteral("Connections"));
  m_model.connectionsService().connectionSheet.set(
      ConnectionSheet{QUuid::createUuid().toString(QUuid::WithoutBraces), std::nullopt});
  if (m_onDone) m_onDone();
}

void ConnectionMenu::rebuild() {
  for (QAbstractButton* row : m_rows) {
    row->hide();
    row->deleteLater();
  }
  m_rows.clear();
  if (m_empty) {
    m_empty->hide();
    m_empty->deleteLater();
    m_empty = nullptr;
  }
  while (m_listLayout->count() > 0) delete m_listLayout->takeAt(0);

  const Palette& palette = ThemeHolder::shared().palette.get();
  const std::optional<QString> marked = markedConnectionID();
  const QHash<QString, ConnectionHealth>& health = m_model.connectionsService().healthByConnection.get();
  for (const Connection& c : m_model.connectionsService().connections.get()) {
    if (!WendriftKit::searchMatches(c.name, m_search)) continue;
    const auto entry = health.constFind(c.id);
    const std::optional<ConnectionHealth> h =
        entry == health.constEnd() ? std::nullopt : std::optional<ConnectionHealth>(*entry);
    auto* row = new MenuRow(c.id, c.name, healthDotColor(palette, h), marked == c.id, m_listBody);
    const QString id = c.id;
    connect(row, &QAbstractButton::clicked, this, [this, id] { choose(id); });
    m_listLayout->addWidget(row);
    m_rows.append(row);
  }
  if (m_rows.isEmpty()) {
    m_empty = new QLabel(QStringLiteral("No connections found"), m_listBody);
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setContentsMargins(0, 18, 0, 18);
    m_empty->setFont(systemFont(11.5 * ThemeHolder::shared().fontScale.get()));
    QPalette p = m_empty->palette();
    p.setColor(QPalette::WindowText, palette.textFaint2);
    m_empty->setPalette(p);
    m_listLayout->addWidget(m_empty);
  }
  m_listLayout->addStretch(0);
  // The list is as tall as its rows, up to 220.
  m_listBody->adjustSize();
  const int wanted = m_listLayout->sizeHint().height();
  m_scroll->setFixedHeight(std::min(220, wanted));
  updateGeometry();
}

void ConnectionMenu::restyle() {
  ThemeHolder& theme = ThemeHolder::shared();
  const Palette& palette = theme.palette.get();
  tintSearchGlass(m_icon, palette.textFaint2);
  m_field->setFont(systemFont(12.5 * theme.fontScale.get()));
  for (QWidget* divider : m_dividers) tintDividerLine(divider, palette.border);
  rebuild();
}

}  // namespace Wendrift
