#include "notifications/views/NotificationsListView.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QEvent>
#include <QFontMetricsF>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>

#include "documents/chrome/DocumentLinks.h"
#include "model/AppModel.h"
#include "model/ModelNotifications.h"
#include "notifications/NotificationsStore.h"
#include "records/ProfileSnapshot.h"
#include "ui/KitTiming.h"
#include "ui/SymbolIcon.h"
#include "ui/ThemeWatch.h"
#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

namespace {

constexpr double kRowPadX = 10;
constexpr double kRowPadY = 9;
constexpr double kIconSide = 18;
constexpr double kIconGap = 11;
constexpr double kDotSide = 7;
constexpr double kDotGapMin = 6;
constexpr double kRowGap = 2;
constexpr double kListPad = 6;
constexpr double kPopoverMaxHeight = 420;

QFont notifTitleFont() { return systemFont(12.5 * scale(), QFont::DemiBold); }
QFont notifSubtitleFont() { return systemFont(11 * scale()); }
QFont notifContextFont() { return systemFont(12 * scale()); }
QFont notifActionFont() { return systemFont(11 * scale(), QFont::DemiBold); }
QFont notifAgeFont() { return systemFont(10 * scale()); }

// Lays `text` out in `layout`, wrapped to `width`, at most `maxLines` lines; returns the lines.
QList<QTextLine> wrapLines(QTextLayout& layout, double width, int maxLines) {
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  QList<QTextLine> lines;
  double y = 0;
  for (int i = 0; i < maxLines; ++i) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    line.setPosition(QPointF(0, y));
    y += line.height();
    lines.append(line);
  }
  layout.endLayout();
  return lines;
}

// The fonts' heights at the theme's present scale, measured once per scale: a list lays out
// every row before its first paint.
struct RowFontHeights {
  double scale = -1;
  double title = 0;
  double subtitleLine = 0;
  double context = 0;
  double age = 0;
  std::optional<QFontMetricsF> subtitle;
};

const RowFontHeights& rowFontHeights() {
  static RowFontHeights heights;
  if (heights.scale != scale()) {
    heights.scale = scale();
    heights.title = QFontMetricsF(notifTitleFont()).height();
    heights.context = QFontMetricsF(notifContextFont()).height();
    heights.age = QFontMetricsF(notifAgeFont()).height();
    heights.subtitle.emplace(notifSubtitleFont());
    QTextLayout probe(QStringLiteral("X"), notifSubtitleFont());
    heights.subtitleLine = wrapLines(probe, 1000, 1).value(0).height();
  }
  return heights;
}

// The subtitle's height, at most two lines: one when it fits the width on one line, else two,
// as wrapping anywhere never leaves a wider text on one line.
double subtitleHeight(const QString& text, double width) {
  const RowFontHeights& heights = rowFontHeights();
  const bool breaks = text.contains(QChar::LineSeparator) || text.contains(u'\n');
  const QString measured = breaks ? text : text.trimmed();
  const bool oneLine = !breaks && heights.subtitle->horizontalAdvance(measured) <= width;
  return (oneLine ? 1 : 2) * heights.subtitleLine;
}

double actionWidth(const NotificationAction& action) {
  const double label = QFontMetricsF(notifActionFont()).horizontalAdvance(action.label);
  return 9 + (action.systemImage ? 9 * scale() + 4 : 0) + label + 9;
}

struct RoleColors {
  QColor text;
  QColor fill;
  QColor border;
};

RoleColors roleColors(NotificationAction::Role role) {
  const Palette& p = pal();
  const ThemeHolder& theme = ThemeHolder::shared();
  const auto faded = [](QColor c, double alpha) {
    c.setAlphaF(alpha);
    return c;
  };
  switch (role) {
    case NotificationAction::Role::prominent:
      return {theme.textOnHighlight(), theme.highlightColor(), Qt::transparent};
    case NotificationAction::Role::cancel:
    case NotificationAction::Role::destructive:
      return {p.error, faded(p.error, 0.12), faded(p.error, 0.35)};
    case NotificationAction::Role::normal:
      break;
  }
  return {p.textMid, p.isLight ? QColor(0, 0, 0, int(0.09 * 255)) : QColor(255, 255, 255, int(0.06 * 255)),
          Qt::transparent};
}

