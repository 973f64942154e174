#include "documents/versions/views/VersionsPanel.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include <WendriftKit/Clock.h>
#include <WendriftKit/Debouncer.h>
#include <WendriftKit/TextUtilities.h>

#include "documents/chrome/ConfirmationPrompter.h"
#include "documents/DocumentStore.h"
#include "model/AppModel.h"
#include "ui/CharCountBadge.h"
#include "ui/theme/KitFont.h"
#include "ui/KitPaintingParts.h"
#include "ui/SymbolIcon.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"

namespace Wendrift {

namespace {

constexpr int kMessageLimit = 256;

QString plural(std::int64_t count, const char* word) {
  return QString::number(count) + u' ' + QString::fromUtf8(word) + (count == 1 ? QString() : QStringLiteral("s"));
}

// A plain painted button: a symbol and a word on a rounded fill, as Reset and Commit are.
class PanelButton : public QAbstractButton {
 public:
  enum class Style { reset, commit };
  PanelButton(Style style, QString symbol, QString word, QWidget* parent)
      : QAbstractButton(parent), m_style(style), m_symbol(std::move(symbol)), m_word(std::move(word)) {
    setFixedHeight(28);
    setFocusPolicy(Qt::NoFocus);
    onThemeChange(this, [this] {
      updateGeometry();
      update();
    });
  }
  QSize sizeHint() const override {
    const QFont font = systemFont(11.5 * ThemeHolder::shared().fontScale.get(), QFont::DemiBold);
    return QSize(int(22 + symbolSide(10) + 5 + QFontMetricsF(font).horizontalAdvance(m_word)) + 1, 28);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const ThemeHolder& theme = ThemeHolder::shared();
    const Palette& palette = theme.palette.get();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor ink;
    if (m_style == Style::reset) {
      painter.fillPath(roundedPath(box, 7), themeShade(palette.isLight, 0.075, 0.05));
      strokeRounded(painter, box, 7, palette.borderStrong);
      ink = isEnabled() ? palette.textMid : palette.textFaint;
    } else {
      painter.fillPath(roundedPath(box, 7), withOpacity(theme.highlightColor(), isEnabled() ? 1.0 : 0.35));
      ink = theme.textOnHighlight();
    }
    const double side = symbolSide(10);
    paintSymbol(painter, QRectF(11, (height() - side) / 2, side, side), m_symbol, side, ink);
    painter.setFont(systemFont(11.5 * theme.fontScale.get(), QFont::DemiBold));
    painter.setPen(ink);
    painter.drawText(QRectF(11 + side + 5, 0, width(), height()), Qt::AlignVCenter, m_word);
  }

 private:
  Style m_style;
  QString m_symbol;
  QString m_word;
};

class TrashButton : public QAbstractButton {
 public:
  explicit TrashButton(QWidget* parent) : QAbstractButton(parent) {
    setFixedSize(18, 18);
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintSymbol(painter, QRectF(rect()), QStringLiteral("trash"), symbolSide(10), ThemeHolder::shared().palette->textMuted2);
  }
};

}  // namespace

QString relativeVersionDate(const QDateTime& createdAt, const QDateTime& now) {
  const QDate day = createdAt.toLocalTime().date();
  const QDate today = now.toLocalTime().date();
  if (day == today.addDays(-1)) return QStringLiteral("yesterday");
  if (day == today) {
    // Under a minute reads as every other list of the app says it, not "0 sec. ago".
    const double seconds = double(createdAt.msecsTo(now)) / 1000.0;
    return seconds < 60 ? QStringLiteral("just now") : WendriftKit::relativeTimePhrase(seconds);
  }
  return QLocale().toString(day, QStringLiteral("MMM d"));
}

VersionRowView::VersionRowView(const DocumentVersion& version, bool isLatest, bool isCurrentClean,
                               std::function<void()> onRestore, std::function<void()> onDelete, QWidget* parent)
    : QAbstractButton(parent), m_version(version), m_isLatest(isLatest), m_isCurrentClean(isCurrentClean) {
  setFixedHeight(44);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_Hover);
  const QString number = QString::number(version.number);
  setToolTip(isCurrentClean ? QStringLiteral("You're on v") + number
                            : QStringLiteral("Replace the current document with v") + number + QStringLiteral(" (undoable)"));
  connect(this, &QAbstractButton::clicked, this, [onRestore = std::move(onRestore)] { onRestore(); });
  m_trash = new TrashButton(this);
  m_trash->setToolTip(QStringLiteral("Delete v") + number + QStringLiteral(" permanently"));
  connect(m_trash, &QAbstractButton::clicked, this, [onDelete = std::move(onDelete)] { onDelete(); });
  m_trash->hide();
  onThemeChange(this, [this] { update(); });
}

