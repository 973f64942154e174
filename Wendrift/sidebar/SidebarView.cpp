#include "sidebar/SidebarView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QStaticText>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>
#include <QToolTip>
#include <QWindow>

#include "connections/FormPieces.h"
#include "documents/chrome/DocumentLinks.h"
#include <WendriftKit/NameSearch.h>
#include "model/AppModel.h"
#include "notifications/NotificationsStore.h"
#include "notifications/views/NotificationsListView.h"
#include "shell/windows/WindowState.h"
#include "sidebar/CreateNewMenu.h"
#include "sidebar/DocumentListModel.h"
#include "store/PersistChange.h"
#include "ui/AnchoredPopupController.h"
#include "ui/PopupPanel.h"
#include "ui/CenteredPanelController.h"
#include "ui/theme/KitFont.h"
#include "ui/KitTiming.h"
#include "ui/MessageAlertModal.h"
#include "ui/RoundedCard.h"
#include "ui/SymbolButton.h"
#include "ui/SymbolIcon.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"

namespace Wendrift {

namespace {

// The document list. A move changes no row's height, so the rows keep their places: of the rows
// between the move's two ends, which all step one place towards where the moved row was, the
// pixels are moved and only the moved row's new place is drawn. The view answers a move itself
// by asking for a layout of every row and a redraw of them all; that layout is passed over here.
class SidebarListView final : public QListView {
 public:
  using QListView::QListView;

  void setModel(QAbstractItemModel* model) override {
    for (const QMetaObject::Connection& connection : m_moveConnections) disconnect(connection);
    m_moveConnections.clear();
    QListView::setModel(model);
    if (!model) return;
    // A layout something else asked for is done before the move, so that after it the only
    // layout waiting is the move's own.
    m_moveConnections.append(
        connect(model, &QAbstractItemModel::rowsAboutToBeMoved, this, [this] { executeDelayedItemsLayout(); }));
    // Heard after the view's own handler (connected by setModel above), so the layout it asked
    // for is waiting: done now, inside the move, it is the one passed over.
    m_moveConnections.append(connect(model, &QAbstractItemModel::rowsMoved, this,
                                     [this](const QModelIndex&, int start, int end, const QModelIndex&, int row) {
                                       m_inMove = true;
                                       executeDelayedItemsLayout();
                                       m_inMove = false;
                                       scrollMovedRows(start, end, row);
                                     }));
  }

  void doItemsLayout() override {
    if (!m_inMove) QListView::doItemsLayout();
  }

 private:
  void scrollMovedRows(int start, int end, int row) {
    const int first = std::min(start, row);
    const int last = std::max(end, row - 1);
    const QRect firstRect = visualRect(model()->index(first, 0, rootIndex()));
    const QRect span = firstRect.united(visualRect(model()->index(last, 0, rootIndex()))) & viewport()->rect();
    if (span.isEmpty()) return;
    // Down: the rows after the old place step up; up: the rows from the new place down.
    viewport()->scroll(0, row > start ? -firstRect.height() : firstRect.height(), span);
    const QRect landed = visualRect(model()->index(row > start ? row - 1 : row, 0, rootIndex()));
    viewport()->update(landed & span);
  }

  QList<QMetaObject::Connection> m_moveConnections;
  bool m_inMove = false;
};



// A document row: kind symbol and title, the active row tinted; the dragged row lifted and the
// others slid out of its way. A row is drawn on every change of the list (a switch, a move, a
// hover), so its fonts and its laid-out title are kept: only a new title or width lays text out.
class SidebarRowDelegate : public QStyledItemDelegate {
 public:
  SidebarRowDelegate(SidebarView* sidebar, AppModel& model, WindowState& window)
      : QStyledItemDelegate(sidebar), m_sidebar(sidebar), m_model(model), m_window(window) {}
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return QSize(100, 35); }
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const QString id = index.data(DocumentListModel::TabIDRole).toString();
    const SidebarDrag& drag = m_sidebar->drag();
    const bool dragged = drag.draggingID == id;
    const double dy = dragged ? drag.translation : drag.rowShift(index.row());
    QRectF row = QRectF(option.rect).adjusted(0, 0, 0, -1).translated(0, dy);
    p->save();
    const std::optional<QString> activeID = m_model.activeTabID(&m_window);
    const bool active = activeID == id;
    // Hover effects show only in the active window.
    const bool hovered = m_sidebar->hoveredRowID() == id && m_sidebar->window() && m_sidebar->window()->isActiveWindow();
    const bool light = pal().isLight;
    const QColor highlight = ThemeHolder::shared().highlightColor();
    p->setRenderHint(QPainter::Antialiasing);
    if (dragged || active || hovered) {
      QPainterPath shape;
      shape.addRoundedRect(row, 8, 8);
      if (dragged) {
        QPainterPath shadow;
        shadow.addRoundedRect(row.translated(0, 3), 8, 8);
        p->fillPath(shadow, QColor::fromRgbF(0, 0, 0, 0.22));
        p->fillPath(shape, pal().modalBg);
      } else if (active) {
        p->fillPath(shape, withAlpha(highlight, 0.12));
      } else {
        p->fillPath(shape, light ? QColor::fromRgbF(0, 0, 0, 0.075) : QColor::fromRgbF(1, 1, 1, 0.05));
      }
    }
    // The kind's symbol on its 22 × 22 plate, 9 in from the leading edge.
    const TabKind kind = TabKind(index.data(DocumentListModel::KindRole).toInt());
    const QRectF plate(row.left() + 9, row.center().y() - 11, 22, 22);
    QPainterPath plateShape;
    plateShape.addRoundedRect(plate, 5, 5);
    p->fillPath(plateShape, active ? withAlpha(highlight, 0.07)
                                   : (light ? QColor::fromRgbF(0, 0, 0, 0.06) : QColor::fromRgbF(1, 1, 1, 0.04)));
    const double side = symbolSide(11);
    paintSymbol(*p, plate, SidebarView::rowIconSymbol(kind), side, SidebarView::rowIconTint(kind));
    const bool renaming = m_sidebar->renamingID() == id;
    const bool trash = hovered && !renaming && !dragged;
    if (!renaming) {
      const QRectF text = row.adjusted(9 + 22 + 9, 0, trash ? -(7 + 18 + 9) : -7, 0);
      const QString title = index.data(Qt::DisplayRole).toString();
      const Fonts& fonts = currentFonts();
      const QFont& font = fonts.normal;
      p->setFont(font);
      p->setPen(active ? pal().text : pal().textDim);
      const QStaticText& laidOut = layOutTitle(title, font, active, text.width());
      p->drawStaticText(QPointF(text.left(), text.center().y() - laidOut.size().height() / 2), laidOut);
    }
    if (trash) {
      const QRect button = SidebarView::trashButtonRect(option.rect.translated(0, int(dy)));
      paintSymbol(*p, QRectF(button), QStringLiteral("trash"), symbolSide(10), pal().textMuted2);
    }
    p->restore();
  }

