#include "assistant/views/ChatMessageRows.h"

#include <QAbstractButton>
#include <QAbstractTextDocumentLayout>
#include <QCache>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTextDocument>
#include <QTextEdit>
#include <QWheelEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "onboarding/MascotViews.h"
#include "ui/FrameTicker.h"
#include "ui/KitPaintingParts.h"
#include "ui/KitTiming.h"
#include "ui/SymbolIcon.h"
#include "ui/ThemeWatch.h"
#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

using WendriftAI::ChatMessage;
using WendriftAI::RetryStatus;

QString retryStatusText(const RetryStatus& status, const QDateTime& now) {
  const QString counter = QStringLiteral("(attempt ") + QString::number(status.shownAttempt()) + u'/' +
                          QString::number(status.shownLimit()) + u')';
  if (status.retryAt) {
    const qint64 ms = now.msecsTo(*status.retryAt);
    const qint64 seconds = ms > 0 ? (ms + 999) / 1000 : 0;
    if (seconds > 0)
      return status.reason + QStringLiteral(" \u2014 retrying in ") + QString::number(seconds) + QStringLiteral("s ") +
             counter;
  }
  return status.reason + QStringLiteral(" \u2014 retrying\u2026 ") + counter;
}

QColor chatTint(QColor color, double alpha) {
  color.setAlphaF(float(alpha));
  return color;
}

