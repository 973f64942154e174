#include "activity/views/ActivityView.h"

#include <QApplication>
#include <QHelpEvent>
#include <QToolTip>
#include <QClipboard>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <memory>

#include <WendriftKit/Executor.h>
#include <WendriftKit/FormatDuration.h>

#include "activity/ActivityLog.h"
#include "activity/views/ActivityStatements.h"
#include "activity/views/BoundedScroll.h"
#include "database/service/ConnectionsService.h"
#include "documents/DocumentStore.h"
#include "documents/chrome/DocumentLinks.h"
#include "assistant/AssistantToolsService.h"
#include "model/AppModel.h"
#include "parameters/ParametersService.h"
#include "query/views/StorageView.h"
#include "records/ProfileSnapshot.h"
#include "results/views/MemoryView.h"
#include "schema/SchemaStore.h"
#include "ui/AnchoredPopupController.h"
#include "ui/ClockedSpring.h"
#include "ui/KitPaintingParts.h"
#include "ui/KitTiming.h"
#include "ui/ResizeFreezeModifier.h"
#include "ui/ScrollingColumn.h"
#include "ui/SymbolIcon.h"
#include "ui/ThemeWatch.h"
#include "ui/WindowDragArea.h"
#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

namespace {

const auto css = cssColor;
using ActivityPaint::paintCapsule;
using ActivityPaint::scaled;
using ActivityPaint::statusColor;
using ActivityPaint::subtleFill;

// A run's avatar: the profile recorded when it started, then whoever holds its tab now.
AvatarSource activityAvatarSource(const ActivityItem& item) { return {item.profile, item.sourceTabID, std::nullopt}; }

class RowDelegate final : public QStyledItemDelegate {
 public:
  RowDelegate(const ActivityRowsModel& rows, std::function<QDateTime()> now, const ActivityDetailState& detail,
              std::function<double(const QString&)> expansion, std::function<bool(const ActivityItem&)> sourceMissing,
              std::function<AvatarLook(const ActivityItem&)> avatar, QObject* parent)
      : QStyledItemDelegate(parent), m_rows(rows), m_now(std::move(now)), m_detail(detail),
        m_expansion(std::move(expansion)), m_sourceMissing(std::move(sourceMissing)), m_avatar(std::move(avatar)) {}

  // The card inside a row's rectangle.
  static QRectF cardRect(const QRect& rowRect) { return QRectF(rowRect).adjusted(16, 0, -16, -8); }
  // Where an expanded card's statement panel stands, under its summary.
  static QRect panelRect(const QRect& rowRect, double height) {
    const QRectF card = cardRect(rowRect);
    return QRectF(card.left(), card.top() + ActivityRowText::kSummaryHeight + 1, card.width(), height).toAlignedRect();
  }
  static BoundedScroll* panelOf(const QWidget* view, const QModelIndex& index) {
    const auto* list = qobject_cast<const QAbstractItemView*>(view);
    return list ? qobject_cast<BoundedScroll*>(list->indexWidget(index)) : nullptr;
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const ActivityRow* row = m_rows.row(index.row());
    const int width = option.rect.width();
    if (!row) return {width, 0};
    switch (row->kind) {
      case ActivityRow::Kind::header: return {width, row->id == QStringLiteral("header-active") ? 22 : 32};
      case ActivityRow::Kind::idle: return {width, 52};
      case ActivityRow::Kind::empty: return {width, 44};
      case ActivityRow::Kind::card: {
        // The details grow and shrink with the card's expansion spring.
        const double open = m_expansion(row->item.id);
        double details = 0;
        if (open > 0) {
          const BoundedScroll* panel = panelOf(option.widget, index);
          details = open * (1 + (panel ? panel->boundedHeight() : ActivityRowText::kLoadingHeight));
        }
        return {width, int(ActivityRowText::kSummaryHeight + details) + 8};
      }
    }
    return {width, 0};
  }

  // An expanded card's panel is its index widget: it lies under the summary, not over the row.
  void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex&) const override {
    if (auto* panel = qobject_cast<BoundedScroll*>(editor)) {
      // While the card opens or closes the panel shows only what the card has room for.
      const QRectF card = cardRect(option.rect);
      const double room = card.bottom() - (card.top() + ActivityRowText::kSummaryHeight + 1);
      editor->setGeometry(panelRect(option.rect, std::clamp(room, 0.0, panel->boundedHeight())));
    } else {
      editor->setGeometry(option.rect);
    }
  }
  void setEditorData(QWidget*, const QModelIndex&) const override {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const ActivityRow* row = m_rows.row(index.row());
    if (!row) return;
    const auto& palette = ThemeHolder::shared().palette.get();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(option.rect).adjusted(16, 0, -16, 0);
    switch (row->kind) {
      case ActivityRow::Kind::header: {
        const QRectF line(box.left() + 2, box.bottom() - 18, box.width() - 4, 18);
        painter->setFont(systemFont(scaled(10), QFont::DemiBold));
        painter->setPen(palette.textFaint2);
        const QString title = row->text.toUpper();
        painter->drawText(line, Qt::AlignLeft | Qt::AlignVCenter, title);
        const double titleWidth = painter->fontMetrics().horizontalAdvance(title);
        painter->setFont(systemFont(scaled(9), QFont::Bold));
        const QString count = QString::number(row->count);
        const double countWidth = painter->fontMetrics().horizontalAdvance(count) + 12;
        const QRectF pill(line.left() + titleWidth + 6, line.center().y() - 7, countWidth, 14);
        painter->setPen(Qt::NoPen);
        painter->setBrush(subtleFill(palette, 0.09, 0.06));
        painter->drawRoundedRect(pill, 7, 7);
        painter->setPen(palette.textMuted2);
        painter->drawText(pill, Qt::AlignCenter, count);
        break;
      }
      case ActivityRow::Kind::idle: {
        const QRectF card = box.adjusted(0, 0, 0, -4);
        drawCardBackground(*painter, card, palette);
        paintSymbol(*painter, QRectF(card.left() + 14, card.top(), 16, card.height()), QStringLiteral("bolt.horizontal"),
                    symbolSide(13), palette.textFaint2);
        painter->setFont(systemFont(scaled(11.5), QFont::Normal));
        painter->setPen(palette.textFaint2);
        painter->drawText(card.adjusted(39, 0, -14, 0), Qt::AlignLeft | Qt::AlignVCenter, row->text);
        break;
      }
      case ActivityRow::Kind::empty:
        painter->setFont(systemFont(scaled(11.5), QFont::Normal));
        painter->setPen(palette.textFaint2);
        painter->drawText(box.adjusted(2, 0, -2, 0), Qt::AlignLeft | Qt::AlignVCenter, row->text);
        break;
      case ActivityRow::Kind::card: paintCard(*painter, *row, box.adjusted(0, 0, 0, -8), palette); break;
    }
    painter->restore();
  }

 private:
  static void drawCardBackground(QPainter& painter, const QRectF& card, const Palette& palette) {
    painter.setPen(QPen(palette.border, 1));
    painter.setBrush(palette.panelBg);
    painter.drawPath(roundedPath(card.adjusted(0.5, 0.5, -0.5, -0.5), 11));
  }

  static QColor badgeColour(ActivityRowText::BadgeColour colour, const Palette& palette) {
    switch (colour) {
      case ActivityRowText::BadgeColour::amberSoft: return palette.amberSoft;
      case ActivityRowText::BadgeColour::highlight: return ThemeHolder::shared().highlightColor();
      case ActivityRowText::BadgeColour::onlineDot: return palette.onlineDot;
      case ActivityRowText::BadgeColour::amber: return palette.amber;
      case ActivityRowText::BadgeColour::sqlKeyword: return palette.sqlKeyword;
      case ActivityRowText::BadgeColour::textMuted: return palette.textMuted;
    }
    return palette.textMuted;
  }