 private:
  struct Fonts {
    double scale = -1;
    QFont normal;
    QFont active;
  };
  const Fonts& currentFonts() const {
    if (m_fonts.scale != scale()) {
      m_fonts.scale = scale();
      m_fonts.normal = systemFont(12.5 * m_fonts.scale, QFont::Medium);
      m_fonts.active = m_fonts.normal;
      m_titles.clear();
    }
    return m_fonts;
  }
  // The title elided to `width` and laid out once; the rows on screen are a few dozen, so the
  // kept layouts are let go together when they grow past a few screens' worth.
  const QStaticText& layOutTitle(const QString& title, const QFont& font, bool active, double width) const {
    const TitleKey key{title, int(std::ceil(width)), active};
    auto it = m_titles.find(key);
    if (it == m_titles.end()) {
      if (m_titles.size() >= 512) m_titles.clear();
      QStaticText text(QFontMetricsF(font).elidedText(title, Qt::ElideRight, width));
      text.setTextFormat(Qt::PlainText);
      text.prepare(QTransform(), font);
      it = m_titles.insert(key, text);
    }
    return *it;
  }
  struct TitleKey {
    QString title;
    int width;
    bool active;
    bool operator==(const TitleKey&) const = default;
    friend size_t qHash(const TitleKey& key, size_t seed) { return qHashMulti(seed, key.title, key.width, key.active); }
  };

  SidebarView* m_sidebar;
  AppModel& m_model;
  WindowState& m_window;
  mutable Fonts m_fonts;
  mutable QHash<TitleKey, QStaticText> m_titles;
};

// A strip control: its shape painted in `inner` with 2 points around it for the ring that lies
// just outside the shape (so neighbours sit 7 apart with a layout spacing of 3). A control whose
// look is named by `look` is drawn once per look and kept: a profile switch rebuilds the strip,
// and its circles then come back from the cache instead of laying their initials out again.
class StripButton : public QAbstractButton {
 public:
  using Paint = std::function<void(QPainter&, const QRectF& inner)>;
  StripButton(QSizeF inner, QString help, Paint paint, QWidget* parent, QString look = {})
      : QAbstractButton(parent), m_paint(std::move(paint)), m_look(std::move(look)) {
    setFixedSize(int(std::ceil(inner.width())) + 4, int(std::ceil(inner.height())) + 4);
    setCursor(Qt::PointingHandCursor);
    setToolTip(help);
    setAccessibleName(help);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QRectF inner = QRectF(rect()).adjusted(2, 2, -2, -2);
    if (m_look.isEmpty()) {
      p.setRenderHint(QPainter::Antialiasing);
      m_paint(p, inner);
      return;
    }
    const double ratio = devicePixelRatioF();
    const QString key = QStringLiteral("wendrift-strip|%1|%2x%3@%4").arg(m_look).arg(width()).arg(height()).arg(ratio);
    QPixmap look;
    if (!QPixmapCache::find(key, &look)) {
      look = QPixmap((QSizeF(size()) * ratio).toSize());
      look.setDevicePixelRatio(ratio);
      look.fill(Qt::transparent);
      QPainter into(&look);
      into.setRenderHint(QPainter::Antialiasing);
      m_paint(into, inner);
      into.end();
      QPixmapCache::insert(key, look);
    }
    p.drawPixmap(0, 0, look);
  }

 private:
  Paint m_paint;
  QString m_look;
};

// A profile's circle (26 across, its initial) or the agents' "MCP" capsule (18 high): the accent
// fill, a 2-point ring in the accent while active, 0.6 opacity while not.
StripButton* makeProfileButton(const Profile& profile, bool active, bool capsule, QWidget* parent) {
  const QFont font = systemFont(capsule ? 8.5 : 11, QFont::Bold);
  const QString label = capsule ? QStringLiteral("MCP") : profileInitial(profile.name);
  const QSizeF inner = capsule ? QSizeF(QFontMetricsF(font).horizontalAdvance(label) + 16, 18) : QSizeF(26, 26);
  const QColor accent = colorFromHex(profile.accentHex);
  const QString help = capsule ? QStringLiteral("MCP profile \u2014 documents created by connected agents") : profile.name;
  // What the drawing reads: the label, the accent, the active ring and the shape.
  const QString look = QStringLiteral("%1|%2|%3|%4").arg(label).arg(profile.accentHex).arg(int(active)).arg(int(capsule));
  return new StripButton(inner, help, [=](QPainter& p, const QRectF& box) {
    p.setOpacity(active ? 1.0 : 0.6);
    const double radius = box.height() / 2;
    QPainterPath shape;
    shape.addRoundedRect(box, radius, radius);
    p.fillPath(shape, accent);
    if (active) {
      QPainterPath ring;
      ring.addRoundedRect(box.adjusted(-1, -1, 1, 1), radius + 1, radius + 1);
      p.setPen(QPen(accent, 2));
      p.setBrush(Qt::NoBrush);
      p.drawPath(ring);
    }
    p.setPen(textOnColor(accent));
    p.setFont(font);
    p.drawText(box, Qt::AlignCenter, label);
  }, parent, look);
}

