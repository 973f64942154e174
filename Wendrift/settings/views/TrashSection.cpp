#include "settings/views/TrashSection.h"

#include <algorithm>
#include <cmath>

#include <QDateTime>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QAbstractItemView>
#include <QHelpEvent>
#include <QVBoxLayout>

#include "documents/chrome/ConfirmationPrompter.h"
#include "documents/chrome/DocumentLinks.h"
#include "model/AppModel.h"
#include "settings/views/SettingsBlocks.h"
#include "ui/KitPaintingParts.h"
#include "ui/KitTiming.h"
#include "ui/SymbolIcon.h"
#include "ui/ThemeWatch.h"
#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

using namespace SettingsLogic;

namespace {

constexpr int kTrashRowHeight = 52;
constexpr double kTrashPillsTop = 1;
constexpr double kTrashPillsHeight = 6 + 6 + 18 + 6;

// The colour at `alpha` of its own opacity: palette slots such as `border` are translucent.
QColor trashAlpha(QColor color, double alpha) {
  color.setAlphaF(color.alphaF() * alpha);
  return color;
}

double trashPillWidth(const QString& text) {
  return QFontMetricsF(systemFont(11.5 * scale(), QFont::Medium)).horizontalAdvance(text) + 22;
}

TrashRowGeometry trashGeometryFor(const QSizeF& size) {
  return trashRowGeometry(size, trashPillWidth(QStringLiteral("Restore")), trashPillWidth(QStringLiteral("Delete")));
}

// Paints a row: avatar dot for tabs, the icon tile, name and detail, the two pills.
class TrashRowDelegate final : public QStyledItemDelegate {
 public:
  explicit TrashRowDelegate(AppModel& model, QObject* parent) : QStyledItemDelegate(parent), m_model(model) {}
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
    return {option.rect.width(), kTrashRowHeight};
  }
  // A tab row's avatar names the profile the tab belonged to.
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override {
    if (event->type() != QEvent::ToolTip) return QStyledItemDelegate::helpEvent(event, view, option, index);
    const TrashRow row = static_cast<const TrashListModel*>(index.model())->row(index.row());
    const QString help = row.profileID && trashAvatarRect(option.rect).contains(event->pos())
                             ? avatarLook(m_model, {.profileID = row.profileID}).help
                             : QString();
    if (help.isEmpty()) {
      QToolTip::hideText();
    } else {
      QToolTip::showText(event->globalPos(), help, view->viewport());
    }
    return true;
  }
  static QRectF trashAvatarRect(const QRectF& row) { return QRectF(row.left() + 16, row.center().y() - 10, 20, 20); }

  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const auto* rows = static_cast<const TrashListModel*>(index.model());
    const TrashRow row = rows->row(index.row());
    const QRectF r = option.rect;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    if (index.row() > 0) p->fillRect(QRectF(r.left(), r.top(), r.width(), 1), trashAlpha(pal().border, 0.7));
    const QRectF content = r.adjusted(16, 0, -16, 0);
    const QColor highlight = ThemeHolder::shared().highlightColor();
    double x = content.left();
    const double mid = r.center().y();
    if (row.profileID) {
      paintAvatarLook(*p, trashAvatarRect(r), avatarLook(m_model, {.profileID = row.profileID}), pal());
      x += 30;
    }
    const QRectF tile(x, mid - 11, 22, 22);
    p->fillPath(roundedPath(tile, 6), trashAlpha(highlight, 0.07));
    paintSymbol(*p, tile, row.icon, symbolSide(12), highlight);
    x += 32;
    const TrashRowGeometry pills = trashGeometryFor(QSizeF(content.width(), r.height()));
    const double textRight = content.left() + pills.restore.left() - 8;
    const QFont nameFont = systemFont(13 * scale(), QFont::Medium);
    const QFont detailFont = systemFont(11 * scale());
    const double nameH = QFontMetricsF(nameFont).height();
    const double detailH = QFontMetricsF(detailFont).height();
    const double top = mid - (nameH + 1 + detailH) / 2;
    p->setFont(nameFont);
    p->setPen(pal().textHi);
    const QRectF nameBox(x, top, std::max(0.0, textRight - x), nameH);
    p->drawText(nameBox, Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetricsF(nameFont).elidedText(row.name, Qt::ElideRight, nameBox.width()));
    p->setFont(detailFont);
    p->setPen(pal().textMuted2);
    const QRectF detailBox(x, top + nameH + 1, nameBox.width(), detailH);
    p->drawText(detailBox, Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetricsF(detailFont).elidedText(row.detail, Qt::ElideRight, detailBox.width()));
    const auto pill = [&](QRectF box, const QString& text, const QColor& color, const QColor& outline) {
      box.translate(r.left() + 16, r.top());
      paintOutline(*p, box.adjusted(0.5, 0.5, -0.5, -0.5), outline);
      p->setFont(systemFont(11.5 * scale(), QFont::Medium));
      p->setPen(color);
      p->drawText(box, Qt::AlignCenter, text);
    };
    pill(pills.restore, QStringLiteral("Restore"), pal().textMid, pal().borderStrong);
    pill(pills.remove, QStringLiteral("Delete"), pal().error, trashAlpha(pal().error, 0.4));
    p->restore();
  }

 private:
  // A pill's outline, stroked once per size, position within a pixel, colour and pixel ratio and
  // then copied: every row has the same two, and stroking them anew on each scroll step was most
  // of a row's paint.
  void paintOutline(QPainter& p, const QRectF& box, const QColor& color) const {
    const double ratio = p.device()->devicePixelRatioF();
    // Copied to a whole device pixel, so that the copy is never resampled.
    const QPointF origin(std::floor(box.left() * ratio) / ratio, std::floor(box.top() * ratio) / ratio);
    const QRectF local = box.translated(-origin);
    for (const Outline& outline : m_outlines) {
      if (outline.box == local && outline.color == color.rgba() && outline.ratio == ratio) {
        p.drawImage(origin, outline.image);
        return;
      }
    }
    if (m_outlines.size() >= 8) m_outlines.clear();
    Outline outline{local, color.rgba(), ratio, {}};
    outline.image = QImage((QSizeF(std::ceil(local.right() + 1), std::ceil(local.bottom() + 1)) * ratio).toSize(),
                           QImage::Format_ARGB32_Premultiplied);
    outline.image.setDevicePixelRatio(ratio);
    outline.image.fill(Qt::transparent);
    {
      QPainter into(&outline.image);
      strokeRounded(into, local, 7, color, 1);
    }
    m_outlines.append(outline);
    p.drawImage(origin, outline.image);
  }
  struct Outline {
    QRectF box;
    QRgb color;
    double ratio;
    QImage image;
  };

  AppModel& m_model;
  mutable QList<Outline> m_outlines;
};

}  // namespace