  // A disc of the error colour with the stop glyph dark or white by the colour's brightness.
  static void paintStopButton(QPainter& painter, const QRectF& rect, const Palette& palette, double opacity) {
    painter.save();
    painter.setOpacity(opacity);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette.error);
    painter.drawEllipse(rect);
    const QColor glyph = relativeLuminance(palette.error) > 0.42 ? QColor(24, 25, 27) : QColor(Qt::white);
    paintSymbol(painter, rect, QStringLiteral("stop.fill"), symbolSide(9), glyph);
    painter.restore();
  }

  static void drawButton(QPainter& painter, const QRectF& rect, const QString& symbol, const QColor& color,
                         const Palette& palette, double opacity = 1) {
    painter.save();
    painter.setOpacity(opacity);
    painter.setPen(QPen(palette.borderStrong, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(roundedPath(rect.adjusted(0.5, 0.5, -0.5, -0.5), 6));
    paintSymbol(painter, rect, symbol, symbolSide(11), color);
    painter.restore();
  }

  // The chevron turns with the expansion, from pointing right to pointing down.
  static void paintChevron(QPainter& painter, const QRectF& summary, double open, const Palette& palette) {
    painter.save();
    painter.translate(summary.left() + 19.5, summary.center().y());
    painter.rotate(90 * open);
    const double chevron = symbolSide(10);
    paintSymbol(painter, QRectF(-chevron / 2, -chevron / 2, chevron, chevron), QStringLiteral("chevron.right"), chevron,
                palette.textMuted2);
    painter.restore();
  }

  // "Stopping…" with its spinner, or the run's time (live while it runs), right-aligned at trailing;
  // returns where the next part ends.
  static double paintTrailingTime(QPainter& painter, const ActivityItem& item, const QRectF& summary, double trailing,
                                  bool stopping, const QDateTime& now, const Palette& palette) {
    const bool done = item.phase == ActivityPhase::done;
    if (stopping) {
      painter.setFont(ThemeHolder::shared().monoFont(11));
      const QString text = QStringLiteral("Stopping\u2026");
      const double w = painter.fontMetrics().horizontalAdvance(text);
      painter.setPen(palette.textMuted);
      painter.drawText(QRectF(trailing - w, summary.top(), w, summary.height()), Qt::AlignRight | Qt::AlignVCenter, text);
      // A small spinner before the text, its gap turning with the clock.
      const QRectF spinner(trailing - w - 18, summary.center().y() - 6, 12, 12);
      painter.setPen(QPen(palette.textMuted, 1.5, Qt::SolidLine, Qt::RoundCap));
      painter.setBrush(Qt::NoBrush);
      painter.drawArc(spinner, int(-(now.time().msecsSinceStartOfDay() % 1000) * 5760 / 1000), 270 * 16);
      trailing = spinner.left() - 8;
    } else {
      QString time;
      if (done) {
        painter.setFont(ThemeHolder::shared().monoFont(10.5));
        painter.setPen(palette.textMuted2);
        time = ActivityText::relativeTime(item.finishedAt.value_or(item.startedAt), now, QTimeZone::systemTimeZone());
      } else {
        painter.setFont(ThemeHolder::shared().monoFont(11.5));
        painter.setPen(palette.amberSoft);
        time = WendriftKit::formatDuration(double(item.liveStart.msecsTo(now)) / 1000.0);
      }
      const double w = std::max(done ? 0.0 : 52.0, double(painter.fontMetrics().horizontalAdvance(time)));
      painter.drawText(QRectF(trailing - w, summary.top(), w, summary.height()), Qt::AlignRight | Qt::AlignVCenter, time);
      trailing -= w + 10;
    }
    return trailing;
  }

  // The tables the run touched, as chips ending at trailing; returns where the next part ends.
  static double paintTableChips(QPainter& painter, const QStringList& touched, const QRectF& summary, double textLeft,
                                double trailing, const Palette& palette) {
    const QFont chipFont = ThemeHolder::shared().monoFont(10);
    const QFontMetricsF metrics(chipFont);
    const auto chipWidth = [&](const QString& chip) { return metrics.horizontalAdvance(chip) + 12; };
    // The line takes at most half of what the texts and it share.
    const QStringList chips = ActivityRowText::fitTableChips(touched, chipWidth, std::max(0.0, (trailing - textLeft) / 2));
    double x = trailing;
    for (qsizetype i = chips.size() - 1; i >= 0; --i) x -= chipWidth(chips[i]) + (i + 1 < chips.size() ? 6 : 0);
    trailing = x - 8;
    painter.setFont(chipFont);
    for (const QString& chip : chips) {
      const QRectF box(x, summary.center().y() - 9, chipWidth(chip), 18);
      painter.setPen(QPen(palette.panelBorder, 1));
      painter.setBrush(subtleFill(palette, 0.075, 0.05));
      painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
      painter.setPen(palette.textMuted);
      painter.drawText(box, Qt::AlignCenter, chip);
      x += box.width() + 6;
    }
    return trailing;
  }

  // Title with its origin badge, and the subtitle; the texts are plain, never rich text.
  static void paintTitleLines(QPainter& painter, const ActivityItem& item, const QRectF& summary, double textLeft,
                              double textRight, const Palette& palette) {
    painter.setFont(systemFont(scaled(12.5), QFont::DemiBold));
    painter.setPen(palette.textHi);
    const auto badge = ActivityRowText::originBadge(item.status, item.origin);
    QFont badgeFont = systemFont(scaled(9.5), QFont::Bold);
    const double badgeWidth = badge ? QFontMetricsF(badgeFont).horizontalAdvance(badge->first) + 14 : 0;
    const double titleRoom = std::max(0.0, textRight - textLeft - (badge ? badgeWidth + 6 : 0));
    const QString title = painter.fontMetrics().elidedText(item.title, Qt::ElideRight, int(titleRoom));
    const QRectF titleRect(textLeft, summary.top() + 9, titleRoom, 18);
    painter.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter, title);
    if (badge) {
      const double after = textLeft + painter.fontMetrics().horizontalAdvance(title) + 6;
      painter.setFont(badgeFont);
      paintCapsule(painter, QRectF(after, titleRect.center().y() - 8, badgeWidth, 16), badge->first,
                   badgeColour(badge->second, palette), 0.14);
    }
    painter.setFont(systemFont(scaled(11), QFont::Normal));
    painter.setPen(palette.textMuted2);
    QString subtitle = item.subtitle;
    if (item.profile) subtitle = item.profile->name + QStringLiteral(" \u00B7 ") + subtitle;
    const QRectF subRect(textLeft, summary.top() + 28, std::max(0.0, textRight - textLeft), 16);
    painter.drawText(subRect, Qt::AlignLeft | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(subtitle, Qt::ElideRight, int(subRect.width())));
  }

  void paintCard(QPainter& painter, const ActivityRow& row, const QRectF& card, const Palette& palette) const {
    const ActivityItem& item = row.item;
    drawCardBackground(painter, card, palette);
    painter.save();
    painter.setClipPath(roundedPath(card, 11));
    const auto geometry = ActivityRowText::cardGeometry(card, bool(item.cancel));
    const QRectF summary = geometry.summary;
    const double open = m_expansion(item.id);
    paintChevron(painter, summary, open, palette);
    // The profile's disc, then the run's icon in its status colour.
    const QColor status = statusColor(item.status);
    paintAvatarLook(painter, geometry.avatar, m_avatar(item), palette);
    paintSymbol(painter, QRectF(summary.left() + 65, summary.top(), 14, summary.height()), item.icon, symbolSide(11), status);
    // The trailing part, right to left: stop, then the time, then the tables the run touched.
    const QDateTime now = m_now();
    const bool stopping = item.cancel && m_detail.stopping.contains(item.id);
    double trailing = (item.cancel ? geometry.stop.left() : geometry.copy.left()) - 10;
    trailing = paintTrailingTime(painter, item, summary, trailing, stopping, now, palette);
    const double textLeft = summary.left() + 89;
    const QStringList touched = (!stopping && item.touches) ? item.touches() : QStringList();
    if (!touched.isEmpty()) trailing = paintTableChips(painter, touched, summary, textLeft, trailing, palette);
    paintTitleLines(painter, item, summary, textLeft, std::max(textLeft, trailing), palette);
    if (item.cancel) paintStopButton(painter, geometry.stop, palette, stopping ? 0.5 : 1);
    drawButton(painter, geometry.copy, QStringLiteral("doc.on.doc"), palette.textMid, palette);
    const bool missing = m_sourceMissing(item);
    drawButton(painter, geometry.open, QStringLiteral("arrow.up.forward.square"), missing ? palette.textFaint : palette.textMid,
               palette, missing ? 0.5 : 1);
    if (open > 0) painter.fillRect(QRectF(card.left(), summary.bottom(), card.width(), 1), palette.border);
    painter.restore();
  }

  const ActivityRowsModel& m_rows;
  std::function<QDateTime()> m_now;
  const ActivityDetailState& m_detail;
  std::function<double(const QString&)> m_expansion;
  std::function<bool(const ActivityItem&)> m_sourceMissing;
  std::function<AvatarLook(const ActivityItem&)> m_avatar;
};