void drawElided(QPainter& painter, const QRectF& rect, const QString& text, const QFont& font) {
  painter.setFont(font);
  const QString shown = QFontMetricsF(font).elidedText(text, Qt::ElideRight, rect.width());
  painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

void drawWrapped(QPainter& painter, const QRectF& rect, const QString& given, const QFont& font, int maxLines) {
  // A server's error text breaks its lines with newlines; the layout breaks only at separators.
  QString text = given;
  text.replace(u'\n', QChar::LineSeparator);
  QTextLayout layout(text, font);
  const QList<QTextLine> lines = wrapLines(layout, rect.width(), maxLines);
  painter.setFont(font);
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const QTextLine& line = lines[i];
    const bool cut = i == lines.size() - 1 && line.textStart() + line.textLength() < text.size();
    if (cut) {
      const QString rest = text.mid(line.textStart());
      drawElided(painter, QRectF(rect.left(), rect.top() + line.y(), rect.width(), line.height()), rest, font);
    } else {
      line.draw(&painter, rect.topLeft());
    }
  }
}

class NotificationRowDelegate final : public QStyledItemDelegate {
 public:
  NotificationRowDelegate(const NotificationListRowsModel& rows, QObject* parent)
      : QStyledItemDelegate(parent), m_rows(rows) {}

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return QSize(option.rect.width(), int(std::ceil(m_rows.rowHeight(index.row(), option.rect.width()) + kRowGap)));
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const NotificationListRow& row = m_rows.rows().at(index.row());
    const Palette& p = pal();
    const QColor highlight = ThemeHolder::shared().highlightColor();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->translate(option.rect.topLeft());
    const NotificationListRowGeometry g = layoutNotificationRow(row, option.rect.width());

    QPainterPath card;
    card.addRoundedRect(QRectF(0, 0, option.rect.width(), g.height), 9, 9);
    painter->fillPath(card, p.isLight ? QColor(0, 0, 0, int(0.06 * 255)) : QColor(255, 255, 255, int(0.04 * 255)));

    const QColor tint = notificationTint(row.notification.kind, p, highlight);
    QColor tintFill = tint;
    tintFill.setAlphaF(0.15);
    QPainterPath iconBack;
    iconBack.addRoundedRect(g.icon, 5, 5);
    painter->fillPath(iconBack, tintFill);
    paintSymbol(*painter, g.icon, notificationSymbolName(row.notification.kind), symbolSide(8), tint);

    painter->setPen(p.textHi);
    drawElided(*painter, g.title, row.notification.title, notifTitleFont());
    if (!g.subtitle.isEmpty()) {
      painter->setPen(p.textMuted);
      drawWrapped(*painter, g.subtitle, row.notification.subtitle, notifSubtitleFont(), 2);
    }
    if (row.context) {
      double x = g.context.left();
      if (row.context->profile) {
        const QRectF badge(x, g.context.center().y() - 7, 14, 14);
        const QColor accent = colorFromHex(row.context->profile->accentHex);
        painter->setPen(Qt::NoPen);
        painter->setBrush(accent);
        painter->drawEllipse(badge);
        painter->setPen(relativeLuminance(accent) > 0.42 ? QColor(24, 25, 27) : QColor(Qt::white));
        painter->setFont(systemFont(8, QFont::Bold));
        painter->drawText(badge, Qt::AlignCenter, profileInitial(row.context->profile->name));
        x += 14 + 5;
      }
      painter->setPen(p.textFaint2);
      drawElided(*painter, QRectF(x, g.context.top(), g.context.right() - x, g.context.height()), row.context->label,
                 notifContextFont());
    }
    for (qsizetype i = 0; i < g.actions.size() && i < row.notification.actions.size(); ++i) {
      const NotificationAction& action = row.notification.actions[i];
      const RoleColors colors = roleColors(action.role);
      const QRectF r = g.actions[i];
      QPainterPath capsule;
      capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
      painter->fillPath(capsule, colors.fill);
      if (colors.border.alpha() > 0) {
        painter->setPen(QPen(colors.border, 1));
        painter->setBrush(Qt::NoBrush);
        painter->drawPath(capsule);
      }
      double x = r.left() + 9;
      if (action.systemImage) {
        const double side = 9 * scale();
        paintSymbol(*painter, QRectF(x, r.center().y() - side / 2, side, side), *action.systemImage, side, colors.text);
        x += side + 4;
      }
      painter->setPen(colors.text);
      painter->setFont(notifActionFont());
      painter->drawText(QRectF(x, r.top(), r.right() - 9 - x, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
                        action.label);
    }
    painter->setPen(p.textFaint2);
    drawElided(*painter, g.age, row.age, notifAgeFont());
    painter->setPen(Qt::NoPen);
    painter->setBrush(highlight);
    painter->drawEllipse(g.dot);
    painter->restore();
  }

