#include "assistant/views/ChatComposerBar.h"

#include <QAbstractButton>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <WendriftAI/ChatEngine.h>
#include <WendriftKit/TextUtilities.h>

#include "account/QuorvaneSession.h"
#include "assistant/ProviderStore.h"
#include "assistant/views/ModelPickerPopup.h"
#include "assistant/views/ComposerTextView.h"
#include "model/AppModel.h"
#include "ui/AnchoredPopupController.h"
#include "ui/DisabledHelpTracker.h"
#include "ui/KitPaintingParts.h"
#include "ui/KitTiming.h"
#include "ui/SymbolIcon.h"
#include "ui/ThemeWatch.h"
#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

using WendriftAI::ModelRef;

namespace {

constexpr int kComposerPickerWidth = 320;
constexpr auto kComposerNoticeHold = std::chrono::seconds(4);

QColor composerLevelColour(ContextMeterLevel level) {
  switch (level) {
    case ContextMeterLevel::warning:
      return pal().amber;
    case ContextMeterLevel::critical:
      return pal().error;
    case ContextMeterLevel::normal:
      break;
  }
  return ThemeHolder::shared().highlightColor(&Palette::accent);
}

// The 2-point bar along the top of the composer area: the track, then the used fraction.
class ContextMeterBar : public QWidget {
 public:
  explicit ContextMeterBar(QWidget* parent) : QWidget(parent) {
    setFixedHeight(2);
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
  }
  void setValue(double fraction, ContextMeterLevel level) {
    m_fraction = fraction;
    m_level = level;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), pal().border);
    painter.fillRect(QRectF(0, 0, width() * m_fraction, height()), composerLevelColour(m_level));
  }

 private:
  double m_fraction = 0;
  ContextMeterLevel m_level = ContextMeterLevel::normal;
};

// The model chip: a dot, the model id (or "Select model") and a chevron that turns while open.
class ComposerModelChip : public QAbstractButton {
 public:
  explicit ComposerModelChip(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setFixedHeight(26);
    setToolTip(QStringLiteral("Choose model"));
  }
  void setState(std::optional<QString> model, bool open) {
    m_model = std::move(model);
    m_open = open;
    updateGeometry();
    update();
  }
  QString text() const { return m_model.value_or(QStringLiteral("Select model")); }
  QSize sizeHint() const override {
    const QFontMetricsF fm(ThemeHolder::shared().monoFont(11));
    return QSize(int(std::ceil(8 + 6 + 5 + fm.horizontalAdvance(text()) + 5 + symbolSide(8) + 8)), 26);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (underMouse()) {
      const QColor tint = pal().tint(0.105, 0.07);
      painter.setPen(Qt::NoPen);
      painter.setBrush(tint);
      painter.drawPath(roundedPath(box, 7));
    }
    if (m_open) {
      QColor ring = ThemeHolder::shared().highlightColor(&Palette::accent);
      ring.setAlphaF(0.7f);
      strokeRounded(painter, box, 7, ring);
    }
    double x = 8;
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_model ? pal().onlineDot : pal().textMuted2);
    painter.drawEllipse(QRectF(x, height() / 2.0 - 3, 6, 6));
    x += 6 + 5;
    const QFont font = ThemeHolder::shared().monoFont(11);
    const QFontMetricsF fm(font);
    const double chevron = symbolSide(8);
    const double room = std::max(0.0, width() - x - 5 - chevron - 8);
    painter.setFont(font);
    painter.setPen(pal().textMid);
    painter.drawText(QRectF(x, 0, room, height()), Qt::AlignLeft | Qt::AlignVCenter, fm.elidedText(text(), Qt::ElideRight, room));
    const QRectF mark(x + room + 5, (height() - chevron) / 2, chevron, chevron);
    painter.save();
    painter.translate(mark.center());
    if (m_open) painter.rotate(180);
    paintSymbol(painter, QRectF(-chevron / 2, -chevron / 2, chevron, chevron), QStringLiteral("chevron.down"), chevron,
                pal().textMuted);
    painter.restore();
  }

 private:
  std::optional<QString> m_model;
  bool m_open = false;
};

