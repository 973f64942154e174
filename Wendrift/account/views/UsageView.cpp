#include "account/views/UsageView.h"

#include <QEvent>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include "account/QuorvaneSession.h"
#include "ui/ThemeWatch.h"
#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

using namespace AccountFormat;
using QuorvaneKit::QuorvaneModel;

namespace {

constexpr double kUsageCardRadius = 12;
constexpr double kUsageCaptionHeight = 16;
constexpr double kCatalogueHeaderHeight = 31;
constexpr double kCatalogueRowHeight = 38;

struct UsageLimitRow {
  QString title;
  std::int64_t percent;
  std::optional<QDateTime> resets;
};

QList<UsageLimitRow> usageLimitRows(const QuorvaneKit::ManagedAccount& account) {
  QList<UsageLimitRow> rows;
  if (account.sessionPercentUsed)
    rows.append({QStringLiteral("Session limit"), *account.sessionPercentUsed, account.sessionResetsAt});
  if (account.weeklyPercentUsed)
    rows.append({QStringLiteral("Weekly limit"), *account.weeklyPercentUsed, account.weeklyResetsAt});
  return rows;
}

void paintUsageCard(QPainter& painter, const QRectF& rect) {
  QPainterPath path;
  path.addRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), kUsageCardRadius, kUsageCardRadius);
  painter.fillPath(path, pal().modalBg);
  painter.setPen(QPen(pal().border, 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(path);
}

void drawUsageCaption(QPainter& painter, const QRectF& rect, const QString& title) {
  QFont font = systemFont(10.5 * scale(), QFont::DemiBold);
  font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
  painter.setFont(font);
  painter.setPen(pal().textFaint2);
  painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter, title.toUpper());
}

QColor usageToneColor(UsageTone tone) {
  switch (tone) {
    case UsageTone::error: return pal().error;
    case UsageTone::amber: return pal().amber;
    case UsageTone::highlight: break;
  }
  return ThemeHolder::shared().highlightColor();
}

// The cells of one row, left to right: model column after provider and host.
QList<std::pair<std::optional<OptCol>, QRectF>> catalogueCells(const QList<OptCol>& columns, const QRectF& row) {
  QList<std::pair<std::optional<OptCol>, QRectF>> out;
  double x = row.left() + kRowPadding;
  auto add = [&](std::optional<OptCol> column, double width) {
    out.append({column, QRectF(x, row.top(), width, row.height())});
    x += width + kColumnSpacing;
  };
  for (OptCol column : {OptCol::provider, OptCol::region})
    if (columns.contains(column)) add(column, columnWidth(column));
  add(std::nullopt, kModelColumnWidth);
  for (OptCol column : {OptCol::cost, OptCol::intelligence, OptCol::maxIn, OptCol::maxOut})
    if (columns.contains(column)) add(column, columnWidth(column));
  return out;
}

// The model's name, with a check after it when it is the default.
void paintModelName(QPainter& painter, const QuorvaneModel& model, const QRectF& rect, bool isDefault, double s) {
  const Palette& p = pal();
  painter.setFont(systemFont(13 * s, QFont::Bold));
  painter.setPen(p.textHi);
  const QString name = painter.fontMetrics().elidedText(model.displayName, Qt::ElideRight, int(rect.width() - 16));
  painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter, name);
  if (isDefault) {
    const double nameWidth = painter.fontMetrics().horizontalAdvance(name);
    painter.setFont(systemFont(10, QFont::Bold));
    painter.setPen(ThemeHolder::shared().highlightColor());
    painter.drawText(QRectF(rect.left() + nameWidth + 6, rect.top(), 12, rect.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("✓"));
  }
}