std::optional<QString> activityLookup(const QHash<QString, QString>& hash, const QString& key) {
  const auto found = hash.constFind(key);
  return found == hash.cend() ? std::nullopt : std::optional<QString>(*found);
}

QPushButton* flatButton(const QString& text, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setFocusPolicy(Qt::NoFocus);
  return button;
}

}  // namespace

ActivityView::ActivityView(AppModel& model, QWidget* parent)
    : QWidget(parent),
      m_model(model),
      m_popup(std::make_unique<AnchoredPopupController>()),
      m_debounce(std::make_unique<WendriftKit::Debouncer>(model.clock(), kSearchDelay)),
      m_elapsed(std::make_unique<WendriftKit::Debouncer>(model.clock(), std::chrono::milliseconds(100))),
      m_openCardPaint(std::make_unique<WendriftKit::Debouncer>(model.clock(), kOpenCardRepaint)),
      m_detail(std::make_unique<ActivityDetailState>()),
      m_copiedReset(std::make_unique<WendriftKit::Debouncer>(
          model.clock(), std::chrono::duration_cast<WendriftKit::Clock::Duration>(ActivityRowText::kCopiedFor))) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("activityPage"));
  outer->addWidget(freezeDuringResize(page, ResizePane::activity));
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // Its empty space moves the window, as the other pages' headers do.
  auto* header = new WindowDragArea;
  header->setAttribute(Qt::WA_StyledBackground);
  header->setObjectName(QStringLiteral("activityHeader"));
  header->setFixedHeight(48);
  buildHeader(header);
  column->addWidget(header);
  m_stack = new QStackedWidget;
  m_stack->addWidget(buildQueries());
  m_stack->addWidget(new QWidget);  // memory: made anew on each visit
  m_stack->addWidget(new StorageView(model, true));
  column->addWidget(m_stack, 1);

  model.activityLog().revision.subscribe(this, [this] {
    if (!absorbIntoCardRepaint()) scheduleRefresh();
  });
  model.profiles.subscribe(this, [this] {
    ++m_profilesGeneration;
    rebuildAllItems();
  });
  model.schemaStore().subscribeSchemaByConnection(this, [this] { rebuildAllItems(); });
  // An open button turns faint once its run's tab is deleted.
  model.tabsByProfile.subscribe(this, [this] { m_list->viewport()->update(); });
  model.pendingActivityConnection.subscribe(this, [this] { consumePendingConnection(); });
  onThemeChange(this, [this] {
    ActivityPaint::clearHighlightCache();
    for (BoundedScroll* panel : m_list->findChildren<BoundedScroll*>()) {
      static_cast<ActivityStatementList*>(panel->content())->invalidate();
      panel->remeasure();
    }
    refreshBar();
    setSection(m_section);
    m_list->viewport()->update();
  });
  consumePendingConnection();
  refreshBar();
  setSection(m_section);
  refreshNow();
}

ActivityView::~ActivityView() = default;

void ActivityView::buildHeader(QWidget* header) {
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(12, 0, 12, 0);
  row->setSpacing(6);
  const std::pair<Section, QString> tabs[] = {
      {Section::activity, QStringLiteral("Queries")}, {Section::memory, QStringLiteral("Memory")},
      {Section::storage, QStringLiteral("Storage")}};
  for (const auto& [section, title] : tabs) {
    auto* tab = flatButton(title, header);
    tab->setFixedHeight(30);
    connect(tab, &QPushButton::clicked, this, [this, s = section] { setSection(s); });
    m_tabs.append(tab);
    row->addWidget(tab);
  }
  row->addStretch(1);
}

QWidget* ActivityView::buildQueries() {
  auto* queries = new QWidget;
  auto* column = new QVBoxLayout(queries);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* bar = new QWidget;
  auto* barRow = new QHBoxLayout(bar);
  barRow->setContentsMargins(16, 10, 16, 11);
  barRow->setSpacing(7);
  auto* searchBox = new QWidget;
  searchBox->setObjectName(QStringLiteral("activitySearch"));
  searchBox->setMinimumHeight(34);
  auto* searchRow = new QHBoxLayout(searchBox);
  searchRow->setContentsMargins(9, 0, 9, 0);
  searchRow->setSpacing(6);
  auto* glass = new QLabel(searchBox);
  glass->setFixedSize(14, 14);
  glass->setObjectName(QStringLiteral("glass"));
  const auto paintGlass = [glass] {
    glass->setPixmap(symbolPixmap(QStringLiteral("magnifyingglass"), symbolSide(11),
                                  ThemeHolder::shared().palette->textFaint2, glass->devicePixelRatioF()));
  };
  paintGlass();
  onThemeChange(glass, paintGlass);
  searchRow->addWidget(glass);
  m_chips = new QWidget(searchBox);
  m_chipLayout = new QHBoxLayout(m_chips);
  m_chipLayout->setContentsMargins(0, 0, 0, 0);
  m_chipLayout->setSpacing(6);
  searchRow->addWidget(m_chips);
  m_field = new QLineEdit(searchBox);
  m_field->setFrame(false);
  m_field->setMinimumWidth(60);
  searchRow->addWidget(m_field, 1);
  m_clear = flatButton(QStringLiteral("\u2715"), searchBox);
  m_clear->setToolTip(QStringLiteral("Clear"));
  searchRow->addWidget(m_clear);
  connect(m_clear, &QPushButton::clicked, this, [this] { clearAll(); });
  connect(m_field, &QLineEdit::textEdited, this, [this](const QString& text) { setSearch(text); });
  connect(m_field, &QLineEdit::returnPressed, this, [this] { acceptFirstSuggestion(); });
  barRow->addWidget(searchBox, 1);
  m_originChip = flatButton(QString(), bar);
  m_dateChip = flatButton(QString(), bar);
  for (QPushButton* chip : {m_originChip, m_dateChip}) {
    chip->setFixedHeight(28);
    barRow->addWidget(chip);
  }
  connect(m_originChip, &QPushButton::clicked, this, [this] { openMenu(FilterMenu::origin); });
  connect(m_dateChip, &QPushButton::clicked, this, [this] { openMenu(FilterMenu::date); });
  column->addWidget(bar);

  m_rows = new ActivityRowsModel(this);
  m_list = new QListView;
  m_list->setModel(m_rows);
  m_list->setFrameShape(QFrame::NoFrame);
  m_list->setSelectionMode(QAbstractItemView::NoSelection);
  m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  m_list->setUniformItemSizes(false);
  m_list->setMouseTracking(true);
  m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
  m_list->setSpacing(0);
  m_list->setItemDelegate(new RowDelegate(
      *m_rows, [this] { return wallDateTime(m_model.clock()); }, *m_detail,
      [this](const QString& id) { return expansion(id); },
      [this](const ActivityItem& item) { return sourceMissing(item); },
      [this](const ActivityItem& item) { return avatarLook(m_model, activityAvatarSource(item)); }, m_list));
  m_list->viewport()->installEventFilter(this);
  column->addWidget(m_list, 1);

  // A child of the page, not a window: the field keeps the keyboard focus while it shows.
  m_suggestions = new QWidget(this);
  m_suggestions->setObjectName(QStringLiteral("activitySuggestions"));
  m_suggestions->setAttribute(Qt::WA_StyledBackground);
  new QVBoxLayout(m_suggestions);
  m_suggestions->hide();
  return queries;
}