void VersionRowView::setHovering(bool hovering) {
  m_hovering = hovering;
  m_trash->setVisible(hovering);
  update();
}

void VersionRowView::enterEvent(QEnterEvent*) { setHovering(true); }
void VersionRowView::leaveEvent(QEvent*) { setHovering(false); }

void VersionRowView::resizeEvent(QResizeEvent*) { m_trash->move(width() - 12 - 18, (height() - 18) / 2); }

void VersionRowView::paintEvent(QPaintEvent*) {
  const ThemeHolder& theme = ThemeHolder::shared();
  const Palette& palette = theme.palette.get();
  const double scale = theme.fontScale.get();
  const QColor highlight = theme.highlightColor();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (m_hovering) painter.fillRect(rect(), themeShade(palette.isLight, 0.06, 0.04));
  double x = 12;
  const double middle = height() / 2.0;
  painter.setPen(QPen(palette.textMuted2, 1));
  painter.drawEllipse(QRectF(x + 0.5, middle - 5, 10, 10));
  if (m_isLatest) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(highlight);
    painter.drawEllipse(QRectF(x + 3, middle - 2.5, 5, 5));
    painter.setBrush(Qt::NoBrush);
  }
  x += 11 + 10;
  const QString badge = QStringLiteral("v") + QString::number(m_version.number);
  const QFont badgeFont = theme.monoFont(9.5, QFont::Bold);
  const QFontMetricsF badgeMetrics(badgeFont);
  const QRectF badgeBox(x, middle - (badgeMetrics.height() + 4) / 2, badgeMetrics.horizontalAdvance(badge) + 10,
                        badgeMetrics.height() + 4);
  painter.fillPath(roundedPath(badgeBox, 4), withOpacity(highlight, 0.12));
  painter.setFont(badgeFont);
  painter.setPen(highlight);
  painter.drawText(badgeBox, Qt::AlignCenter, badge);
  x = badgeBox.right() + 10;

  const QFont restoreFont = systemFont(11 * scale, QFont::Medium);
  const double restoreWidth = m_isCurrentClean ? 0 : QFontMetricsF(restoreFont).horizontalAdvance(QStringLiteral("Restore"));
  const double textRight = width() - 12 - 18 - 10 - (restoreWidth > 0 ? restoreWidth + 10 : 0) - 8;
  const QFont messageFont = systemFont(12.5 * scale, QFont::DemiBold);
  const QFont dateFont = theme.monoFont(10);
  const double messageHeight = QFontMetricsF(messageFont).height();
  const double dateHeight = QFontMetricsF(dateFont).height();
  const double top = middle - (messageHeight + 1 + dateHeight) / 2;
  painter.setFont(messageFont);
  painter.setPen(palette.textHi);
  const QString message = QFontMetricsF(messageFont).elidedText(m_version.message, Qt::ElideRight, std::max(0.0, textRight - x));
  painter.drawText(QRectF(x, top, textRight - x, messageHeight), Qt::AlignLeft | Qt::AlignVCenter, message);
  painter.setFont(dateFont);
  painter.setPen(palette.textMuted2);
  painter.drawText(QRectF(x, top + messageHeight + 1, textRight - x, dateHeight), Qt::AlignLeft | Qt::AlignVCenter,
                   relativeVersionDate(m_version.createdAt));
  if (restoreWidth > 0) {
    painter.setFont(restoreFont);
    painter.setPen(m_hovering ? palette.textHi : palette.textMuted2);
    painter.drawText(QRectF(width() - 12 - 18 - 10 - restoreWidth, 0, restoreWidth + 1, height()), Qt::AlignVCenter,
                     QStringLiteral("Restore"));
  }
}