// The notifications bell: the bell symbol, lit while there are notifications, with their count in
// a capsule over its top-trailing corner.
class Bell : public QAbstractButton {
 public:
  Bell(std::function<qsizetype()> count, QWidget* parent) : QAbstractButton(parent), m_count(std::move(count)) {
    setFixedSize(34, 28);
    setToolTip(QStringLiteral("Notifications"));
    setAccessibleName(QStringLiteral("Notifications"));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qsizetype count = m_count ? m_count() : 0;
    if (underMouse() && window() && window()->isActiveWindow()) {
      QPainterPath hover;
      hover.addRoundedRect(QRectF(rect()), 6, 6);
      p.fillPath(hover, pal().isLight ? QColor::fromRgbF(0, 0, 0, 0.075) : QColor::fromRgbF(1, 1, 1, 0.05));
    }
    const double side = symbolSide(12.5);
    const QRectF icon((width() - side) / 2, (height() - side) / 2, side, side);
    paintSymbol(p, icon, SidebarView::bellSymbol(count), side, count > 0 ? ThemeHolder::shared().highlightColor() : pal().textDim);
    const std::optional<QString> badge = SidebarView::bellBadgeText(count);
    if (!badge) return;
    const QFont font = ThemeHolder::shared().monoFont(8, QFont::Bold);
    const QFontMetricsF metrics(font);
    const double w = std::max(13.0, metrics.horizontalAdvance(*badge) + 6);
    // Over the icon's top-trailing corner, kept inside the button so that it is never clipped.
    const QRectF capsule(std::min(icon.right() - w / 2 + 4, width() - w - 0.5),
                         std::max(icon.top() - 13.0 / 2 - 3, 0.5), w, 13);
    QPainterPath shape;
    shape.addRoundedRect(capsule, 6.5, 6.5);
    const QColor error = pal().error;
    p.fillPath(shape, error);
    p.setPen(relativeLuminance(error) > 0.42 ? QColor(24, 25, 27) : QColor(Qt::white));
    p.setFont(font);
    p.drawText(capsule, Qt::AlignCenter, *badge);
  }

 private:
  std::function<qsizetype()> m_count;
};