void paintModelCell(QPainter& painter, const QuorvaneModel& model, OptCol column, const QRectF& rect, double s) {
  const Palette& p = pal();
  switch (column) {
    case OptCol::provider: {
      painter.setFont(systemFont(12.5 * s));
      painter.setPen(p.textMuted2);
      const QString name = providerDisplayName(model);
      painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter, name);
      if (model.infoURL()) {
        painter.setFont(systemFont(9, QFont::DemiBold));
        painter.setPen(p.textFaint);
        painter.drawText(QRectF(rect.left() + QFontMetricsF(systemFont(12.5 * s)).horizontalAdvance(name) + 5,
                                rect.top(), 10, rect.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("↗"));
      }
      break;
    }
    case OptCol::region:
      painter.setFont(systemFont(13 * s));
      painter.setPen(model.regionCodes().isEmpty() ? p.textFaint : p.textHi);
      painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter, regionText(model));
      break;
    case OptCol::cost: {
      painter.setFont(systemFont(12 * s, QFont::Bold));
      const QString glyphs = QStringLiteral("$$$$$");
      const double glyphWidth = painter.fontMetrics().horizontalAdvance(glyphs) + 4;
      const QRectF meter(rect.right() - glyphWidth, rect.top(), glyphWidth, rect.height());
      QColor dim = p.textFaint;
      dim.setAlphaF(0.3);
      painter.setPen(dim);
      painter.drawText(meter, Qt::AlignLeft | Qt::AlignVCenter, glyphs);
      const double lit = costFraction(model.cost) * glyphWidth;
      if (lit > 0) {
        painter.save();
        painter.setClipRect(QRectF(meter.left(), meter.top(), lit, meter.height()), Qt::IntersectClip);
        painter.setPen(p.textHi);
        painter.drawText(meter, Qt::AlignLeft | Qt::AlignVCenter, glyphs);
        painter.restore();
      }
      break;
    }
    case OptCol::intelligence:
      painter.setFont(systemFont(12 * s));
      painter.setPen(p.textHi);
      painter.drawText(rect, Qt::AlignRight | Qt::AlignVCenter, ratingText(model.intelligence));
      break;
    case OptCol::maxIn:
    case OptCol::maxOut:
      painter.setFont(ThemeHolder::shared().monoFont(11));
      painter.setPen(p.textMuted2);
      painter.drawText(rect, Qt::AlignRight | Qt::AlignVCenter,
                       tokenCountText(column == OptCol::maxIn ? model.contextWindow : model.maxOutput));
      break;
  }
}

}  // namespace

struct UsageView::Layout {
  QRectF usageHeader;
  QRectF usageCard;
  QRectF modelsHeader;
  QRectF modelsCard;  // the table's frame, or the loading, empty or error card
  QList<OptCol> columns;
  QList<QuorvaneModel> rows;  // sorted
  double height = 0;
};

UsageView::UsageView(QuorvaneSession& session, Hooks hooks, QWidget* parent)
    : QWidget(parent), m_session(session), m_hooks(std::move(hooks)) {
  setMouseTracking(true);
  auto redraw = [this] { changed(); };
  m_session.account.subscribe(this, redraw);
  m_session.isLoadingAccount.subscribe(this, redraw);
  m_session.models.subscribe(this, redraw);
  m_session.isLoadingModels.subscribe(this, redraw);
  m_session.modelsLoadFailed.subscribe(this, redraw);
  m_session.modelsError.subscribe(this, redraw);
  m_session.authState.subscribe(this, [this] {
    // The load is keyed by the signed-in flag: a change restarts it while the view is shown.
    if (isVisible() && m_session.isSignedIn() != m_loadedSignedIn) startLoad();
    changed();
  });
  // The default row's tint and check mark and the usage bars are in the highlight colour, which
  // the highlight settings and the active profile's accent change as well as the palette.
  onThemeChange(this, redraw);
}

UsageView::~UsageView() {
  if (m_load.isValid()) m_load.cancel();
}

WendriftKit::Task<void> UsageView::load(QuorvaneSession& session) {
  // One after the other: the model list is asked for once the account request has ended.
  co_await session.refreshAccount();
  co_await session.refreshModels();
}

