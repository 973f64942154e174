#include "assistant/views/ChatPanelView.h"

#include <QAbstractButton>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QStackedWidget>
#include <QTextLayout>
#include <QVBoxLayout>

#include <WendriftAI/ChatEngine.h>

#include "account/QuorvaneSession.h"
#include "assistant/views/ChatComposerBar.h"
#include "assistant/views/ChatHistoryDrawer.h"
#include "assistant/views/ChatScrollView.h"
#include "assistant/views/ChatTranscriptView.h"
#include "assistant/views/ChecklistStrip.h"
#include "documents/chrome/ConfirmationPrompter.h"
#include "documents/chrome/DocumentToolbarTrailing.h"
#include "documents/chrome/EditableTitle.h"
#include "model/AppModel.h"
#include "notifications/NotificationsStore.h"
#include "shell/windows/WindowState.h"
#include "shell/windows/WindowsService.h"
#include "store/service/ContentLoadService.h"
#include "ui/AnchoredPopupController.h"
#include "ui/ClockedFade.h"
#include "ui/KitPaintingParts.h"
#include "ui/KitTiming.h"
#include "ui/PanelResizeState.h"
#include "ui/ResizeFreezeModifier.h"
#include "ui/RoundedPanel.h"
#include "ui/SymbolButton.h"
#include "ui/SymbolIcon.h"
#include "ui/ThemeWatch.h"
#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

using WendriftAI::Chat;

namespace {

constexpr int kPanelHeaderHeight = 47;
constexpr int kPanelDrawerWidth = 300;
constexpr int kPanelBottomBarHeight = 44;
constexpr int kPanelReadinessMostSleeps = 60;
constexpr auto kPanelReadinessSleep = std::chrono::milliseconds(20);
// The summarizing chip fades in and out.
constexpr auto kPanelChipFade = std::chrono::milliseconds(200);

void panelColour(QWidget* widget, const QColor& colour, const QFont& font) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour);
  palette.setColor(QPalette::ButtonText, colour);
  widget->setPalette(palette);
  widget->setFont(font);
}

QLabel* panelText(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

// A rule 1 point high in `border` across its row.
class PanelHairline : public QWidget {
 public:
  explicit PanelHairline(QWidget* parent) : QWidget(parent) {
    setFixedHeight(1);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), pal().border); }
};

// The header bar: its rule lies along its own bottom edge, inside its height.
class PanelHeaderBar : public QWidget {
 public:
  explicit PanelHeaderBar(QWidget* parent) : QWidget(parent) { setFixedHeight(kPanelHeaderHeight); }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(QRect(0, height() - 1, width(), 1), pal().border); }
};

// A full-width bottom row with the hairline over its top edge.
class PanelBottomRow : public QWidget {
 public:
  explicit PanelBottomRow(QWidget* parent) : QWidget(parent) { setFixedHeight(kPanelBottomBarHeight); }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(QRect(0, 0, width(), 1), pal().border); }
};

// A plain button whose label is a symbol and a title (or a title alone), drawn in `colour()`;
// the whole label rectangle takes clicks.
class PanelLabelButton : public QAbstractButton {
 public:
  struct Look {
    QString symbol;  // empty: none
    double symbolPoints = 10.5;
    double titlePoints = 12;
    QFont::Weight weight = QFont::Medium;
    double padX = 9;
    double height = 26;
    bool capsule = false;  // filled with the highlight, the title in the ink on it
  };
  PanelLabelButton(QString title, Look look, std::function<QColor()> colour, QWidget* parent)
      : QAbstractButton(parent), m_look(std::move(look)), m_colour(std::move(colour)) {
    setText(std::move(title));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }
  QSize sizeHint() const override {
    const QFontMetricsF fm(font());
    double width = m_look.padX * 2 + fm.horizontalAdvance(text());
    if (!m_look.symbol.isEmpty()) width += symbolSide(m_look.symbolPoints) + 5;
    return QSize(int(std::ceil(width)), int(std::ceil(std::max(m_look.height, fm.height()))));
  }
  QFont font() const { return systemFont(m_look.titlePoints * scale(), m_look.weight); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor colour = m_colour();
    if (m_look.capsule) {
      const QRectF box = QRectF(rect());
      painter.setPen(Qt::NoPen);
      painter.setBrush(colour);
      painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
      colour = textOnColor(colour);
    }
    double x = m_look.padX;
    if (!m_look.symbol.isEmpty()) {
      const double side = symbolSide(m_look.symbolPoints);
      paintSymbol(painter, QRectF(x, (height() - side) / 2, side, side), m_look.symbol, side, colour);
      x += side + 5;
    }
    painter.setFont(font());
    painter.setPen(colour);
    painter.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
  }