namespace {
const QString kSectionIcons[] = {QStringLiteral("bolt.horizontal"), QStringLiteral("memorychip"),
                                 QStringLiteral("internaldrive")};
}  // namespace

void ActivityView::setSection(Section section) {
  m_section = section;
  const auto& palette = ThemeHolder::shared().palette.get();
  for (qsizetype i = 0; i < m_tabs.size(); ++i) {
    const bool current = int(i) == int(section);
    m_tabs[i]->setFont(systemFont(scaled(13), QFont::DemiBold));
    const QColor ink = current ? palette.textHi : palette.textDim;
    const double ratio = m_tabs[i]->devicePixelRatioF();
    m_tabs[i]->setIcon(QIcon(symbolPixmap(kSectionIcons[i], symbolSide(11), ink, ratio)));
    m_tabs[i]->setIconSize(QSize(int(symbolSide(11)) + 2, int(symbolSide(11)) + 2));
    m_tabs[i]->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: 8px; "
                                            "padding: 0 10px; }")
                                 .arg(css(current ? palette.textHi : palette.textDim),
                                      current ? css(subtleFill(palette, 0.09, 0.06)) : QStringLiteral("transparent")));
  }
  if (section == Section::memory) {
    // Made anew on each visit, so it starts from its own first state.
    QWidget* old = m_stack->widget(1);
    m_stack->removeWidget(old);
    old->deleteLater();
    m_memoryPage = new MemoryView(m_model);
    m_stack->insertWidget(1, m_memoryPage);
  }
  m_stack->setCurrentIndex(int(section));
  findChild<QWidget*>(QStringLiteral("activityPage"))
      ->setStyleSheet(QStringLiteral("#activityPage { background: %1; } #activityHeader { border-bottom: 1px solid %2; }")
                          .arg(css(section == Section::activity ? palette.bodyBg : palette.panelBg), css(palette.border)));
  if (section != Section::activity) m_suggestions->hide();
}

void ActivityView::setSearch(const QString& text) {
  if (m_field->text() != text) m_field->setText(text);
  if (text == m_search) return;
  m_search = text;
  m_showSuggestions = !text.isEmpty();
  refreshBar();
  QPointer<ActivityView> self(this);
  m_debounce->schedule([self] {
    if (!self || self->m_debouncedSearch == self->m_search) return;
    self->m_debouncedSearch = self->m_search;
    ++self->m_debouncedChanges;
    self->scheduleRefresh();
  });
}

void ActivityView::addFacet(const ActivitySearchFacet& facet) {
  if (!m_facets.contains(facet)) m_facets.append(facet);
  m_showSuggestions = false;
  m_field->clear();
  m_search.clear();
  m_debounce->schedule([self = QPointer<ActivityView>(this)] {
    if (!self) return;
    self->m_debouncedSearch = self->m_search;
    self->scheduleRefresh();
  });
  refreshBar();
  scheduleRefresh();
}

void ActivityView::removeFacet(const ActivitySearchFacet& facet) {
  m_facets.removeAll(facet);
  refreshBar();
  scheduleRefresh();
}

void ActivityView::clearAll() {
  m_facets.clear();
  m_showSuggestions = false;
  setSearch(QString());
  refreshBar();
  scheduleRefresh();
}

void ActivityView::acceptFirstSuggestion() {
  const auto suggestions = searchSuggestions();
  if (!suggestions.isEmpty()) addFacet(suggestions.first());
}

void ActivityView::toggleOrigin(OriginFilter filter) {
  if (!m_originFilters.remove(filter)) m_originFilters.insert(filter);
  refreshBar();
  scheduleRefresh();
}

void ActivityView::clearOrigins() {
  m_originFilters.clear();
  refreshBar();
  scheduleRefresh();
}

void ActivityView::selectDateRange(DateRange range) {
  m_dateRange = range;
  m_openMenu.reset();
  m_popup->close();
  refreshBar();
  scheduleRefresh();
}

void ActivityView::toggleExpansion(const QString& itemID) {
  m_staleItems.remove(itemID);
  const bool expand = !m_toggled.contains(itemID);
  if (expand) {
    m_toggled.insert(itemID);
  } else {
    m_toggled.remove(itemID);
  }
  ClockedSpring*& spring = m_expansion[itemID];
  if (!spring) {
    spring = new ClockedSpring(kExpansionResponse, kExpansionDamping, expand ? 0 : 1, this);
    spring->onStep = [this, itemID](double) { expansionStepped(itemID); };
  }
  // Nothing moves on a page nobody sees.
  spring->setTarget(expand ? 1 : 0, isVisible());
  // An expanded card holds its statements, a collapsed open one does not: make it again.
  if (const SessionActivity* session = m_model.activityLog().session(itemID); session && m_itemsRevision >= 0) {
    m_items.insert(itemID, item(*session));
  }
  refreshNow();
}

double ActivityView::expansion(const QString& itemID) const {
  if (const ClockedSpring* spring = m_expansion.value(itemID)) return spring->value();
  return m_toggled.contains(itemID) ? 1 : 0;
}

void ActivityView::expansionStepped(const QString& itemID) {
  const QModelIndex index = cardIndexOf(itemID);
  if (!index.isValid()) return;
  const ClockedSpring* spring = m_expansion.value(itemID);
  if (spring && !spring->isMoving() && spring->value() <= 0 && panelOf(itemID)) m_list->setIndexWidget(index, nullptr);
  Q_EMIT m_list->itemDelegate()->sizeHintChanged(index);
  m_list->viewport()->update();
}

void ActivityView::openMenu(FilterMenu menu) {
  m_openMenu = menu;
  QPushButton* anchor = menu == FilterMenu::origin ? m_originChip : m_dateChip;
  m_popup->show(
      anchor, [self = QPointer<ActivityView>(this)] {
        if (self) self->m_openMenu.reset();
      },
      menuContent(menu), menu == FilterMenu::origin ? 216 : 200);
}

QWidget* ActivityView::openPopup() const { return m_popup->panel(); }