void UsageView::startLoad() {
  if (m_load.isValid()) m_load.cancel();
  m_loadedSignedIn = m_session.isSignedIn();
  // A sign-in under way loads the account itself and the follower then loads both, so the view
  // that the sign-in brings on screen asks nothing more (nor does one shown while a load runs).
  const bool loading = m_session.isWorking.get() || m_session.isLoadingAccount.get() || m_session.isLoadingModels.get();
  if (!m_loadedSignedIn || loading) {
    m_load = {};
    return;
  }
  m_load = load(m_session);
}

void UsageView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  startLoad();
}

void UsageView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (m_load.isValid()) m_load.cancel();
}

void UsageView::changed() {
  updateGeometry();
  update();
}

QList<OptCol> UsageView::shownColumns() const { return fittedColumns(width()); }

UsageView::Layout UsageView::layoutFor(int width) const {
  Layout layout;
  const double s = scale();
  double y = 0;
  layout.usageHeader = QRectF(0, y, width, kUsageCaptionHeight * s);
  y += layout.usageHeader.height() + 10;
  double content = 20;
  const std::optional<QuorvaneKit::ManagedAccount>& account = m_session.account.get();
  if (account && !usageLimitRows(*account).isEmpty()) {
    const qsizetype rows = usageLimitRows(*account).size();
    content = rows * 32 * s + (rows - 1) * 12;
  } else if (!(account == std::nullopt && m_session.isLoadingAccount.get())) {
    content = 18 * s;
  }
  layout.usageCard = QRectF(0, y, width, content + 28);
  y += layout.usageCard.height() + 22;
  layout.modelsHeader = QRectF(0, y, width, kUsageCaptionHeight * s);
  y += layout.modelsHeader.height() + 11;
  if (!m_session.models.get().isEmpty()) {
    layout.columns = fittedColumns(width);
    layout.rows = sortedModels(m_session.models.get());
    const double height = kCatalogueHeaderHeight * s + 1 + layout.rows.size() * kCatalogueRowHeight * s;
    layout.modelsCard = QRectF(0, y, std::min<double>(tableWidth(layout.columns), width), height);
  } else {
    layout.modelsCard = QRectF(0, y, width, 18 * s + 28);
  }
  y += layout.modelsCard.height();
  layout.height = y + 1;
  return layout;
}

QSize UsageView::sizeHint() const { return QSize(720, heightForWidth(720)); }
int UsageView::heightForWidth(int width) const { return int(std::ceil(layoutFor(width).height)); }

void UsageView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const Layout layout = layoutFor(width());
  drawUsageCaption(painter, layout.usageHeader, QStringLiteral("Usage"));
  paintUsageCard(painter, layout.usageCard);
  paintUsageLimits(painter, layout.usageCard);
  drawUsageCaption(painter, layout.modelsHeader, QStringLiteral("Default model"));
  paintUsageCard(painter, layout.modelsCard);
  if (layout.rows.isEmpty()) paintCatalogueMessage(painter, layout.modelsCard.adjusted(14, 14, -14, -14));
  else paintCatalogue(painter, layout);
}