 private:
  Look m_look;
  std::function<QColor()> m_colour;
};

// The assistant's badge: a rounded square in the highlight gradient with the sparkles on it.
class AssistantBadge : public QWidget {
 public:
  AssistantBadge(double side, QWidget* parent) : QWidget(parent), m_side(side) {
    setFixedSize(int(side), int(side));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = ThemeHolder::shared().highlightColor(&Palette::accent);
    QColor end = accent;
    end.setAlphaF(0.82f);
    const QRectF box(0, 0, m_side, m_side);
    QLinearGradient gradient(box.topLeft(), box.bottomRight());
    gradient.setColorAt(0, accent);
    gradient.setColorAt(1, end);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawPath(roundedPath(box, 0.27 * m_side));
    const double side = symbolSide(0.5 * m_side);
    paintSymbol(painter, QRectF((m_side - side) / 2, (m_side - side) / 2, side, side), QStringLiteral("sparkles"), side,
                ThemeHolder::shared().textOnHighlight());
  }

 private:
  double m_side;
};

// A symbol drawn at a fixed point size.
class PanelSymbol : public QWidget {
 public:
  PanelSymbol(QString name, double points, PaletteSlot slot, QWidget* parent)
      : QWidget(parent), m_name(std::move(name)), m_side(symbolSide(points)), m_slot(slot) {
    setFixedSize(int(std::ceil(m_side)), int(std::ceil(m_side)));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintSymbol(painter, QRectF(0, 0, m_side, m_side), m_name, m_side, pal().*m_slot);
  }

 private:
  QString m_name;
  double m_side;
  PaletteSlot m_slot;
};

// "Summarizing chat…" with a small spinner, on a capsule with a soft shadow.
class SummarizingChip : public QWidget {
 public:
  explicit SummarizingChip(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }
  QSize sizeHint() const override {
    const QFontMetricsF fm(font());
    return QSize(int(std::ceil(12 + 14 + 6 + fm.horizontalAdvance(text()) + 12 + 16)), 30 + 12);
  }
  static QString text() { return QStringLiteral("Summarizing chat\u2026"); }
  static QFont font() { return systemFont(11.5 * scale(), QFont::Medium); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF capsule = QRectF(rect()).adjusted(8, 2, -8, -10);
    paintShadow(painter, capsule, capsule.height() / 2, ShadowLayer{QColor(0, 0, 0, 31), 8, QPointF(0, 2)});
    painter.setPen(Qt::NoPen);
    painter.setBrush(pal().panelBg);
    painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    strokeRounded(painter, capsule, capsule.height() / 2, pal().border);
    QPen pen(pal().textMid, 1.5);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    const QRectF spinner(capsule.left() + 12, capsule.center().y() - 6, 12, 12);
    painter.drawArc(spinner, 90 * 16, -270 * 16);
    painter.setFont(font());
    painter.setPen(pal().textMid);
    painter.drawText(QRectF(spinner.right() + 8, capsule.top(), capsule.width(), capsule.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, text());
  }
};

// Wrapped text with `leading` extra points between its lines (none after the last), within its
// contents margins.
class SpacedText : public QWidget {
 public:
  SpacedText(QString text, double leading, QWidget* parent) : QWidget(parent), m_text(std::move(text)), m_leading(leading) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  void setLook(const QFont& font, const QColor& colour) {
    setFont(font);
    m_colour = colour;
    updateGeometry();
    update();
  }
  QString text() const { return m_text; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    const QMargins m = contentsMargins();
    return int(std::ceil(lay(width - m.left() - m.right(), nullptr))) + m.top() + m.bottom();
  }
  QSize sizeHint() const override {
    const QMargins m = contentsMargins();
    const int width = int(std::ceil(QFontMetricsF(font()).horizontalAdvance(m_text))) + m.left() + m.right();
    return QSize(width, heightForWidth(width));
  }
  QSize minimumSizeHint() const override { return QSize(0, sizeHint().height()); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(m_colour);
    const QMargins m = contentsMargins();
    lay(width() - m.left() - m.right(), &painter);
  }