void paintChatCard(QPainter& painter, const QRect& rect, double radius, const QColor& fill, const QColor& stroke) {
  if (rect.isEmpty()) return;
  const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  const QString key = QStringLiteral("%1x%2@%3/%4/%5/%6")
                          .arg(rect.width())
                          .arg(rect.height())
                          .arg(ratio)
                          .arg(radius)
                          .arg(fill.rgba())
                          .arg(stroke.rgba());
  // About 8 MB of kept cards: a chat's cards have a few sizes, its messages one each.
  static QCache<QString, QPixmap> kept(8 * 1024 * 1024);
  QPixmap* card = kept.object(key);
  if (!card) {
    QImage image((QSizeF(rect.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    {
      QPainter drawing(&image);
      drawing.setRenderHint(QPainter::Antialiasing);
      const QRectF box = QRectF(QPointF(), QSizeF(rect.size())).adjusted(0.5, 0.5, -0.5, -0.5);
      const double corner = radius < 0 ? box.height() / 2 : radius;
      drawing.fillPath(roundedPath(box, corner), fill);
      strokeRounded(drawing, box, corner, stroke);
    }
    card = new QPixmap(QPixmap::fromImage(std::move(image)));
    const int cost = card->width() * card->height() * 4;
    const QPixmap copy = *card;
    if (!kept.insert(key, card, cost)) {
      painter.drawPixmap(rect.topLeft(), copy);
      return;
    }
  }
  painter.drawPixmap(rect.topLeft(), *card);
}

void setChatTextColor(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::Text, color);
  widget->setPalette(palette);
}

void setChatSymbol(QLabel* label, const QString& name, double points, const QColor& color) {
  const double side = symbolSide(points);
  label->setPixmap(symbolPixmap(name, side, color, label->devicePixelRatioF()));
  label->setFixedSize(int(std::ceil(side)), int(std::ceil(side)));
}

// ---- ChatRowButton ----

ChatRowButton::ChatRowButton(const QString& title, std::function<Look()> look, QWidget* parent)
    : QAbstractButton(parent), m_look(std::move(look)) {
  setText(title);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ChatRowButton::sizeHint() const { return sizeFor(m_look(), text()); }

QSize ChatRowButton::sizeFor(const Look& look, const QString& title) {
  const QFontMetricsF metrics(look.font);
  double width = (title.isEmpty() ? 0 : metrics.horizontalAdvance(title)) + 2 * look.padX;
  if (!look.symbol.isEmpty()) width += symbolSide(look.symbolPoints) + (title.isEmpty() ? 0 : 5);
  const double height = look.height > 0 ? look.height : metrics.height() + 2 * look.padY;
  return QSize(int(std::ceil(width)), int(std::ceil(height)));
}

void ChatRowButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paint(painter, rect(), m_look(), text(), isEnabled());
}

void ChatRowButton::paint(QPainter& painter, const QRect& rect, const Look& look, const QString& title, bool enabled) {
  painter.save();
  painter.translate(rect.topLeft());
  painter.setRenderHint(QPainter::Antialiasing);
  if (!enabled) painter.setOpacity(look.disabledOpacity);
  const QRectF box = QRectF(QPointF(), rect.size()).adjusted(0.5, 0.5, -0.5, -0.5);
  const double radius = look.radius < 0 ? box.height() / 2 : look.radius;
  if (look.fill.isValid()) painter.fillPath(roundedPath(box, radius), look.fill);
  if (look.stroke.isValid()) strokeRounded(painter, box, radius, look.stroke);
  double x = look.padX;
  if (!look.symbol.isEmpty()) {
    const double side = symbolSide(look.symbolPoints);
    if (title.isEmpty()) x = (rect.width() - side) / 2;
    paintSymbol(painter, QRectF(x, (rect.height() - side) / 2, side, side), look.symbol, side, look.ink);
    x += side + 5;
  }
  if (!title.isEmpty()) {
    painter.setFont(look.font);
    painter.setPen(look.ink);
    painter.drawText(QRectF(x, 0, rect.width() - x, rect.height()), Qt::AlignVCenter | Qt::AlignLeft, title);
  }
  painter.restore();
}

// ---- ChatCardFrame ----

ChatCardFrame::ChatCardFrame(std::function<Look()> look, QWidget* parent) : QWidget(parent), m_look(std::move(look)) {}

void ChatCardFrame::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paint(painter, rect(), m_look());
}

void ChatCardFrame::paint(QPainter& painter, const QRect& rect, const Look& look) {
  paintChatCard(painter, rect, look.radius, look.fill, look.stroke);
}

QLabel* chatTextLabel(const QString& text, QWidget* parent, bool selectable) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  if (selectable) label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

// ---- ChatUserBubble ----

namespace {

constexpr int kUserBubbleLead = 36;  // the room kept free at the row's left
constexpr qsizetype kUserBubbleShapedTextLimit = 4096;  // characters
constexpr int kUserBubblePadX = 12;
constexpr int kUserBubblePadY = 9;

QTextOption userBubbleTextOption() {
  // A token longer than the bubble (a path, a URL) breaks where it must instead of running out.
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  return option;
}

}  // namespace

// The user's words, selectable, wrapped as the measuring document wraps them.
class ChatUserBubble::Text : public QTextEdit {
 public:
  explicit Text(QWidget* parent) : QTextEdit(parent) {
    setReadOnly(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFocusPolicy(Qt::ClickFocus);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    viewport()->setCursor(Qt::IBeamCursor);
    document()->setDocumentMargin(0);
    document()->setDefaultTextOption(userBubbleTextOption());
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  }

 protected:
  // The transcript scrolls, not the bubble.
  void wheelEvent(QWheelEvent* event) override { event->ignore(); }
};

ChatUserBubble::ChatUserBubble(QWidget* parent, bool awake)
    : QWidget(parent), m_sleeps(!awake), m_measure(std::make_unique<QTextDocument>()) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  if (awake) makeText();
  m_measure->setDocumentMargin(0);
  m_measure->setDefaultTextOption(userBubbleTextOption());
  onThemeChange(this, [this] { restyle(); });
  restyle();
}

ChatUserBubble::~ChatUserBubble() = default;

void ChatUserBubble::paintEvent(QPaintEvent* event) {
  if (m_frameRect.isEmpty()) return;
  // The bubble draws its card itself: a frame widget a message would be one more widget to build,
  // polish, show and delete for each of a long chat's messages.
  const QColor highlight = ThemeHolder::shared().highlightColor(&Palette::accent);
  QPainter painter(this);
  ChatCardFrame::paint(painter, m_frameRect, {chatTint(highlight, 0.16), chatTint(highlight, 0.24), 13});
  if (m_text) return;
  // Asleep, its words as the text view draws them: the measured document at the text's width, in
  // the text colour the view is given.
  const QRect text = textRect();
  if (!qFuzzyCompare(m_measure->textWidth(), qreal(text.width()))) m_measure->setTextWidth(text.width());
  painter.translate(text.topLeft());
  QAbstractTextDocumentLayout::PaintContext context;
  context.palette = palette();
  context.palette.setColor(QPalette::Text, pal().textHi);
  context.clip = QRectF(event->rect().translated(-text.topLeft()));
  painter.setClipRect(context.clip, Qt::IntersectClip);
  m_measure->documentLayout()->draw(&painter, context);
}

void ChatUserBubble::enterEvent(QEnterEvent* event) {
  // The text view shows the text cursor over the words.
  setAwake(true);
  QWidget::enterEvent(event);
}

void ChatUserBubble::mousePressEvent(QMouseEvent* event) {
  if (!m_text) {
    setAwake(true);
    if (m_text && m_press.press(*this, event)) return;
  }
  QWidget::mousePressEvent(event);
}

void ChatUserBubble::mouseMoveEvent(QMouseEvent* event) {
  if (!m_press.relay(*this, event)) QWidget::mouseMoveEvent(event);
}

void ChatUserBubble::mouseReleaseEvent(QMouseEvent* event) {
  if (!m_press.relay(*this, event)) QWidget::mouseReleaseEvent(event);
}

void ChatUserBubble::mouseDoubleClickEvent(QMouseEvent* event) {
  if (!m_press.relay(*this, event)) QWidget::mouseDoubleClickEvent(event);
}

void ChatUserBubble::contextMenuEvent(QContextMenuEvent* event) {
  if (!m_text) {
    setAwake(true);
    if (m_text && ChatPressRelay::contextMenu(*this, event)) return;
  }
  QWidget::contextMenuEvent(event);
}

void ChatUserBubble::makeText() {
  m_text = new Text(this);
  const QFont font = m_measure->defaultFont();
  m_text->setFont(font);
  m_text->document()->setDefaultFont(font);
  setChatTextColor(m_text, pal().textHi);
  setChatTextColor(m_text->viewport(), pal().textHi);
  m_text->setPlainText(m_measure->toPlainText());
}

void ChatUserBubble::setAwake(bool awake) {
  m_sleeps = !awake;
  if (awake == (m_text != nullptr) || (!awake && isHeld())) return;
  if (awake) {
    makeText();
    placeText();
    m_text->show();
    return;
  }
  delete std::exchange(m_text, nullptr);
}

bool ChatUserBubble::isHeld() const {
  return m_text && m_text->textCursor().hasSelection();
}

void ChatUserBubble::setText(const QString& text) {
  if (text == m_measure->toPlainText()) return;
  m_measure->setPlainText(text);
  // Drawn asleep at every scroll step that shows it, a message of usual length keeps its shaped
  // text; a pasted long one lays it out again rather than hold it.
  if (text.size() <= kUserBubbleShapedTextLimit) keepShapedText(*m_measure);
  if (m_text) m_text->setPlainText(text);
  m_naturalWidth.reset();
  m_heightByWidth.clear();
  updateGeometry();
  placeText();
  if (!m_text) update();
}

QString ChatUserBubble::text() const { return m_measure->toPlainText(); }
QWidget* ChatUserBubble::label() const { return m_text; }

int ChatUserBubble::textWidthFor(int width) const {
  if (!m_naturalWidth) {
    m_measure->setTextWidth(-1);
    m_naturalWidth = int(std::ceil(m_measure->idealWidth())) + 1;
    // At its natural width nothing wraps, so the text is as tall as laid out unwrapped here.
    m_heightByWidth.insert(*m_naturalWidth, int(std::ceil(m_measure->size().height())));
  }
  const int room = std::max(40, width - kUserBubbleLead - 2 * kUserBubblePadX);
  return std::max(1, std::min(*m_naturalWidth, room));
}

int ChatUserBubble::textHeightFor(int textWidth) const {
  if (const auto found = m_heightByWidth.constFind(textWidth); found != m_heightByWidth.cend()) return *found;
  m_measure->setTextWidth(textWidth);
  const int height = int(std::ceil(m_measure->size().height()));
  // A row's width changes rarely; a few widths are all a transcript asks about.
  if (m_heightByWidth.size() > 8) m_heightByWidth.clear();
  m_heightByWidth.insert(textWidth, height);
  return height;
}

int ChatUserBubble::heightForWidth(int width) const {
  return textHeightFor(textWidthFor(width)) + 2 * kUserBubblePadY;
}

QSize ChatUserBubble::sizeHint() const {
  const int width = textWidthFor(QWIDGETSIZE_MAX / 2) + kUserBubbleLead + 2 * kUserBubblePadX;
  return {width, heightForWidth(width)};
}

QSize ChatUserBubble::minimumSizeHint() const { return {kUserBubbleLead + 2 * kUserBubblePadX + 40, 0}; }

void ChatUserBubble::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeText();
}