VersionsPanel::VersionsPanel(AppModel& model, const QString& tabID, QWidget* parent)
    : QWidget(parent), m_model(model), m_tabID(tabID) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addSpacing(30);  // the status line, painted

  auto* commitArea = new QWidget(this);
  auto* commitLayout = new QVBoxLayout(commitArea);
  commitLayout->setContentsMargins(12, 0, 12, 8);
  commitLayout->setSpacing(4);
  auto* controls = new QHBoxLayout;
  controls->setSpacing(8);
  m_field = new QLineEdit(commitArea);
  m_field->setFixedHeight(28);
  m_field->setFrame(false);
  m_field->setTextMargins(10, 0, 10, 0);
  m_field->installEventFilter(this);
  controls->addWidget(m_field, 1);
  m_reset = new PanelButton(PanelButton::Style::reset, QStringLiteral("arrow.uturn.backward"), QStringLiteral("Reset"), commitArea);
  m_commit = new PanelButton(PanelButton::Style::commit, QStringLiteral("smallcircle.filled.circle"), QStringLiteral("Commit"),
                             commitArea);
  controls->addWidget(m_reset);
  controls->addWidget(m_commit);
  commitLayout->addLayout(controls);
  m_badge = new CharCountBadge(0, kMessageLimit, commitArea);
  m_badge->setContentsMargins(2, 0, 0, 0);
  m_badge->hide();
  commitLayout->addWidget(m_badge);
  layout->addWidget(commitArea);

  auto* divider = new QWidget(this);
  divider->setFixedHeight(1);
  divider->setObjectName(QStringLiteral("divider"));
  layout->addWidget(divider);

  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  m_list = new QWidget(scroll);
  m_listLayout = new QVBoxLayout(m_list);
  m_listLayout->setContentsMargins(0, 4, 0, 4);
  m_listLayout->setSpacing(0);
  scroll->setWidget(m_list);
  layout->addWidget(scroll, 1);
  m_empty = new QLabel(QStringLiteral("No versions yet — commit the first checkpoint."), this);
  m_empty->setAlignment(Qt::AlignCenter);
  layout->addWidget(m_empty, 1);

  connect(m_field, &QLineEdit::textEdited, this, [this](const QString& text) {
    const QString cleaned = cleanedMessage(text);
    if (cleaned != text) m_field->setText(cleaned);
    m_badge->setCount(int(WendriftKit::graphemeCount(m_field->text())), kMessageLimit);
  });
  connect(m_field, &QLineEdit::returnPressed, this, [this] { commit(); });
  connect(m_commit, &QAbstractButton::clicked, this, [this] { commit(); });
  connect(m_reset, &QAbstractButton::clicked, this, [this] { requestReset(); });

  DocumentStore& store = model.documentStore();
  const auto changed = [this] { refresh(); };
  store.versions().versionsByTab.subscribe(this, changed);
  store.versions().baseVersionIDByTab.subscribe(this, changed);
  store.versions().uncommittedCountsByTab.subscribe(this, changed);
  store.versions().contentRevisionByTab.subscribe(this, tabID, [this] { refreshForEdit(); });
  // An edit of a cell's source raises the revision right after: one look, not two.
  store.documentsByTab.subscribe(this, tabID, [this] {
    if (!m_model.documentStore().latestSourceEdit(m_tabID)) refreshForEdit();
  });
  // Styled now and at every theme change: the border is a translucent colour, kept with its alpha.
  const auto restyle = [this, divider, scroll] {
    const ThemeHolder& theme = ThemeHolder::shared();
    const Palette& palette = theme.palette.get();
    divider->setStyleSheet(QStringLiteral("background: %1;").arg(palette.border.name(QColor::HexArgb)));
    m_field->setFont(systemFont(12 * theme.fontScale.get()));
    m_field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: %1; }").arg(palette.textHi.name()));
    m_empty->setFont(systemFont(12 * theme.fontScale.get()));
    QPalette p = m_empty->palette();
    p.setColor(QPalette::WindowText, palette.textFaint);
    m_empty->setPalette(p);
    scroll->viewport()->setAutoFillBackground(false);
    m_list->setAutoFillBackground(false);
    refresh();
  };
  onThemeChange(this, restyle);
  restyle();
}