 private:
  // The height of the text laid out `width` wide; drawn as well when given a painter.
  double lay(int width, QPainter* painter) const {
    QTextLayout layout(m_text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    double y = 0;
    bool first = true;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      if (!first) y += m_leading;
      first = false;
      line.setLineWidth(std::max(1, width));
      line.setPosition(QPointF(0, y));
      y += line.height();
    }
    layout.endLayout();
    if (painter) layout.draw(painter, QPointF(contentsMargins().left(), contentsMargins().top()));
    return y;
  }
  QString m_text;
  double m_leading;
  QColor m_colour;
};

// The interrupted card: the sentence, a rule, then "Resume" and "Dismiss".
class InterruptedNotice : public QWidget {
 public:
  InterruptedNotice(AppModel& model, const QString& chatID, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_text = new SpacedText(QStringLiteral("We got interrupted \u2014 the work paused before finishing."), 2, this);
    m_text->setObjectName(QStringLiteral("InterruptedText"));
    m_text->setContentsMargins(12, 11, 12, 10);
    column->addWidget(m_text);
    column->addWidget(new PanelHairline(this));
    auto* row = new QHBoxLayout;
    row->setContentsMargins(8, 5, 8, 5);
    row->setSpacing(4);
    auto* resume = new PanelLabelButton(QStringLiteral("Resume"), {QStringLiteral("arrow.clockwise")},
                                        [] { return pal().textMid; }, this);
    auto* dismiss = new PanelLabelButton(QStringLiteral("Dismiss"), {QStringLiteral("xmark")},
                                         [] { return pal().textMuted; }, this);
    QObject::connect(resume, &QAbstractButton::clicked, this, [&model, chatID] { model.chatEngine().resumeInterrupted(chatID); });
    QObject::connect(dismiss, &QAbstractButton::clicked, this, [&model, chatID] { model.chatEngine().dismissInterrupted(chatID); });
    row->addWidget(resume);
    row->addWidget(dismiss);
    row->addStretch(1);
    column->addLayout(row);
    onThemeChange(this, [this] { restyle(); });
    restyle();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    paintBorderedRounded(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, pal().inputBgDark, pal().border);
  }

 private:
  void restyle() {
    m_text->setLook(systemFont(12 * scale()), pal().textMid);
    for (auto* button : findChildren<PanelLabelButton*>()) button->updateGeometry();
    update();
  }
  SpacedText* m_text;
};

}  // namespace