QRect ChatUserBubble::textRect() const {
  return m_frameRect.adjusted(kUserBubblePadX, kUserBubblePadY, -kUserBubblePadX, -kUserBubblePadY);
}

void ChatUserBubble::placeText() {
  // Not before its row's layout gave it a width: at the default one the text would be laid out
  // a few words a line, only to be laid out again at the row's width.
  if (!testAttribute(Qt::WA_Resized)) return;
  const int textWidth = textWidthFor(width());
  const int textHeight = textHeightFor(textWidth);
  const int frameWidth = textWidth + 2 * kUserBubblePadX;
  const QRect frame(width() - frameWidth, 0, frameWidth, textHeight + 2 * kUserBubblePadY);
  if (frame != m_frameRect) {
    update(m_frameRect);
    m_frameRect = frame;
    update(m_frameRect);
  }
  if (m_text) m_text->setGeometry(textRect());
}

void ChatUserBubble::restyle() {
  const QFont font = systemFont(13 * scale());
  m_measure->setDefaultFont(font);
  if (m_text) {
    m_text->setFont(font);
    m_text->document()->setDefaultFont(font);
    setChatTextColor(m_text, pal().textHi);
    setChatTextColor(m_text->viewport(), pal().textHi);
  }
  m_naturalWidth.reset();
  m_heightByWidth.clear();
  updateGeometry();
  placeText();
  update();
}

