#include "documents/chrome/EditableTitle.h"

#include <QEnterEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "documents/chrome/DocumentChrome.h"
#include "ui/KitTiming.h"
#include "ui/RevealFullTextModifier.h"
#include "ui/SymbolButton.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"

namespace Wendrift {

namespace {
constexpr int kPencilSide = 16;
constexpr int kTitlePencilSpacing = 5;
}  // namespace

EditableTitle::EditableTitle(QString title, std::function<void(const QString&)> onCommit, Options options,
                             QWidget* parent)
    : QWidget(parent), m_title(std::move(title)), m_onCommit(std::move(onCommit)), m_options(std::move(options)) {
  m_field = new QLineEdit(this);
  m_field->setFrame(false);
  m_field->setAlignment(Qt::AlignCenter);
  m_field->setFont(m_options.font);
  m_field->installEventFilter(this);
  connect(m_field, &QLineEdit::textEdited, this, [this](const QString& text) {
    const QString clipped = DocumentChrome::clippedTitleDraft(text);
    if (clipped != text) m_field->setText(clipped);
  });
  connect(m_field, &QLineEdit::returnPressed, this, [this] { commit(); });
  m_pencil = new SymbolButton(QSize(kPencilSide, kPencilSide), 10, [] {
    return SymbolButton::Look{QStringLiteral("pencil"), ThemeHolder::shared().palette->textMuted2, QColor(), 0};
  }, this);
  m_pencil->setToolTip(QStringLiteral("Rename"));
  connect(m_pencil, &QAbstractButton::clicked, this, [this] { beginEditing(); });
  makeReveal();
  onThemeChange(this, [this] {
    m_field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: %1; }")
                               .arg(ThemeHolder::shared().palette->textHi.name()));
    update();
  });
  m_field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: %1; }")
                             .arg(ThemeHolder::shared().palette->textHi.name()));
  applyState();
}

void EditableTitle::setTitle(const QString& title) {
  if (m_title == title) return;
  m_title = title;
  m_reveal->setFullText(title);
  updateGeometry();
  update();
}

void EditableTitle::setLook(const QFont& font, const QColor& color) {
  // The toolbar hands the look over at each of its refreshes; the title is see-through, so a
  // repaint of it repaints the toolbar and the view under it too.
  if (font == m_options.font && color == m_options.color) return;
  const bool newFont = font != m_options.font;
  m_options.font = font;
  m_options.color = color;
  m_field->setFont(font);
  if (newFont) makeReveal();
  updateGeometry();
  update();
}

void EditableTitle::makeReveal() {
  delete m_reveal;
  // A whole title shows nothing on hover; a cut one shows in full after a second.
  m_reveal = new RevealFullTextModifier(this, m_title, m_options.font, 1.0);
  m_reveal->setDisplayWidthSource([this] {
    return std::min(double(std::max(0, width() - kTitlePencilSpacing - kPencilSide)), m_options.maxWidth);
  });
}

void EditableTitle::setAutoBegin(bool on, std::function<void()> onAutoBegin) {
  if (!on || m_editing) return;
  if (onAutoBegin) onAutoBegin();
  m_field->setText(m_title);
  m_editing = true;
  applyState();
  // Focus once the field is on screen.
  KitTiming::nextTurn(this, [this] {
    if (m_editing) m_field->setFocus(Qt::OtherFocusReason);
  });
}

void EditableTitle::beginEditing() {
  m_field->setText(m_title);
  m_editing = true;
  applyState();
  m_field->setFocus(Qt::OtherFocusReason);
  m_field->selectAll();
}

QString EditableTitle::draft() const { return m_field->text(); }

void EditableTitle::setDraft(const QString& text) { m_field->setText(DocumentChrome::clippedTitleDraft(text)); }

void EditableTitle::commit() {
  if (!m_editing) return;
  m_editing = false;
  applyState();
  const auto title = DocumentChrome::committedTitle(m_field->text());
  if (title && m_onCommit) m_onCommit(*title);
}

void EditableTitle::cancel() {
  m_editing = false;
  applyState();
}

bool EditableTitle::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_field) {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
      cancel();
      return true;
    }
    if (event->type() == QEvent::FocusOut) commit();
  }
  return QWidget::eventFilter(watched, event);
}

void EditableTitle::applyState() {
  m_field->setVisible(m_editing);
  m_pencil->setVisible(!m_editing && m_hovering);
  updateGeometry();
  const QSize size = sizeHint();
  if (m_editing) m_field->setGeometry(0, 0, width(), height());
  m_pencil->move(width() - kPencilSide, (height() - kPencilSide) / 2);
  Q_UNUSED(size);
  update();
}

QSize EditableTitle::sizeHint() const {
  const QFontMetricsF metrics(m_options.font);
  const int height = int(std::ceil(metrics.height())) + 4;
  if (m_editing) return QSize(int(m_options.maxWidth), height);
  const double text = std::min(metrics.horizontalAdvance(m_title), m_options.maxWidth);
  return QSize(int(std::ceil(text)) + kTitlePencilSpacing + kPencilSide, height);
}

void EditableTitle::enterEvent(QEnterEvent* event) {
  m_hovering = true;
  applyState();
  QWidget::enterEvent(event);
}

void EditableTitle::leaveEvent(QEvent* event) {
  m_hovering = false;
  applyState();
  QWidget::leaveEvent(event);
}

void EditableTitle::mouseDoubleClickEvent(QMouseEvent* event) {
  if (!m_editing) beginEditing();
  QWidget::mouseDoubleClickEvent(event);
}

void EditableTitle::paintEvent(QPaintEvent*) {
  if (m_editing) {
    m_field->setGeometry(0, 0, width(), height());
    return;
  }
  m_pencil->move(width() - kPencilSide, (height() - kPencilSide) / 2);
  // Kept while the title and its look stay: the toolbar repaints around it far more often, and
  // each paint would elide and shape the text again.
  if (m_keptTitle != m_title || m_keptFont != m_options.font || m_keptColor != m_options.color ||
      m_keptMaxWidth != m_options.maxWidth) {
    m_keptTitle = m_title;
    m_keptFont = m_options.font;
    m_keptColor = m_options.color;
    m_keptMaxWidth = m_options.maxWidth;
    m_kept.drop();
  }
  m_kept.paint(this, [this](QPainter& painter) {
    painter.setFont(m_options.font);
    painter.setPen(m_options.color);
    const QFontMetricsF metrics(m_options.font);
    const double room = std::max(0, width() - kTitlePencilSpacing - kPencilSide);
    painter.drawText(QRectF(0, 0, room, height()), Qt::AlignVCenter | Qt::AlignRight,
                     metrics.elidedText(m_title, Qt::ElideRight, std::min(room, m_options.maxWidth)));
  });
}

}  // namespace Wendrift