ChatPanelView::ChatPanelView(AppModel& model, WindowState* window, QString tabID, double width, QWidget* parent)
    : QWidget(parent), m_model(model), m_window(window), m_tabID(std::move(tabID)), m_width(width) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* panel = new RoundedPanel(&Palette::sidebarBg);
  outer->addWidget(freezeDuringResize(panel, ResizePane::assistant));
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  m_header = new PanelHeaderBar(panel);
  buildHeader(m_header);
  column->addWidget(m_header);

  m_body = new QStackedWidget(panel);
  m_loadingPage = new DocumentContentLoadingView(m_body);
  m_body->addWidget(m_loadingPage);

  m_readyPage = new QWidget(m_body);
  auto* ready = new QVBoxLayout(m_readyPage);
  ready->setContentsMargins(0, 0, 0, 0);
  ready->setSpacing(0);
  m_transcriptStack = new QStackedWidget(m_readyPage);
  m_transcript = new ChatTranscriptView(m_model, m_tabID, m_transcriptStack);
  m_transcriptStack->addWidget(m_transcript);
  m_emptyPage = buildEmptyState();
  m_transcriptStack->addWidget(m_emptyPage);
  m_transcriptStack->installEventFilter(this);
  ready->addWidget(m_transcriptStack, 1);
  m_chip = new SummarizingChip(m_transcriptStack);
  m_chip->hide();
  m_chipFade = new ClockedFade(m_chip, kPanelChipFade, QEasingCurve::OutCubic);

  m_checklist = new ChecklistStrip(m_readyPage);
  m_checklist->hide();
  ready->addWidget(m_checklist);

  // One of the three shows at a time; a plain column lets the composer's height follow its lines.
  m_bottom = new QWidget(m_readyPage);
  auto* bottom = new QVBoxLayout(m_bottom);
  bottom->setContentsMargins(0, 0, 0, 0);
  bottom->setSpacing(0);
  m_ownerNotice = buildOwnerNotice();
  m_signInBar = buildSignInBar();
  m_composer = new ChatComposerBar(m_model, m_tabID, m_bottom);
  m_composer->onSent = [this] {
    m_transcript->pinToBottom();
  };
  bottom->addWidget(m_ownerNotice);
  bottom->addWidget(m_signInBar);
  bottom->addWidget(m_composer);
  ready->addWidget(m_bottom);
  m_body->addWidget(m_readyPage);
  column->addWidget(m_body, 1);

  m_drawer = new AnchoredPopupController(this);

  WendriftAI::ChatEngine& engine = m_model.chatEngine();
  const auto queue = [this] { queueRefresh(); };
  engine.chats.subscribe(this, queue);
  engine.activeChatByTab.subscribe(this, queue);
  engine.messagesByChat.subscribe(this, queue);
  engine.messageCountByChat.subscribe(this, queue);
  engine.contentPendingChats.subscribe(this, queue);
  engine.streamingChats.subscribe(this, queue);
  engine.summarizingChats.subscribe(this, queue);
  engine.checklist.itemsByChat.subscribe(this, queue);
  engine.liveReplyByChat.subscribeAll(this, [this](const QString& chatID) {
    const auto chat = m_model.chatEngine().activeChat(m_tabID);
    if (chat && chat->id == chatID && stickToBottom()) m_transcript->pinToBottom();
  });
  m_model.service<QuorvaneSession>().authState.subscribe(this, queue);
  m_model.windowsService().documentOwnerByTab.subscribe(this, queue);
  if (m_window) m_window->assistantPinned.subscribe(this, [this] { refreshHeader(); });
  onThemeChange(this, [this] {
    restyle();
    refreshHeader();
  });
  setPanelWidth(width);
  restyle();
  refresh();
}

ChatPanelView::~ChatPanelView() { m_drawer->dismiss(); }

void ChatPanelView::setPanelWidth(double width) {
  m_width = width;
  setFixedWidth(int(std::lround(width)));
  if (m_title) m_title->setMaximumWidth(int(titleMaxWidth(width)));
}

double ChatPanelView::titleMaxWidth(double panelWidth) { return std::max(panelWidth - 140, 120.0); }

void ChatPanelView::buildHeader(QWidget* header) {
  auto* grid = new QGridLayout(header);
  grid->setContentsMargins(12, 0, 12, 0);
  m_plainTitle = panelText(QStringLiteral("New chat"), header);
  m_plainTitle->setMaximumWidth(200);
  grid->addWidget(m_plainTitle, 0, 0, Qt::AlignCenter);
  EditableTitle::Options options;
  options.font = systemFont(13.5 * scale(), QFont::DemiBold);
  options.color = pal().textHi;
  options.maxWidth = titleMaxWidth(m_width);
  m_title = new EditableTitle(QString(), [this](const QString& text) {
    // The chat shown when the header was drawn, whatever is active by the commit.
    if (m_titleChatID) m_model.chatEngine().setTitle(text, *m_titleChatID);
  }, options, header);
  grid->addWidget(m_title, 0, 0, Qt::AlignCenter);

  auto* row = new QHBoxLayout;
  row->setSpacing(10);
  m_historyButton = new SymbolButton(QSize(30, 30), 13, [] {
    return SymbolButton::Look{QStringLiteral("bubble.left.and.bubble.right"), pal().textMuted, {}, 0};
  }, header);
  m_historyButton->setCursor(Qt::PointingHandCursor);
  m_historyButton->setToolTip(QStringLiteral("Chat history"));
  connect(m_historyButton, &QAbstractButton::clicked, this, [this] { toggleDrawer(); });
  row->addWidget(m_historyButton);
  row->addStretch(1);
  row->addSpacing(6);
  m_optionsButton = new SymbolButton(QSize(30, 30), 13, [this] {
    const bool pinned = m_window && m_window->assistantPinned.get();
    QColor fill = ThemeHolder::shared().highlightColor(&Palette::accent);
    fill.setAlphaF(0.16f);
    return SymbolButton::Look{QStringLiteral("ellipsis"),
                              pinned ? ThemeHolder::shared().highlightColor(&Palette::accent) : pal().textMuted,
                              pinned ? fill : QColor(), 7};
  }, header);
  m_optionsButton->setCursor(Qt::PointingHandCursor);
  m_optionsButton->setToolTip(QStringLiteral("Chat options"));
  connect(m_optionsButton, &QAbstractButton::clicked, this, [this] {
    QMenu* menu = makeOptionsMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Right-aligned under the button, so it stays over the panel at the window's edge.
    menu->popup(m_optionsButton->mapToGlobal(QPoint(m_optionsButton->width() - menu->sizeHint().width(), m_optionsButton->height())));
  });
  row->addWidget(m_optionsButton);
  grid->addLayout(row, 0, 0);
}