void TrashListModel::setRows(TrashType type, const TrashLists& lists, const QDateTime& now) {
  beginResetModel();
  m_type = type;
  m_sources = trashRowSources(type, lists);
  m_profiles = lists.profiles;
  m_connections = lists.connections;
  m_tabs = lists.tabs;
  m_now = now;
  endResetModel();
}

TrashRow TrashListModel::row(int index) const {
  return trashRow(m_type, {m_profiles, m_connections, m_tabs}, m_sources.at(index), m_now);
}

QVariant TrashListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= m_sources.size()) return {};
  if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole) return {};
  const TrashRow entry = row(index.row());
  if (role == Qt::DisplayRole) return entry.name;
  return entry.name + QStringLiteral(", ") + entry.detail;
}

// The four type pills as one painted strip, as wide as its pills.
class TrashPillBar final : public QWidget {
 public:
  explicit TrashPillBar(TrashSection& section) : m_section(section) {
    setObjectName(QStringLiteral("trashTypePills"));
  }
  void fit() {
    setFixedSize(int(std::ceil(m_section.pillRect(3).right() + 3)), int(kTrashPillsTop + kTrashPillsHeight + 1));
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    m_section.paintPills(p);
  }
  void mousePressEvent(QMouseEvent* event) override {
    for (int i = 0; i < 4; ++i) {
      if (m_section.pillRect(i).contains(event->position())) {
        m_section.pickType(kAllTrashTypes[i]);
        return;
      }
    }
    QWidget::mousePressEvent(event);
  }