QWidget* ActivityView::menuContent(FilterMenu menu) {
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(5, 5, 5, 5);
  column->setSpacing(1);
  const auto& palette = ThemeHolder::shared().palette.get();
  const QString accent = css(ThemeHolder::shared().highlightColor(&Palette::accent));
  const auto addRow = [&](const QString& title, bool checkbox, bool selected, std::function<void(QPushButton*)> act) {
    QString text = title;
    if (checkbox) text = (selected ? QStringLiteral("\u2611  ") : QStringLiteral("\u2610  ")) + title;
    else if (selected) text += QStringLiteral("  \u2713");
    auto* row = flatButton(text, content);
    row->setFixedHeight(32);
    row->setFont(systemFont(scaled(12.5), QFont::Medium));
    row->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 0 9px; color: %1; border: none; }"
                                      "QPushButton:hover { background: %2; border-radius: 6px; }")
                           .arg(selected && !checkbox ? accent : css(palette.textHi), css(subtleFill(palette, 0.09, 0.06))));
    connect(row, &QPushButton::clicked, this, [row, act] { act(row); });
    column->addWidget(row);
  };
  if (menu == FilterMenu::origin) {
    // The menu stays open: its rows are rebuilt in place by reopening.
    addRow(QStringLiteral("All runs"), false, m_originFilters.isEmpty(), [this](QPushButton*) {
      clearOrigins();
      openMenu(FilterMenu::origin);
    });
    for (OriginFilter filter : kOriginFilters) {
      addRow(rawValue(filter), true, m_originFilters.contains(filter), [this, filter](QPushButton*) {
        toggleOrigin(filter);
        openMenu(FilterMenu::origin);
      });
    }
  } else {
    for (DateRange range : kDateRanges) {
      addRow(rawValue(range), false, range == m_dateRange, [this, range](QPushButton*) { selectDateRange(range); });
    }
  }
  return content;
}

void ActivityView::refreshBar() {
  const auto& palette = ThemeHolder::shared().palette.get();
  const QColor accent = ThemeHolder::shared().highlightColor(&Palette::accent);
  findChild<QWidget*>(QStringLiteral("activitySearch"))
      ->setStyleSheet(QStringLiteral("#activitySearch { background: %1; border: 1px solid %2; border-radius: 8px; }"
                                     "QLineEdit { background: transparent; color: %3; }")
                          .arg(css(palette.inputBg), css(palette.borderInput), css(palette.textHi)));
  m_field->setFont(systemFont(scaled(12.5), QFont::Normal));
  m_field->setPlaceholderText(m_facets.isEmpty()
                                  ? QStringLiteral("Search by SQL, tab name \u2014 or filter by connection, profile, table, doc")
                                  : QStringLiteral("filter\u2026"));
  m_clear->setVisible(!m_search.isEmpty() || !m_facets.isEmpty());
  m_clear->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; }").arg(css(palette.textFaint2)));
  clearLayout(m_chipLayout);
  QColor fill = accent;
  fill.setAlphaF(0.12);
  QColor outline = accent;
  outline.setAlphaF(0.30);
  for (const ActivitySearchFacet& facet : m_facets) {
    auto* chip = flatButton(facet.kindLabel() + QStringLiteral(": ") + facet.displayValue() + QStringLiteral("  \u2715"), m_chips);
    chip->setFont(systemFont(scaled(11), QFont::Medium));
    chip->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %3; border-radius: 10px; "
                                       "padding: 3px 5px 3px 7px; }")
                            .arg(css(accent), css(fill), css(outline)));
    connect(chip, &QPushButton::clicked, this, [this, facet] { removeFacet(facet); });
    m_chipLayout->addWidget(chip);
  }
  m_chips->setVisible(!m_facets.isEmpty());
  const auto chipStyle = [&](QPushButton* chip, const QString& title, bool active) {
    chip->setText(title + QStringLiteral("  \u25BE"));
    chip->setFont(systemFont(scaled(11.5), QFont::Medium));
    chip->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %3; border-radius: 7px; "
                                       "padding: 0 10px; }")
                            .arg(css(active ? accent : palette.textMuted),
                                 css(active ? fill : subtleFill(palette, 0.06, 0.04)),
                                 css(active ? [&] { QColor c = accent; c.setAlphaF(0.4); return c; }() : palette.panelBorder)));
  };
  chipStyle(m_originChip, ActivityRowText::originMenuTitle(m_originFilters), !m_originFilters.isEmpty());
  chipStyle(m_dateChip, rawValue(m_dateRange), m_dateRange != DateRange::month);
  refreshSuggestions();
}

void ActivityView::refreshSuggestions() {
  const auto suggestions = m_showSuggestions ? searchSuggestions() : QList<ActivitySearchFacet>();
  auto* column = static_cast<QVBoxLayout*>(m_suggestions->layout());
  clearLayout(column);
  if (suggestions.isEmpty() || m_section != Section::activity) {
    m_suggestions->hide();
    return;
  }
  const auto& palette = ThemeHolder::shared().palette.get();
  column->setContentsMargins(5, 5, 5, 5);
  column->setSpacing(1);
  for (qsizetype i = 0; i < std::min<qsizetype>(8, suggestions.size()); ++i) {
    const ActivitySearchFacet facet = suggestions[i];
    auto* row = flatButton(facet.kindLabel() + QStringLiteral("   ") + facet.displayValue(), m_suggestions);
    row->setFixedHeight(30);
    row->setFont(systemFont(scaled(12), QFont::Medium));
    row->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 0 8px; color: %1; border: none; }"
                                      "QPushButton:hover { background: %2; border-radius: 6px; }")
                           .arg(css(palette.textHi), css(subtleFill(palette, 0.09, 0.06))));
    connect(row, &QPushButton::clicked, this, [this, facet] { addFacet(facet); });
    column->addWidget(row);
  }
  m_suggestions->setStyleSheet(QStringLiteral("#activitySuggestions { background: %1; border: 1px solid %2; border-radius: 8px; }")
                                   .arg(css(palette.modalBg), css(palette.border)));
  QWidget* box = findChild<QWidget*>(QStringLiteral("activitySearch"));
  const QPoint topLeft = box->mapTo(this, QPoint(0, 0));
  m_suggestions->setFixedWidth(320);
  m_suggestions->adjustSize();
  m_suggestions->move(topLeft + QPoint(0, 38));
  m_suggestions->show();
  m_suggestions->raise();
}

void ActivityView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (m_suggestions->isVisible()) refreshSuggestions();
}

void ActivityView::consumePendingConnection() {
  const auto pending = m_model.pendingActivityConnection.get();
  if (!pending) return;
  setSection(Section::activity);
  m_facets = {ActivitySearchFacet::connection(*pending)};
  m_model.pendingActivityConnection.set(std::nullopt);
  refreshBar();
  scheduleRefresh();
}

const QList<SchemaTable>* ActivityView::tablesOf(const QString& connectionName) const {
  // Runs name their connection; the cache is keyed by the saved connection's id.
  const auto& schema = m_model.schemaStore().schemaByConnection().get();
  for (const Connection& c : m_model.connectionsService().connections.get()) {
    if (c.name != connectionName) continue;
    const auto it = schema.constFind(c.id);
    return it == schema.cend() ? nullptr : &*it;
  }
  return nullptr;
}

QStringList ActivityView::touchedTables(const SessionActivity& session) const {
  const std::int64_t stamp = m_model.schemaStore().schemaStamp();
  TouchedEntry& entry = m_touched[session.id];
  if (entry.count == session.queries.size() && entry.stamp == stamp) return entry.tables;
  QStringList result = ActivityText::sessionTouchedTables(session, tablesOf(session.connection), stamp);
  entry = TouchedEntry{session.queries.size(), stamp, result};
  return result;
}