VersionsPanel::~VersionsPanel() = default;

QString VersionsPanel::cleanedMessage(const QString& text) {
  QString kept;
  for (const QStringView character : WendriftKit::graphemeClusters(text)) {
    const char32_t first = QStringView(character).toUcs4().value(0);
    if (first == 0x0A || first == 0x0B || first == 0x0C || first == 0x0D || first == 0x85 || first == 0x2028 ||
        first == 0x2029 || first == 0x09) {
      continue;
    }
    kept += character;
  }
  return WendriftKit::graphemePrefix(kept, kMessageLimit);
}

bool VersionsPanel::canCommit() const {
  DocumentStore& store = m_model.documentStore();
  if (!store.versions().versions(m_tabID).isEmpty()) {
    const auto state = store.versions().uncommittedCountsByTab->constFind(m_tabID);
    return state != store.versions().uncommittedCountsByTab->cend() && state->kind == UncommittedDiffState::Kind::counts;
  }
  for (const VersionCell& cell : store.versions().versionCells(m_tabID)) {
    if (!WendriftKit::isWhiteSpaceAndNewlinesOnly(cell.source)) return true;
  }
  return false;
}

bool VersionsPanel::canReset() const {
  DocumentStore& store = m_model.documentStore();
  const auto state = store.versions().uncommittedCountsByTab->constFind(m_tabID);
  return state != store.versions().uncommittedCountsByTab->cend() && state->kind == UncommittedDiffState::Kind::counts &&
         store.versions().baseVersion(m_tabID).has_value();
}

QString VersionsPanel::uncommittedSummary(std::int64_t additions, std::int64_t deletions, std::int64_t baseNumber) const {
  QStringList phrases;
  if (additions > 0 || deletions > 0) phrases.append(plural(additions, "addition") + QStringLiteral(", ") + plural(deletions, "deletion"));
  phrases += m_model.documentStore().versions().changeSummaryPhrases(m_tabID);
  const QString summary = phrases.isEmpty() ? QStringLiteral("Uncommitted changes") : phrases.join(QStringLiteral(" \u00b7 "));
  return summary + QStringLiteral(" since v") + QString::number(baseNumber);
}

QString VersionsPanel::statusText() const {
  DocumentStore& store = m_model.documentStore();
  const auto base = store.versions().baseVersion(m_tabID);
  const auto state = store.versions().uncommittedCountsByTab->constFind(m_tabID);
  if (state != store.versions().uncommittedCountsByTab->cend() && state->kind == UncommittedDiffState::Kind::counts) {
    return uncommittedSummary(state->additions, state->deletions, base ? base->number : 0);
  }
  if (base) return QStringLiteral("No changes since v") + QString::number(base->number);
  return QStringLiteral("Commit checkpoints of this document and restore them later.");
}

void VersionsPanel::commit() {
  if (!canCommit()) return;
  if (m_model.documentStore().versions().commitVersion(m_field->text(), m_tabID)) {
    m_field->clear();
    m_badge->setCount(0, kMessageLimit);
  }
}

void VersionsPanel::requestReset() {
  if (const auto base = m_model.documentStore().versions().baseVersion(m_tabID)) setPending({PendingKind::reset, *base});
}