// Send, stop, or the stopping indicator, 28 × 28.
class ComposerSendControl : public QAbstractButton {
 public:
  explicit ComposerSendControl(QWidget* parent) : QAbstractButton(parent) {
    setFixedSize(28, 28);
    setCursor(Qt::PointingHandCursor);
  }
  void setMode(ChatComposerBar::SendMode mode, bool enabled) {
    m_mode = mode;
    setEnabled(mode == ChatComposerBar::SendMode::stop || (mode == ChatComposerBar::SendMode::send && enabled));
    setToolTip(mode == ChatComposerBar::SendMode::stopping ? QStringLiteral("Stopping\u2026")
               : mode == ChatComposerBar::SendMode::stop  ? QStringLiteral("Stop")
                                                          : QStringLiteral("Type a message to send"));
    setCursor(mode == ChatComposerBar::SendMode::stopping ? Qt::ArrowCursor : Qt::PointingHandCursor);
    update();
  }
  ChatComposerBar::SendMode mode() const { return m_mode; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF disc = QRectF(rect());
    if (m_mode == ChatComposerBar::SendMode::stopping) {
      QPen pen(pal().textMuted, 1.6);
      pen.setCapStyle(Qt::RoundCap);
      painter.setPen(pen);
      painter.drawArc(disc.adjusted(8, 8, -8, -8), 90 * 16, -270 * 16);
      return;
    }
    if (m_mode == ChatComposerBar::SendMode::stop) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(pal().textMuted);
      painter.drawEllipse(disc);
      const double side = symbolSide(11);
      paintSymbol(painter, QRectF((28 - side) / 2, (28 - side) / 2, side, side), QStringLiteral("stop.fill"), side,
                  textOnColor(pal().textMuted));
      return;
    }
    painter.setOpacity(isEnabled() ? 1.0 : 0.5);
    const QColor accent = ThemeHolder::shared().highlightColor(&Palette::accent);
    QColor end = accent;
    end.setAlphaF(0.82f);
    QLinearGradient gradient(disc.topLeft(), disc.bottomRight());
    gradient.setColorAt(0, accent);
    gradient.setColorAt(1, end);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawEllipse(disc);
    const double side = symbolSide(13);
    paintSymbol(painter, QRectF((28 - side) / 2, (28 - side) / 2, side, side), QStringLiteral("arrow.up"), side,
                ThemeHolder::shared().textOnHighlight());
  }

 private:
  ChatComposerBar::SendMode m_mode = ChatComposerBar::SendMode::send;
};

// The rounded box around the input and its toolbar; a click on its padding focuses the input.
class ComposerBox : public QWidget {
 public:
  ComposerBox(std::function<void()> onClick, QWidget* parent) : QWidget(parent), m_onClick(std::move(onClick)) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    paintBorderedRounded(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, pal().inputBgDark, pal().border);
  }
  void mousePressEvent(QMouseEvent* event) override {
    if (m_onClick) m_onClick();
    event->accept();
  }

 private:
  std::function<void()> m_onClick;
};

}  // namespace

ContextMeterLevel contextLevel(std::int64_t tokens, std::int64_t budget) {
  if (double(tokens) > 0.8 * double(budget)) return ContextMeterLevel::critical;
  if (tokens >= 100000) return ContextMeterLevel::warning;
  return ContextMeterLevel::normal;
}

std::optional<ModelRef> chatCurrentModel(AppModel& model, const QString& tabID) {
  const WendriftAI::ChatEngine& engine = model.chatEngine();
  const auto* store = model.services().find<ProviderStore>();
  if (const auto chat = engine.activeChat(tabID)) return store ? store->effectiveModel(*chat) : std::nullopt;
  const auto pending = engine.pendingChatModelByTab->constFind(tabID);
  if (pending != engine.pendingChatModelByTab->cend()) return *pending;
  return store ? store->resolvedDefaultModel() : std::nullopt;
}

std::int64_t chatContextBudget(AppModel& model, const QString& tabID) {
  const auto current = chatCurrentModel(model, tabID);
  const auto* store = model.services().find<ProviderStore>();
  if (!current || !store) return kDefaultContextBudget;
  const auto provider = store->provider(current->providerID);
  return provider ? std::max<std::int64_t>(1, provider->inputTokenBudget(current->model)) : kDefaultContextBudget;
}

std::int64_t chatContextTokens(AppModel& model, const QString& tabID) {
  const auto chat = model.chatEngine().activeChat(tabID);
  return chat ? chat->contextTokens : 0;
}

QString contextMeterHelp(std::int64_t used, std::int64_t budget) {
  const QLocale locale;
  return locale.toString(qlonglong(used)) + QStringLiteral(" of ") + locale.toString(qlonglong(budget)) +
         QStringLiteral(" context tokens used");
}

