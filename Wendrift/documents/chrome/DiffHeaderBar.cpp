#include "documents/chrome/DiffHeaderBar.h"

#include <QMouseEvent>
#include <QPainter>

#include "documents/DocumentStore.h"
#include "model/AppModel.h"
#include "store/PersistChange.h"
#include "ui/theme/KitFont.h"
#include "ui/KitPaintingParts.h"
#include "ui/SymbolIcon.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"

namespace Wendrift {

namespace {

const QString kSegments[2] = {QStringLiteral("Inline"), QStringLiteral("Side by side")};

QFont segmentFont() { return systemFont(10.5 * ThemeHolder::shared().fontScale.get(), QFont::DemiBold); }

// Redraws `widget` when what the store or model says about the tab's document changes.
void watchDocuments(QWidget* widget, AppModel& model, const QString& tabID) {
  DocumentStore& store = model.documentStore();
  const auto redraw = [widget] { widget->update(); };
  store.documentsByTab.subscribe(widget, tabID, redraw);
  store.versions().versionsByTab.subscribe(widget, redraw);
  store.versions().baseVersionIDByTab.subscribe(widget, redraw);
  store.parametersByTab.subscribe(widget, redraw);
  store.contentPendingTabs.subscribe(widget, redraw);
  model.diffViewTabs.subscribe(widget, redraw);
  model.settingsService().diffStyleSplit.subscribe(widget, redraw);
  onThemeChange(widget, [widget] {
    widget->updateGeometry();
    widget->update();
  });
}

}  // namespace

DiffStylePicker::DiffStylePicker(AppModel& model, QWidget* parent) : QWidget(parent), m_model(model) {
  model.settingsService().diffStyleSplit.subscribe(this, [this] { update(); });
  onThemeChange(this, [this] {
    updateGeometry();
    update();
  });
}

QSize DiffStylePicker::sizeHint() const {
  const QFontMetricsF metrics(segmentFont());
  const double width = metrics.horizontalAdvance(kSegments[0]) + metrics.horizontalAdvance(kSegments[1]) + 4 * 8 + 2 + 4;
  return QSize(int(std::ceil(width)), 24);
}

QRectF DiffStylePicker::segmentRect(int segment) const {
  const QFontMetricsF metrics(segmentFont());
  const double first = metrics.horizontalAdvance(kSegments[0]) + 16;
  const double second = metrics.horizontalAdvance(kSegments[1]) + 16;
  return segment == 0 ? QRectF(2, 2, first, 20) : QRectF(2 + first + 2, 2, second, 20);
}

void DiffStylePicker::choose(bool split) {
  if (m_model.settingsService().diffStyleSplit.get() == split) return;
  m_model.settingsService().diffStyleSplit.set(split);
  m_model.persistChange(AppModel::PersistChange(Persist::AppMeta{}));
}

void DiffStylePicker::mousePressEvent(QMouseEvent* event) {
  for (int segment = 0; segment < 2; ++segment) {
    if (segmentRect(segment).contains(event->position())) choose(segment == 1);
  }
}

void DiffStylePicker::paintEvent(QPaintEvent*) {
  const Palette& palette = ThemeHolder::shared().palette.get();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF outer(0.5, 0.5, segmentRect(1).right() + 2 - 1, 23);
  painter.fillPath(roundedPath(outer, 7), themeShade(palette.isLight, 0.06, 0.04));
  strokeRounded(painter, outer, 7, palette.panelBorder);
  painter.setFont(segmentFont());
  for (int segment = 0; segment < 2; ++segment) {
    const bool selected = m_model.settingsService().diffStyleSplit.get() == (segment == 1);
    const QRectF box = segmentRect(segment);
    if (selected) painter.fillPath(roundedPath(box, 5), themeShade(palette.isLight, 0.15, 0.10));
    painter.setPen(selected ? palette.textHi : palette.textMuted2);
    painter.drawText(box, Qt::AlignCenter, kSegments[segment]);
  }
}

DiffHeaderTexts diffHeaderTexts(AppModel& model, const QString& tabID) {
  DocumentStore& store = model.documentStore();
  DiffHeaderTexts texts;
  if (const auto base = store.versions().baseVersion(tabID)) texts.baseLabel = QStringLiteral("Diff vs v") + QString::number(base->number);
  const auto counts = store.versions().uncommittedCounts(tabID);
  texts.showCounts = counts && (counts->first > 0 || counts->second > 0);
  if (texts.showCounts) {
    texts.additions = QStringLiteral("+") + QString::number(counts->first);
    texts.deletions = QString(QChar(0x2212)) + QString::number(counts->second);
  }
  const QStringList phrases = store.versions().changeSummaryPhrases(tabID);
  if (!phrases.isEmpty()) {
    texts.summary = phrases.join(QStringLiteral(" \u00b7 "));
  } else if (!texts.showCounts) {
    texts.summary = QStringLiteral("No changes");
  }
  return texts;
}

DiffHeaderBar::DiffHeaderBar(AppModel& model, const QString& tabID, QWidget* parent)
    : QWidget(parent), m_model(model), m_tabID(tabID), m_picker(new DiffStylePicker(model, this)) {
  setFixedHeight(32);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  watchDocuments(this, model, tabID);
}

void DiffHeaderBar::resizeEvent(QResizeEvent*) {
  const QSize picker = m_picker->sizeHint();
  m_picker->setGeometry(width() - 12 - picker.width(), (height() - picker.height()) / 2, picker.width(), picker.height());
}

void DiffHeaderBar::paintEvent(QPaintEvent*) {
  const ThemeHolder& theme = ThemeHolder::shared();
  const Palette& palette = theme.palette.get();
  const double scale = theme.fontScale.get();
  const DiffHeaderTexts texts = this->texts();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  double x = 12;
  const double side = symbolSide(11);
  paintSymbol(painter, QRectF(x, (height() - side) / 2, side, side), QStringLiteral("arrow.triangle.branch"), side,
              palette.textMuted);
  x += side + 8;
  const auto text = [&](const QString& value, const QFont& font, const QColor& color) {
    if (value.isEmpty()) return;
    painter.setFont(font);
    painter.setPen(color);
    const double width = QFontMetricsF(font).horizontalAdvance(value);
    painter.drawText(QRectF(x, 0, width + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, value);
    x += width + 8;
  };
  text(texts.baseLabel, systemFont(12 * scale, QFont::DemiBold), palette.textMid);
  if (texts.showCounts) {
    text(texts.additions, theme.monoFont(11, QFont::DemiBold), palette.onlineDot);
    text(texts.deletions, theme.monoFont(11, QFont::DemiBold), palette.error);
  }
  text(texts.summary, systemFont(11.5 * scale), palette.textMuted);
}

bool hasParameterChanges(AppModel& model, const QString& tabID) {
  DocumentStore& store = model.documentStore();
  const auto base = store.versions().baseVersion(tabID);
  if (!base || base->parameters.isEmpty()) return false;
  return store.versions().changeSummary(tabID)[1] > 0;
}

DiffToggleLook diffToggleLook(AppModel& model, const QString& tabID) {
  DiffToggleLook look;
  look.visible = !model.documentStore().versions().versions(tabID).isEmpty();
  look.isOn = model.diffViewTabs->contains(tabID);
  if (look.isOn) {
    look.symbol = QStringLiteral("plus.forwardslash.minus");
  } else {
    const auto tab = model.tab(tabID);
    look.symbol = tab && tab->kind == TabKind::notebook ? QStringLiteral("note.text") : QStringLiteral("curlybraces");
  }
  look.toolTip = look.isOn ? QStringLiteral("Viewing the diff vs the latest committed version — click for the editor")
                           : QStringLiteral("Click for the diff vs the latest committed version");
  return look;
}

void toggleDiffView(AppModel& model, const QString& tabID) {
  if (model.diffViewTabs->contains(tabID)) {
    model.diffViewTabs.modify([&](QSet<QString>& tabs) { tabs.remove(tabID); });
    return;
  }
  model.diffViewTabs.modify([&](QSet<QString>& tabs) { tabs.insert(tabID); });
  if (!hasParameterChanges(model, tabID)) return;
  // The parameter cards mark their changes while the comparison is shown: bring them into view.
  bool changed = false;
  TabViewStateService& view = model.tabViewStateService();
  if (!view.bottomOpenByTab.value(tabID)) {
    view.bottomOpenByTab.set(tabID, true);
    changed = true;
  }
  if (view.bottomSectionByTab.value(tabID) != u"params") {
    view.bottomSectionByTab.set(tabID, QStringLiteral("params"));
    changed = true;
  }
  if (changed) model.persistChange(AppModel::PersistChange(Persist::TabViewState{tabID}));
}

DiffViewToggle::DiffViewToggle(AppModel& model, const QString& tabID, QWidget* parent)
    : QAbstractButton(parent), m_model(model), m_tabID(tabID) {
  setFixedSize(26, 26);
  setFocusPolicy(Qt::NoFocus);
  connect(this, &QAbstractButton::clicked, this, [this] { toggleDiffView(m_model, m_tabID); });
  watchDocuments(this, model, tabID);
  const auto refreshLater = [this] { refresh(); };
  model.documentStore().versions().versionsByTab.subscribe(this, refreshLater);
  model.diffViewTabs.subscribe(this, refreshLater);
  refresh();
}

void DiffViewToggle::refresh() {
  const DiffToggleLook look = diffToggleLook(m_model, m_tabID);
  setVisible(look.visible);
  setToolTip(look.toolTip);
  update();
}

void DiffViewToggle::paintEvent(QPaintEvent*) {
  const ThemeHolder& theme = ThemeHolder::shared();
  const DiffToggleLook look = diffToggleLook(m_model, m_tabID);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor highlight = theme.highlightColor();
  if (look.isOn) {
    QColor tint = highlight;
    tint.setAlphaF(0.12);
    painter.fillPath(roundedPath(QRectF(rect()), 7), tint);
  }
  const double side = symbolSide(12);
  paintSymbol(painter, QRectF(rect()), look.symbol, side, look.isOn ? highlight : theme.palette->textMuted);
}

}  // namespace Wendrift