QMenu* ChatPanelView::makeOptionsMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  const bool pinned = m_window && m_window->assistantPinned.get();
  const QColor ink = pal().textMid;
  QAction* pin = menu->addAction(QIcon(symbolPixmap(pinned ? QStringLiteral("pin.slash") : QStringLiteral("pin"), 14, ink, devicePixelRatioF())),
                                 pinned ? QStringLiteral("Unpin assistant") : QStringLiteral("Pin assistant"));
  connect(pin, &QAction::triggered, this, [this] {
    if (m_window) m_model.setAssistantPinned(!m_window->assistantPinned.get(), m_window.data());
  });
  const WendriftAI::ChatEngine& engine = m_model.chatEngine();
  if (const auto chat = engine.activeChat(m_tabID)) {
    const bool empty = engine.messages(chat->id).isEmpty();
    const bool streaming = engine.isStreaming(chat->id);
    menu->addSeparator();
    QAction* next = menu->addAction(QIcon(symbolPixmap(QStringLiteral("arrow.turn.down.right"), 14, ink, devicePixelRatioF())),
                                    QStringLiteral("Continue in a new chat"));
    next->setEnabled(!empty && !streaming);
    connect(next, &QAction::triggered, this, [this] { m_model.chatEngine().continueInNewChat(m_tabID); });
    QAction* clear = menu->addAction(QIcon(symbolPixmap(QStringLiteral("eraser"), 14, pal().error, devicePixelRatioF())),
                                     QStringLiteral("Clear chat"));
    clear->setEnabled(!empty);
    connect(clear, &QAction::triggered, this, [this] { askToClearChat(); });
  }
  return menu;
}

void ChatPanelView::askToClearChat() {
  ConfirmationRequest request{QStringLiteral("Clear this chat?"),
                              QStringLiteral("This deletes all messages and context for this chat."),
                              QStringLiteral("Clear chat"), true};
  QPointer<ChatPanelView> self(this);
  ConfirmationPrompter::shared().ask(this, request, [self](bool confirmed) {
    if (!self || !confirmed) return;
    if (const auto chat = self->m_model.chatEngine().activeChat(self->m_tabID)) self->m_model.chatEngine().resetChat(chat->id);
  });
}

void ChatPanelView::toggleDrawer() {
  if (m_drawer->isOpen()) {
    m_drawer->close();
    return;
  }
  auto* drawer = new ChatHistoryDrawer(m_model, m_tabID, [this] { m_drawer->close(); });
  m_drawer->show(m_historyButton, [] {}, drawer, kPanelDrawerWidth);
}

void ChatPanelView::openAssistantSettings() {
  m_model.settingsSection.set(QStringLiteral("Wendrift AI"));
  m_model.openTab(TabKind::settings, QStringLiteral("Settings"));
}