QString truncationNoticeText() {
  return QStringLiteral("Pasted text was trimmed to ") + QLocale().toString(kComposerMaxChars) + QStringLiteral(" characters");
}

ChatComposerBar::ChatComposerBar(AppModel& model, QString tabID, QWidget* parent)
    : QWidget(parent), m_model(model), m_tabID(std::move(tabID)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(14, 12, 14, 14);
  column->setSpacing(6);

  m_noticeRow = new QWidget(this);
  auto* noticeLine = new QHBoxLayout(m_noticeRow);
  noticeLine->setContentsMargins(4, 0, 4, 0);
  noticeLine->setSpacing(5);
  m_noticeIcon = new QLabel(m_noticeRow);
  noticeLine->addWidget(m_noticeIcon);
  m_notice = new QLabel(m_noticeRow);
  m_notice->setTextFormat(Qt::PlainText);
  noticeLine->addWidget(m_notice);
  noticeLine->addStretch(1);
  m_noticeRow->hide();
  column->addWidget(m_noticeRow);

  m_box = new ComposerBox([this] { m_text->setFocus(Qt::MouseFocusReason); }, this);
  auto* box = new QVBoxLayout(m_box);
  box->setContentsMargins(10, 9, 10, 9);
  box->setSpacing(8);
  m_text = new ComposerTextView(m_box);
  m_text->maxChars = kComposerMaxChars;
  m_text->maxLines = 8;
  m_text->setPlaceholderText(QStringLiteral("Ask about your data\u2026"));
  m_text->onSubmit = [this] {
    if (submit(m_text->toPlainText())) m_text->setTextFromOutside(QString());
  };
  m_text->onTruncate = [this] { noteTruncation(); };
  m_text->onTextEdited = [this](const QString&) { refresh(); };
  m_text->onMeasuredHeight = [this](double height) { m_text->setFixedHeight(int(std::ceil(height))); };
  m_text->setFixedHeight(int(std::ceil(std::max(m_text->measuredHeight(), 20.0))));
  auto* textRow = new QHBoxLayout;
  textRow->setContentsMargins(4, 4, 4, 0);
  textRow->addWidget(m_text);
  box->addLayout(textRow);

  auto* toolbar = new QHBoxLayout;
  toolbar->setContentsMargins(0, 0, 0, 0);
  toolbar->setSpacing(8);
  auto* chip = new ComposerModelChip(m_box);
  m_chip = chip;
  connect(chip, &QAbstractButton::clicked, this, [this] { openModelPicker(); });
  toolbar->addWidget(chip);
  toolbar->addStretch(1);
  auto* send = new ComposerSendControl(m_box);
  m_send = send;
  // A disabled button shows no tool tip: the empty composer's send button explains itself here.
  new DisabledHelpTracker(send, QStringLiteral("Type a message to send"));
  connect(send, &QAbstractButton::clicked, this, [this, send] {
    if (send->mode() == SendMode::stop) {
      stopReply();
    } else if (send->mode() == SendMode::send && submit(m_text->toPlainText())) {
      m_text->setTextFromOutside(QString());
    }
    refresh();
  });
  toolbar->addWidget(send);
  box->addLayout(toolbar);
  column->addWidget(m_box);

  m_meter = new ContextMeterBar(this);
  m_popup = new AnchoredPopupController(this);

  WendriftAI::ChatEngine& engine = m_model.chatEngine();
  const auto queue = [this] { KitTiming::nextTurnOnce(this, m_refreshQueued, [this] { refresh(); }); };
  engine.chats.subscribe(this, queue);
  engine.activeChatByTab.subscribe(this, queue);
  engine.streamingChats.subscribe(this, queue);
  engine.stoppingChats.subscribe(this, queue);
  engine.pendingChatModelByTab.subscribe(this, queue);
  if (auto* store = m_model.services().find<ProviderStore>()) {
    store->builtInProvider.subscribe(this, queue);
    store->defaultModelName.subscribe(this, queue);
  }
  onThemeChange(this, [this] {
    restyle();
    refresh();
  });
  restyle();
  refresh();
}

ChatComposerBar::~ChatComposerBar() { m_popup->dismiss(); }

bool ChatComposerBar::submit(const QString& text) {
  WendriftAI::ChatEngine& engine = m_model.chatEngine();
  const auto chat = engine.activeChat(m_tabID);
  if (chat && engine.isStreaming(chat->id)) return false;
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return false;
  // The engine may refuse (the chat's messages still loading, a reply preparing): the text stays.
  if (!engine.send(trimmed, m_tabID)) return false;
  if (onSent) onSent();
  refresh();
  return true;
}

