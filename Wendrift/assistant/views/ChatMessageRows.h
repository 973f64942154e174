#pragma once
#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include <WendriftAI/AIError.h>
#include <WendriftAI/ChatMessage.h>
#include <WendriftKit/Task.h>

#include "assistant/views/AssistantMarkdownText.h"

class QHBoxLayout;
class QLabel;
class QPainter;
class QTextDocument;
class QVBoxLayout;

namespace Wendrift {

// "Rate limited — retrying in 5s (attempt 1/10)", or "… — retrying… (attempt 1/10)" once the
// moment has passed or when no moment is set.
QString retryStatusText(const WendriftAI::RetryStatus& status, const QDateTime& now);

// A rounded card or capsule of the transcript: a fill and an outline 1 point wide, both read from
// the theme when painted. Main thread only.
class ChatCardFrame : public QWidget {
  Q_OBJECT
 public:
  struct Look {
    QColor fill;
    QColor stroke;
    // A negative radius draws a capsule.
    double radius = 10;
  };
  ChatCardFrame(std::function<Look()> look, QWidget* parent = nullptr);
  // The card drawn in `rect` of the painter's device.
  static void paint(QPainter& painter, const QRect& rect, const Look& look);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::function<Look()> m_look;
};

// A chrome-less button of the transcript whose whole padded rectangle takes the click; it paints
// its look, read from the theme each time.
class ChatRowButton : public QAbstractButton {
  Q_OBJECT
 public:
  struct Look {
    QColor fill;
    QColor stroke;
    QColor ink;
    QFont font;
    QString symbol;
    double symbolPoints = 10;
    double padX = 10, padY = 4;
    // A fixed height when positive, else the font's height and the padding.
    double height = 0;
    // A negative radius draws a capsule.
    double radius = -1;
    double disabledOpacity = 1;
  };
  ChatRowButton(const QString& title, std::function<Look()> look, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  // The size and the drawing of a button of `look` titled `title`, for rows that draw one without
  // building it.
  static QSize sizeFor(const Look& look, const QString& title);
  static void paint(QPainter& painter, const QRect& rect, const Look& look, const QString& title, bool enabled);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::function<Look()> m_look;
};

// `color` at `alpha`.
QColor chatTint(QColor color, double alpha);
// A rounded card's fill and outline (antialiased, the outline 1 point wide) in `rect`, copied from
// a drawing kept for its size and colours: drawn whole at every paint, the outline's many spans go
// to the raster engine's thread pool, whose wake-ups cost more than the drawing, and the cards of
// a transcript repaint with every step scrolled. A negative radius draws a capsule.
void paintChatCard(QPainter& painter, const QRect& rect, double radius, const QColor& fill, const QColor& stroke);
void setChatTextColor(QWidget* widget, const QColor& color);
// A symbol at `points` as the label's whole picture.
void setChatSymbol(QLabel* label, const QString& name, double points, const QColor& color);

// A text label of the transcript: plain text, wrapping, sized by the theme's scale on restyle.
QLabel* chatTextLabel(const QString& text, QWidget* parent, bool selectable);

// The user's message, hugging the trailing edge on a tinted bubble.
class ChatUserBubble : public QWidget {
  Q_OBJECT
 public:
  explicit ChatUserBubble(QWidget* parent = nullptr, bool awake = true);
  ~ChatUserBubble() override;
  void setText(const QString& text);
  QString text() const;
  // The selectable text inside the bubble (none while asleep).
  QWidget* label() const;
  // Asleep, the bubble holds no text view: it keeps its text and its size and draws both itself,
  // as the text view would; the pointer coming over it, a press or a menu's request wakes it.
  // Awake by default.
  void setAwake(bool awake);
  bool isAwake() const { return m_text != nullptr || !m_sleeps; }
  // Whether going to sleep would drop something of the user's: a selection.
  bool isHeld() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void restyle();
  void makeText();
  // Where the text stands in the bubble.
  QRect textRect() const;
  // The text's width in a row `width` wide: its longest line, up to the room beside the margin.
  int textWidthFor(int width) const;
  int textHeightFor(int textWidth) const;
  void placeText();
  // Where the bubble's card stands: its text's width and the padding, at the trailing edge.
  QRect m_frameRect;
  class Text;
  Text* m_text = nullptr;
  bool m_sleeps = false;
  // The bubble's text laid out off screen, for the sizes asked of it before it is placed.
  std::unique_ptr<QTextDocument> m_measure;
  mutable std::optional<int> m_naturalWidth;
  mutable QHash<int, int> m_heightByWidth;
  ChatPressRelay m_press;
};

// An assistant reply rendered as Markdown, with "Stopped" under a reply the user stopped.
class ChatAssistantBody : public QWidget {
  Q_OBJECT
 public:
  explicit ChatAssistantBody(QWidget* parent = nullptr);
  // Draws again only what changed: the Markdown when its text, palette or scale differ.
  void setContent(const AssistantMarkdownText& text, bool stopped);
  AssistantMarkdownView* markdown() const { return m_markdown; }
  void setAwake(bool awake) { m_markdown->setAwake(awake); }
  bool showsStopped() const;