ActivityItem ActivityView::item(const SessionActivity& session) const {
  ActivityItem item;
  item.id = session.id;
  item.title = session.title;
  // The log's own count of the statements: a long run's row is made again on every event.
  const ActivityTally* logged = m_model.activityLog().tally(session.id);
  const ActivityTally counted = logged ? ActivityTally{} : ActivityText::tally(session.queries);
  const ActivityTally& tally = logged ? *logged : counted;
  item.subtitle = ActivityText::sessionSubtitle(session, tally);
  item.status = ActivityText::aggregateStatus(tally);
  item.origin = session.origin;
  item.connection = session.connection;
  // An open run's statements stay with the log alone unless its card is expanded: a copy here
  // would share them, and the log's next statement would then copy all of them over again.
  // One copy shared by the item's lazy readers: each event of a streaming run makes the item again.
  auto held = std::make_shared<SessionActivity>(session);
  if (!session.ended && !m_toggled.contains(session.id)) held->queries = {};
  QPointer<const ActivityView> self(this);
  const auto current = [self, held]() -> SessionActivity {
    const SessionActivity* logged = self ? self->m_model.activityLog().session(held->id) : nullptr;
    return logged ? *logged : *held;
  };
  item.touches = [self, current] { return self ? self->touchedTables(current()) : QStringList(); };
  item.searchHaystack = [current] { return ActivityText::searchHaystack(current()); };
  item.phase = ActivityText::sessionPhase(session, tally);
  item.startedAt = session.startedAt;
  item.finishedAt = session.finishedAt;
  item.liveStart = ActivityText::liveStart(session, tally);
  item.sourceTabID = session.tabID;
  item.icon = ActivityText::iconName(session);
  item.profile = ActivityText::profileSnapshot(session);
  if (item.profile) item.profileID = item.profile->id;
  else if (session.tabID) item.profileID = m_model.profileID(*session.tabID);
  if (!session.ended) {
    item.cancel = [self, held] {
      if (self) self->cancelRun(*held);
    };
  }
  item.session = *held;
  return item;
}

void ActivityView::cancelRun(const SessionActivity& session) const {
  switch (session.origin) {
    case Activity::Origin::system:
      // By the load's own session, so a connection named alike keeps its load.
      m_model.stopSchemaLoad(session.id);
      return;
    case Activity::Origin::params: m_model.parametersService().stopParameterOptionQuery(session.id); return;
    default: break;
  }
  if (!session.tabID) return;
  if (Activity::isAgent(session.origin)) {
    (void)m_model.assistantToolsService().cancelAdHocRuns(*session.tabID);
  } else if (session.isNotebook) {
    (void)m_model.documentStore().runs().cancelRuns(*session.tabID);
  } else {
    (void)m_model.stopRun(*session.tabID);
  }
}

void ActivityView::rebuildAllItems() {
  m_itemsRevision = -1;
  scheduleRefresh();
}

std::optional<QSet<QString>> ActivityView::syncItems() const {
  const ActivityLog& log = m_model.activityLog();
  const std::int64_t revision = log.revision.get();
  if (m_itemsRevision == revision) return QSet<QString>{};
  std::optional<QSet<QString>> changed;
  if (m_itemsRevision >= 0) changed = log.sessionsChangedSince(m_itemsRevision);
  m_itemsRevision = revision;
  if (!changed) {
    m_items.clear();
    m_items.reserve(log.sessionCount());
    for (const SessionActivity& session : log.sessions()) m_items.insert(session.id, item(session));
    return std::nullopt;
  }
  // While no search or facet looks into the statements, a new statement of an open run leaves its
  // card where it is; the card is made again when it repaints, not on every event.
  const bool statementsFilter = !m_facets.isEmpty() || !ActivityText::normalizedSearch(m_debouncedSearch).isEmpty() ||
                                !(refreshKey() == m_lastKey);
  QSet<QString> now;
  for (const QString& id : *changed) {
    if (!statementsFilter && waitsForRepaint(id)) {
      m_staleItems.insert(id);
      continue;
    }
    m_staleItems.remove(id);
    if (const SessionActivity* session = log.session(id)) m_items.insert(id, item(*session));
    else m_items.remove(id);
    now.insert(id);
  }
  return now;
}

bool ActivityView::absorbIntoCardRepaint() {
  // A refresh queued already takes the change, and so does a first or whole one; shown
  // suggestions follow the log (a new statement may touch a new table).
  if (m_refreshQueued || m_itemsRevision < 0 || m_showSuggestions || !m_facets.isEmpty() ||
      !ActivityText::normalizedSearch(m_debouncedSearch).isEmpty() || !(refreshKey() == m_lastKey)) {
    return false;
  }
  const ActivityLog& log = m_model.activityLog();
  const auto changed = log.sessionsChangedSince(m_itemsRevision);
  if (!changed) return false;
  for (const QString& id : *changed) {
    if (!waitsForRepaint(id)) return false;
  }
  m_staleItems.unite(*changed);
  m_itemsRevision = log.revision.get();
  scheduleCardRepaint();
  return true;
}

bool ActivityView::waitsForRepaint(const QString& id) const {
  if (m_toggled.contains(id)) return false;
  const auto found = m_items.constFind(id);
  if (found == m_items.cend() || found->phase == ActivityPhase::done) return false;
  const ActivityLog& log = m_model.activityLog();
  const SessionActivity* session = log.session(id);
  const ActivityTally* tally = log.tally(id);
  // A run that ends or starts a statement moves to another group.
  if (!session || !tally || session->ended || ActivityText::sessionPhase(*session, *tally) != found->phase) return false;
  return m_rows->indexOf(ActivityRowText::cardRowID(*found)) >= 0;
}

QSet<QString> ActivityView::freshenStaleItems() const {
  const QSet<QString> stale = std::exchange(m_staleItems, {});
  for (const QString& id : stale) {
    if (const SessionActivity* session = m_model.activityLog().session(id)) m_items.insert(id, item(*session));
    else m_items.remove(id);
  }
  return stale;
}

QList<ActivityItem> ActivityView::keptItems(const QList<ActivityItem>& items, const QHash<QString, QString>* haystacks) const {
  // The clock and the zone only when a finished run is tested: the system zone reads the disk,
  // and a streaming run's card is tested on every event.
  std::optional<std::pair<QDateTime, QTimeZone>> when;
  const auto nowAndZone = [&]() -> const std::pair<QDateTime, QTimeZone>& {
    if (!when) when.emplace(wallDateTime(m_model.clock()), QTimeZone::systemTimeZone());
    return *when;
  };
  const QString needle = ActivityText::normalizedSearch(m_debouncedSearch);
  QSet<Activity::Origin> origins;
  for (OriginFilter filter : m_originFilters) origins.insert(admittedOrigin(filter));
  const DateRange range = m_dateRange;
  QList<ActivityItem> kept = ActivityFilters::filterItems(
      items, needle, origins, haystacks,
      [&](const ActivityItem& item) {
        if (item.phase != ActivityPhase::done || range == DateRange::all) return true;
        const auto& [now, zone] = nowAndZone();
        return includes(range, item.startedAt, now, zone);
      },
      /*haystacksHoldTheSQL=*/true);
  if (!m_facets.isEmpty()) {
    kept.removeIf([&](const ActivityItem& item) { return !ActivityFilters::matchesFacets(item, m_facets); });
  }
  return kept;
}

QList<ActivityItem> ActivityView::filteredItems() const {
  syncItems();
  freshenStaleItems();
  // In the log's order (newest start first), so runs the sort ranks alike keep a fixed order.
  QList<ActivityItem> items;
  items.reserve(m_items.size());
  for (const SessionActivity& session : m_model.activityLog().sessions()) {
    const auto found = m_items.constFind(session.id);
    if (found != m_items.cend()) items.append(*found);
  }
  ActivityFilters::sortNewestFirst(items);
  QHash<QString, QString> haystacks;
  const bool searching = !ActivityText::normalizedSearch(m_debouncedSearch).isEmpty();
  if (searching) haystacks = m_searchCache.haystacks(m_model.activityLog().sessions());
  return keptItems(items, searching ? &haystacks : nullptr);
}

// What the candidates are made of, copied on the main thread: the pool touches nothing of the model.
struct ActivityView::CandidateInputs {
  QList<SessionActivity> sessions;
  QHash<QString, QString> owners;  // tab id → profile id
  QHash<QString, QString> names;   // profile id → name
  QHash<QString, QList<SchemaTable>> tables;  // connection name → its cached tables
  std::int64_t stamp = -1;
};