void VersionsPanel::rowRestore(const DocumentVersion& version, bool isCurrentClean) {
  if (isCurrentClean) return;
  DocumentStore& store = m_model.documentStore();
  const auto state = store.versions().uncommittedCountsByTab->constFind(m_tabID);
  const bool changed = state != store.versions().uncommittedCountsByTab->cend() && state->kind == UncommittedDiffState::Kind::counts;
  // Before the counts are known, an edited document still asks: the flag says it changed.
  if (changed || (state == store.versions().uncommittedCountsByTab->cend() && store.versions().dirtyByTab->value(m_tabID))) {
    setPending({PendingKind::restore, version});
    return;
  }
  store.versions().restoreVersion(version.id, m_tabID);
}

void VersionsPanel::rowDelete(const DocumentVersion& version) { setPending({PendingKind::remove, version}); }

void VersionsPanel::setPending(PendingAction action) {
  m_pending = action;
  const auto base = m_model.documentStore().versions().baseVersion(m_tabID);
  const QString n = QString::number(action.version.number);
  const QString b = QString::number(base ? base->number : 0);
  ConfirmationRequest request;
  switch (action.kind) {
    case PendingKind::restore:
      request = {QStringLiteral("Restore v") + n + u'?',
                 QStringLiteral("You have uncommitted changes since v") + b + QStringLiteral(" — restoring will overwrite them."),
                 QStringLiteral("Restore"), true};
      break;
    case PendingKind::remove:
      request = {QStringLiteral("Delete v") + n + u'?',
                 QStringLiteral("This permanently removes the checkpoint (your current document isn’t touched). It can’t be "
                                "undone."),
                 QStringLiteral("Delete"), true};
      break;
    case PendingKind::reset:
      request = {QStringLiteral("Reset to v") + n + u'?',
                 QStringLiteral("Your uncommitted changes since v") + n +
                     QStringLiteral(" will be discarded (Ctrl+Z brings them back)."),
                 QStringLiteral("Reset"), true};
      break;
  }
  QPointer<VersionsPanel> self(this);
  const QString key = QString::number(int(action.kind)) + action.version.id;
  ConfirmationPrompter::shared().ask(this, request, [self, key](bool confirmed) {
    if (!self || !self->m_pending) return;
    const PendingAction pending = *self->m_pending;
    if (QString::number(int(pending.kind)) + pending.version.id != key) return;  // replaced by a newer question
    self->m_pending.reset();
    if (!confirmed) return;
    DocumentStore& store = self->m_model.documentStore();
    if (pending.kind == PendingKind::remove) {
      store.versions().deleteVersion(pending.version.id, self->m_tabID);
    } else {
      store.versions().restoreVersion(pending.version.id, self->m_tabID);
    }
  });
}

QList<VersionRowView*> VersionsPanel::rows() const {
  QList<VersionRowView*> rows;
  for (const QPointer<VersionRowView>& row : m_rows) {
    if (row) rows.append(row);
  }
  return rows;
}

void VersionsPanel::scheduleCountsRefresh() {
  DocumentStore& store = m_model.documentStore();
  const auto base = store.versions().baseVersion(m_tabID);
  const std::optional<QString> baseID = base ? std::optional<QString>(base->id) : std::nullopt;
  if (baseID != m_refreshedBase || m_refreshedRevision < 0) {
    m_refreshedBase = baseID;
    m_baseRefresh.replace(store.versions().refreshUncommittedCounts(m_tabID));
  }
  const std::int64_t revision = store.versions().contentRevisionByTab->value(m_tabID);
  if (revision != m_refreshedRevision) {
    m_refreshedRevision = revision;
    // Counted once typing pauses; a keystroke only moves the pause's end.
    if (!m_revisionPause)
      m_revisionPause = std::make_unique<WendriftKit::Debouncer>(store.clock(), std::chrono::milliseconds(400));
    m_revisionPause->schedule(
        [this] { m_revisionRefresh.replace(m_model.documentStore().versions().refreshUncommittedCounts(m_tabID)); });
  }
}

// Typing reaches here at every key: a panel out of sight (another section of the bar) only
// restarts its recount.
void VersionsPanel::refreshForEdit() {
  if (isWindow() || isVisibleTo(window())) return refresh();
  m_stale = true;
  scheduleCountsRefresh();
}