// A navigation tile: the page's symbol in a 30 × 30 rounded square, highlighted while the window
// shows that page.
// The top bar's hide control: "sidebar.left" over the strip's hover tint.
class HideSidebarButton : public QAbstractButton {
 public:
  explicit HideSidebarButton(QWidget* parent) : QAbstractButton(parent) {
    setFixedSize(22, 22);
    setToolTip(QStringLiteral("Hide sidebar"));
    setAccessibleName(QStringLiteral("Hide sidebar"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (underMouse() && window() && window()->isActiveWindow()) {
      QPainterPath hover;
      hover.addRoundedRect(QRectF(rect()), 6, 6);
      p.fillPath(hover, pal().isLight ? QColor::fromRgbF(0, 0, 0, 0.075) : QColor::fromRgbF(1, 1, 1, 0.05));
    }
    const double side = symbolSide(12.5);
    paintSymbol(p, QRectF(rect()), QStringLiteral("sidebar.left"), side, pal().textDim);
  }
};

class Tile : public QAbstractButton {
 public:
  Tile(const QString& symbol, const QString& help, std::function<bool()> active, QWidget* parent)
      : QAbstractButton(parent), m_symbol(symbol), m_active(std::move(active)) {
    setFixedSize(30, 30);
    setToolTip(help);
    setAccessibleName(help);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
  }
  bool isActive() const { return m_active(); }
  // Redraws only when the tile's lit state differs from the one it was drawn in: the tab lists
  // change on every reorder or rename, and what the tiles light seldom does.
  void refresh() {
    if (m_active() != m_drawnActive) update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    const bool active = m_active();
    m_drawnActive = active;
    const QColor highlight = ThemeHolder::shared().highlightColor();
    const bool windowActive = window() && window()->isActiveWindow();
    if (active) {
      p.fillPath(shape, withAlpha(highlight, 0.12));
    } else if (underMouse() && windowActive) {
      p.fillPath(shape, withAlpha(pal().textHi, pal().isLight ? 0.06 : 0.07));
    }
    const double side = symbolSide(14);
    paintSymbol(p, QRectF((width() - side) / 2, (height() - side) / 2, side, side), m_symbol, side,
                active ? highlight : pal().textDim);
  }

 private:
  QString m_symbol;
  std::function<bool()> m_active;
  bool m_drawnActive = false;
};

}  // namespace

SidebarView::StripFit SidebarView::fitStrip(const QList<Profile>& profiles, int width, bool mcpEnabled) {
  StripFit fit;
  for (const Profile& profile : profiles) {
    if (profile.id == QLatin1String("mcp")) {
      if (mcpEnabled && !fit.agentProfile) fit.agentProfile = profile;
    } else {
      fit.ordered.append(profile);
    }
  }
  // Most recently opened first, the never-opened after them in stored order.
  std::stable_sort(fit.ordered.begin(), fit.ordered.end(), [](const Profile& a, const Profile& b) {
    if (a.lastOpenedAt && b.lastOpenedAt) return *a.lastOpenedAt > *b.lastOpenedAt;
    return a.lastOpenedAt.has_value() && !b.lastOpenedAt.has_value();
  });
  const int n = int(fit.ordered.size());
  const int available = width - (fit.agentProfile ? 45 : 0);
  // Every circle and the add button, 26 each, 7 between neighbours.
  const int full = (n + 1) * 26 + n * 7;
  fit.overflow = full > available;
  // With overflow, room for the switch and add buttons first, then 33 per circle and its gap.
  fit.visible = fit.overflow ? std::min(n, std::max(1, (available - 66) / 33)) : n;
  return fit;
}

void SidebarView::showNotifications() {
  AnchoredPopupController* popup = m_notificationsPopup;
  auto* list = new NotificationsListView(m_model, true, [popup] { popup->close(); });
  popup->show(m_bell, nullptr, list, 360);
}

QString SidebarView::bellSymbol(qsizetype count) {
  return count > 0 ? QStringLiteral("bell.badge") : QStringLiteral("bell");
}

std::optional<QString> SidebarView::bellBadgeText(qsizetype count) {
  if (count < 1) return std::nullopt;
  if (count >= 100) return QStringLiteral("99+");
  return QString::number(count);
}

bool SidebarView::showsPage(TabKind kind) const {
  // Read in place: every tile asks at each paint, and a copy of a long tab list would be deep.
  const std::optional<QString> id = m_model.activeTabID(&m_window);
  if (!id) return false;
  for (const SessionTab& tab : m_model.activeProfileTabs()) {
    if (tab.id == *id) return tab.kind == kind;
  }
  return false;
}

void SidebarView::pressTile(TabKind kind, const QString& title) {
  if (!showsPage(kind)) {
    m_model.openTab(kind, title);
    return;
  }
  // The active tile closes the page in this window; its tab stays in the profile.
  m_model.persistenceService().flushPendingSaves(false);
  const QString profile = m_model.activeProfileID.get();
  m_model.setActiveTab(QString(), profile);
  m_model.persistChange(Persist::ActiveTab{profile});
}

SidebarView::SidebarView(AppModel& model, WindowState& window, QWidget* parent)
    : RoundedPanel(&Palette::sidebarBg, parent),
      m_model(model),
      m_window(window),
      m_documents(new DocumentListModel(model, this)),
      m_alerts(new CenteredPanelController(this)),
      m_limitNotice(new CenteredPanelController(this)) {

  // Eight sections stacked without gaps; each carries its own padding.
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  column->addWidget(buildTopBar());
  // The frame's dividers, 12 in from the sidebar's sides.
  const int dividerInset = 12;
  column->addWidget(makeDivider(0.3, dividerInset, this));
  column->addLayout(buildTiles());
  column->addWidget(makeDivider(0.3, dividerInset, this));
  column->addLayout(buildListHeader());
  QVBoxLayout* listArea = buildList();
  column->addLayout(listArea, 1);
  column->addLayout(buildNewDocumentArea());
  buildStrip();
  column->addWidget(makeDivider(0.3, dividerInset, this));
  column->addWidget(m_strip);
  m_emptyHint = new QLabel(QStringLiteral("Ctrl+T for New Query\nCtrl+N for New Notebook"), this);
  m_emptyHint->setAlignment(Qt::AlignCenter);
  m_emptyHint->setContentsMargins(0, 30, 0, 30);
  listArea->insertWidget(listArea->indexOf(m_list), m_emptyHint, 1);
  buildRenameField();
  followChanges();
  restyleHeader();
  rebuildStrip();
  m_profileName->setText(m_model.activeProfile().name.toUpper());
  showRows();
}

// The top bar, 34 high: the hide control and the bell at its trailing end.
QWidget* SidebarView::buildTopBar() {
  auto* topBar = new QWidget(this);
  topBar->setFixedHeight(34);
  auto* top = new QHBoxLayout(topBar);
  top->setContentsMargins(11, 0, 11, 0);
  top->setSpacing(3);
  top->addStretch(1);
  m_hideButton = new HideSidebarButton(this);
  connect(m_hideButton, &QAbstractButton::clicked, this, [this] {
    if (onToggle) onToggle();
  });
  top->addWidget(m_hideButton);
  m_bell = new Bell([this] { return notificationCount ? notificationCount() : 0; }, this);
  auto* bell = m_bell;
  top->addWidget(bell);
  notificationCount = [&model = m_model] { return model.service<NotificationsStore>().count(); };
  m_model.service<NotificationsStore>().subscribe(bell, [bell] { bell->update(); });
  m_model.profileLimitAlert.subscribe(this, [this] { updateProfileLimitNotice(); });
  m_notificationsPopup = new AnchoredPopupController(this);
  connect(bell, &QAbstractButton::clicked, this, [this] { showNotifications(); });
  return topBar;
}

// Navigation tiles.
QHBoxLayout* SidebarView::buildTiles() {
  auto* tiles = new QHBoxLayout;
  tiles->setContentsMargins(10, 7, 10, 7);
  tiles->setSpacing(2);
  const struct {
    const char* symbol;
    const char* title;
    TabKind kind;
  } tileSpecs[] = {{"cylinder.split.1x2", "Connections", TabKind::connections},
                   {"list.bullet.rectangle", "Schema", TabKind::schema},
                   {"checkmark.shield", "Permissions", TabKind::permissions},
                   {"bolt.horizontal", "Queries", TabKind::activity},
                   {"gearshape", "Settings", TabKind::settings}};
  for (const auto& spec : tileSpecs) {
    const TabKind kind = spec.kind;
    const QString title = QString::fromLatin1(spec.title);
    auto* tile = new Tile(QString::fromLatin1(spec.symbol), title, [this, kind] { return showsPage(kind); }, this);
    connect(tile, &QAbstractButton::clicked, this, [this, kind, title] { pressTile(kind, title); });
    m_tiles.append(tile);
    tiles->addWidget(tile);
  }
  tiles->addStretch(1);
  return tiles;
}

// Document list header: the profile's name and the count.
QHBoxLayout* SidebarView::buildListHeader() {
  auto* header = new QHBoxLayout;
  // The list's own padding (8 at the sides, 2 on top) and the header's (8, 6 on top, 5 below).
  header->setContentsMargins(16, 8, 16, 5);
  header->setSpacing(7);
  m_profileName = new QLabel(this);
  m_count = new QLabel(this);
  m_count->setContentsMargins(6, 1, 6, 1);
  header->addWidget(m_profileName);
  header->addWidget(m_count);
  header->addStretch(1);
  return header;
}

// The document list, inside its padded area.
QVBoxLayout* SidebarView::buildList() {
  m_list = new SidebarListView(this);
  m_list->setModel(m_documents);
  m_list->setItemDelegate(new SidebarRowDelegate(this, m_model, m_window));
  m_list->setFrameShape(QFrame::NoFrame);
  m_list->setSpacing(0);
  m_list->setUniformItemSizes(true);
  m_list->setMouseTracking(true);
  m_list->setSelectionMode(QAbstractItemView::NoSelection);
  m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_list->viewport()->setAutoFillBackground(false);
  m_list->setAutoFillBackground(false);
  // The rows lie on the panel's plain fill, which the list paints itself (see eventFilter), so
  // that its pixels can be moved on screen.
  m_list->viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  m_list->viewport()->installEventFilter(this);
  m_list->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(m_list, &QWidget::customContextMenuRequested, this, [this](QPoint at) {
    const QModelIndex index = m_list->indexAt(at);
    if (index.isValid()) {
      showRowMenu(index.data(DocumentListModel::TabIDRole).toString(), m_list->viewport()->mapToGlobal(at));
    }
  });
  auto* listArea = new QVBoxLayout;
  listArea->setContentsMargins(8, 0, 8, 0);
  listArea->setSpacing(0);
  listArea->addWidget(m_list, 1);
  return listArea;
}

// "New document" under the list, with its create menu.
QHBoxLayout* SidebarView::buildNewDocumentArea() {
  auto* newDocArea = new QHBoxLayout;
  newDocArea->setContentsMargins(12, 3, 12, 8);
  auto* newDoc = new NewDocButton(this);
  m_newDocButton = newDoc;
  m_createMenu = new AnchoredPopupController(this);
  newDoc->menuOpen = [this] { return m_createMenu->isOpen(); };
  connect(newDoc, &QAbstractButton::clicked, this, [this, newDoc] { showCreateMenu(newDoc); });
  newDocArea->addWidget(newDoc);
  return newDocArea;
}

// The profile strip: the last row, 44 high, its controls padded 11 from the sides.
void SidebarView::buildStrip() {
  m_strip = new QWidget(this);
  m_strip->setFixedHeight(44);
  auto* stripLayout = new QHBoxLayout(m_strip);
  stripLayout->setContentsMargins(11, 0, 11, 0);
  stripLayout->setSpacing(3);
  m_strip->installEventFilter(this);
}

// The inline rename field and its Done button, over the list's viewport.
void SidebarView::buildRenameField() {
  m_renameField = new QLineEdit(m_list->viewport());
  m_renameField->setPlaceholderText(QStringLiteral("Query name"));
  m_renameField->hide();
  m_renameField->setFrame(false);
  m_renameField->installEventFilter(this);
  connect(m_renameField, &QLineEdit::returnPressed, this, [this] { commitRename(); });
  m_renameDone = new SymbolButton(QSize(18, 18), 10, [] {
    return SymbolButton::Look{QStringLiteral("checkmark"), ThemeHolder::shared().highlightColor(), QColor(), 0};
  }, m_list->viewport());
  m_renameDone->setToolTip(QStringLiteral("Done"));
  m_renameDone->setAccessibleName(QStringLiteral("Done"));
  // The field keeps the focus while Done is pressed, so the commit is Done's own.
  m_renameDone->setFocusPolicy(Qt::NoFocus);
  m_renameDone->hide();
  connect(m_renameDone, &QAbstractButton::clicked, this, [this] { commitRename(); });
  // Focus loss and another window taking the focus commit one turn later: a window that is
  // closing takes its focus away while it tears down, and then nothing is committed.
  connect(m_renameField, &QLineEdit::editingFinished, this, [this] {
    if (!m_renaming || m_renameField->hasFocus()) return;
    QTimer::singleShot(0, this, [this] {
      if (m_renaming && !m_renameField->hasFocus()) commitRename();
    });
  });
  connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* focus) {
    if (!m_renaming || focus == QWidget::window()->windowHandle()) return;
    QTimer::singleShot(0, this, [this] { commitRename(); });
  });
}

