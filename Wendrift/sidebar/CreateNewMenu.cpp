#include "sidebar/CreateNewMenu.h"

#include <QEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

#include "model/AppModel.h"
#include "ui/SectionHeader.h"
#include "ui/SymbolIcon.h"
#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

namespace {

const Palette& menuPalette() { return ThemeHolder::shared().palette.get(); }

QColor hoverTint() {
  return menuPalette().isLight ? QColor::fromRgbF(0, 0, 0, 0.075) : QColor::fromRgbF(1, 1, 1, 0.05);
}

// One item of the create menu: its symbol on a tinted plate, its title and its shortcut.
class CreateNewRow : public QAbstractButton {
 public:
  CreateNewRow(CreateNewMenu::Item item, std::function<bool()> selected, QWidget* parent)
      : QAbstractButton(parent), m_item(std::move(item)), m_selected(std::move(selected)) {
    setFixedHeight(40);
    setText(m_item.title);
    setAccessibleName(m_item.title);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
  }
  std::function<void()> onHover;

 protected:
  void enterEvent(QEnterEvent* event) override {
    QAbstractButton::enterEvent(event);
    if (onHover) onHover();
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& palette = menuPalette();
    const double scale = ThemeHolder::shared().fontScale.get();
    if (m_selected()) {
      QPainterPath shape;
      shape.addRoundedRect(QRectF(rect()).adjusted(5, 0, -5, 0), 7, 7);
      p.fillPath(shape, palette.isLight ? QColor::fromRgbF(0, 0, 0, 0.105) : QColor::fromRgbF(1, 1, 1, 0.07));
    }
    const QColor highlight = ThemeHolder::shared().highlightColor();
    const QRectF plate(16, (height() - 22) / 2.0, 22, 22);
    QPainterPath plateShape;
    plateShape.addRoundedRect(plate, 6, 6);
    QColor plateFill = highlight;
    plateFill.setAlphaF(0.07);
    p.fillPath(plateShape, plateFill);
    paintSymbol(p, plate, m_item.icon, symbolSide(13), highlight);
    const QFont shortcutFont = ThemeHolder::shared().monoFont(11, QFont::Medium);
    const double shortcutWidth = QFontMetricsF(shortcutFont).horizontalAdvance(m_item.shortcut);
    const QRectF shortcut(width() - 16 - shortcutWidth, 0, shortcutWidth, height());
    p.setFont(shortcutFont);
    p.setPen(palette.textMuted2);
    p.drawText(shortcut, Qt::AlignVCenter | Qt::AlignLeft, m_item.shortcut);
    const QFont titleFont = systemFont(13 * scale, QFont::Medium);
    const QRectF title(plate.right() + 11, 0, shortcut.left() - 8 - plate.right() - 11, height());
    p.setFont(titleFont);
    p.setPen(palette.textHi);
    p.drawText(title, Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetricsF(titleFont).elidedText(m_item.title, Qt::ElideRight, title.width()));
  }

 private:
  CreateNewMenu::Item m_item;
  std::function<bool()> m_selected;
};

}  // namespace

NewDocButton::NewDocButton(QWidget* parent) : QAbstractButton(parent) {
  setFixedHeight(34);
  setText(QStringLiteral("New\u2026"));
  setToolTip(QStringLiteral("New document"));
  setAccessibleName(QStringLiteral("New document"));
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_Hover);
}

void NewDocButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const auto& palette = menuPalette();
  const bool open = menuOpen && menuOpen();
  if (open || (underMouse() && window() && window()->isActiveWindow())) {
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    p.fillPath(shape, hoverTint());
  }
  const QRectF plus(9, (height() - 22) / 2.0, 22, 22);
  paintSymbol(p, plus, QStringLiteral("plus"), symbolSide(12), palette.textMuted);
  const QFont font = systemFont(12.5 * ThemeHolder::shared().fontScale.get(), QFont::Medium);
  p.setFont(font);
  p.setPen(palette.textMuted);
  p.drawText(QRectF(plus.right() + 9, 0, width() - plus.right() - 40, height()), Qt::AlignVCenter | Qt::AlignLeft,
             text());
  const double chevron = symbolSide(9);
  paintSymbol(p, QRectF(width() - 9 - chevron, (height() - chevron) / 2.0, chevron, chevron), QStringLiteral("chevron.up"),
              chevron, palette.textFaint2);
}

QList<CreateNewMenu::Item> CreateNewMenu::items() {
  const auto shortcut = [](int key) {
    return QKeySequence(Qt::CTRL | key).toString(QKeySequence::NativeText).replace(QLatin1Char('+'), QLatin1Char(' '));
  };
  return {{TabKind::query, QStringLiteral("curlybraces"), QStringLiteral("Query"), shortcut(Qt::Key_T)},
          {TabKind::notebook, QStringLiteral("note.text"), QStringLiteral("Notebook"), shortcut(Qt::Key_N)}};
}

CreateNewMenu::CreateNewMenu(AppModel& model, std::function<void()> onDone, QWidget* parent)
    : QWidget(parent), m_model(model), m_onDone(std::move(onDone)) {
  setFocusPolicy(Qt::StrongFocus);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 5);
  column->setSpacing(0);
  auto* header = new SectionHeader(QStringLiteral("Create new"), menuPalette().textFaint2, this);
  header->setContentsMargins(16, 11, 16, 6);
  column->addWidget(header);
  const QList<Item> list = items();
  for (int i = 0; i < list.size(); ++i) {
    auto* row = new CreateNewRow(list[i], [this, i] { return m_selected == i; }, this);
    row->onHover = [this, i] { select(i); };
    connect(row, &QAbstractButton::clicked, this, [this, i] { choose(i); });
    m_rows.append(row);
    column->addWidget(row);
  }
}

void CreateNewMenu::select(int index) {
  if (index == m_selected) return;
  m_selected = index;
  for (QAbstractButton* row : m_rows) row->update();
}

void CreateNewMenu::choose(int index) {
  const QList<Item> list = items();
  if (index < 0 || index >= list.size()) return;
  if (list[index].kind == TabKind::notebook) {
    m_model.createNotebookTab(QStringLiteral("Untitled notebook"), QString(), true);
  } else {
    m_model.createQueryTab(QStringLiteral("Untitled query"), QString(), true);
  }
  if (m_onDone) m_onDone();
}

void CreateNewMenu::keyPressEvent(QKeyEvent* event) {
  const int count = int(m_rows.size());
  switch (event->key()) {
    case Qt::Key_Up: select((m_selected + count - 1) % count); break;
    case Qt::Key_Down: select((m_selected + 1) % count); break;
    case Qt::Key_Return:
    case Qt::Key_Enter: choose(m_selected); break;
    default: QWidget::keyPressEvent(event); return;
  }
  event->accept();
}

void CreateNewMenu::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The keys work at once: the menu takes the focus as it opens.
  QTimer::singleShot(0, this, [this] { setFocus(Qt::PopupFocusReason); });
}

}  // namespace Wendrift