const ActivityFilters::Candidates& ActivityView::suggestionCandidates() {
  const CandidateKey key{m_model.activityLog().revision.get(), m_model.schemaStore().schemaStamp(), m_profilesGeneration};
  CandidateCache& cache = m_candidates;
  // One build at a time: a log that moves on meanwhile is caught up by the next one.
  if (cache.key == key || cache.building) return cache.candidates;
  auto inputs = std::make_shared<CandidateInputs>();
  inputs->sessions = m_model.activityLog().sessions();
  inputs->stamp = key.schemaStamp;
  QSet<QString> tabs;
  for (const SessionActivity& session : inputs->sessions) {
    if (session.tabID) tabs.insert(*session.tabID);
  }
  for (const QString& tab : tabs) {
    if (const auto owner = m_model.profileID(tab)) inputs->owners.insert(tab, *owner);
  }
  for (const Profile& p : m_model.profiles.get()) inputs->names.insert(p.id, p.name);
  for (const Connection& c : m_model.connectionsService().connections.get()) {
    if (inputs->tables.contains(c.name)) continue;
    if (const QList<SchemaTable>* tables = tablesOf(c.name)) inputs->tables.insert(c.name, *tables);
  }
  cache.building = true;
  m_candidateTask.emplace(buildCandidates(key, std::move(inputs)));
  return cache.candidates;
}

WendriftKit::Task<void> ActivityView::buildCandidates(CandidateKey key, std::shared_ptr<const CandidateInputs> inputs) {
  QPointer<ActivityView> self(this);
  ActivityFilters::Candidates built;
  try {
    auto job = [inputs] {
      const CandidateInputs& in = *inputs;
      return ActivityFilters::candidates(
          in.sessions, [&in](const QString& tab) { return activityLookup(in.owners, tab); },
          [&in](const QString& id) { return activityLookup(in.names, id); },
          [&in](const SessionActivity& session) {
            const auto found = in.tables.constFind(session.connection);
            return ActivityText::sessionTouchedTables(session, found == in.tables.cend() ? nullptr : &*found,
                                                      in.stamp);
          });
    };
    built = co_await WendriftKit::ThreadPoolExecutor::shared().run(std::move(job));
  } catch (...) {
    // The page went away first.
    co_return;
  }
  if (!self) co_return;
  m_candidates.key = key;
  m_candidates.candidates = std::move(built);
  m_candidates.building = false;
  ++m_candidates.builds;
  // On the next turn, not inside this task: a newer build would replace it while it runs.
  if (m_showSuggestions) scheduleRefresh();
}

QList<ActivitySearchFacet> ActivityView::searchSuggestions() {
  if (ActivityText::normalizedSearch(m_search).isEmpty()) return {};
  return ActivityFilters::suggestions(suggestionCandidates(), m_search, m_facets);
}

void ActivityView::scheduleRefresh() { KitTiming::nextTurnOnce(this, m_refreshQueued, [this] { refresh(); }); }

void ActivityView::refreshNow() { refresh(); }

ActivityView::RefreshKey ActivityView::refreshKey() const {
  return {m_debouncedSearch, m_originFilters, m_facets, m_dateRange, m_toggled};
}

bool ActivityView::refreshInPlace(const QSet<QString>& changed) {
  // Only rows that stay where they are and stay shown change in place: a new, gone, moved or
  // newly hidden run regroups the lists.
  for (const QString& id : changed) {
    const auto found = m_items.constFind(id);
    if (found == m_items.cend()) {
      if (m_rows->hasCardOf(id)) return false;
      continue;
    }
    const int row = m_rows->indexOf(ActivityRowText::cardRowID(*found));
    const bool shown = !keptItems({*found}, nullptr).isEmpty();
    if (row < 0) {
      if (shown || m_rows->hasCardOf(id)) return false;
      continue;
    }
    if (!shown) return false;
    m_rows->replaceItem(row, *found, found->phase != ActivityPhase::done);
  }
  scheduleCardRepaint();
  return true;
}

void ActivityView::scheduleCardRepaint() {
  // Scheduled once, not moved on by each change: a throttle, so a steady stream still repaints.
  if ((!m_rows->hasDeferredPaints() && m_staleItems.isEmpty()) || m_openCardPaint->isPending()) return;
  m_openCardPaint->schedule([self = QPointer<ActivityView>(this)] {
    if (!self) return;
    for (const QString& id : self->freshenStaleItems()) {
      const auto found = self->m_items.constFind(id);
      if (found == self->m_items.cend()) continue;
      self->m_rows->replaceItem(self->m_rows->indexOf(ActivityRowText::cardRowID(*found)), *found, true);
    }
    self->m_rows->flushPaints();
    self->syncPanels();
    // The date range moves with the clock: a stream absorbed here still regroups once a second.
    const QDateTime now = wallDateTime(self->m_model.clock());
    if (!self->m_lastFullRefresh.isValid() || self->m_lastFullRefresh.msecsTo(now) < 0 ||
        self->m_lastFullRefresh.msecsTo(now) >= kFullRefreshInterval.count()) {
      self->scheduleRefresh();
    }
  });
}

void ActivityView::refresh() {
  ++m_refreshes;
  const auto changed = syncItems();
  const QDateTime now = wallDateTime(m_model.clock());
  const RefreshKey key = refreshKey();
  // The date range moves with the clock: the lists are regrouped in full at least once a second.
  const bool recent = m_lastFullRefresh.isValid() && m_lastFullRefresh.msecsTo(now) >= 0 &&
                      m_lastFullRefresh.msecsTo(now) < kFullRefreshInterval.count();
  bool running = false;
  if (changed && recent && key == m_lastKey && refreshInPlace(*changed)) {
    for (const QString& id : *changed) {
      const auto found = m_items.constFind(id);
      running = running || (found != m_items.cend() && found->phase == ActivityPhase::running);
    }
  } else {
    const auto parts = ActivityFilters::partitionByPhase(filteredItems());
    m_rows->setRows(ActivityRowText::rows(parts, m_model.activityLog().sessionCount() > 0, m_toggled));
    m_lastFullRefresh = now;
    m_lastKey = key;
    running = !parts.running.isEmpty();
    // Changed in place, an expanded card's panel follows with the card's repaint.
    syncPanels();
  }
  if (m_showSuggestions) refreshSuggestions();
  if (running && !m_elapsed->isPending()) tickElapsed();
}

void ActivityView::tickElapsed() {
  QPointer<ActivityView> self(this);
  m_elapsed->schedule([self] {
    if (!self) return;
    bool running = false;
    for (const ActivityRow& row : self->m_rows->rows()) {
      running = running || (row.kind == ActivityRow::Kind::card && row.item.phase == ActivityPhase::running);
    }
    if (!running) return;
    self->m_rows->touchRunning();
    // The running statements' own timings count on in their panels.
    for (const QString& id : std::as_const(self->m_toggled)) {
      const auto found = self->m_items.constFind(id);
      if (found == self->m_items.cend() || found->phase != ActivityPhase::running) continue;
      if (BoundedScroll* panel = self->panelOf(id)) panel->viewport()->update();
    }
    self->tickElapsed();
  });
}

