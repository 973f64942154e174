#include "assistant/views/ChatHistoryDrawer.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <WendriftAI/ChatEngine.h>
#include <WendriftKit/NameSearch.h>
#include <WendriftKit/TextUtilities.h>

#include "model/AppModel.h"
#include "ui/PopupListParts.h"
#include "ui/KitPaintingParts.h"
#include "ui/KitTiming.h"
#include "ui/SymbolIcon.h"
#include "ui/ThemeWatch.h"
#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

using WendriftAI::Chat;

namespace {

constexpr int kDrawerListMostHeight = 320;

// One chat: title over its subtitle, the paused badge, the active check and the delete button,
// all painted; the whole row takes the click but the delete box.
class ChatHistoryRow : public QAbstractButton {
 public:
  ChatHistoryRow(Chat chat, QString subtitle, bool active, bool paused, std::function<void()> onDelete,
                 QWidget* parent)
      : QAbstractButton(parent), m_chat(std::move(chat)), m_subtitle(std::move(subtitle)), m_active(active),
        m_paused(paused), m_onDelete(std::move(onDelete)) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMouseTracking(true);
  }

  QSize sizeHint() const override {
    const QFontMetricsF title(titleFont());
    const QFontMetricsF sub(subtitleFont());
    const double content = std::max(34.0, title.height() + 2 + sub.height());
    return QSize(280, int(std::ceil(content + 6)));
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (deleteBox().contains(event->position())) {
      setDown(false);
      if (m_onDelete) m_onDelete();
      return;
    }
    QAbstractButton::mouseReleaseEvent(event);
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    setToolTip(deleteBox().contains(event->position()) ? QStringLiteral("Delete chat") : QString());
    QAbstractButton::mouseMoveEvent(event);
  }

  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Palette& colours = pal();
    const QRectF box = QRectF(rect()).adjusted(9, 3, -9, -3);
    double right = box.right();

    const QRectF del = deleteBox();
    paintSymbol(painter, del, QStringLiteral("xmark"), symbolSide(10), colours.textFaint);
    right = del.left() - 9;
    if (m_active) {
      const QRectF check(right - 12, box.center().y() - 6, 12, 12);
      paintSymbol(painter, check, QStringLiteral("checkmark"), symbolSide(10),
                  ThemeHolder::shared().highlightColor(&Palette::accent));
      right = check.left() - 9;
    }
    if (m_paused) {
      QFont badge = systemFont(8.5 * scale(), QFont::Bold);
      badge.setLetterSpacing(QFont::AbsoluteSpacing, 0.3);
      const QFontMetricsF fm(badge);
      const QString text = QStringLiteral("PAUSED");
      const double width = 5 + symbolSide(7) + 4 + fm.horizontalAdvance(text) + 5;
      const double height = std::max(fm.height(), symbolSide(7)) + 4;
      const QRectF pill(right - width, box.center().y() - height / 2, width, height);
      QColor fill = colours.amber;
      fill.setAlphaF(0.14f);
      painter.setPen(Qt::NoPen);
      painter.setBrush(fill);
      painter.drawRoundedRect(pill, height / 2, height / 2);
      paintSymbol(painter, QRectF(pill.left() + 5, pill.top(), symbolSide(7), pill.height()), QStringLiteral("pause.fill"),
                  symbolSide(7), colours.amber);
      painter.setFont(badge);
      painter.setPen(colours.amber);
      painter.drawText(QRectF(pill.left() + 5 + symbolSide(7) + 4, pill.top(), fm.horizontalAdvance(text) + 1, pill.height()),
                       Qt::AlignVCenter | Qt::AlignLeft, text);
      right = pill.left() - 9;
    }