 private:
  TrashSection& m_section;
};

// Shows the pill bar through its own width, moved sideways by wheel and by `reveal`. A plain
// clipping parent rather than a scroll area: the section is built on every visit.
class TrashPillStrip final : public QWidget {
 public:
  explicit TrashPillStrip(TrashPillBar* bar) : m_bar(bar) {
    bar->setParent(this);
    setFixedHeight(int(kTrashPillsTop + kTrashPillsHeight + 1));
  }
  int offset() const { return m_offset; }
  int maximum() const { return std::max(0, m_bar->width() - width()); }
  void scrollTo(int offset) {
    m_offset = std::clamp(offset, 0, maximum());
    m_bar->move(-m_offset, 0);
  }
  // Brings [left, right) of the bar into view whole.
  void reveal(double left, double right) {
    if (left < m_offset) scrollTo(int(std::floor(left)) - 3);
    else if (right > m_offset + width()) scrollTo(int(std::ceil(right)) + 3 - width());
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    scrollTo(m_offset);
  }
  void wheelEvent(QWheelEvent* event) override {
    const QPoint delta = event->pixelDelta().isNull() ? event->angleDelta() / 4 : event->pixelDelta();
    // Only sideways turns scroll the strip; an upright one goes on to the page.
    if (maximum() == 0 || std::abs(delta.x()) <= std::abs(delta.y())) {
      event->ignore();
      return;
    }
    scrollTo(m_offset - delta.x());
    event->accept();
  }

 private:
  TrashPillBar* m_bar;
  int m_offset = 0;
};

QWidget* TrashSection::pillStrip() const { return m_pillStrip; }
int TrashSection::pillScroll() const { return m_pillStrip->offset(); }
int TrashSection::pillScrollMaximum() const { return m_pillStrip->maximum(); }

TrashSection::TrashSection(AppModel& model, std::optional<TrashType>& filter, QWidget* parent)
    : QWidget(parent), m_model(model), m_filter(filter) {
  m_rows = new TrashListModel(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  m_pillBar = new TrashPillBar(*this);
  m_pillStrip = new TrashPillStrip(m_pillBar);
  layout->addWidget(m_pillStrip);
  layout->addSpacing(12);
  m_card = new SettingsBlocks::SettingsCard;
  m_list = new QListView;
  m_list->setObjectName(QStringLiteral("trashList"));
  m_list->setModel(m_rows);
  m_list->setItemDelegate(new TrashRowDelegate(model, m_list));
  m_list->setUniformItemSizes(true);
  m_list->setFrameShape(QFrame::NoFrame);
  m_list->setSelectionMode(QAbstractItemView::NoSelection);
  m_list->setFocusPolicy(Qt::NoFocus);
  // Transparent without a style sheet: one on the list would put it and its scroll bars through
  // the style-sheet style at every polish and paint, which cost the page more than its rows.
  m_list->viewport()->setAutoFillBackground(false);
  m_list->setAttribute(Qt::WA_TranslucentBackground);
  m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  static_cast<SettingsBlocks::SettingsCard*>(m_card)->addFullWidth(m_list);
  layout->addWidget(m_card);
  auto* empty = SettingsBlocks::label(QStringLiteral("Nothing in here."), 12.5, QFont::Normal, &Palette::textMuted2);
  empty->setObjectName(QStringLiteral("trashEmpty"));
  empty->setContentsMargins(0, 18, 0, 18);
  static_cast<SettingsBlocks::SettingsCard*>(m_card)->addAttached(empty);
  layout->addStretch(1);

  connect(m_list, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
    const QRect rect = m_list->visualRect(index);
    const QPointF at = m_list->viewport()->mapFromGlobal(QCursor::pos()) - rect.topLeft() - QPointF(16, 0);
    clickRow(index.row(), trashRowHit(trashGeometryFor(QSizeF(rect.width() - 32, rect.height())), at));
  });
  m_slide.setDuration(260);
  m_slide.setEasingCurve(QEasingCurve::OutBack);
  connect(&m_slide, &QVariantAnimation::valueChanged, m_pillBar, [this] { m_pillBar->update(); });
  const auto schedule = [this] { KitTiming::nextTurnOnce(this, m_queued, [this] { refresh(); }); };
  model.trashedProfiles.subscribe(this, schedule);
  model.trashedConnections.subscribe(this, schedule);
  model.trashedTabs.subscribe(this, schedule);
  onThemeChange(this, [this] {
    m_list->doItemsLayout();
    m_pillBar->fit();
  });
  refresh();
}