// The list header's fonts and colours, and the empty hint's, for the current theme.
void SidebarView::restyleHeader() {
  QFont nameFont = systemFont(10 * scale(), QFont::Bold);
  nameFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.9);
  m_profileName->setFont(nameFont);
  QPalette p = m_profileName->palette();
  p.setColor(QPalette::WindowText, pal().textFaint2);
  m_profileName->setPalette(p);
  styleLabel(m_count, 9, QFont::Bold, pal().textMuted2);
  m_count->setStyleSheet(QStringLiteral("background: %1; border-radius: 7px;")
                             .arg((pal().isLight ? QColor::fromRgbF(0, 0, 0, 0.09) : QColor::fromRgbF(1, 1, 1, 0.06))
                                      .name(QColor::HexArgb)));
  styleLabel(m_emptyHint, 11.5, QFont::Normal, pal().textFaint2);
}

// What each change redraws: the strip and the header follow the profiles, the count and the
// rename field the rows, the tiles and the row tint the active tab. A change of many rows (a
// profile switch) is thus never more than one pass of each.
void SidebarView::followChanges() {
  const auto profilesChanged = [this] {
    KitTiming::nextTurnOnce(this, m_profilesQueued, [this] {
      rebuildStrip();
      m_profileName->setText(m_model.activeProfile().name.toUpper());
    });
  };
  const auto refreshTiles = [this] {
    for (QAbstractButton* tile : m_tiles) static_cast<Tile*>(tile)->refresh();
  };
  const auto activeChanged = [this, refreshTiles] {
    m_list->viewport()->update();
    refreshTiles();
  };
  const auto rowsChanged = [this] { KitTiming::nextTurnOnce(this, m_rowsQueued, [this] { showRows(); }); };
  connect(m_documents, &QAbstractItemModel::rowsInserted, this, rowsChanged);
  connect(m_documents, &QAbstractItemModel::rowsRemoved, this, rowsChanged);
  connect(m_documents, &QAbstractItemModel::rowsMoved, this, rowsChanged);
  connect(m_documents, &QAbstractItemModel::dataChanged, this, rowsChanged);
  m_model.profiles.subscribe(this, profilesChanged);
  m_model.activeProfileID.subscribe(this, profilesChanged);
  m_model.settingsService().mcpEnabled.subscribe(this, profilesChanged);
  m_model.activeProfileID.subscribe(this, activeChanged);
  m_model.activeTabByProfile.subscribe(this, activeChanged);
  m_window.activeTabByProfile.subscribe(this, activeChanged);
  // A page tab opened or closed changes what the tiles light.
  m_model.tabsByProfile.subscribe(this, refreshTiles);
  // A new document asks for its rename once its row is listed.
  m_model.newlyCreatedRenameTabs.subscribe(this, [this](const QSet<QString>& ids) {
    if (ids.isEmpty()) return;
    QTimer::singleShot(0, this, [this] {
      // A copy: the set changes below.
      const QSet<QString> waiting = m_model.newlyCreatedRenameTabs.get();
      m_documents->sync();
      for (const QString& id : waiting) {
        if (m_documents->rowOf(id) < 0) continue;
        m_model.newlyCreatedRenameTabs.modify([&](QSet<QString>& set) { set.remove(id); });
        beginRename(id);
        break;
      }
    });
  });
  onThemeChange(this, [=, this] {
    restyleHeader();
    profilesChanged();
    activeChanged();
    for (QAbstractButton* tile : m_tiles) tile->update();
  });
}

void SidebarView::showRows() {
  const int rows = m_documents->rowCount();
  const bool empty = rows == 0;
  if (m_emptyHint->isHidden() == empty) m_emptyHint->setVisible(empty);
  if (m_list->isHidden() == !empty) m_list->setVisible(!empty);
  const QString count = QString::number(rows);
  if (m_count->text() != count) m_count->setText(count);
  placeRenameField();
}

SidebarView::~SidebarView() {
  // The rename field loses its focus while the children go, after this object's members: nothing
  // of it may reach them then.
  m_renaming.reset();
  m_renameField->disconnect(this);
  m_renameField->removeEventFilter(this);
  m_list->viewport()->removeEventFilter(this);
  disconnect(qGuiApp, nullptr, this, nullptr);
}