QWidget* ChatPanelView::buildEmptyState() {
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(24, 60, 24, 0);
  column->setSpacing(0);

  m_emptySignedIn = new QWidget(page);
  auto* in = new QVBoxLayout(m_emptySignedIn);
  in->setContentsMargins(0, 0, 0, 0);
  in->setSpacing(16);
  in->addWidget(new AssistantBadge(46, m_emptySignedIn), 0, Qt::AlignHCenter);
  auto* ask = panelText(QStringLiteral("Ask anything about your data"), m_emptySignedIn);
  ask->setObjectName(QStringLiteral("EmptyTitle"));
  ask->setAlignment(Qt::AlignCenter);
  ask->setWordWrap(true);
  in->addWidget(ask);
  column->addWidget(m_emptySignedIn);

  m_emptySignedOut = new QWidget(page);
  auto* out = new QVBoxLayout(m_emptySignedOut);
  out->setContentsMargins(0, 0, 0, 0);
  out->setSpacing(16);
  out->addWidget(new PanelSymbol(QStringLiteral("lock.fill"), 40, &Palette::textMuted2, m_emptySignedOut), 0, Qt::AlignHCenter);
  auto* prompt = panelText(QStringLiteral("Sign in to use Wendrift AI"), m_emptySignedOut);
  prompt->setObjectName(QStringLiteral("EmptyTitle"));
  prompt->setAlignment(Qt::AlignCenter);
  prompt->setWordWrap(true);
  out->addWidget(prompt);
  PanelLabelButton::Look capsule;
  capsule.titlePoints = 12.5;
  capsule.padX = 14;
  capsule.height = 0;
  capsule.capsule = true;
  auto* signIn = new PanelLabelButton(QStringLiteral("Sign in"), capsule,
                                      [] { return ThemeHolder::shared().highlightColor(&Palette::accent); }, m_emptySignedOut);
  signIn->setObjectName(QStringLiteral("EmptySignIn"));
  signIn->setMinimumHeight(int(std::ceil(QFontMetricsF(signIn->font()).height() + 14)));
  connect(signIn, &QAbstractButton::clicked, this, [this] { openAssistantSettings(); });
  out->addWidget(signIn, 0, Qt::AlignHCenter);
  column->addWidget(m_emptySignedOut);
  column->addStretch(1);
  return page;
}

QWidget* ChatPanelView::buildSignInBar() {
  auto* bar = new PanelBottomRow(nullptr);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  row->addStretch(1);
  row->addWidget(new PanelSymbol(QStringLiteral("lock.fill"), 11, &Palette::textMuted2, bar));
  auto* text = panelText(QStringLiteral("Sign in to use Wendrift AI."), bar);
  text->setObjectName(QStringLiteral("SignInText"));
  row->addWidget(text);
  PanelLabelButton::Look look;
  look.titlePoints = 11.5;
  look.padX = 0;
  look.height = 0;
  auto* signIn = new PanelLabelButton(QStringLiteral("Sign in"), look,
                                      [] { return ThemeHolder::shared().highlightColor(&Palette::accent); }, bar);
  signIn->setObjectName(QStringLiteral("BarSignIn"));
  connect(signIn, &QAbstractButton::clicked, this, [this] { openAssistantSettings(); });
  row->addWidget(signIn);
  row->addStretch(1);
  return bar;
}

QWidget* ChatPanelView::buildOwnerNotice() {
  auto* bar = new PanelBottomRow(nullptr);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);
  auto* text = panelText(QStringLiteral("Chat is active in the owning window."), bar);
  text->setObjectName(QStringLiteral("OwnerText"));
  text->setAlignment(Qt::AlignCenter);
  row->addWidget(text);
  return bar;
}

QWidget* ChatPanelView::makeInterruptedNotice(AppModel& model, const QString& chatID, QWidget* parent) {
  return new InterruptedNotice(model, chatID, parent);
}

ChatPanelView::Content ChatPanelView::content() const {
  const WendriftAI::ChatEngine& engine = m_model.chatEngine();
  const auto chat = engine.activeChat(m_tabID);
  if (chat && engine.isContentPending(chat->id)) return Content::loading;
  const std::optional<QString> id = chat ? std::optional<QString>(chat->id) : std::nullopt;
  if (m_readyChatID != id) return Content::preparing;
  return Content::ready;
}

ChatPanelView::ComposerSlot ChatPanelView::composerSlot() const {
  if (m_window && !m_model.windowsService().isDocumentOwner(m_tabID, *m_window)) return ComposerSlot::ownerNotice;
  if (!m_model.service<QuorvaneSession>().isSignedIn()) return ComposerSlot::signIn;
  return ComposerSlot::composer;
}