 private:
  const NotificationListRowsModel& m_rows;
};

// The rows' scroller, padded inside its scrolling area.
class NotificationRowsList final : public QListView {
 public:
  explicit NotificationRowsList(QWidget* parent) : QListView(parent) {
    setViewportMargins(int(kListPad), int(kListPad), int(kListPad), int(kListPad));
  }
};

class MarkAllReadButton final : public QAbstractButton {
 public:
  explicit MarkAllReadButton(QWidget* parent) : QAbstractButton(parent) {
    setText(QStringLiteral("Mark all read"));
    setCursor(Qt::PointingHandCursor);
  }
  QSize sizeHint() const override {
    const QFontMetricsF metrics(systemFont(11.5 * scale(), QFont::DemiBold));
    return QSize(int(std::ceil(metrics.horizontalAdvance(text()))) + 2, int(std::ceil(metrics.height())));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setFont(systemFont(11.5 * scale(), QFont::DemiBold));
    QColor color = ThemeHolder::shared().highlightColor();
    if (isDown()) color.setAlphaF(0.7);
    painter.setPen(color);
    painter.drawText(rect(), Qt::AlignCenter, text());
  }
};

}  // namespace

QString relativeTime(double elapsed) {
  if (!(elapsed >= 60)) return QStringLiteral("just now");
  if (elapsed < 3600) return QString::number(qint64(elapsed / 60)) + QStringLiteral(" min ago");
  if (elapsed < 86400) return QString::number(qint64(elapsed / 3600)) + QStringLiteral(" h ago");
  return QString::number(qint64(elapsed / 86400)) + QStringLiteral(" d ago");
}

QString notificationSymbolName(AppNotification::Kind kind) {
  using Kind = AppNotification::Kind;
  switch (kind) {
    case Kind::chatReply: return QStringLiteral("sparkles");
    case Kind::chatFailed: return QStringLiteral("exclamationmark.bubble.fill");
    case Kind::approval: return QStringLiteral("key.fill");
    case Kind::mcpApproval: return QStringLiteral("key.radiowaves.forward.fill");
    case Kind::queryResult: return QStringLiteral("checkmark");
    case Kind::resultsEvicted: return QStringLiteral("square.fill");
    case Kind::suggestion: return QStringLiteral("square.and.pencil");
    case Kind::exportDone: return QStringLiteral("checkmark.circle.fill");
    case Kind::connectionDown:
    case Kind::queryFailed:
    case Kind::exportFailed: break;
  }
  return QStringLiteral("exclamationmark.triangle.fill");
}

QColor notificationTint(AppNotification::Kind kind, const Palette& palette, const QColor& highlight) {
  using Kind = AppNotification::Kind;
  switch (kind) {
    case Kind::chatFailed:
    case Kind::connectionDown:
    case Kind::queryFailed:
    case Kind::exportFailed: return palette.error;
    case Kind::approval:
    case Kind::mcpApproval: return palette.amberSoft;
    case Kind::queryResult:
    case Kind::exportDone: return palette.onlineDot;
    case Kind::chatReply:
    case Kind::resultsEvicted:
    case Kind::suggestion: break;
  }
  return highlight;
}

std::optional<NotificationTabContext> notificationTabContext(const AppModel& model, const AppNotification& n) {
  if (!n.tabID) return std::nullopt;
  const std::optional<SessionTab> tab = model.tab(*n.tabID);
  if (!tab) return std::nullopt;
  NotificationTabContext context;
  context.label = !tab->title.isEmpty()            ? tab->title
                  : tab->kind == TabKind::notebook ? QStringLiteral("Notebook")
                                                   : QStringLiteral("Query");
  if (const std::optional<QString> owner = model.profileID(*n.tabID)) {
    for (const Profile& p : model.profiles.get()) {
      if (p.id == *owner) {
        context.profile = p;
        break;
      }
    }
  }
  return context;
}