void SidebarView::rebuildStrip() {
  auto* layout = static_cast<QHBoxLayout*>(m_strip->layout());
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  // The strip's own width, less its padding of 11 on each side.
  const StripFit fit =
      fitStrip(m_model.profiles.get(), m_strip->width() - 22, m_model.settingsService().mcpEnabled.get());
  const QString activeID = m_model.activeProfileID.get();
  m_agentProfileButton = nullptr;
  m_switchProfileButton = nullptr;
  if (fit.agentProfile) {
    auto* capsule = makeProfileButton(*fit.agentProfile, fit.agentProfile->id == activeID, true, m_strip);
    connect(capsule, &QAbstractButton::clicked, this, [this] { m_model.switchProfile(QStringLiteral("mcp")); });
    m_agentProfileButton = capsule;
    layout->addWidget(capsule);
  }
  layout->addStretch(1);
  for (qsizetype i = 0; i < fit.visible && i < fit.ordered.size(); ++i) {
    const Profile& profile = fit.ordered[i];
    auto* circle = makeProfileButton(profile, profile.id == activeID, false, m_strip);
    const QString id = profile.id;
    connect(circle, &QAbstractButton::clicked, this, [this, id] { m_model.switchProfile(id); });
    circle->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(circle, &QWidget::customContextMenuRequested, this, [this, circle, profile](QPoint at) {
      QMenu menu;
      menu.addAction(QIcon(symbolPixmap(QStringLiteral("pencil"), 13, pal().textMid, devicePixelRatioF())),
                     QStringLiteral("Edit profile"), this, [this, profile] {
                       m_model.profileSheet.set(ProfileSheet{QUuid::createUuid().toString(QUuid::WithoutBraces), profile});
                     });
      menu.addSeparator();
      QAction* trash = menu.addAction(QIcon(symbolPixmap(QStringLiteral("trash"), 13, pal().error, devicePixelRatioF())),
                                      QStringLiteral("Delete profile"), this, [this, id = profile.id] {
                                        auto task = m_model.trashProfile(id);
                                        (void)task;
                                      });
      trash->setEnabled(m_model.profiles->size() >= 2);
      menu.exec(circle->mapToGlobal(at));
    });
    layout->addWidget(circle);
  }
  if (fit.overflow) {
    auto* more = new StripButton(QSizeF(26, 26), QStringLiteral("Switch profile"), [](QPainter& p, const QRectF& box) {
      p.setPen(Qt::NoPen);
      p.setBrush(pal().isLight ? QColor::fromRgbF(0, 0, 0, 0.105) : QColor::fromRgbF(1, 1, 1, 0.07));
      p.drawEllipse(box);
      const double side = symbolSide(12);
      paintSymbol(p, QRectF(box.center().x() - side / 2, box.center().y() - side / 2, side, side),
                  QStringLiteral("ellipsis"), side, pal().textDim);
    }, m_strip);
    m_switchProfileButton = more;
    connect(more, &QAbstractButton::clicked, this, [this, more] { showProfilePicker(more); });
    layout->addWidget(more);
  }
  auto* add = new StripButton(QSizeF(26, 26), QStringLiteral("Add profile"), [](QPainter& p, const QRectF& box) {
    QPen dashed(pal().isLight ? QColor::fromRgbF(0, 0, 0, 0.27) : QColor::fromRgbF(1, 1, 1, 0.18), 1);
    dashed.setDashPattern({3, 3});
    p.setPen(dashed);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(box.adjusted(0.5, 0.5, -0.5, -0.5));
    const double side = symbolSide(11);
    paintSymbol(p, QRectF(box.center().x() - side / 2, box.center().y() - side / 2, side, side),
                QStringLiteral("plus"), side, pal().textMuted2);
  }, m_strip);
  connect(add, &QAbstractButton::clicked, this, [this] { m_model.presentNewProfileSheet(); });
  m_addProfileButton = add;
  layout->addWidget(add);
  // Without the capsule the circles sit centred; with it they sit at the trailing end.
  if (!fit.agentProfile) layout->addStretch(1);
}

QList<Profile> SidebarView::pickerProfiles(const QList<Profile>& profiles, const QString& search) {
  QList<Profile> listed;
  for (const Profile& profile : profiles) {
    if (profile.id == QLatin1String("mcp")) continue;
    if (search.isEmpty() || WendriftKit::searchMatches(profile.name, search)) listed.append(profile);
  }
  return listed;
}

void SidebarView::showProfilePicker(QWidget* anchor) {
  if (m_picker) return;
  SearchPopup::Options options;
  options.placeholder = QStringLiteral("Search profiles");
  options.emptyText = QStringLiteral("No profiles found");
  options.items = [this](const QString& search) {
    QList<SearchPopup::Item> items;
    for (const Profile& profile : pickerProfiles(m_model.profiles.get(), search)) {
      const QColor accent = colorFromHex(profile.accentHex);
      items.append({profile.id, profile.name, profile.id == m_model.activeProfileID.get(), accent,
                    profileInitial(profile.name), accent});
    }
    return items;
  };
  // Choosing the active profile still switches (it stamps the profile) and closes.
  options.onPick = [this](const QString& id) { m_model.switchProfile(id); };
  m_picker = SearchPopup::show(anchor, std::move(options));
}

QString SidebarView::trashMessage(const QString& title) const {
  return QStringLiteral("“%1” will be sent to the Trash for 30 days.").arg(title.isEmpty() ? QStringLiteral("Untitled") : title);
}

void SidebarView::clicked(const QString& tabID) {
  const auto now = m_model.clock().now();
  const bool second = m_lastClickID == tabID && now - m_lastClickAt < std::chrono::milliseconds(300);
  m_lastClickID = tabID;
  m_lastClickAt = now;
  if (second) {
    m_lastClickID.reset();
    beginRename(tabID);
    return;
  }
  m_model.switchToTab(tabID);
}

void SidebarView::beginRename(const QString& tabID) {
  if (m_renaming && *m_renaming != tabID) commitRename();
  const int row = m_documents->rowOf(tabID);
  if (row < 0) return;
  m_model.switchToTab(tabID);
  m_renaming = tabID;
  m_renameField->setText(m_documents->tabs().at(row).title);
  m_renameField->setFont(systemFont(12.5 * scale(), QFont::DemiBold));
  placeRenameField();
  m_renameField->show();
  m_renameField->setFocus(Qt::OtherFocusReason);
  m_renameField->selectAll();
  m_list->viewport()->update();
}