    const double textRight = std::max(box.left(), right - 4);
    const QFontMetricsF title(titleFont());
    const QFontMetricsF sub(subtitleFont());
    const double top = box.center().y() - (title.height() + 2 + sub.height()) / 2;
    painter.setFont(titleFont());
    painter.setPen(m_active ? colours.textHi : colours.textMid);
    const double width = textRight - box.left();
    painter.drawText(QRectF(box.left(), top, width, title.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     title.elidedText(m_chat.title, Qt::ElideRight, width));
    painter.setFont(subtitleFont());
    painter.setPen(colours.textMuted2);
    painter.drawText(QRectF(box.left(), top + title.height() + 2, width, sub.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     sub.elidedText(m_subtitle, Qt::ElideRight, width));
  }

 private:
  QRectF deleteBox() const { return QRectF(width() - 9 - 16, (height() - 16) / 2.0, 16, 16); }
  static QFont titleFont() { return systemFont(12.5 * scale(), QFont::DemiBold); }
  static QFont subtitleFont() { return systemFont(11 * scale()); }

  Chat m_chat;
  QString m_subtitle;
  bool m_active;
  bool m_paused;
  std::function<void()> m_onDelete;
};

// "+ New chat" in the accent text colour, full width.
class NewChatButton : public QAbstractButton {
 public:
  explicit NewChatButton(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(36);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  QSize sizeHint() const override { return QSize(280, 36); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = ThemeHolder::shared().highlightColor(&Palette::accentText);
    const double side = symbolSide(12);
    paintSymbol(painter, QRectF(13, (height() - side) / 2, side, side), QStringLiteral("plus"), side, colour);
    painter.setFont(systemFont(12.5 * scale(), QFont::Medium));
    painter.setPen(colour);
    painter.drawText(QRectF(13 + side + 7, 0, width() - 13 - side - 7, height()), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("New chat"));
  }
};

}  // namespace

ChatHistoryDrawer::ChatHistoryDrawer(AppModel& model, QString tabID, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), m_model(model), m_tabID(std::move(tabID)), m_onClose(std::move(onClose)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  m_search = new QLineEdit(this);
  m_search->setPlaceholderText(QStringLiteral("Search chats"));
  m_search->setFrame(false);
  m_glass = addPopupSearchRow(column, m_search);
  column->addWidget(m_dividers.emplace_back(makeDividerLine(this)));

  const PopupList list = addPopupList(column, QMargins(5, 5, 5, 5), 1);
  m_scroll = list.scroll;
  m_list = list.body;
  m_listLayout = list.rows;
  column->addWidget(m_dividers.emplace_back(makeDividerLine(this)));

  auto* newButton = new NewChatButton(this);
  connect(newButton, &QAbstractButton::clicked, this, [this] { newChat(); });
  column->addWidget(newButton);

  connect(m_search, &QLineEdit::textChanged, this, [this] { rebuild(); });
  WendriftAI::ChatEngine& engine = m_model.chatEngine();
  const auto queue = [this] {
    KitTiming::nextTurnOnce(this, m_rebuildQueued, [this] { rebuild(); });
  };
  engine.chats.subscribe(this, queue);
  engine.activeChatByTab.subscribe(this, queue);
  engine.interruptedChats.subscribe(this, queue);
  engine.messageCountByChat.subscribe(this, queue);
  engine.messagesByChat.subscribe(this, queue);
  onThemeChange(this, [this] {
    restyle();
    rebuild();
  });
  restyle();
  rebuild();
}

QString ChatHistoryDrawer::ageText(const QDateTime& updatedAt, const QDateTime& now) {
  const qint64 seconds = updatedAt.secsTo(now);
  if (seconds < 60) return QStringLiteral("now");
  if (seconds < 3'600) return QString::number(seconds / 60) + QLatin1Char('m');
  if (seconds < 86'400) return QString::number(seconds / 3'600) + QLatin1Char('h');
  return QString::number(seconds / 86'400) + QLatin1Char('d');
}

QString ChatHistoryDrawer::subtitle(qsizetype messageCount, const QDateTime& updatedAt, const QDateTime& now) {
  return QString::number(messageCount) + (messageCount == 1 ? QStringLiteral(" turn") : QStringLiteral(" turns")) +
         QStringLiteral(" \u00B7 ") + ageText(updatedAt, now);
}

QList<Chat> ChatHistoryDrawer::visibleChats(const QList<Chat>& chats, const QString& search) {
  if (WendriftKit::trimmedSpacesAndTabs(search).isEmpty()) return chats;
  QList<Chat> kept;
  for (const Chat& chat : chats) {
    if (WendriftKit::searchMatches(chat.title, search)) kept.append(chat);
  }
  return kept;
}

void ChatHistoryDrawer::select(const QString& chatID) {
  const std::optional<Chat> active = m_model.chatEngine().activeChat(m_tabID);
  if (!active || active->id != chatID) m_model.chatEngine().setActiveChat(chatID);
  if (m_onClose) m_onClose();
}

void ChatHistoryDrawer::newChat() {
  m_model.chatEngine().newChat(m_tabID);
  if (m_onClose) m_onClose();
}

void ChatHistoryDrawer::deleteChat(const QString& chatID) { m_model.chatEngine().deleteChat(chatID); }

void ChatHistoryDrawer::restyle() {
  const Palette& colours = pal();
  setAutoFillBackground(false);
  m_search->setFont(systemFont(12.5 * scale()));
  QPalette palette = m_search->palette();
  palette.setColor(QPalette::Base, Qt::transparent);
  palette.setColor(QPalette::Text, colours.textHi);
  palette.setColor(QPalette::PlaceholderText, colours.textFaint2);
  m_search->setPalette(palette);
  tintSearchGlass(m_glass, colours.textFaint2);
  for (QWidget* divider : m_dividers) tintDividerLine(divider, colours.border);
}

void ChatHistoryDrawer::rebuild() {
  WendriftAI::ChatEngine& engine = m_model.chatEngine();
  while (QLayoutItem* item = m_listLayout->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->deleteLater();
    }
    delete item;
  }
  m_shownIDs.clear();
  const QList<Chat> chats = visibleChats(engine.chatsForTab(m_tabID), m_search->text());
  const std::optional<Chat> active = engine.activeChat(m_tabID);
  const QDateTime now = QDateTime::fromSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::seconds>(KitTiming::clock().wallNow().time_since_epoch()).count());
  for (const Chat& chat : chats) {
    const QString id = chat.id;
    auto* row = new ChatHistoryRow(chat, subtitle(engine.messageCount(id), chat.updatedAt, now), active && active->id == id,
                                   engine.isInterrupted(id), [this, id] { deleteChat(id); }, m_list);
    connect(row, &QAbstractButton::clicked, this, [this, id] { select(id); });
    m_listLayout->addWidget(row);
    // A layout shows a child added to a shown parent only on a later turn; a rebuild shows its
    // rows at once.
    row->show();
    m_shownIDs.append(id);
  }
  if (chats.isEmpty()) {
    auto* empty = new QLabel(m_search->text().isEmpty() ? QStringLiteral("No chats yet") : QStringLiteral("No chats found"), m_list);
    empty->setTextFormat(Qt::PlainText);
    empty->setAlignment(Qt::AlignCenter);
    empty->setContentsMargins(0, 18, 0, 18);
    empty->setFont(systemFont(11.5 * scale()));
    QPalette palette = empty->palette();
    palette.setColor(QPalette::WindowText, pal().textFaint2);
    empty->setPalette(palette);
    m_listLayout->addWidget(empty);
    empty->show();
  }
  m_listLayout->addStretch(1);
  m_list->adjustSize();
  const int content = m_listLayout->sizeHint().height();
  m_scroll->setFixedHeight(std::min(content, kDrawerListMostHeight));
  m_scroll->setVerticalScrollBarPolicy(content > kDrawerListMostHeight ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  adjustSize();
}

}  // namespace Wendrift