// ---- ChatAssistantBody ----

ChatAssistantBody::ChatAssistantBody(QWidget* parent) : QWidget(parent) {
  m_column = new QVBoxLayout(this);
  m_column->setContentsMargins(0, 0, 0, 0);
  m_column->setSpacing(5);
  m_markdown = new AssistantMarkdownView(this);
  m_column->addWidget(m_markdown);
  onThemeChange(this, [this] { restyle(); });
}

void ChatAssistantBody::setContent(const AssistantMarkdownText& text, bool stopped) {
  m_markdown->setContent(text);
  if (stopped == showsStopped()) return;
  // Few replies are stopped, and a long chat builds hundreds of bodies: the line is made when
  // first shown.
  if (!m_stopped) makeStopped();
  m_stopped->setVisible(stopped);
}

bool ChatAssistantBody::showsStopped() const { return m_stopped && m_stopped->isVisibleTo(this); }

void ChatAssistantBody::makeStopped() {
  m_stopped = new QWidget(this);
  auto* line = new QHBoxLayout(m_stopped);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(4);
  m_stoppedIcon = new QLabel(m_stopped);
  m_stoppedText = new QLabel(QStringLiteral("Stopped"), m_stopped);
  line->addWidget(m_stoppedIcon, 0, Qt::AlignVCenter);
  line->addWidget(m_stoppedText, 0, Qt::AlignVCenter);
  line->addStretch(1);
  m_stopped->hide();
  m_column->addWidget(m_stopped);
  restyle();
}

void ChatAssistantBody::restyle() {
  if (!m_stopped) return;
  const Palette& colours = pal();
  setChatSymbol(m_stoppedIcon, QStringLiteral("stop.circle"), 10, colours.textMuted2);
  m_stoppedText->setFont(systemFont(11 * scale(), QFont::Medium));
  setChatTextColor(m_stoppedText, colours.textMuted2);
}

// ---- ChatFailureCard ----