// The account's limits, a row each with its bar and percent; or why there are none to show.
void UsageView::paintUsageLimits(QPainter& painter, const QRectF& card) const {
  const double s = scale();
  const Palette& p = pal();
  const QRectF inner = card.adjusted(14, 14, -14, -14);
  const std::optional<QuorvaneKit::ManagedAccount>& account = m_session.account.get();
  painter.setFont(systemFont(12 * s));
  painter.setPen(p.textMuted2);
  if (!account && m_session.isLoadingAccount.get()) {
    painter.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("…"));
  } else if (!account) {
    painter.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Couldn’t load your usage."));
  } else if (usageLimitRows(*account).isEmpty()) {
    painter.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("This account has no usage limits."));
  } else {
    double y = inner.top();
    const double titleWidth = 150 * s;
    const double labelWidth = 80 * s;
    for (const UsageLimitRow& row : usageLimitRows(*account)) {
      const QRectF rowRect(inner.left(), y, inner.width(), 32 * s);
      painter.setFont(systemFont(12.5 * s, QFont::DemiBold));
      painter.setPen(p.textHi);
      painter.drawText(QRectF(rowRect.left(), rowRect.top(), titleWidth, 17 * s), Qt::AlignLeft | Qt::AlignVCenter, row.title);
      if (row.resets) {
        painter.setFont(systemFont(11 * s));
        painter.setPen(p.textMuted2);
        painter.drawText(QRectF(rowRect.left(), rowRect.top() + 17 * s, titleWidth, 15 * s),
                         Qt::AlignLeft | Qt::AlignVCenter, resetText(*row.resets));
      }
      const QRectF bar(rowRect.left() + titleWidth + 14, rowRect.center().y() - 3,
                       std::max(0.0, rowRect.width() - titleWidth - labelWidth - 28), 6);
      painter.setPen(Qt::NoPen);
      painter.setBrush(p.isLight ? QColor(0, 0, 0, 31) : QColor(255, 255, 255, 20));
      painter.drawRoundedRect(bar, 3, 3);
      const double fill = usageFillFraction(row.percent) * bar.width();
      if (fill > 0) {
        painter.setBrush(usageToneColor(usageTone(row.percent)));
        painter.drawRoundedRect(QRectF(bar.left(), bar.top(), fill, bar.height()), 3, 3);
      }
      painter.setFont(systemFont(11 * s));
      painter.setPen(p.textMuted2);
      painter.drawText(QRectF(rowRect.right() - labelWidth, rowRect.top(), labelWidth, rowRect.height()),
                       Qt::AlignRight | Qt::AlignVCenter, usagePercentText(row.percent));
      y += rowRect.height() + 12;
    }
  }
}