NotificationListRowGeometry layoutNotificationRow(const NotificationListRow& row, double width) {
  NotificationListRowGeometry g;
  g.icon = QRectF(kRowPadX, kRowPadY, kIconSide, kIconSide);
  const double left = kRowPadX + kIconSide + kIconGap;
  const double right = width - kRowPadX - kDotSide - kDotGapMin;
  const double textWidth = std::max(1.0, right - left);
  double y = kRowPadY;
  const RowFontHeights& heights = rowFontHeights();
  const double titleHeight = heights.title;
  g.title = QRectF(left, y, textWidth, titleHeight);
  y += titleHeight;
  if (!row.notification.subtitle.isEmpty()) {
    y += 3;
    const double h = subtitleHeight(row.notification.subtitle, textWidth);
    g.subtitle = QRectF(left, y, textWidth, h);
    y += h;
  }
  if (row.context) {
    y += 3 + 1;
    const double h = std::max(14.0, heights.context);
    g.context = QRectF(left, y, textWidth, h);
    y += h;
  }
  if (!row.notification.actions.isEmpty()) {
    y += 3 + 4;
    double x = left;
    for (const NotificationAction& action : row.notification.actions) {
      const double w = actionWidth(action);
      g.actions.append(QRectF(x, y, w, 24));
      x += w + 6;
    }
    y += 24;
  }
  y += 3 + 1;
  const double ageHeight = heights.age;
  g.age = QRectF(left, y, textWidth, ageHeight);
  y += ageHeight;
  g.dot = QRectF(width - kRowPadX - kDotSide, kRowPadY + 3, kDotSide, kDotSide);
  g.height = y + kRowPadY;
  return g;
}

int notificationActionAt(const NotificationListRowGeometry& geometry, QPointF point) {
  for (qsizetype i = 0; i < geometry.actions.size(); ++i) {
    const QRectF& r = geometry.actions[i];
    // The capsule takes the clicks, not its bounding box's corners.
    QPainterPath capsule;
    capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
    if (capsule.contains(point)) return int(i);
  }
  return -1;
}

void NotificationListRowsModel::setRows(QList<NotificationListRow> rows) {
  beginResetModel();
  m_rows = std::move(rows);
  m_heights.clear();
  endResetModel();
}

double NotificationListRowsModel::rowHeight(int row, double width) const {
  if (width != m_heightsWidth || m_heights.size() != m_rows.size()) {
    m_heightsWidth = width;
    m_heights = QList<double>(m_rows.size(), -1.0);
  }
  double& height = m_heights[row];
  if (height < 0) height = layoutNotificationRow(m_rows.at(row), width).height;
  return height;
}

int NotificationListRowsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant NotificationListRowsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= m_rows.size()) return {};
  if (role == Qt::DisplayRole) return m_rows[index.row()].notification.title;
  return {};
}

NotificationsListView::NotificationsListView(AppModel& model, bool inPopover, std::function<void()> onClose,
                                             QWidget* parent)
    : QWidget(parent), m_model(model), m_inPopover(inPopover), m_onClose(std::move(onClose)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  if (m_inPopover) {
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(14, 12, 14, 10);
    m_title = new QLabel(QStringLiteral("Notifications"), header);
    row->addWidget(m_title);
    row->addStretch(1);
    m_markAllRead = new MarkAllReadButton(header);
    // Emptying the list leaves the popup open: the user may go on looking.
    connect(m_markAllRead, &QAbstractButton::clicked, this,
            [this] { m_model.service<NotificationsStore>().dismissAll(); });
    row->addWidget(m_markAllRead);
    column->addWidget(header);
    m_divider = new QWidget(this);
    m_divider->setFixedHeight(1);
    m_divider->setAutoFillBackground(true);
    column->addWidget(m_divider);
  }
  m_rows = new NotificationListRowsModel(this);
  m_list = new NotificationRowsList(this);
  m_list->setModel(m_rows);
  m_list->setItemDelegate(new NotificationRowDelegate(*m_rows, m_list));
  m_list->setFrameShape(QFrame::NoFrame);
  m_list->setSelectionMode(QAbstractItemView::NoSelection);
  m_list->setFocusPolicy(Qt::NoFocus);
  m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_list->setUniformItemSizes(false);
  m_list->setResizeMode(QListView::Adjust);
  m_list->viewport()->setAutoFillBackground(false);
  QPalette clear = m_list->palette();
  clear.setColor(QPalette::Base, Qt::transparent);
  m_list->setPalette(clear);
  m_list->setAutoFillBackground(false);
  m_list->viewport()->installEventFilter(this);
  m_list->viewport()->setCursor(Qt::PointingHandCursor);
  column->addWidget(m_list, m_inPopover ? 0 : 1);
  m_empty = new QLabel(QStringLiteral("You're all caught up."), this);
  m_empty->setAlignment(Qt::AlignCenter);
  const int pad = m_inPopover ? 34 : 44;
  m_empty->setContentsMargins(0, pad, 0, pad);
  column->addWidget(m_empty);
  if (!m_inPopover) column->addStretch(0);

  const auto queue = [this] { KitTiming::nextTurnOnce(this, m_queued, [this] { rebuild(); }); };
  m_model.service<NotificationsStore>().subscribe(this, queue);
  m_model.tabsByProfile.subscribe(this, queue);
  m_model.profiles.subscribe(this, queue);
  onThemeChange(this, [this] { rebuild(); });
  rebuild();
}