ChatFailureCard::ChatFailureCard(QWidget* parent)
    : ChatCardFrame(
          [] {
            const Palette& colours = pal();
            return Look{chatTint(colours.error, 0.08), chatTint(colours.error, 0.22), 12};
          },
          parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 10, 12, 10);
  column->setSpacing(9);
  auto* first = new QHBoxLayout;
  first->setSpacing(7);
  m_icon = new QLabel(this);
  m_icon->setContentsMargins(0, 2, 0, 0);
  first->addWidget(m_icon, 0, Qt::AlignTop);
  m_text = chatTextLabel(QString(), this, true);
  first->addWidget(m_text, 1);
  column->addLayout(first);
  m_retry = new ChatRowButton(
      QStringLiteral("Retry"),
      [] {
        const Palette& colours = pal();
        ChatRowButton::Look look;
        look.fill = colours.isLight ? QColor(0, 0, 0, int(0.09 * 255)) : QColor(255, 255, 255, int(0.06 * 255));
        look.stroke = colours.borderStrong;
        look.ink = colours.textHi;
        look.font = systemFont(12 * scale());
        look.symbol = QStringLiteral("arrow.clockwise");
        look.padX = 11;
        look.padY = 6;
        look.radius = 8;
        return look;
      },
      this);
  m_retry->setToolTip(QStringLiteral("Retry this reply"));
  connect(m_retry, &QAbstractButton::clicked, this, [this] {
    if (onRetry) onRetry();
  });
  m_retry->hide();
  column->addWidget(m_retry, 0, Qt::AlignLeft);
  onThemeChange(this, [this] { restyle(); });
  restyle();
}

QString ChatFailureCard::text() const { return m_text->text(); }

void ChatFailureCard::setContent(const QString& text, bool showRetry) {
  if (m_text->text() != text) m_text->setText(text);
  if (showRetry != m_retry->isVisibleTo(this)) m_retry->setVisible(showRetry);
}

void ChatFailureCard::restyle() {
  const Palette& colours = pal();
  setChatSymbol(m_icon, QStringLiteral("exclamationmark.triangle.fill"), 11, colours.error);
  m_icon->setFixedHeight(m_icon->height() + 2);
  m_icon->setAlignment(Qt::AlignBottom);
  m_text->setFont(systemFont(13 * scale()));
  setChatTextColor(m_text, colours.errorSoft);
  m_retry->updateGeometry();
  update();
}

// ---- ChatSystemCard ----

ChatSystemCard::ChatSystemCard(QWidget* parent)
    : ChatCardFrame(
          [] {
            const Palette& colours = pal();
            return Look{chatTint(colours.amber, 0.1), chatTint(colours.amber, 0.28), 10};
          },
          parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 8, 12, 8);
  column->setSpacing(8);
  auto* first = new QHBoxLayout;
  first->setSpacing(8);
  m_icon = new QLabel(this);
  first->addWidget(m_icon, 0, Qt::AlignTop);
  m_text = chatTextLabel(QString(), this, false);
  first->addWidget(m_text, 1);
  column->addLayout(first);
  m_buttonRow = new QWidget(this);
  m_buttonLayout = new QHBoxLayout(m_buttonRow);
  m_buttonLayout->setContentsMargins(0, 0, 0, 0);
  m_buttonLayout->setSpacing(8);
  m_buttonRow->hide();
  column->addWidget(m_buttonRow);
  onThemeChange(this, [this] { restyle(); });
  restyle();
}

void ChatSystemCard::setMessage(const ChatMessage& message) {
  const bool buttonsChange = !m_message || m_message->systemActions != message.systemActions ||
                             m_message->resolvedAction != message.resolvedAction;
  m_message = message;
  if (m_text->text() != message.text) m_text->setText(message.text);
  if (buttonsChange) rebuildButtons();
}