void SidebarView::placeRenameField() {
  if (!m_renaming) return;
  const int row = m_documents->rowOf(*m_renaming);
  if (row < 0) {
    // The row went (trashed, moved away): the rename ends without a commit.
    cancelRename();
    return;
  }
  const QRect rect = m_list->visualRect(m_documents->index(row));
  const int inset = 9 + 22 + 9;
  const QRect field = rect.adjusted(inset, 5, -(6 + 18 + 6), -6);
  m_renameField->setGeometry(field);
  m_renameDone->setGeometry(QRect(field.right() + 6, rect.center().y() - 9, 18, 18));
  m_renameDone->show();
  m_renameDone->raise();
}

void SidebarView::commitRename() {
  if (!m_renaming) return;
  const QString id = *std::exchange(m_renaming, std::nullopt);
  const QString text = m_renameField->text();
  m_renameField->hide();
  m_renameDone->hide();
  m_model.renameTab(id, text);
  m_list->viewport()->update();
}

void SidebarView::cancelRename() {
  if (!m_renaming) return;
  m_renaming.reset();
  m_renameField->hide();
  m_renameDone->hide();
  m_list->viewport()->update();
}

bool SidebarView::isConfirmingTrash() const { return m_alerts->isOpen(); }

bool SidebarView::showsProfileLimitNotice() const { return m_limitNotice->isOpen(); }

void SidebarView::updateProfileLimitNotice() {
  const bool raised = m_model.profileLimitAlert.get();
  if (!raised) {
    if (m_limitNotice->isOpen()) m_limitNotice->teardown();
    return;
  }
  if (m_limitNotice->isOpen() || !window() || !isVisible()) return;
  auto* card = new MessageAlertModal(
      QStringLiteral("Profile limit reached"),
      QStringLiteral("A workspace can have at most %1 profiles.").arg(AppModel::kMaxProfiles), MessageAlertModal::kCardWidth,
      [this] { m_limitNotice->close(); });
  m_limitNoticeCard = card;
  m_limitNotice->showModal(this, [this] { m_model.profileLimitAlert.set(false); }, card);
  card->setFocus(Qt::OtherFocusReason);
}

void SidebarView::confirmTrash(const QString& tabID) {
  const std::optional<SessionTab> tab = m_model.tab(tabID);
  if (!tab) return;
  m_pendingTrash = tabID;
  auto* card = new RoundedCard;
  card->setFixedWidth(300);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(20, 18, 20, 16);
  column->setSpacing(8);
  auto* title = new QLabel(QStringLiteral("Delete this tab?"), card);
  styleLabel(title, 13.5, QFont::DemiBold, pal().textHi);
  column->addWidget(title);
  auto* message = new QLabel(trashMessage(tab->title), card);
  message->setWordWrap(true);
  styleLabel(message, 12, QFont::Normal, pal().textMuted);
  column->addWidget(message);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* cancel = new PillButton(QStringLiteral("Cancel"), [] { return PillButton::outlined(); }, card);
  auto* remove = new PillButton(QStringLiteral("Delete"), [] { return PillButton::destructive(); }, card);
  buttons->addWidget(cancel);
  buttons->addWidget(remove);
  column->addLayout(buttons);
  const auto doTrash = [this] {
    const std::optional<QString> id = std::exchange(m_pendingTrash, std::nullopt);
    m_alerts->teardown();
    if (!id) return;
    auto task = m_model.trashTab(*id);
    (void)task;
  };
  connect(remove, &QAbstractButton::clicked, this, doTrash);
  connect(cancel, &QAbstractButton::clicked, this, [this] {
    m_pendingTrash.reset();
    m_alerts->teardown();
  });
  card->setProperty("wendriftTrashConfirm", true);
  card->installEventFilter(this);
  m_alerts->showModal(this, [this] { m_pendingTrash.reset(); }, card);
  card->setFocus(Qt::OtherFocusReason);
}

void SidebarView::showCreateMenu(QWidget* anchor) {
  // Pressing the button opens the menu; closing is the popup's (a choice, Escape, a click away).
  if (m_createMenu->isOpen()) return;
  AnchoredPopupController* popup = m_createMenu;
  QPointer<QWidget> button = anchor;
  auto* menu = new CreateNewMenu(m_model, [popup] { popup->close(); });
  popup->show(anchor, [button] { if (button) button->update(); }, menu, width() - 24);
  anchor->update();
}

CreateNewMenu* SidebarView::createMenu() const {
  PopupPanel* panel = m_createMenu->panel();
  return panel ? panel->findChild<CreateNewMenu*>() : nullptr;
}

QList<SidebarView::RowMenuItem> SidebarView::rowMenuItems(const QString& tabID) {
  QList<RowMenuItem> items;
  items.append({QStringLiteral("Rename query"), QStringLiteral("pencil"), [this, tabID] { beginRename(tabID); }, {}});
  items.append({QStringLiteral("Clone query"), QStringLiteral("doc.on.doc"), [this, tabID] { m_model.duplicateTab(tabID); }, {}});
  QList<RowMenuItem> moves;
  QList<RowMenuItem> copies;
  for (const Profile& profile : m_model.profiles.get()) {
    if (profile.id == m_model.activeProfileID.get() || profile.id == QLatin1String("mcp")) continue;
    const QString to = profile.id;
    moves.append({profile.name, QString(), [this, tabID, to] { m_model.moveTab(tabID, to); }, {}});
    copies.append({profile.name, QString(), [this, tabID, to] { m_model.copyTab(tabID, to); }, {}});
  }
  if (!moves.isEmpty()) {
    items.append(RowMenuItem{});
    items.append({QStringLiteral("Move to"), QStringLiteral("arrowshape.turn.up.right"), {}, moves});
    items.append({QStringLiteral("Copy to"), QStringLiteral("doc.on.doc.fill"), {}, copies});
  }
  items.append(RowMenuItem{});
  items.append({QStringLiteral("Delete"), QStringLiteral("trash"), [this, tabID] { confirmTrash(tabID); }, {}});
  return items;
}

void SidebarView::showRowMenu(const QString& tabID, QPoint globalPos) {
  QMenu menu;
  const double ratio = devicePixelRatioF();
  std::function<void(QMenu&, const QList<RowMenuItem>&)> fill = [&](QMenu& into, const QList<RowMenuItem>& items) {
    for (const RowMenuItem& item : items) {
      if (item.title.isEmpty()) {
        into.addSeparator();
        continue;
      }
      const QIcon icon = item.symbol.isEmpty() ? QIcon()
                                               : QIcon(symbolPixmap(item.symbol, symbolSide(12), pal().textMid, ratio));
      if (!item.submenu.isEmpty()) {
        QMenu* sub = into.addMenu(icon, item.title);
        fill(*sub, item.submenu);
      } else {
        into.addAction(icon, item.title, this, item.action);
      }
    }
  };
  fill(menu, rowMenuItems(tabID));
  menu.exec(globalPos);
}