void NotificationsListView::rebuild() {
  const Palette& p = pal();
  if (m_title) {
    m_title->setFont(systemFont(13.5 * scale(), QFont::DemiBold));
    QPalette lp = m_title->palette();
    lp.setColor(QPalette::WindowText, p.textHi);
    m_title->setPalette(lp);
  }
  if (m_divider) {
    QPalette dp = m_divider->palette();
    dp.setColor(QPalette::Window, p.border);
    m_divider->setPalette(dp);
  }
  m_empty->setFont(systemFont(11.5 * scale()));
  QPalette ep = m_empty->palette();
  ep.setColor(QPalette::WindowText, p.textFaint2);
  m_empty->setPalette(ep);

  const QList<AppNotification> all = m_model.service<NotificationsStore>().all();
  const QDateTime now = wallDateTime(m_model.clock());
  QList<NotificationListRow> rows;
  rows.reserve(all.size());
  for (const AppNotification& n : all) {
    const double elapsed = double(n.createdAt.msecsTo(now)) / 1000.0;
    rows.append(NotificationListRow{n, notificationTabContext(m_model, n), relativeTime(elapsed)});
  }
  m_rows->setRows(std::move(rows));
  if (m_markAllRead) m_markAllRead->setVisible(!all.isEmpty());
  m_list->setVisible(!all.isEmpty());
  m_empty->setVisible(all.isEmpty());
  if (m_inPopover && !all.isEmpty()) {
    // The list is as tall as its rows, up to the popup's limit.
    const double width = 360 - 2 * kListPad;
    double height = 2 * kListPad;
    for (int row = 0; row < m_rows->rowCount(); ++row) {
      height += m_rows->rowHeight(row, width) + kRowGap;
      if (height > kPopoverMaxHeight) break;
    }
    m_list->setFixedHeight(int(std::ceil(std::min(height, kPopoverMaxHeight))));
  }
  m_list->viewport()->update();
}

void NotificationsListView::clickRow(int row, QPointF point) {
  if (row < 0 || row >= m_rows->rows().size()) return;
  const NotificationListRow shown = m_rows->rows().at(row);
  const NotificationListRowGeometry g = layoutNotificationRow(shown, m_list->viewport()->width());
  if (const int action = notificationActionAt(g, point); action >= 0) {
    perform(shown.notification.actions.at(action), shown.notification);
    return;
  }
  if (point.y() > g.height) return;  // the gap below a row
  m_model.service<ModelNotifications>().openNotification(shown.notification);
  if (m_onClose) m_onClose();
}

void NotificationsListView::perform(const NotificationAction& action, const AppNotification& n) {
  if (action.id != QLatin1String("export.reveal")) return;
  m_model.service<ModelNotifications>().revealExport(n.ref);
  m_model.service<NotificationsStore>().dismiss(n.id);
}

bool NotificationsListView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_list->viewport() && event->type() == QEvent::MouseButtonRelease) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() == Qt::LeftButton) {
      const QModelIndex index = m_list->indexAt(mouse->position().toPoint());
      if (index.isValid()) {
        const QRect rect = m_list->visualRect(index);
        clickRow(index.row(), mouse->position() - QPointF(rect.topLeft()));
      }
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace Wendrift