TrashLists TrashSection::lists() const {
  return {m_model.trashedProfiles.get(), m_model.trashedConnections.get(), m_model.trashedTabs.get()};
}

TrashType TrashSection::shownType() const {
  return effectiveTrashType(m_filter, m_counts);
}

void TrashSection::refresh() {
  const TrashLists all = lists();
  m_counts = trashCounts(all);
  const auto wallNow = std::chrono::duration_cast<std::chrono::milliseconds>(m_model.clock().wallNow().time_since_epoch());
  m_rows->setRows(shownType(), all, QDateTime::fromMSecsSinceEpoch(wallNow.count(), Qt::UTC));
  const bool empty = m_rows->rowCount() == 0;
  m_list->setVisible(!empty);
  findChild<QWidget*>(QStringLiteral("trashEmpty"))->setVisible(empty);
  fitListHeight();
  if (m_slide.state() != QAbstractAnimation::Running) m_slide.setStartValue(QVariant());
  m_pillBar->fit();
}

// The card grows with its rows up to the page's height; the list scrolls beyond that.
void TrashSection::fitListHeight() {
  const int wanted = m_rows->rowCount() * kTrashRowHeight;
  m_list->setFixedHeight(std::min(wanted, std::max(kTrashRowHeight * 3, height() - 80)));
}

void TrashSection::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  fitListHeight();
}

void TrashSection::pickType(TrashType type) {
  const QRectF from = pillRect(int(shownType()));
  m_filter = type;
  m_slide.stop();
  m_slide.setStartValue(from);
  m_slide.setEndValue(pillRect(int(type)));
  m_slide.start();
  refresh();
  // A pill picked at the strip's edge comes into view whole.
  const QRectF picked = pillRect(int(type));
  m_pillStrip->reveal(picked.left(), picked.right());
  Q_EMIT typePicked();
}

QRectF TrashSection::pillRect(int index) const {
  double x = 3;
  for (int i = 0; i < 4; ++i) {
    const TrashType type = kAllTrashTypes[i];
    const QFontMetricsF label(systemFont(12 * scale(), QFont::DemiBold));
    const QFontMetricsF badge(ThemeHolder::shared().monoFont(10, QFont::Bold));
    const double w = 12 + label.horizontalAdvance(trashTypeLabel(type)) + 5 +
                     badge.horizontalAdvance(QString::number(m_counts[std::size_t(i)])) + 10 + 12;
    if (i == index) return QRectF(x, kTrashPillsTop + 3, w, kTrashPillsHeight - 6);
    x += w;
  }
  return {};
}