void ActivityView::clickList(const QPoint& point) {
  // A press on an expanded card's statements is its panel's, as a real click is.
  if (BoundedScroll* panel = panelAt(point)) {
    const QPointF inPanel = QPointF(point - panel->geometry().topLeft()) + QPointF(0, panel->offset());
    if (panel->revealed()) panel->content()->press(inPanel, panel->viewport()->width());
    return;
  }
  const QModelIndex index = m_list->indexAt(point);
  const ActivityRow* row = m_rows->row(index.row());
  if (!row || row->kind != ActivityRow::Kind::card) return;
  const QRectF card = RowDelegate::cardRect(m_list->visualRect(index));
  const auto hit = ActivityRowText::hitCard(ActivityRowText::cardGeometry(card, bool(row->item.cancel)), point);
  const ActivityItem item = row->item;
  switch (hit) {
    case ActivityRowText::CardHit::none: return;
    case ActivityRowText::CardHit::toggle: toggleExpansion(item.id); return;
    case ActivityRowText::CardHit::stop:
      if (item.cancel) {
        m_detail->stopping.insert(item.id);
        m_list->viewport()->update();
        item.cancel();
      }
      return;
    case ActivityRowText::CardHit::copy: {
      const SessionActivity* logged = m_model.activityLog().session(item.id);
      QApplication::clipboard()->setText(ActivityRowText::sessionSQL(logged ? *logged : item.session));
      return;
    }
    case ActivityRowText::CardHit::open:
      if (!sourceMissing(item)) m_model.openInNewQueryTab(item.id);
      return;
  }
}

void ActivityView::copyStatement(const QString& sessionID, int statement, const QString& sql) {
  QClipboard* clipboard = QApplication::clipboard();
  clipboard->clear();
  clipboard->setText(sql);
  m_detail->copiedSession = sessionID;
  m_detail->copiedStatement = statement;
  updatePanels();
  QPointer<ActivityView> self(this);
  m_copiedReset->schedule([self] {
    if (!self) return;
    self->m_detail->copiedSession.clear();
    self->m_detail->copiedStatement = -1;
    self->updatePanels();
  });
}

bool ActivityView::scrollDetails(const QPoint& point, double delta) {
  BoundedScroll* panel = panelAt(point);
  return panel && panel->scrolls() && panel->scrollBy(delta);
}

BoundedScroll* ActivityView::panelAt(const QPoint& point) const {
  for (BoundedScroll* panel : m_list->viewport()->findChildren<BoundedScroll*>(Qt::FindDirectChildrenOnly)) {
    if (panel->isVisible() && panel->geometry().contains(point)) return panel;
  }
  return nullptr;
}

QModelIndex ActivityView::cardIndexOf(const QString& sessionID) const {
  for (const QString& prefix : {QStringLiteral("active-"), QStringLiteral("queued-"), QStringLiteral("done-")}) {
    const int row = m_rows->indexOf(prefix + sessionID);
    if (row >= 0) return m_rows->index(row);
  }
  return {};
}

BoundedScroll* ActivityView::panelOf(const QString& sessionID) const {
  const QModelIndex index = cardIndexOf(sessionID);
  return index.isValid() ? RowDelegate::panelOf(m_list, index) : nullptr;
}

void ActivityView::updatePanels() const {
  for (BoundedScroll* panel : m_list->viewport()->findChildren<BoundedScroll*>(Qt::FindDirectChildrenOnly)) {
    panel->viewport()->update();
  }
}

void ActivityView::syncPanels() {
  for (const QString& id : std::as_const(m_toggled)) {
    const QModelIndex index = cardIndexOf(id);
    const ActivityRow* shown = index.isValid() ? m_rows->row(index.row()) : nullptr;
    if (!shown || !shown->expanded) continue;
    BoundedScroll* panel = RowDelegate::panelOf(m_list, index);
    if (!panel) panel = makePanel(id, index);
    // The log's own copy: a collapsed open card's item holds no statements.
    const SessionActivity* logged = m_model.activityLog().session(id);
    auto* content = static_cast<ActivityStatementList*>(panel->content());
    if (content->setStatements(logged ? logged->queries : shown->item.session.queries)) {
      panel->remeasure();
      panel->setOffset(m_detail->scroll.value(id, 0));
    }
  }
}

BoundedScroll* ActivityView::makePanel(const QString& sessionID, const QModelIndex& index) {
  const QString rowID = m_rows->row(index.row())->id;
  auto* panel = new BoundedScroll(ActivityRowText::kMaxDetailsHeight, ActivityRowText::kLoadingHeight);
  // In place before its content reports a height, so that its reveal is seen.
  panel->setGeometry(RowDelegate::panelRect(m_list->visualRect(index), 0));
  m_list->setIndexWidget(index, panel);
  // The card's own corners, less its 1-point outline.
  panel->setBottomCornerRadius(10);
  QPointer<ActivityView> self(this);
  ActivityStatementList::Hooks hooks;
  hooks.touched = [self, sessionID](const QString& sql) {
    if (!self) return QStringList();
    const SessionActivity* session = self->m_model.activityLog().session(sessionID);
    const QString connection = session ? session->connection : QString();
    return ActivityText::touchedTables(sql, connection, self->tablesOf(connection),
                                       self->m_model.schemaStore().schemaStamp());
  };
  hooks.now = [self] { return self ? wallDateTime(self->m_model.clock()) : QDateTime::currentDateTime(); };
  hooks.copy = [self, sessionID](int statement) {
    if (!self) return;
    const SessionActivity* session = self->m_model.activityLog().session(sessionID);
    if (session && statement < session->queries.size()) {
      self->copyStatement(sessionID, statement, session->queries[statement].sql);
    }
  };
  hooks.copied = [self, sessionID](int statement) { return self && self->showsCopied(sessionID, statement); };
  panel->setContent(std::make_unique<ActivityStatementList>(std::move(hooks)));
  connect(panel, &BoundedScroll::offsetChanged, this,
          [this, sessionID](double offset) { m_detail->scroll.insert(sessionID, offset); });
  // The row makes room for the panel's new height.
  connect(panel, &BoundedScroll::heightChanged, this, [this, rowID] {
    const int row = m_rows->indexOf(rowID);
    if (row >= 0) Q_EMIT m_list->itemDelegate()->sizeHintChanged(m_rows->index(row));
  });
  return panel;
}

double ActivityView::detailScroll(const QString& sessionID) const { return m_detail->scroll.value(sessionID, 0); }
bool ActivityView::showsStopping(const QString& sessionID) const {
  const SessionActivity* session = m_model.activityLog().session(sessionID);
  return session && !session->ended && m_detail->stopping.contains(sessionID);
}

bool ActivityView::showsCopied(const QString& sessionID, int statement) const {
  return m_detail->copiedSession == sessionID && m_detail->copiedStatement == statement;
}

bool ActivityView::sourceMissing(const ActivityItem& item) const {
  // The tab's owner now, not the profile the run was recorded under: a deleted tab has none.
  return !item.sourceTabID || !m_model.profileID(*item.sourceTabID);
}

QString ActivityView::helpText(const QPoint& point) const {
  if (panelAt(point)) return {};
  const QModelIndex index = m_list->indexAt(point);
  const ActivityRow* row = m_rows->row(index.row());
  if (!row || row->kind != ActivityRow::Kind::card) return {};
  const QRectF card = RowDelegate::cardRect(m_list->visualRect(index));
  const auto geometry = ActivityRowText::cardGeometry(card, bool(row->item.cancel));
  if (geometry.avatar.contains(point)) return avatarLook(m_model, activityAvatarSource(row->item)).help;
  const auto hit = ActivityRowText::hitCard(geometry, point);
  const SessionActivity* logged = m_model.activityLog().session(row->item.id);
  return ActivityRowText::cardHelpText(hit, logged ? *logged : row->item.session, sourceMissing(row->item));
}

bool ActivityView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_list->viewport() && event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const QString text = helpText(help->pos());
    if (text.isEmpty()) {
      QToolTip::hideText();
    } else {
      QToolTip::showText(help->globalPos(), text, m_list->viewport());
    }
    return true;
  }
  if (watched == m_list->viewport() && event->type() == QEvent::MouseButtonRelease) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() == Qt::LeftButton) clickList(mouse->position().toPoint());
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace Wendrift