// The catalogue while it loads, when it lists nothing, or when it could not load.
void UsageView::paintCatalogueMessage(QPainter& painter, const QRectF& content) const {
  const double s = scale();
  const Palette& p = pal();
  const std::optional<QuorvaneKit::QuorvaneError>& error = m_session.modelsError.get();
  if (m_session.isLoadingModels.get()) {
    painter.setFont(systemFont(12 * s));
    painter.setPen(p.textMuted2);
    painter.drawText(content, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Loading models…"));
  } else if (!error) {
    painter.setFont(systemFont(12 * s));
    painter.setPen(p.textMuted2);
    painter.drawText(content, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("No hosted models are listed yet."));
  } else {
    painter.setFont(systemFont(13, QFont::Bold));
    painter.setPen(ThemeHolder::shared().highlightColor());
    painter.drawText(QRectF(content.left(), content.top(), 16, content.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("⚠"));
    painter.setFont(systemFont(12.5 * s));
    painter.setPen(p.textMuted2);
    painter.drawText(content.adjusted(26, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap,
                     modelsErrorText(m_session.modelsLoadFailed.get(), *error));
  }
}

void UsageView::paintCatalogue(QPainter& painter, const Layout& layout) const {
  const double s = scale();
  const Palette& p = pal();
  painter.save();
  QPainterPath clip;
  clip.addRoundedRect(layout.modelsCard, kUsageCardRadius, kUsageCardRadius);
  painter.setClipPath(clip);
  const std::optional<QString> defaultModel = m_hooks.defaultModelName ? m_hooks.defaultModelName() : std::nullopt;
  const auto cells = [&](const QRectF& row) { return catalogueCells(layout.columns, row); };
  const QRectF header(layout.modelsCard.left(), layout.modelsCard.top(), layout.modelsCard.width(), kCatalogueHeaderHeight * s);
  QFont headerFont = systemFont(10 * s, QFont::DemiBold);
  headerFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
  painter.setFont(headerFont);
  painter.setPen(p.textFaint);
  for (const auto& [column, rect] : cells(header)) {
    const QString title = column ? columnTitle(*column) : QStringLiteral("Model");
    // A caption wider than its column at a large font step runs over the gap rather than being cut.
    painter.drawText(rect, (column && columnTrailing(*column) ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter |
                               Qt::TextDontClip,
                     title.toUpper());
  }
  double y = header.bottom();
  painter.fillRect(QRectF(header.left(), y, header.width(), 1), p.border);
  y += 1;
  for (qsizetype i = 0; i < layout.rows.size(); ++i) {
    const QuorvaneModel& model = layout.rows[i];
    const QRectF row(header.left(), y, header.width(), kCatalogueRowHeight * s);
    if (i > 0) {
      QColor line = p.border;
      line.setAlphaF(line.alphaF() * 0.5);
      painter.fillRect(QRectF(row.left(), row.top(), row.width(), 1), line);
    }
    const bool isDefault = defaultModel && *defaultModel == model.id;
    if (isDefault) {
      QColor tint = ThemeHolder::shared().highlightColor();
      tint.setAlphaF(0.10);
      painter.fillRect(row, tint);
    }
    for (const auto& [column, rect] : cells(row)) {
      if (column) paintModelCell(painter, model, *column, rect, s);
      else paintModelName(painter, model, rect, isDefault, s);
    }
    y += row.height();
  }
  painter.restore();
}

qsizetype UsageView::catalogueRowAt(const Layout& layout, const QPointF& point) const {
  if (layout.rows.isEmpty() || !layout.modelsCard.contains(point)) return -1;
  const double top = layout.modelsCard.top() + kCatalogueHeaderHeight * scale() + 1;
  const qsizetype index = qsizetype((point.y() - top) / (kCatalogueRowHeight * scale()));
  if (point.y() < top || index < 0 || index >= layout.rows.size()) return -1;
  return index;
}

bool UsageView::onInfoLink(const Layout& layout, qsizetype row, const QPointF& point) const {
  // The info link sits right after the provider's name.
  if (row < 0 || !layout.columns.contains(OptCol::provider) || !layout.rows[row].infoURL()) return false;
  const double nameEnd = layout.modelsCard.left() + kRowPadding +
                         QFontMetricsF(systemFont(12.5 * scale())).horizontalAdvance(providerDisplayName(layout.rows[row]));
  return point.x() >= nameEnd + 3 && point.x() <= nameEnd + 17;
}

QString UsageView::helpText(const QPointF& point) const {
  const Layout layout = layoutFor(width());
  const qsizetype row = catalogueRowAt(layout, point);
  if (row < 0) return {};
  if (onInfoLink(layout, row, point)) return QStringLiteral("Open the model info page");
  if (layout.columns.contains(OptCol::region)) {
    const double regionLeft = layout.modelsCard.left() + kRowPadding +
                              (layout.columns.contains(OptCol::provider) ? columnWidth(OptCol::provider) + kColumnSpacing : 0);
    if (point.x() >= regionLeft && point.x() <= regionLeft + columnWidth(OptCol::region))
      return regionTooltip(layout.rows[row]);
  }
  return {};
}

void UsageView::mousePressEvent(QMouseEvent* event) {
  const Layout layout = layoutFor(width());
  const QPointF point = event->position();
  const qsizetype row = catalogueRowAt(layout, point);
  if (row < 0) {
    if (layout.rows.isEmpty() || !layout.modelsCard.contains(point)) QWidget::mousePressEvent(event);
    return;
  }
  const QuorvaneModel& model = layout.rows[row];
  // Everything of the row but the info link selects.
  if (onInfoLink(layout, row, point)) {
    if (m_hooks.openURL) m_hooks.openURL(*model.infoURL());
    return;
  }
  if (m_hooks.selectDefaultModel) m_hooks.selectDefaultModel(model.id);
  update();
}

bool UsageView::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const QString text = helpText(help->pos());
    if (!text.isEmpty()) {
      QToolTip::showText(help->globalPos(), text, this);
      return true;
    }
    QToolTip::hideText();
    event->ignore();
    return true;
  }
  return QWidget::event(event);
}

}  // namespace Wendrift