void ChatComposerBar::stopReply() {
  const auto chat = m_model.chatEngine().activeChat(m_tabID);
  if (!chat) return;
  m_stop = m_model.chatEngine().stop(chat->id);
  refresh();
}

void ChatComposerBar::noteTruncation() {
  m_noticeRow->show();
  m_hideNotice = KitTiming::after(kComposerNoticeHold, this, [this] { m_noticeRow->hide(); });
}

bool ChatComposerBar::truncationNoticeShown() const { return m_noticeRow->isVisibleTo(this); }

void ChatComposerBar::openModelPicker() {
  if (m_popup->isOpen()) return;
  ModelPickerPopup::Setup setup;
  setup.currentRef = chatCurrentModel(m_model, m_tabID);
  setup.accent = ThemeHolder::shared().highlightColor(&Palette::accent);
  const auto* store = m_model.services().find<ProviderStore>();
  if (store && setup.currentRef && setup.currentRef->providerID == QLatin1String(ProviderStore::kBuiltInProviderID)) {
    const auto& reasoning = store->modelReasoning.get();
    const auto found = reasoning.constFind(setup.currentRef->model);
    if (found != reasoning.cend()) setup.reasoningCap = *found;
  }
  if (const auto chat = m_model.chatEngine().activeChat(m_tabID)) setup.currentReasoning = chat->reasoning;
  setup.onSelect = [this](const ModelRef& ref) {
    m_model.chatEngine().selectModel(ref, m_tabID);
    m_popup->close();
  };
  setup.onSetReasoning = [this](const WendriftAI::ChatReasoning& reasoning) {
    m_model.chatEngine().selectReasoning(reasoning, m_tabID);
  };
  auto* picker = new ModelPickerPopup(m_model, std::move(setup));
  m_popup->show(m_chip, [this] { refresh(); }, picker, kComposerPickerWidth);
  refresh();
}

ChatComposerBar::SendMode ChatComposerBar::sendMode() const {
  const WendriftAI::ChatEngine& engine = m_model.chatEngine();
  const auto chat = engine.activeChat(m_tabID);
  if (chat && engine.isStopping(chat->id)) return SendMode::stopping;
  if (chat && engine.isStreaming(chat->id)) return SendMode::stop;
  return SendMode::send;
}

bool ChatComposerBar::sendEnabled() const { return m_send->isEnabled(); }

ContextMeterLevel ChatComposerBar::meterLevel() const {
  return contextLevel(chatContextTokens(m_model, m_tabID), chatContextBudget(m_model, m_tabID));
}

double ChatComposerBar::meterFraction() const {
  const double budget = double(std::max<std::int64_t>(1, chatContextBudget(m_model, m_tabID)));
  return std::clamp(double(chatContextTokens(m_model, m_tabID)) / budget, 0.0, 1.0);
}

QString ChatComposerBar::chipText() const { return static_cast<ComposerModelChip*>(m_chip)->text(); }

void ChatComposerBar::refresh() {
  const auto current = chatCurrentModel(m_model, m_tabID);
  static_cast<ComposerModelChip*>(m_chip)->setState(current ? std::optional<QString>(current->model) : std::nullopt,
                                                    m_popup->isOpen());
  static_cast<ComposerSendControl*>(m_send)->setMode(sendMode(), !m_text->toPlainText().trimmed().isEmpty());
  static_cast<ContextMeterBar*>(m_meter)->setValue(meterFraction(), meterLevel());
  m_meter->setToolTip(contextMeterHelp(chatContextTokens(m_model, m_tabID), chatContextBudget(m_model, m_tabID)));
}

void ChatComposerBar::restyle() {
  m_text->applyTheme();
  m_notice->setFont(systemFont(10.5 * scale(), QFont::Medium));
  QPalette palette = m_notice->palette();
  palette.setColor(QPalette::WindowText, pal().textMuted2);
  m_notice->setPalette(palette);
  m_notice->setText(truncationNoticeText());
  const double side = symbolSide(10.5 * scale());
  m_noticeIcon->setPixmap(symbolPixmap(QStringLiteral("scissors"), side, pal().textMuted2, devicePixelRatioF()));
  m_chip->updateGeometry();
  update();
}

void ChatComposerBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The meter lies over the area's top edge, across its padded width.
  m_meter->setGeometry(14, 0, std::max(0, width() - 28), 2);
  m_meter->raise();
}

}  // namespace Wendrift