void ChatSystemCard::rebuildButtons() {
  for (QAbstractButton* button : m_buttons) {
    button->hide();
    button->deleteLater();
  }
  m_buttons.clear();
  while (QLayoutItem* item = m_buttonLayout->takeAt(0)) delete item;
  const bool open = m_message && !m_message->resolvedAction && m_message->systemActions;
  if (open) {
    for (const WendriftAI::SystemAction& action : *m_message->systemActions) {
      const bool dismiss = action.action == QStringLiteral("dismiss");
      auto* button = new ChatRowButton(
          action.label,
          [dismiss] {
            const Palette& colours = pal();
            ChatRowButton::Look look;
            look.fill = dismiss ? chatTint(colours.amber, 0.14) : colours.amber;
            look.ink = dismiss ? colours.amber : textOnColor(colours.amber);
            look.font = systemFont(11 * scale(), QFont::Medium);
            look.padX = 10;
            look.padY = 4;
            return look;
          },
          m_buttonRow);
      button->setToolTip(action.label);
      connect(button, &QAbstractButton::clicked, this, [this, name = action.action] {
        if (onAction) onAction(name);
      });
      m_buttonLayout->addWidget(button);
      m_buttons << button;
    }
    m_buttonLayout->addStretch(1);
  }
  m_buttonRow->setVisible(open && !m_buttons.isEmpty());
}

void ChatSystemCard::restyle() {
  const Palette& colours = pal();
  setChatSymbol(m_icon, QStringLiteral("arrow.turn.down.right"), 11 * scale(), colours.amber);
  m_icon->setFixedHeight(m_icon->height() + 2);
  m_icon->setAlignment(Qt::AlignBottom);
  m_text->setFont(systemFont(12 * scale()));
  setChatTextColor(m_text, colours.textHi);
  for (QAbstractButton* button : m_buttons) button->updateGeometry();
  update();
}

// ---- ChatStatusRow ----

ChatStatusRow::ChatStatusRow(QWidget* parent) : QWidget(parent) {
  m_line = new QHBoxLayout(this);
  m_line->setContentsMargins(0, 0, 0, 0);
  m_line->setSpacing(0);
  onThemeChange(this, [this] { rebuild(); });
}

void ChatStatusRow::setStatus(Kind kind, const std::optional<RetryStatus>& retry) {
  if (m_built && kind == m_kind && retry == m_retry) return;
  m_kind = kind;
  m_retry = kind == Kind::retry ? retry : std::nullopt;
  rebuild();
}

QString ChatStatusRow::text() const { return m_pillText ? m_pillText->text() : QString(); }

void ChatStatusRow::rebuild() {
  m_built = true;
  m_tick.cancel();
  while (QLayoutItem* item = m_line->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->deleteLater();
    }
    delete item;
  }
  m_pill = nullptr;
  m_pillText = nullptr;
  m_pillMark = nullptr;
  const Palette& colours = pal();
  if (m_kind == Kind::typing) {
    m_line->addWidget(new ZoduTypingIndicator(colours.textMid, 20, this), 0, Qt::AlignLeft | Qt::AlignVCenter);
    m_line->addStretch(1);
    return;
  }
  const bool retry = m_kind == Kind::retry;
  m_pill = new ChatCardFrame(
      [retry] {
        const QColor tone = retry ? pal().error : pal().textMid;
        return ChatCardFrame::Look{chatTint(tone, 0.1), chatTint(tone, 0.24), -1};
      },
      this);
  auto* inside = new QHBoxLayout(m_pill);
  inside->setContentsMargins(10, 5, 10, 5);
  inside->setSpacing(6);
  const QColor tone = retry ? colours.error : colours.textMid;
  m_pillText = new QLabel(m_pill);
  m_pillText->setTextFormat(Qt::PlainText);
  // The system sans has tabular digits, so the countdown does not jitter (Qt 6.4 has no feature
  // API to ask for them).
  m_pillText->setFont(systemFont(11 * scale()));
  setChatTextColor(m_pillText, tone);
  if (retry) {
    m_pill->setToolTip(m_retry ? m_retry->message : QString());
    m_pillMarkIsIndicator = false;
    refreshRetry();
  } else {
    auto* mark = new QLabel(m_pill);
    setChatSymbol(mark, QStringLiteral("hourglass"), 10, tone);
    m_pillMark = mark;
    m_pillText->setText(QStringLiteral("Queued\u2026"));
  }
  // The retry mark was placed by refreshRetry, which swaps it as the moment passes.
  if (!retry) inside->insertWidget(0, m_pillMark, 0, Qt::AlignVCenter);
  inside->addWidget(m_pillText, 0, Qt::AlignVCenter);
  m_line->addWidget(m_pill, 0, Qt::AlignLeft);
  m_line->addStretch(1);
  if (retry) scheduleTick();
}

