#include "documents/chrome/SaveBadge.h"

#include <QHBoxLayout>
#include <QPainter>

#include <cmath>

#include "documents/DocumentStore.h"
#include "ui/theme/KitFont.h"
#include "ui/SymbolButton.h"
#include "ui/SymbolIcon.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"

namespace Wendrift {

namespace {

struct BadgeLook {
  QString symbol;
  QString text;
  QColor color;
};

std::optional<BadgeLook> badgeLook(const std::optional<AppModel::SaveState>& state) {
  if (!state) return std::nullopt;
  const auto& palette = ThemeHolder::shared().palette.get();
  switch (*state) {
    case AppModel::SaveState::saving:
      return BadgeLook{QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral("Saving\u2026"), palette.textMuted2};
    case AppModel::SaveState::saved:
      return BadgeLook{QStringLiteral("checkmark"), QStringLiteral("Saved"), palette.textFaint2};
    case AppModel::SaveState::failed:
      return BadgeLook{QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("Not saved"), palette.error};
  }
  return std::nullopt;
}

QFont badgeFont() {
  return systemFont(10.5 * ThemeHolder::shared().fontScale.get(), QFont::Medium);
}

}  // namespace

SaveBadge::SaveBadge(QWidget* parent) : QWidget(parent) {
  onThemeChange(this, [this] {
    updateGeometry();
    update();
  });
  setVisible(false);
}

void SaveBadge::setState(std::optional<AppModel::SaveState> state, const QString& failure) {
  setToolTip(state == AppModel::SaveState::failed ? failure : QString());
  setVisible(state.has_value());
  // The toolbar hands its state over at every change of the document; the same state is not
  // measured or painted again.
  if (state == m_state) return;
  m_state = state;
  updateGeometry();
  update();
}

QString SaveBadge::shownText() const {
  const auto look = badgeLook(m_state);
  return look ? look->text : QString();
}

QSize SaveBadge::sizeHint() const {
  const auto look = badgeLook(m_state);
  if (!look) return {0, 0};
  const QFontMetricsF metrics(badgeFont());
  return QSize(int(std::ceil(symbolSide(9) + 3 + metrics.horizontalAdvance(look->text))) + 1,
               int(std::ceil(metrics.height())));
}

void SaveBadge::paintEvent(QPaintEvent*) {
  const auto look = badgeLook(m_state);
  if (!look) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double side = symbolSide(9);
  paintSymbol(painter, QRectF(0, (height() - side) / 2, side, side), look->symbol, side, look->color);
  painter.setFont(badgeFont());
  painter.setPen(look->color);
  painter.drawText(QRectF(side + 3, 0, width() - side - 3, height()), Qt::AlignVCenter | Qt::AlignLeft, look->text);
}

UndoRedoControls::UndoRedoControls(AppModel& model, const QString& tabID, QWidget* parent)
    : QWidget(parent), m_model(model), m_tabID(tabID) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(1);
  const auto look = [](SymbolButton* const* button, QString symbol) {
    return [button, symbol] {
      const auto& palette = ThemeHolder::shared().palette.get();
      return SymbolButton::Look{symbol, (*button)->isEnabled() ? palette.textMuted2 : palette.textFaint, QColor(), 0};
    };
  };
  m_undo = new SymbolButton(QSize(24, 24), 11.5, look(&m_undo, QStringLiteral("arrow.uturn.backward")), this);
  m_redo = new SymbolButton(QSize(24, 24), 11.5, look(&m_redo, QStringLiteral("arrow.uturn.forward")), this);
  m_undo->setToolTip(QStringLiteral("Undo"));
  m_redo->setToolTip(QStringLiteral("Redo"));
  layout->addWidget(m_undo);
  layout->addWidget(m_redo);
  connect(m_undo, &QAbstractButton::clicked, this, [this] { (void)m_model.undoDocument(m_tabID); });
  connect(m_redo, &QAbstractButton::clicked, this, [this] { (void)m_model.redoDocument(m_tabID); });
  m_model.documentStore().versions().undoStateVersion.subscribe(this, m_tabID, [this] { refresh(); });
  m_model.suggestionReviewTabs.subscribe(this, [this] { refresh(); });
  m_model.diffViewTabs.subscribe(this, [this] { refresh(); });
  onThemeChange(this, [this] { update(); });
  refresh();
}

void UndoRedoControls::refresh() {
  const bool reviewing = m_model.isReviewingSuggestion(m_tabID);
  // While reviewing, the undo manager is not asked at all.
  // A change of enabled state repaints a button by itself; every undo step lands here, most with
  // both buttons as they were.
  m_undo->setEnabled(!reviewing && m_model.documentStore().versions().undoManager(m_tabID).canUndo());
  m_redo->setEnabled(!reviewing && m_model.documentStore().versions().undoManager(m_tabID).canRedo());
}

}  // namespace Wendrift