bool ChatPanelView::showsEmptyState() const {
  const WendriftAI::ChatEngine& engine = m_model.chatEngine();
  const auto chat = engine.activeChat(m_tabID);
  return !chat || (engine.messages(chat->id).isEmpty() && !engine.isStreaming(chat->id));
}

QString ChatPanelView::titleText() const {
  const auto chat = m_model.chatEngine().activeChat(m_tabID);
  return chat ? chat->title : QStringLiteral("New chat");
}

void ChatPanelView::queueRefresh() { KitTiming::nextTurnOnce(this, m_refreshQueued, [this] { refresh(); }); }

void ChatPanelView::refresh() {
  const WendriftAI::ChatEngine& engine = m_model.chatEngine();
  const auto chat = engine.activeChat(m_tabID);
  const std::optional<QString> id = chat ? std::optional<QString>(chat->id) : std::nullopt;
  refreshHeader();
  const Content now = content();
  if (now == Content::loading) {
    m_readyKey.reset();
    m_readyWait.cancel();
    m_body->setCurrentWidget(m_loadingPage);
    if (!m_loadKey || *m_loadKey != id) startLoad(*id);
  } else if (now == Content::preparing) {
    m_loadKey.reset();
    m_body->setCurrentWidget(m_loadingPage);
    if (!m_readyKey || *m_readyKey != id) startReadiness(id);
  } else {
    m_loadKey.reset();
    m_readyKey.reset();
    m_body->setCurrentWidget(m_readyPage);
    m_transcriptStack->setCurrentWidget(showsEmptyState() ? m_emptyPage : static_cast<QWidget*>(m_transcript));
    const bool signedIn = m_model.service<QuorvaneSession>().isSignedIn();
    m_emptySignedIn->setVisible(signedIn);
    m_emptySignedOut->setVisible(!signedIn);
    const ComposerSlot slot = composerSlot();
    m_ownerNotice->setVisible(slot == ComposerSlot::ownerNotice);
    m_signInBar->setVisible(slot == ComposerSlot::signIn);
    m_composer->setVisible(slot == ComposerSlot::composer);
    const QList<WendriftAI::ChecklistItem> items = chat ? engine.checklist.items(chat->id) : QList<WendriftAI::ChecklistItem>{};
    m_checklist->setItems(items);
    m_checklist->setVisible(!items.isEmpty());
    m_chipFade->setShown(chat && engine.isSummarizing(chat->id));
    placeChip();
  }
  reactToChanges();
}

void ChatPanelView::refreshHeader() {
  const auto chat = m_model.chatEngine().activeChat(m_tabID);
  m_plainTitle->setVisible(!chat);
  m_title->setVisible(chat.has_value());
  if (chat && !m_title->isEditing()) {
    m_title->setTitle(chat->title);
    m_titleChatID = chat->id;
  }
  m_optionsButton->update();
}

void ChatPanelView::restyle() {
  panelColour(m_plainTitle, pal().textHi, systemFont(13.5 * scale(), QFont::DemiBold));
  m_title->setLook(systemFont(13.5 * scale(), QFont::DemiBold), pal().textHi);
  for (QLabel* label : findChildren<QLabel*>(QStringLiteral("EmptyTitle")))
    panelColour(label, pal().textHi, systemFont(15 * scale(), QFont::DemiBold));
  if (auto* text = m_signInBar->findChild<QLabel*>(QStringLiteral("SignInText")))
    panelColour(text, pal().textMuted2, systemFont(11.5 * scale()));
  if (auto* text = m_ownerNotice->findChild<QLabel*>(QStringLiteral("OwnerText")))
    panelColour(text, pal().textMuted2, systemFont(11.5 * scale()));
  for (auto* button : findChildren<PanelLabelButton*>()) button->updateGeometry();
  m_checklist->update();
  update();
}

void ChatPanelView::startLoad(const QString& chatID) {
  m_loadKey = std::optional<QString>(chatID);
  m_load = m_model.contentLoadService().loadMessages(chatID);
}