QString SidebarView::rowIconSymbol(TabKind kind) {
  switch (kind) {
    case TabKind::query: return QStringLiteral("curlybraces");
    case TabKind::notebook: return QStringLiteral("note.text");
    case TabKind::schema: return QStringLiteral("list.bullet.rectangle");
    case TabKind::settings: return QStringLiteral("gearshape");
    case TabKind::connections:
    case TabKind::activity:
    case TabKind::permissions: return QStringLiteral("circle");
  }
  return QStringLiteral("circle");
}

QColor SidebarView::rowIconTint(TabKind kind) {
  switch (kind) {
    case TabKind::query:
    case TabKind::notebook: return ThemeHolder::shared().highlightColor();
    case TabKind::schema: return pal().chartTable;
    default: return pal().textMuted2;
  }
}

QRect SidebarView::trashButtonRect(const QRect& row) { return QRect(row.right() - 7 - 18 + 1, row.center().y() - 9, 18, 18); }

std::optional<QString> SidebarView::hoveredRowID() const { return m_hoveredID; }

bool SidebarView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_strip && event->type() == QEvent::Resize) {
    const int width = static_cast<QResizeEvent*>(event)->size().width();
    if (width != m_fittedWidth) {
      m_fittedWidth = width;
      // Refitted on the next turn: the strip's widgets change inside its own layout pass.
      QTimer::singleShot(0, this, [this] { rebuildStrip(); });
    }
  }
  if (watched == m_renameField && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    cancelRename();
    return true;
  }
  if (watched->property("wendriftTrashConfirm").toBool() && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      if (auto* button = static_cast<QWidget*>(watched)->findChildren<PillButton*>().value(1)) button->click();
      return true;
    }
  }
  if (watched == m_list->viewport() && filterRowEvent(event)) return true;
  return RoundedPanel::eventFilter(watched, event);
}

bool SidebarView::filterRowEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::Paint: {
      // The panel's fill under the rows, which the opaque list no longer has the panel paint.
      QPainter painter(m_list->viewport());
      painter.fillRect(static_cast<QPaintEvent*>(event)->rect(), pal().sidebarBg);
      return false;
    }
    case QEvent::HoverMove:
    case QEvent::Leave:
    case QEvent::HoverLeave: followHover(event); return false;
    case QEvent::ToolTip: showTrashTip(static_cast<QHelpEvent*>(event)); return true;
    case QEvent::MouseButtonPress: return pressRow(static_cast<QMouseEvent*>(event));
    case QEvent::MouseMove:
      followHover(event);
      return dragRow(static_cast<QMouseEvent*>(event));
    case QEvent::MouseButtonRelease: return releaseRow(static_cast<QMouseEvent*>(event));
    case QEvent::MouseButtonDblClick: return true;
    default: return false;
  }
}

void SidebarView::followHover(QEvent* event) {
  // Which row shows its trash button: the one under the pointer, in an active window.
  std::optional<QString> hovered;
  if (event->type() == QEvent::MouseMove || event->type() == QEvent::HoverMove) {
    const QPoint at = event->type() == QEvent::MouseMove ? static_cast<QMouseEvent*>(event)->position().toPoint()
                                                         : static_cast<QHoverEvent*>(event)->position().toPoint();
    const QModelIndex index = m_list->indexAt(at);
    if (index.isValid()) hovered = index.data(DocumentListModel::TabIDRole).toString();
  }
  if (hovered != m_hoveredID) {
    m_hoveredID = hovered;
    m_list->viewport()->update();
  }
}

void SidebarView::showTrashTip(QHelpEvent* help) {
  const QModelIndex index = m_list->indexAt(help->pos());
  if (index.isValid() && m_renaming != index.data(DocumentListModel::TabIDRole).toString() &&
      trashButtonRect(m_list->visualRect(index)).contains(help->pos())) {
    QToolTip::showText(help->globalPos(), QStringLiteral("Delete tab"), m_list->viewport(),
                       trashButtonRect(m_list->visualRect(index)));
  } else {
    QToolTip::hideText();
  }
}

bool SidebarView::pressRow(QMouseEvent* mouse) {
  if (mouse->button() != Qt::LeftButton) return false;
  const QModelIndex index = m_list->indexAt(mouse->position().toPoint());
  if (index.isValid()) {
    const QString id = index.data(DocumentListModel::TabIDRole).toString();
    if (m_renaming != id && m_hoveredID == id &&
        trashButtonRect(m_list->visualRect(index)).contains(mouse->position().toPoint())) {
      m_pressedID.reset();
      confirmTrash(id);
      return true;
    }
  }
  m_pressedID =
      index.isValid() ? std::optional<QString>(index.data(DocumentListModel::TabIDRole).toString()) : std::nullopt;
  m_pressPoint = mouse->position();
  m_dragging = false;
  return true;
}

bool SidebarView::dragRow(QMouseEvent* mouse) {
  if (!m_pressedID || !(mouse->buttons() & Qt::LeftButton)) return false;
  const double dy = mouse->position().y() - m_pressPoint.y();
  if (!m_dragging && std::abs(dy) < SidebarDrag::kMinimumDistance &&
      std::abs(mouse->position().x() - m_pressPoint.x()) < SidebarDrag::kMinimumDistance) {
    return true;
  }
  m_dragging = true;
  m_drag.changed(*m_pressedID, dy, m_documents->tabIDs());
  m_list->viewport()->update();
  return true;
}

bool SidebarView::releaseRow(QMouseEvent* mouse) {
  if (mouse->button() != Qt::LeftButton || !m_pressedID) return false;
  const QString id = *std::exchange(m_pressedID, std::nullopt);
  if (m_dragging) {
    m_dragging = false;
    if (const std::optional<SidebarDrag::Move> move = m_drag.ended(m_documents->tabIDs())) {
      m_model.moveTab(move->tabID, move->relativeTo, move->before);
      m_documents->sync();
    }
    m_list->viewport()->update();
  } else {
    clicked(id);
  }
  return true;
}

}  // namespace Wendrift