 private:
  void restyle();
  void makeStopped();
  QVBoxLayout* m_column = nullptr;
  AssistantMarkdownView* m_markdown = nullptr;
  QWidget* m_stopped = nullptr;
  QLabel* m_stoppedIcon = nullptr;
  QLabel* m_stoppedText = nullptr;
};

// A failed reply: its error text and, on the chat's last failed reply only, "Retry".
class ChatFailureCard : public ChatCardFrame {
  Q_OBJECT
 public:
  explicit ChatFailureCard(QWidget* parent = nullptr);
  void setContent(const QString& text, bool showRetry);
  QString text() const;
  std::function<void()> onRetry;
  QAbstractButton* retryButton() const { return m_retry; }

 private:
  void restyle();
  QLabel* m_icon = nullptr;
  QLabel* m_text = nullptr;
  QAbstractButton* m_retry = nullptr;
};

// A system notice with one button per action until it is resolved.
class ChatSystemCard : public ChatCardFrame {
  Q_OBJECT
 public:
  explicit ChatSystemCard(QWidget* parent = nullptr);
  void setMessage(const WendriftAI::ChatMessage& message);
  // Called with the pressed action's machine name.
  std::function<void(const QString& action)> onAction;

 private:
  void restyle();
  void rebuildButtons();
  std::optional<WendriftAI::ChatMessage> m_message;
  QLabel* m_icon = nullptr;
  QLabel* m_text = nullptr;
  QWidget* m_buttonRow = nullptr;
  QHBoxLayout* m_buttonLayout = nullptr;
  QList<QAbstractButton*> m_buttons;
};

// The reply's state below the last message: queued, retrying (with its countdown, redrawn once
// a second on the kit's clock) or being written.
class ChatStatusRow : public QWidget {
  Q_OBJECT
 public:
  enum class Kind { queued, retry, typing };
  explicit ChatStatusRow(QWidget* parent = nullptr);
  void setStatus(Kind kind, const std::optional<WendriftAI::RetryStatus>& retry);
  Kind kind() const { return m_kind; }
  // The pill's text as drawn now (empty for the typing indicator).
  QString text() const;

 private:
  void rebuild();
  void refreshRetry();
  void scheduleTick();

  Kind m_kind = Kind::typing;
  std::optional<WendriftAI::RetryStatus> m_retry;
  bool m_built = false;
  QHBoxLayout* m_line = nullptr;
  ChatCardFrame* m_pill = nullptr;
  QLabel* m_pillText = nullptr;
  QWidget* m_pillMark = nullptr;
  bool m_pillMarkIsIndicator = false;
  WendriftKit::ScopedTask m_tick;
};

// "Loading earlier messages…" while a page is coming, "Scroll up for earlier messages" while some
// are hidden.
class ChatPagingRow : public QWidget {
  Q_OBJECT
 public:
  explicit ChatPagingRow(QWidget* parent = nullptr);
  void setLoading(bool loading);
  QString text() const;

 private:
  void restyle();
  bool m_loading = false;
  bool m_styled = false;
  QWidget* m_spinner = nullptr;
  QLabel* m_chevron = nullptr;
  QLabel* m_text = nullptr;
};

// A small indeterminate spinner: an arc turning on the shared frame ticker while it can be seen.
class ChatSpinner : public QWidget {
  Q_OBJECT
 public:
  ChatSpinner(double side, std::function<QColor()> color, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double m_side;
  std::function<QColor()> m_color;
};

}  // namespace Wendrift