void ChatPanelView::startReadiness(const std::optional<QString>& key) {
  m_readyKey = key;
  m_readyWait.cancel();
  const int generation = ++m_readyGeneration;
  // One turn first, so that work already queued on the main thread runs before the first layout.
  KitTiming::nextTurn(this, [this, key, generation] {
    if (generation == m_readyGeneration) readinessStep(key, 0);
  });
}

void ChatPanelView::readinessStep(std::optional<QString> key, int sleeps) {
  if (!m_readyKey || *m_readyKey != key) return;
  if (PanelResizeState::shared().externalResize.get() && sleeps < kPanelReadinessMostSleeps) {
    m_readyWait = KitTiming::after(kPanelReadinessSleep, this, [this, key, sleeps] { readinessStep(key, sleeps + 1); });
    return;
  }
  const WendriftAI::ChatEngine& engine = m_model.chatEngine();
  const auto chat = engine.activeChat(m_tabID);
  const std::optional<QString> id = chat ? std::optional<QString>(chat->id) : std::nullopt;
  if (id != key) return;  // the key moved on; its own task prepares the new chat
  if (chat) {
    const QList<WendriftAI::ChatMessage> messages = engine.messages(chat->id);
    ChatTranscriptState::shared().setRevealed(
        chat->id, messages.isEmpty() ? std::nullopt : std::optional<int>(initialRevealCount(messages)));
  }
  m_readyChatID = id;
  m_readyKey.reset();
  refresh();
}

void ChatPanelView::resetRevealWindow() {
  const auto chat = m_model.chatEngine().activeChat(m_tabID);
  if (!chat) return;
  const QList<WendriftAI::ChatMessage> messages = m_model.chatEngine().messages(chat->id);
  ChatTranscriptState::shared().setRevealed(chat->id,
                                            messages.isEmpty() ? std::nullopt : std::optional<int>(initialRevealCount(messages)));
}

void ChatPanelView::loadEarlier() { m_transcript->loadEarlier(); }
bool ChatPanelView::stickToBottom() const { return m_transcript->isAtBottom(); }
int ChatPanelView::bottomTick() const { return m_transcript->bottomToken(); }

void ChatPanelView::reactToChanges() {
  const WendriftAI::ChatEngine& engine = m_model.chatEngine();
  const auto chat = engine.activeChat(m_tabID);
  const std::optional<QString> id = chat ? std::optional<QString>(chat->id) : std::nullopt;
  const qsizetype count = chat ? engine.messages(chat->id).size() : 0;
  const bool streaming = chat && engine.isStreaming(chat->id);
  bool pin = false;
  if (!m_seen) {
    m_seen = true;
    m_tailGrowth = ChatTailGrowth{id, int(count)};
  } else {
    bool dismiss = false;
    if (id != m_seenChatID) {
      m_tailGrowth = ChatTailGrowth{id, int(count)};
      dismiss = true;
    } else if (count != m_seenCount) {
      pin = stickToBottom();
      const int growth = m_tailGrowth.step(id, int(count));
      if (growth > 0 && id) ChatTranscriptState::shared().grow(*id, growth, int(count));
      dismiss = true;
    }
    if (m_seenStreaming && !streaming) {
      if (stickToBottom()) resetRevealWindow();
      dismiss = true;
    }
    if (dismiss && isVisible()) dismissNotifications();
  }
  m_seenChatID = id;
  m_seenCount = count;
  m_seenStreaming = streaming;
  // The transcript owns its scroll view: new messages of the followed chat only pin it again.
  if (pin) m_transcript->pinToBottom();
}

void ChatPanelView::dismissNotifications() {
  if (const auto chat = m_model.chatEngine().activeChat(m_tabID))
    m_model.service<NotificationsStore>().dismissChatNotifications(chat->id);
}

void ChatPanelView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  dismissNotifications();
}

bool ChatPanelView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_transcriptStack && event->type() == QEvent::Resize) placeChip();
  return QWidget::eventFilter(watched, event);
}

void ChatPanelView::placeChip() {
  const QSize size = m_chip->sizeHint();
  m_chip->setGeometry((m_transcriptStack->width() - size.width()) / 2, m_transcriptStack->height() - size.height(),
                      size.width(), size.height());
  m_chip->raise();
}

}  // namespace Wendrift