void TrashSection::paintPills(QPainter& p) const {
  p.setRenderHint(QPainter::Antialiasing);
  const ThemeHolder& theme = ThemeHolder::shared();
  const bool light = pal().isLight;
  const QRectF last = pillRect(3);
  const QRectF bar(0, kTrashPillsTop, last.right() + 3, kTrashPillsHeight);
  p.fillPath(roundedPath(bar, bar.height() / 2), light ? QColor(0, 0, 0, 23) : QColor(255, 255, 255, 15));
  const int shown = int(shownType());
  QRectF highlight = pillRect(shown);
  if (m_slide.state() == QAbstractAnimation::Running && m_slide.currentValue().isValid())
    highlight = m_slide.currentValue().toRectF();
  p.fillPath(roundedPath(highlight, highlight.height() / 2), theme.highlightColor());
  for (int i = 0; i < 4; ++i) {
    const TrashType type = kAllTrashTypes[i];
    const bool on = i == shown;
    const QRectF box = pillRect(i);
    const QFont labelFont = systemFont(12 * scale(), on ? QFont::DemiBold : QFont::Normal);
    const QFont badgeFont = theme.monoFont(10, QFont::Bold);
    const QString count = QString::number(m_counts[std::size_t(i)]);
    const double labelW = QFontMetricsF(labelFont).horizontalAdvance(trashTypeLabel(type));
    p.setFont(labelFont);
    p.setPen(on ? theme.textOnHighlight() : pal().textMid);
    p.drawText(QRectF(box.left() + 12, box.top(), labelW + 1, box.height()), Qt::AlignVCenter, trashTypeLabel(type));
    const double badgeW = QFontMetricsF(badgeFont).horizontalAdvance(count) + 10;
    const QRectF badge(box.left() + 12 + labelW + 5, box.center().y() - 8, badgeW, 16);
    p.fillPath(roundedPath(badge, 8), on ? trashAlpha(theme.textOnHighlight(), 0.18)
                                         : (light ? QColor(0, 0, 0, 27) : QColor(255, 255, 255, 18)));
    p.setFont(badgeFont);
    p.setPen(on ? theme.textOnHighlight() : pal().textFaint2);
    p.drawText(badge, Qt::AlignCenter, count);
  }
}

void TrashSection::clickRow(int row, TrashRowHit hit) {
  if (row < 0 || row >= m_rows->rowCount()) return;
  const TrashRow entry = m_rows->row(row);
  if (hit == TrashRowHit::restore) restore(entry);
  if (hit == TrashRowHit::remove) confirmPurge(entry.purge);
}

void TrashSection::restore(const TrashRow& row) {
  switch (row.purge.kind) {
    case TrashPurge::Kind::profile: m_model.restoreTrashedProfile(row.id); break;
    case TrashPurge::Kind::connection: m_model.restoreConnection(row.id); break;
    case TrashPurge::Kind::tab: m_model.restoreTrashedTab(row.id); break;
  }
}

void TrashSection::emptyTrash(TrashType type) {
  QPointer<AppModel> model(&m_model);
  ConfirmationPrompter::shared().ask(this, emptyTrashConfirmation(type), [model, type](bool confirmed) {
    if (!confirmed || !model) return;
    switch (type) {
      case TrashType::profiles: (void)model->purgeAllTrashedProfiles(); break;
      case TrashType::connections: model->purgeAllTrashedConnections(); break;
      case TrashType::notebooks: (void)model->purgeAllTrashedTabs(true); break;
      case TrashType::queries: (void)model->purgeAllTrashedTabs(false); break;
    }
  });
}

void TrashSection::confirmPurge(const TrashPurge& purge) {
  QPointer<AppModel> model(&m_model);
  ConfirmationPrompter::shared().ask(this, purgeConfirmation(purge), [model, purge](bool confirmed) {
    if (!confirmed || !model) return;
    switch (purge.kind) {
      case TrashPurge::Kind::tab: (void)model->purgeTrashedTab(purge.id); break;
      case TrashPurge::Kind::profile: (void)model->purgeTrashedProfile(purge.id); break;
      case TrashPurge::Kind::connection: model->deleteConnection(purge.id); break;
    }
  });
}

}  // namespace Wendrift