void ChatStatusRow::refreshRetry() {
  if (!m_pill || !m_retry) return;
  const QDateTime now = QDateTime::fromMSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::milliseconds>(KitTiming::clock().wallNow().time_since_epoch()).count(),
      Qt::UTC);
  const bool elapsed = !m_retry->retryAt || *m_retry->retryAt <= now;
  m_pillText->setText(retryStatusText(*m_retry, now));
  if (!m_pillMark || elapsed != m_pillMarkIsIndicator) {
    auto* inside = static_cast<QHBoxLayout*>(m_pill->layout());
    if (m_pillMark) {
      inside->removeWidget(m_pillMark);
      m_pillMark->hide();
      m_pillMark->deleteLater();
    }
    const QColor tone = pal().error;
    if (elapsed) {
      m_pillMark = new ZoduTypingIndicator(tone, 14, m_pill);
    } else {
      auto* mark = new QLabel(m_pill);
      setChatSymbol(mark, QStringLiteral("arrow.clockwise"), 10, tone);
      m_pillMark = mark;
    }
    m_pillMarkIsIndicator = elapsed;
    if (inside) {
      inside->insertWidget(0, m_pillMark, 0, Qt::AlignVCenter);
      m_pillMark->show();
    }
  }
}

void ChatStatusRow::scheduleTick() {
  m_tick.replace(KitTiming::after(std::chrono::seconds(1), this, [this] {
    refreshRetry();
    scheduleTick();
  }));
}

// ---- ChatPagingRow ----

ChatPagingRow::ChatPagingRow(QWidget* parent) : QWidget(parent) {
  auto* line = new QHBoxLayout(this);
  line->setContentsMargins(0, 4, 0, 4);
  line->addStretch(1);
  m_spinner = new ChatSpinner(12, [] { return pal().textMuted2; }, this);
  m_chevron = new QLabel(this);
  m_text = new QLabel(this);
  m_text->setTextFormat(Qt::PlainText);
  line->addWidget(m_spinner, 0, Qt::AlignVCenter);
  line->addWidget(m_chevron, 0, Qt::AlignVCenter);
  line->addWidget(m_text, 0, Qt::AlignVCenter);
  line->addStretch(1);
  onThemeChange(this, [this] { restyle(); });
  m_loading = true;
  setLoading(false);
}

void ChatPagingRow::setLoading(bool loading) {
  if (loading == m_loading && m_styled) return;
  m_loading = loading;
  restyle();
}

QString ChatPagingRow::text() const { return m_text->text(); }

void ChatPagingRow::restyle() {
  m_styled = true;
  const Palette& colours = pal();
  m_spinner->setVisible(m_loading);
  m_chevron->setVisible(!m_loading);
  setChatSymbol(m_chevron, QStringLiteral("chevron.up"), 10 * scale(), colours.textMuted2);
  static_cast<QHBoxLayout*>(layout())->setSpacing(m_loading ? 8 : 6);
  m_text->setText(m_loading ? QStringLiteral("Loading earlier messages\u2026")
                            : QStringLiteral("Scroll up for earlier messages"));
  m_text->setFont(systemFont(12 * scale()));
  setChatTextColor(m_text, colours.textMuted2);
}

// ---- ChatSpinner ----

ChatSpinner::ChatSpinner(double side, std::function<QColor()> color, QWidget* parent)
    : QWidget(parent), m_side(side), m_color(std::move(color)) {
  new FrameTick(this, FrameTick::kTwentyPerSecondMs);
  setFixedSize(sizeHint());
}

QSize ChatSpinner::sizeHint() const { return QSize(int(std::ceil(m_side)), int(std::ceil(m_side))); }

void ChatSpinner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double pen = std::max(1.5, m_side / 8);
  const QRectF box = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
  QColor track = m_color();
  track.setAlphaF(0.2f);
  painter.setPen(QPen(track, pen));
  painter.drawEllipse(box);
  painter.setPen(QPen(m_color(), pen, Qt::SolidLine, Qt::RoundCap));
  const int start = int(std::fmod(frameTime() * 360.0, 360.0) * -16);
  painter.drawArc(box, start, 90 * 16);
}

}  // namespace Wendrift