void VersionsPanel::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (m_stale) refresh();
}

void VersionsPanel::refresh() {
  m_stale = false;
  scheduleCountsRefresh();
  DocumentStore& store = m_model.documentStore();
  const bool commitable = canCommit();
  m_field->setEnabled(commitable);
  m_field->setPlaceholderText(commitable ? QStringLiteral("Describe this version…") : QStringLiteral("No changes to commit"));
  m_commit->setEnabled(commitable);
  m_commit->setToolTip(commitable ? QStringLiteral("Checkpoint the current document")
                                  : QStringLiteral("Nothing changed since the base version"));
  const bool resettable = canReset();
  m_reset->setEnabled(resettable);
  const auto base = store.versions().baseVersion(m_tabID);
  m_reset->setToolTip(resettable ? QStringLiteral("Discard the uncommitted changes — back to v") + QString::number(base->number)
                                 : QStringLiteral("No uncommitted changes to discard"));
  rebuildRows();
  update();
}

void VersionsPanel::rebuildRows() {
  DocumentStore& store = m_model.documentStore();
  // A row may be the one whose click led here: it goes once the event loop is back.
  while (QLayoutItem* item = m_listLayout->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->deleteLater();
    }
    delete item;
  }
  m_rows.clear();
  const QList<DocumentVersion> versions = store.versions().versions(m_tabID);
  m_list->parentWidget()->parentWidget()->setVisible(!versions.isEmpty());
  m_empty->setVisible(versions.isEmpty());
  const auto base = store.versions().baseVersion(m_tabID);
  const auto state = store.versions().uncommittedCountsByTab->constFind(m_tabID);
  const bool clean = state == store.versions().uncommittedCountsByTab->cend() || state->kind == UncommittedDiffState::Kind::clean;
  for (const DocumentVersion& version : versions) {
    const bool isLatest = base && base->id == version.id;
    const bool isCurrentClean = isLatest && clean;
    auto* row = new VersionRowView(
        version, isLatest, isCurrentClean, [this, version, isCurrentClean] { rowRestore(version, isCurrentClean); },
        [this, version] { rowDelete(version); }, m_list);
    m_listLayout->addWidget(row);
    m_rows.append(row);
  }
  m_listLayout->addStretch(1);
}

bool VersionsPanel::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_field && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
    m_badge->setVisible(event->type() == QEvent::FocusIn);
  }
  if (watched == m_field && event->type() == QEvent::Paint) {
    QPainter painter(m_field);
    painter.setRenderHint(QPainter::Antialiasing);
    const Palette& palette = ThemeHolder::shared().palette.get();
    const QRectF box = QRectF(m_field->rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.fillPath(roundedPath(box, 7), withOpacity(palette.inputBg, m_field->isEnabled() ? 1.0 : 0.5));
    strokeRounded(painter, box, 7, palette.borderInput);
  }
  return QWidget::eventFilter(watched, event);
}

void VersionsPanel::paintEvent(QPaintEvent*) {
  const ThemeHolder& theme = ThemeHolder::shared();
  const Palette& palette = theme.palette.get();
  DocumentStore& store = m_model.documentStore();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillRect(rect(), palette.panelBg);
  const auto state = store.versions().uncommittedCountsByTab->constFind(m_tabID);
  const bool changed = state != store.versions().uncommittedCountsByTab->cend() && state->kind == UncommittedDiffState::Kind::counts;
  const bool hasBase = store.versions().baseVersion(m_tabID).has_value();
  double x = 12;
  if (changed || hasBase) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(changed ? palette.amber : palette.onlineDot);
    painter.drawEllipse(QRectF(x, 15 - 3, 6, 6));
    x += 6 + 7;
  }
  painter.setFont(systemFont(11.5 * theme.fontScale.get()));
  painter.setPen(changed ? palette.textMid : palette.textMuted);
  painter.drawText(QRectF(x, 0, width() - x - 12, 30), Qt::AlignVCenter | Qt::AlignLeft, statusText());
}

}  // namespace Wendrift
