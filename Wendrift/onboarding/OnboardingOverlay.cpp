#include "onboarding/OnboardingOverlay.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QSet>
#include <QSettings>
#include <QUuid>
#include <QVBoxLayout>

#include <WendriftKit/TextUtilities.h>

#include "model/AppModel.h"
#include "onboarding/AppDefaultConnectionLabel.h"
#include "onboarding/OnboardingRules.h"
#include "ui/AnchoredPopupController.h"
#include "ui/KitTiming.h"
#include "ui/RoundedCard.h"
#include "ui/SymbolIcon.h"
#include "ui/ThemeWatch.h"
#include "ui/ThemedInputField.h"
#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

namespace {

const QString kOnboardingCompleteKey = QStringLiteral("wendrift.onboardingComplete");

QSettings onboardingMachineSettings() { return QSettings(QStringLiteral("Wendrift"), QStringLiteral("Wendrift")); }

QColor onbAlpha(QColor color, double alpha) {
  color.setAlphaF(float(color.alphaF() * alpha));
  return color;
}

QColor onbHighlight() { return ThemeHolder::shared().highlightColor(&Palette::accent); }

QFont onbFont(double size, QFont::Weight weight = QFont::Normal, bool scaled = true) {
  return systemFont(scaled ? size * scale() : size, weight);
}

QPainterPath onbRounded(const QRectF& rect, double radius) {
  QPainterPath path;
  path.addRoundedRect(rect, radius, radius);
  return path;
}

QLabel* onbLabel(const QString& text, double size, QFont::Weight weight, const QColor& color, QWidget* parent,
                 Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
  auto* label = new QLabel(text, parent);
  label->setFont(onbFont(size, weight));
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, color);
  label->setPalette(p);
  label->setAlignment(align);
  label->setTextFormat(Qt::PlainText);
  return label;
}

// A widget drawn by a function, at a fixed size (or laid out, when `size` is empty).
class OnbPaintBox : public QWidget {
 public:
  using Paint = std::function<void(QPainter&, const QRectF&)>;
  OnbPaintBox(QSize size, Paint paint, QWidget* parent = nullptr) : QWidget(parent), m_paint(std::move(paint)) {
    if (!size.isEmpty()) setFixedSize(size);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    m_paint(p, QRectF(rect()));
  }

 private:
  Paint m_paint;
};

QWidget* onbDivider(QWidget* parent) {
  auto* line = new OnbPaintBox({}, [](QPainter& p, const QRectF& r) { p.fillRect(r, pal().border); }, parent);
  line->setFixedHeight(1);
  return line;
}

// A plain button drawn by a function; its size is fixed by the caller.
class OnbButton : public QAbstractButton {
 public:
  using Paint = std::function<void(QPainter&, const QRectF&, const OnbButton&)>;
  OnbButton(QSize size, Paint paint, QWidget* parent = nullptr) : QAbstractButton(parent), m_paint(std::move(paint)) {
    setFixedSize(size);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    m_paint(p, QRectF(rect()), *this);
  }

 private:
  Paint m_paint;
};

// A plain text button as wide as its text plus `padding` on each side.
OnbButton* onbTextButton(const QString& text, double size, QFont::Weight weight, std::function<QColor()> color,
                         int padding, int height, QWidget* parent) {
  const QFont font = onbFont(size, weight);
  const int width = QFontMetrics(font).horizontalAdvance(text) + 2 * padding + 1;
  auto* button = new OnbButton(QSize(width, height), [text, font, color](QPainter& p, const QRectF& r, const OnbButton&) {
    p.setFont(font);
    p.setPen(color());
    p.drawText(r, Qt::AlignCenter, text);
  }, parent);
  button->setText(text);
  return button;
}

void onbSymbol(QPainter& p, const QRectF& box, const QString& name, double size, const QColor& color) {
  paintSymbol(p, box, name, symbolSide(size), color);
}

QHBoxLayout* onbRow(int spacing, QMargins margins = {}) {
  auto* row = new QHBoxLayout;
  row->setSpacing(spacing);
  row->setContentsMargins(margins);
  return row;
}

QVBoxLayout* onbColumn(QWidget* owner, int spacing, QMargins margins = {}) {
  auto* column = new QVBoxLayout(owner);
  column->setSpacing(spacing);
  column->setContentsMargins(margins);
  return column;
}

// A row of fixed height holding `layout`.
QWidget* onbFixedRow(QLayout* layout, int height, QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setLayout(layout);
  row->setFixedHeight(height);
  return row;
}

// The avatar tile: initials on the colour, in the near-black or white the colour calls for.
void paintOnbAvatar(QPainter& p, const QRectF& r, const QString& initials, std::uint32_t hex, double radius,
                    double fontSize, bool outlined) {
  const QColor fill = colorFromHex(hex);
  p.fillPath(onbRounded(r, radius), fill);
  if (outlined) {
    p.setPen(QPen(pal().isLight ? QColor::fromRgbF(0, 0, 0, 0.21f) : QColor::fromRgbF(1, 1, 1, 0.14f), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(onbRounded(r.adjusted(0.5, 0.5, -0.5, -0.5), radius));
  }
  p.setFont(onbFont(fontSize, QFont::Bold));
  p.setPen(textOnColor(fill));
  p.drawText(r, Qt::AlignCenter, initials);
}

}  // namespace

OnboardingPrimaryButton::OnboardingPrimaryButton(const QString& title, bool big, bool enabled, QWidget* parent)
    : QAbstractButton(parent), m_big(big) {
  setText(title);
  setEnabled(enabled);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
  setSizePolicy(big ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
  setFixedHeight(big ? 44 : 40);
}

QSize OnboardingPrimaryButton::sizeHint() const {
  const QFontMetrics metrics(onbFont(m_big ? 14 : 13.5, QFont::Bold));
  int width = metrics.horizontalAdvance(text()) + 44;
  if (!m_big) width += 8 + metrics.horizontalAdvance(QStringLiteral("→"));
  return {width + 1, m_big ? 44 : 40};
}

void OnboardingPrimaryButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(isEnabled() ? 1 : 0.45);
  p.fillPath(onbRounded(QRectF(rect()), m_big ? 11 : 10), onbHighlight());
  p.setFont(onbFont(m_big ? 14 : 13.5, QFont::Bold));
  p.setPen(ThemeHolder::shared().textOnHighlight());
  p.drawText(QRectF(rect()), Qt::AlignCenter, m_big ? text() : text() + QStringLiteral("  →"));
}

const std::array<OnboardingOverlay::Feature, 4>& OnboardingOverlay::features() {
  static const std::array<Feature, 4> list = {{
      {QStringLiteral("book.closed"), QStringLiteral("Query, then make it make sense"),
       QStringLiteral("Combine runnable SQL, writing, and charts in one notebook — turn a pile of queries into an "
                      "analysis you can actually follow."),
       0x7C83FF},
      {QStringLiteral("sparkles"), QStringLiteral("Query smarter with AI"),
       QStringLiteral("Write queries, understand your data, and do more in less time — with the built-in assistant or "
                      "your own, via MCP."),
       0xAA6BFF},
      {QStringLiteral("arrow.triangle.branch"), QStringLiteral("Every query is versioned"),
       QStringLiteral("Commit meaningful changes, see clean diffs, and restore any earlier version — your work is "
                      "never lost."),
       0x4FD07A},
      {QStringLiteral("slider.horizontal.3"), QStringLiteral("Parameters make queries reusable"),
       QStringLiteral("Bind dates, lists and toggles to your SQL, then tweak them without ever touching the query "
                      "itself."),
       0x5FB0E0},
  }};
  return list;
}

OnboardingOverlay::OnboardingOverlay(AppModel& model, bool showWelcome, bool tourOnly, std::function<void()> onFinish,
                                     QWidget* parent)
    : QWidget(parent),
      m_model(model),
      m_tourOnly(tourOnly),
      m_onFinish(std::move(onFinish)),
      m_step(showWelcome ? Step::welcome : Step::profile),
      m_popup(new AnchoredPopupController(this)),
      m_transition(this) {
  setObjectName(QStringLiteral("OnboardingOverlay"));
  // Clicks on the backdrop stop here: the window under it takes none.
  setAttribute(Qt::WA_NoMousePropagation);
  if (auto* host = parentWidget()) {
    setGeometry(host->rect());
    host->installEventFilter(this);
  }
  m_transition.setStartValue(0.0);
  m_transition.setEndValue(1.0);
  m_transition.setDuration(kTransitionMs);
  m_transition.setEasingCurve(QEasingCurve::OutCubic);
  connect(&m_transition, &QVariantAnimation::valueChanged, this, [this] { update(); });
  connect(&m_transition, &QVariantAnimation::finished, this, [this] {
    m_outgoing = {};
    m_incoming = {};
    if (m_card) m_card->show();
    focusNameField();
    update();
  });
  m_connectionsEmpty = m_model.connectionsService().connections.get().isEmpty();
  m_model.connectionsService().connections.subscribe(this, [this] {
    const bool empty = m_model.connectionsService().connections.get().isEmpty();
    const bool formChanged = empty != m_connectionsEmpty;
    m_connectionsEmpty = empty;
    if (m_step == Step::done || (m_step == Step::connection && formChanged)) rebuild(false);
    if (m_showConnPicker) refreshPicker();
    if (m_fieldButton) m_fieldButton->update();
  });
  onThemeChange(this, [this] {
    // An open picker keeps its anchor; the card follows the theme once it closes.
    if (!m_showConnPicker) rebuild(false);
    update();
  });
  rebuild(false);
}

OnboardingOverlay::~OnboardingOverlay() { m_popup->dismiss(); }

bool OnboardingOverlay::connSearchFocused() const { return m_pickerSearch && m_pickerSearch->hasFocus(); }

void OnboardingOverlay::setStep(Step step) {
  if (step == m_step) return;
  m_popup->dismiss();
  m_showConnPicker = false;
  m_step = step;
  m_transitionScales = true;
  rebuild(true);
}

void OnboardingOverlay::setSlide(int slide) {
  slide = std::clamp(slide, 0, int(features().size()) - 1);
  if (slide == m_slide) return;
  m_slide = slide;
  // A new slide fades in place; only a new step also grows from 98 %.
  m_transitionScales = false;
  rebuild(true);
}

void OnboardingOverlay::skipIntro() {
  if (m_tourOnly) {
    enterWendrift();
    return;
  }
  setStep(Step::profile);
}

void OnboardingOverlay::previousSlide() { setSlide(std::max(m_slide - 1, 0)); }

void OnboardingOverlay::goToSlide(int index) { setSlide(index); }

void OnboardingOverlay::nextSlide() {
  if (m_slide < int(features().size()) - 1) {
    setSlide(m_slide + 1);
    return;
  }
  skipIntro();
}

void OnboardingOverlay::setName(const QString& name) {
  m_name = onboardingClippedName(name);
  if (m_nameField && m_nameField->text() != m_name) {
    const int cursor = std::min(m_nameField->cursorPosition(), int(m_name.size()));
    m_nameField->setText(m_name);
    m_nameField->setCursorPosition(cursor);
  }
  refreshProfileStep();
}

void OnboardingOverlay::selectSwatch(std::uint32_t hex) {
  m_selectedHex = hex;
  refreshProfileStep();
}

bool OnboardingOverlay::canCreateProfile() const { return onboardingCanCreateProfile(m_name); }

QString OnboardingOverlay::initials() const { return onboardingInitials(m_name); }

namespace {

// The profiles an onboarding overlay of this run made. Only those are named again by a later
// profile step (another window's): a profile that arrived meanwhile, from the sync folder or a
// restored backup, is another device's or the user's earlier one, and is never renamed from here.
QSet<QString>& onboardingMadeProfiles() {
  static QSet<QString> made;
  return made;
}

}  // namespace

void OnboardingOverlay::createProfile() {
  if (!canCreateProfile()) return;
  std::optional<QString> id;
  const QString active = m_model.activeProfileID.get();
  if (active != kMCPProfileID && onboardingMadeProfiles().contains(active)) {
    for (const Profile& profile : m_model.profiles.get()) {
      if (profile.id == active) {
        id = active;
        break;
      }
    }
  }
  m_model.saveProfile(id, WendriftKit::trimmedSpacesAndTabs(m_name), m_selectedHex, std::nullopt);
  // A new profile is the active one now.
  if (!id) {
    const QString made = m_model.activeProfileID.get();
    for (const Profile& profile : m_model.profiles.get()) {
      if (profile.id == made && made != active) onboardingMadeProfiles().insert(made);
    }
  }
  setStep(Step::connection);
}

void OnboardingOverlay::skipConnection() { setStep(Step::done); }

void OnboardingOverlay::openNewConnectionSheet() {
  m_model.connectionsService().connectionSheet.set(
      ConnectionSheet{QUuid::createUuid().toString(QUuid::WithoutBraces), std::nullopt});
}

void OnboardingOverlay::addDatabase() {
  openNewConnectionSheet();
  setStep(Step::done);
}

void OnboardingOverlay::continueFromConnection() {
  // The profile the profile step wrote; one that arrived from elsewhere is not written over.
  const QString active = m_model.activeProfileID.get();
  if (!onboardingMadeProfiles().contains(active)) {
    setStep(Step::done);
    return;
  }
  m_model.saveProfile(active, WendriftKit::trimmedSpacesAndTabs(m_name), m_selectedHex, m_defaultConn);
  setStep(Step::done);
}

QString OnboardingOverlay::defaultConnectionLabel() const {
  if (m_defaultConn) {
    if (auto name = connectionName(*m_defaultConn)) return *name;
  }
  return appDefaultConnectionLabel(m_model);
}

std::optional<QString> OnboardingOverlay::connectionName(const QString& id) const {
  return onboardingConnectionName(m_model.connectionsService().connections.get(), id);
}

std::optional<Connection> OnboardingOverlay::doneConnection() const {
  return onboardingFinishConnection(m_model.connectionsService().connections.get(), m_defaultConn);
}

void OnboardingOverlay::enterWendrift() {
  m_popup->dismiss();
  if (auto finish = std::exchange(m_onFinish, nullptr)) finish();
}

void OnboardingOverlay::openConnectionPicker() {
  if (m_showConnPicker || !m_fieldButton) return;
  m_showConnPicker = true;
  QWidget* content = buildPicker();
  m_popup->show(m_fieldButton, [this] { m_showConnPicker = false; }, content, kPickerWidth);
  if (!m_popup->isOpen()) {
    m_showConnPicker = false;
    return;
  }
  // Typing goes to the search once the panel has come up.
  KitTiming::nextTurn(content, [this] {
    if (m_pickerSearch) m_pickerSearch->setFocus(Qt::PopupFocusReason);
  });
}

void OnboardingOverlay::setConnSearch(const QString& text) {
  m_connSearch = text;
  if (m_pickerSearch && m_pickerSearch->text() != text) m_pickerSearch->setText(text);
  refreshPicker();
}

void OnboardingOverlay::chooseConnection(const std::optional<QString>& connectionID) {
  m_defaultConn = connectionID;
  m_connSearch.clear();
  m_popup->close();
  m_showConnPicker = false;
  if (m_fieldButton) m_fieldButton->update();
}

QWidget* OnboardingOverlay::onCard(QWidget* content, int width) {
  auto* card = new RoundedCard(this);
  const QMargins margins = RoundedCard::shadowMargins();
  card->setFixedWidth(width + margins.left() + margins.right());
  // The card's own contents margins hold its shadows; the layout adds none.
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(content);
  return card;
}

QWidget* OnboardingOverlay::buildWelcome() {
  auto* content = new QWidget;
  auto* column = onbColumn(content, 0);

  column->addWidget(onbFixedRow(welcomeHeader(content), 54, content));
  column->addWidget(onbDivider(content));

  column->addLayout(welcomeSlide(content));
  column->addWidget(onbDivider(content));

  column->addWidget(onbFixedRow(welcomeFooter(content), 74, content));
  return onCard(content, kWelcomeWidth);
}

// The welcome's header: the app's mark and name, and Skip (Close for the tour alone).
QHBoxLayout* OnboardingOverlay::welcomeHeader(QWidget* content) {
  auto* header = onbRow(10, {22, 0, 22, 0});
  header->addWidget(new OnbPaintBox({26, 26}, [](QPainter& p, const QRectF& r) {
    p.fillPath(onbRounded(r, 7), onbHighlight());
    onbSymbol(p, r, QStringLiteral("cylinder.split.1x2"), 13, ThemeHolder::shared().textOnHighlight());
  }));
  header->addWidget(onbLabel(QStringLiteral("Wendrift"), 14, QFont::Bold, pal().textHi, content));
  header->addStretch(1);
  auto* skip = onbTextButton(m_tourOnly ? QStringLiteral("Close") : QStringLiteral("Skip intro →"), 12.5, QFont::Medium,
                             [] { return pal().textMuted; }, 0, 30, content);
  skip->setObjectName(QStringLiteral("onboardingSkip"));
  connect(skip, &QAbstractButton::clicked, this, [this] { skipIntro(); });
  header->addWidget(skip);
  return header;
}

// The slide: the feature's tile with the counter on its corner, its title and what it does.
QVBoxLayout* OnboardingOverlay::welcomeSlide(QWidget* content) {
  const Feature& feature = features()[std::size_t(m_slide)];
  auto* body = new QVBoxLayout;
  body->setContentsMargins(44, 40, 44, 30);
  body->setSpacing(0);
  const QColor color = colorFromHex(feature.color);
  const QString counter = QStringLiteral("%1/%2").arg(m_slide + 1).arg(features().size());
  auto* tile = new OnbPaintBox({96 + 48, 96 + 24}, [feature, color, counter](QPainter& p, const QRectF& r) {
    // The tile is 96 square, centred low in a box that leaves room for the counter on its corner.
    const QRectF box(r.center().x() - 48, r.bottom() - 96, 96, 96);
    p.fillPath(onbRounded(box, 24), onbAlpha(color, 0.12));
    p.setPen(QPen(onbAlpha(color, 0.28), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(onbRounded(box.adjusted(0.5, 0.5, -0.5, -0.5), 24));
    onbSymbol(p, box, feature.icon, 40, color);
    const QFont mono = ThemeHolder::shared().monoFont(11);
    const double w = QFontMetricsF(mono).horizontalAdvance(counter) + 12;
    const QRectF badge(box.right() - w / 2, box.top() - 12, w, 24);
    p.fillPath(onbRounded(badge, 8), pal().modalBg);
    p.setPen(QPen(pal().border, 1));
    p.drawPath(onbRounded(badge.adjusted(0.5, 0.5, -0.5, -0.5), 8));
    p.setFont(mono);
    p.setPen(pal().textMuted);
    p.drawText(badge, Qt::AlignCenter, counter);
  });
  tile->setObjectName(QStringLiteral("onboardingFeatureTile"));
  body->addWidget(tile, 0, Qt::AlignHCenter);
  body->addSpacing(26);
  auto* title = onbLabel(feature.title, 23, QFont::Bold, pal().text, content, Qt::AlignHCenter | Qt::AlignTop);
  title->setWordWrap(true);
  title->setObjectName(QStringLiteral("onboardingFeatureTitle"));
  auto* desc = onbLabel(feature.desc, 14.5, QFont::Normal, pal().textBody, content, Qt::AlignHCenter | Qt::AlignTop);
  desc->setWordWrap(true);
  desc->setFixedWidth(440);
  // Wrapped labels in nested layouts are not always given their height for the width: ask for it.
  desc->setMinimumHeight(desc->heightForWidth(440));
  title->setMinimumHeight(title->heightForWidth(kWelcomeWidth - 88));
  auto* text = new QWidget(content);
  auto* textColumn = onbColumn(text, 12);
  textColumn->addWidget(title);
  textColumn->addWidget(desc, 0, Qt::AlignHCenter);
  textColumn->addStretch(1);
  text->setMinimumHeight(108);
  body->addWidget(text);
  return body;
}

// The footer: Back, a dot per slide, and Next (Done or "Get started" on the last).
QHBoxLayout* OnboardingOverlay::welcomeFooter(QWidget* content) {
  const int last = int(features().size()) - 1;
  auto* footer = onbRow(14, {24, 0, 24, 0});
  auto* back = onbTextButton(QStringLiteral("←  Back"), 13, QFont::DemiBold,
                             [this] { return m_slide > 0 ? pal().textBody : pal().textFaint; }, 15, 38, content);
  back->setObjectName(QStringLiteral("onboardingBack"));
  back->setEnabled(m_slide > 0);
  if (m_slide == 0) {
    auto* dim = new QGraphicsOpacityEffect(back);
    dim->setOpacity(0.5);
    back->setGraphicsEffect(dim);
  }
  connect(back, &QAbstractButton::clicked, this, [this] { previousSlide(); });
  footer->addWidget(back);
  auto* dots = onbRow(8);
  dots->addStretch(1);
  for (int i = 0; i <= last; ++i) {
    const bool current = i == m_slide;
    auto* dot = new OnbButton(QSize(current ? 22 : 8, 8), [current](QPainter& p, const QRectF& r, const OnbButton&) {
      p.fillPath(onbRounded(r, 4), current ? onbHighlight() : onbAlpha(pal().textFaint, 0.5));
    }, content);
    dot->setObjectName(QStringLiteral("onboardingDot%1").arg(i));
    connect(dot, &QAbstractButton::clicked, this, [this, i] { goToSlide(i); });
    dots->addWidget(dot);
  }
  dots->addStretch(1);
  footer->addLayout(dots, 1);
  const QString nextText = m_slide < last ? QStringLiteral("Next")
                           : m_tourOnly  ? QStringLiteral("Done")
                                         : QStringLiteral("Get started");
  const QFont nextFont = onbFont(13, QFont::Bold);
  const QString nextLabel = nextText + QStringLiteral("   →");
  auto* next = new OnbButton(QSize(QFontMetrics(nextFont).horizontalAdvance(nextLabel) + 41, 38),
                             [nextLabel, nextFont](QPainter& p, const QRectF& r, const OnbButton&) {
                               p.fillPath(onbRounded(r, 10), onbHighlight());
                               p.setFont(nextFont);
                               p.setPen(ThemeHolder::shared().textOnHighlight());
                               p.drawText(r, Qt::AlignCenter, nextLabel);
                             },
                             content);
  next->setText(nextText);
  next->setObjectName(QStringLiteral("onboardingNext"));
  connect(next, &QAbstractButton::clicked, this, [this] { nextSlide(); });
  footer->addWidget(next);
  return footer;
}

QWidget* OnboardingOverlay::buildProfile() {
  auto* content = new QWidget;
  auto* column = onbColumn(content, 0);

  auto* header = new QVBoxLayout;
  header->setContentsMargins(30, 26, 30, 0);
  header->setSpacing(0);
  const QFont badgeFont = [] {
    QFont f = onbFont(10, QFont::Bold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.4);
    return f;
  }();
  const QString badgeText = QStringLiteral("PROFILE REQUIRED");
  const int badgeWidth = 22 + int(symbolSide(9)) + 7 + QFontMetrics(badgeFont).horizontalAdvance(badgeText) + 1;
  header->addWidget(new OnbPaintBox({badgeWidth, 24}, [badgeFont, badgeText](QPainter& p, const QRectF& r) {
    const QColor amber = pal().amber;
    p.fillPath(onbRounded(r, 12), onbAlpha(amber, 0.12));
    p.setPen(QPen(onbAlpha(amber, 0.26), 1));
    p.drawPath(onbRounded(r.adjusted(0.5, 0.5, -0.5, -0.5), 11.5));
    const double side = symbolSide(9);
    paintSymbol(p, QRectF(r.left() + 11, r.center().y() - side / 2, side, side), QStringLiteral("lock.fill"), side, amber);
    p.setFont(badgeFont);
    p.setPen(amber);
    p.drawText(r.adjusted(11 + side + 7, 0, -11, 0), Qt::AlignVCenter | Qt::AlignLeft, badgeText);
  }), 0, Qt::AlignHCenter);
  header->addSpacing(18);
  m_preview = new OnbPaintBox({74, 74}, [this](QPainter& p, const QRectF& r) {
    paintOnbAvatar(p, r, initials(), m_selectedHex, 21, 26, true);
  });
  m_preview->setObjectName(QStringLiteral("onboardingAvatarPreview"));
  header->addWidget(m_preview, 0, Qt::AlignHCenter);
  header->addSpacing(16);
  header->addWidget(onbLabel(QStringLiteral("Let's set up your profile"), 22, QFont::Bold, pal().text, content,
                             Qt::AlignHCenter));
  column->addLayout(header);

  auto* form = new QVBoxLayout;
  form->setContentsMargins(30, 22, 30, 26);
  form->setSpacing(18);
  auto* nameGroup = new QVBoxLayout;
  nameGroup->setSpacing(7);
  nameGroup->addWidget(onbLabel(QStringLiteral("Display name"), 11.5, QFont::DemiBold, pal().textMuted, content));
  m_nameField = new QLineEdit(m_name);
  m_nameField->setObjectName(QStringLiteral("onboardingName"));
  m_nameField->setFrame(false);
  m_nameField->setPlaceholderText(QStringLiteral("e.g. Analytics"));
  m_nameField->setFont(onbFont(13));
  m_nameField->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: %1; }").arg(pal().textHi.name()));
  connect(m_nameField, &QLineEdit::textEdited, this, [this](const QString& text) { setName(text); });
  connect(m_nameField, &QLineEdit::returnPressed, this, [this] { createProfile(); });
  auto* fieldRow = new QWidget;
  auto* fieldLayout = new QHBoxLayout(fieldRow);
  fieldLayout->setContentsMargins(12, 0, 12, 0);
  fieldLayout->addWidget(m_nameField);
  auto* chrome = new ThemedInputField(fieldRow, 8, false, content);
  chrome->setFixedHeight(40);
  nameGroup->addWidget(chrome);
  form->addLayout(nameGroup);
  auto* colorGroup = new QVBoxLayout;
  colorGroup->setSpacing(9);
  colorGroup->addWidget(onbLabel(QStringLiteral("Avatar color"), 11.5, QFont::DemiBold, pal().textMuted, content));
  auto* swatches = onbRow(10);
  m_swatchButtons.clear();
  for (std::uint32_t hex : kAvatarColors) {
    auto* swatch = new OnbButton({38, 38}, [this, hex](QPainter& p, const QRectF& r, const OnbButton&) {
      const QColor fill = colorFromHex(hex);
      const QRectF disc(r.center().x() - 16, r.center().y() - 16, 32, 32);
      p.setPen(Qt::NoPen);
      p.setBrush(fill);
      p.drawEllipse(disc);
      if (m_selectedHex == hex) {
        onbSymbol(p, disc, QStringLiteral("checkmark"), 12, textOnColor(fill));
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(fill, 2));
        p.drawEllipse(disc.adjusted(-3, -3, 3, 3).adjusted(1, 1, -1, -1));
      }
    }, content);
    swatch->setAccessibleName(QStringLiteral("#%1").arg(hex, 6, 16, QLatin1Char('0')));
    connect(swatch, &QAbstractButton::clicked, this, [this, hex] { selectSwatch(hex); });
    m_swatchButtons.append(swatch);
    swatches->addWidget(swatch);
  }
  swatches->addStretch(1);
  colorGroup->addLayout(swatches);
  form->addLayout(colorGroup);
  column->addLayout(form);
  column->addWidget(onbDivider(content));

  auto* footer = onbRow(8, {30, 0, 30, 0});
  footer->addWidget(onbLabel(QStringLiteral("Step 1 · Profile"), 11.5, QFont::Normal, pal().textFaint, content));
  footer->addStretch(1);
  m_createButton = new OnboardingPrimaryButton(QStringLiteral("Create profile"), false, canCreateProfile(), content);
  m_createButton->setObjectName(QStringLiteral("onboardingCreateProfile"));
  connect(m_createButton, &QAbstractButton::clicked, this, [this] { createProfile(); });
  footer->addWidget(m_createButton);
  column->addWidget(onbFixedRow(footer, 62, content));
  return onCard(content, kStepWidth);
}

namespace {

// The icon, title and subtitle heading both forms of the connection step.
QLayout* onbConnectionHeader(const QString& title, const QString& subtitle, QWidget* content) {
  auto* row = onbRow(13, {20, 20, 20, 20});
  row->addWidget(new OnbPaintBox({40, 40}, [](QPainter& p, const QRectF& r) {
    const QColor highlight = onbHighlight();
    p.fillPath(onbRounded(r, 11), onbAlpha(highlight, 0.1));
    p.setPen(QPen(onbAlpha(highlight, 0.06), 1));
    p.drawPath(onbRounded(r.adjusted(0.5, 0.5, -0.5, -0.5), 11));
    onbSymbol(p, r, QStringLiteral("cylinder.split.1x2"), 20, highlight);
  }), 0, Qt::AlignVCenter);
  auto* text = new QVBoxLayout;
  text->setSpacing(2);
  text->addWidget(onbLabel(title, 16, QFont::Bold, pal().text, content));
  auto* sub = onbLabel(subtitle, 12, QFont::Normal, pal().textMuted, content);
  sub->setWordWrap(true);
  text->addWidget(sub);
  row->addLayout(text, 1);
  return row;
}

}  // namespace

QWidget* OnboardingOverlay::buildConnection() {
  auto* content = new QWidget;
  auto* column = onbColumn(content, 0);
  m_fieldButton = nullptr;
  if (m_model.connectionsService().connections.get().isEmpty()) {
    column->addLayout(onbConnectionHeader(QStringLiteral("Connect a database"),
                                          QStringLiteral("Optional — add one now or skip and do it later from the sidebar."),
                                          content));
    column->addWidget(onbDivider(content));
    auto* footer = onbRow(12, {20, 0, 20, 0});
    auto* skip = onbTextButton(QStringLiteral("Skip for now"), 13, QFont::DemiBold, [] { return pal().textBody; }, 0, 40,
                               content);
    skip->setObjectName(QStringLiteral("onboardingSkipConnection"));
    connect(skip, &QAbstractButton::clicked, this, [this] { skipConnection(); });
    footer->addWidget(skip);
    footer->addStretch(1);
    auto* add = new OnboardingPrimaryButton(QStringLiteral("Add a database"), false, true, content);
    add->setObjectName(QStringLiteral("onboardingAddDatabase"));
    connect(add, &QAbstractButton::clicked, this, [this] { addDatabase(); });
    footer->addWidget(add);
    column->addWidget(onbFixedRow(footer, 62, content));
    return onCard(content, kStepWidth);
  }
  column->addLayout(onbConnectionHeader(QStringLiteral("Choose a default connection"),
                                        QStringLiteral("New tabs in this profile open on this connection — change it anytime."),
                                        content));
  auto* group = new QVBoxLayout;
  group->setContentsMargins(20, 4, 20, 18);
  group->setSpacing(7);
  group->addWidget(onbLabel(QStringLiteral("Default connection"), 11, QFont::DemiBold, pal().textMuted, content));
  auto* row = onbRow(8);
  auto* fieldButton = new OnbButton({10, 34}, [this](QPainter& p, const QRectF& r, const OnbButton&) {
    const double side = symbolSide(9);
    p.setFont(onbFont(13));
    p.setPen(pal().textHi);
    const QRectF text = r.adjusted(10, 0, -10 - side - 7, 0);
    p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetrics(p.font()).elidedText(defaultConnectionLabel(), Qt::ElideRight, int(text.width())));
    paintSymbol(p, QRectF(r.right() - 10 - side, r.center().y() - side / 2, side, side), QStringLiteral("chevron.down"),
                side, pal().textMuted2);
  });
  fieldButton->setMinimumWidth(10);
  fieldButton->setMaximumWidth(QWIDGETSIZE_MAX);
  fieldButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  fieldButton->setObjectName(QStringLiteral("onboardingConnectionField"));
  connect(fieldButton, &QAbstractButton::clicked, this, [this] { openConnectionPicker(); });
  auto* chrome = new ThemedInputField(fieldButton, 8, false, content);
  chrome->setFixedHeight(34);
  m_fieldButton = fieldButton;
  row->addWidget(chrome, 1);
  const QFont newFont = onbFont(12.5, QFont::Medium);
  const int newWidth = 24 + int(symbolSide(10)) + 5 + QFontMetrics(newFont).horizontalAdvance(QStringLiteral("New")) + 1;
  auto* newButton = new OnbButton({newWidth, 34}, [newFont](QPainter& p, const QRectF& r, const OnbButton&) {
    p.setPen(QPen(pal().borderStrong, 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(onbRounded(r.adjusted(0.5, 0.5, -0.5, -0.5), 8));
    const double side = symbolSide(10);
    paintSymbol(p, QRectF(r.left() + 12, r.center().y() - side / 2, side, side), QStringLiteral("plus"), side, pal().textMid);
    p.setFont(newFont);
    p.setPen(pal().textMid);
    p.drawText(r.adjusted(12 + side + 5, 0, -12, 0), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("New"));
  }, content);
  newButton->setToolTip(QStringLiteral("Create a new connection"));
  newButton->setObjectName(QStringLiteral("onboardingNewConnection"));
  connect(newButton, &QAbstractButton::clicked, this, [this] { openNewConnectionSheet(); });
  row->addWidget(newButton);
  group->addLayout(row);
  column->addLayout(group);
  column->addWidget(onbDivider(content));
  auto* footer = onbRow(8, {20, 0, 20, 0});
  footer->addWidget(onbLabel(QStringLiteral("Step 2 · Connection"), 11.5, QFont::Normal, pal().textFaint, content));
  footer->addStretch(1);
  auto* next = new OnboardingPrimaryButton(QStringLiteral("Continue"), false, true, content);
  next->setObjectName(QStringLiteral("onboardingContinue"));
  connect(next, &QAbstractButton::clicked, this, [this] { continueFromConnection(); });
  footer->addWidget(next);
  column->addWidget(onbFixedRow(footer, 62, content));
  return onCard(content, kStepWidth);
}

QWidget* OnboardingOverlay::buildPicker() {
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("onboardingPicker"));
  auto* column = onbColumn(content, 0);
  auto* search = onbRow(7, {11, 0, 11, 0});
  search->addWidget(new OnbPaintBox({int(symbolSide(11)), int(symbolSide(11))}, [](QPainter& p, const QRectF& r) {
    onbSymbol(p, r, QStringLiteral("magnifyingglass"), 11, pal().textFaint2);
  }));
  auto* field = new QLineEdit(m_connSearch);
  field->setObjectName(QStringLiteral("onboardingConnectionSearch"));
  field->setFrame(false);
  field->setPlaceholderText(QStringLiteral("Search connections"));
  field->setFont(onbFont(12.5));
  field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: %1; }").arg(pal().textHi.name()));
  connect(field, &QLineEdit::textEdited, this, [this](const QString& text) { setConnSearch(text); });
  search->addWidget(field, 1);
  m_pickerSearch = field;
  column->addWidget(onbFixedRow(search, 38, content));
  column->addWidget(onbDivider(content));
  auto* scroll = new QScrollArea(content);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidgetResizable(true);
  scroll->viewport()->setAutoFillBackground(false);
  m_pickerList = new QWidget;
  m_pickerList->setAutoFillBackground(false);
  auto* rows = onbColumn(m_pickerList, 1, {5, 5, 5, 5});
  rows->setAlignment(Qt::AlignTop);
  scroll->setWidget(m_pickerList);
  column->addWidget(scroll);
  m_pickerContent = content;
  refreshPicker();
  return content;
}

void OnboardingOverlay::refreshPicker() {
  if (!m_pickerContent || !m_pickerList) return;
  auto* rows = static_cast<QVBoxLayout*>(m_pickerList->layout());
  while (QLayoutItem* item = rows->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  const OnboardingPickerList list = onboardingPickerList(m_model.connectionsService().connections.get(), m_connSearch,
                                                         m_defaultConn, appDefaultConnectionLabel(m_model));
  int height = 10;
  for (const auto& entry : list.entries) {
    auto* row = new OnbButton({kPickerWidth - 10, 32}, [entry](QPainter& p, const QRectF& r, const OnbButton&) {
      const double side = symbolSide(10);
      p.setFont(onbFont(12.5, QFont::Medium));
      p.setPen(pal().textHi);
      const QRectF text = r.adjusted(9, 0, -9 - side - 9, 0);
      p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                 QFontMetrics(p.font()).elidedText(entry.label, Qt::ElideRight, int(text.width())));
      if (entry.selected)
        paintSymbol(p, QRectF(r.right() - 9 - side, r.center().y() - side / 2, side, side), QStringLiteral("checkmark"),
                    side, onbHighlight());
    }, m_pickerList);
    row->setText(entry.label);
    row->setCheckable(true);
    row->setChecked(entry.selected);
    connect(row, &QAbstractButton::clicked, this, [this, id = entry.id] { chooseConnection(id); });
    rows->addWidget(row);
    height += 33;
  }
  if (list.noMatch) {
    auto* empty = onbLabel(QStringLiteral("No connections found"), 11.5, QFont::Normal, pal().textFaint2, m_pickerList,
                           Qt::AlignCenter);
    empty->setContentsMargins(0, 18, 0, 18);
    rows->addWidget(empty);
    height += empty->sizeHint().height();
  }
  if (auto* scroll = m_pickerList->parentWidget() ? qobject_cast<QScrollArea*>(m_pickerList->parentWidget()->parentWidget())
                                                  : nullptr)
    scroll->setFixedHeight(std::min(height, 240));
  m_pickerContent->adjustSize();
  m_popup->reposition();
}

QWidget* OnboardingOverlay::buildDone() {
  auto* content = new QWidget;
  auto* column = onbColumn(content, 0);
  auto* header = new QVBoxLayout;
  header->setContentsMargins(36, 40, 36, 26);
  header->setSpacing(0);
  header->addWidget(new OnbPaintBox({72, 72}, [](QPainter& p, const QRectF& r) {
    const QColor success = pal().successText;
    p.setPen(QPen(onbAlpha(success, 0.3), 1));
    p.setBrush(onbAlpha(success, 0.14));
    p.drawEllipse(r.adjusted(0.5, 0.5, -0.5, -0.5));
    onbSymbol(p, r, QStringLiteral("checkmark"), 30, success);
  }), 0, Qt::AlignHCenter);
  header->addSpacing(22);
  header->addWidget(onbLabel(QStringLiteral("You're all set!"), 23, QFont::Bold, pal().text, content, Qt::AlignHCenter));
  header->addSpacing(8);
  auto* text = onbLabel(QStringLiteral("Your profile is active and Wendrift is unlocked. Time to run your first query."),
                        13.5, QFont::Normal, pal().textMuted, content, Qt::AlignHCenter);
  text->setWordWrap(true);
  text->setFixedWidth(340);
  text->setMinimumHeight(text->heightForWidth(340));
  header->addWidget(text, 0, Qt::AlignHCenter);
  column->addLayout(header);

  const std::optional<Connection> connection = doneConnection();
  const QString profileTitle = [this] {
    const QString trimmed = WendriftKit::trimmedSpacesAndTabs(m_name);
    return trimmed.isEmpty() ? QStringLiteral("Your profile") : trimmed;
  }();
  struct SummaryRow {
    QString title, subtitle, status;
    bool isProfile, highlighted;
  };
  const SummaryRow rowsData[] = {
      {profileTitle, QStringLiteral("Profile created"), QStringLiteral("checkmark"), true, false},
      connection ? SummaryRow{connection->name, onboardingConnectionAddress(*connection), QStringLiteral("checkmark"), false, true}
                 : SummaryRow{QStringLiteral("No database yet"), QStringLiteral("Add one anytime from the sidebar"),
                              QStringLiteral("minus"), false, false},
  };
  auto* summary = new QVBoxLayout;
  summary->setContentsMargins(30, 0, 30, 0);
  summary->setSpacing(10);
  for (const SummaryRow& data : rowsData) {
    auto* row = new OnbPaintBox({}, [](QPainter& p, const QRectF& r) {
      p.fillPath(onbRounded(r, 12), pal().isLight ? QColor::fromRgbF(0, 0, 0, 0.045f) : QColor::fromRgbF(1, 1, 1, 0.03f));
      p.setPen(QPen(pal().border, 1));
      p.setBrush(Qt::NoBrush);
      p.drawPath(onbRounded(r.adjusted(0.5, 0.5, -0.5, -0.5), 12));
    }, content);
    row->setFixedHeight(66);
    row->setObjectName(data.isProfile ? QStringLiteral("onboardingProfileRow") : QStringLiteral("onboardingConnectionRow"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(15, 0, 15, 0);
    line->setSpacing(12);
    const QString initialsText = initials();
    const std::uint32_t hex = m_selectedHex;
    line->addWidget(new OnbPaintBox({40, 40}, [data, initialsText, hex](QPainter& p, const QRectF& r) {
      if (data.isProfile) {
        paintOnbAvatar(p, r, initialsText, hex, 12, 15, false);
        return;
      }
      const QColor highlight = onbHighlight();
      p.fillPath(onbRounded(r, 12), data.highlighted ? onbAlpha(highlight, 0.1)
                                    : pal().isLight  ? QColor::fromRgbF(0, 0, 0, 0.06f)
                                                     : QColor::fromRgbF(1, 1, 1, 0.04f));
      onbSymbol(p, r, QStringLiteral("cylinder.split.1x2"), 18, data.highlighted ? highlight : pal().textMuted);
    }));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addStretch(1);
    auto* title = onbLabel(data.title, 13.5, QFont::DemiBold, pal().textHi, row);
    title->setObjectName(QStringLiteral("onboardingSummaryTitle"));
    auto* subtitle = onbLabel(data.subtitle, 11.5, QFont::Normal, pal().textFaint, row);
    subtitle->setObjectName(QStringLiteral("onboardingSummarySubtitle"));
    texts->addWidget(title);
    texts->addWidget(subtitle);
    texts->addStretch(1);
    line->addLayout(texts, 1);
    const QColor statusColor = data.status == u"minus" ? pal().textFaint : pal().successText;
    const QString status = data.status;
    line->addWidget(new OnbPaintBox({int(symbolSide(12)) + 2, int(symbolSide(12)) + 2},
                                    [status, statusColor](QPainter& p, const QRectF& r) {
                                      onbSymbol(p, r, status, 12, statusColor);
                                    }));
    summary->addWidget(row);
  }
  column->addLayout(summary);
  auto* buttonRow = new QVBoxLayout;
  buttonRow->setContentsMargins(30, 22, 30, 26);
  auto* enter = new OnboardingPrimaryButton(QStringLiteral("Enter Wendrift"), true, true, content);
  enter->setObjectName(QStringLiteral("onboardingEnter"));
  connect(enter, &QAbstractButton::clicked, this, [this] { enterWendrift(); });
  buttonRow->addWidget(enter);
  column->addLayout(buttonRow);
  return onCard(content, kStepWidth);
}

void OnboardingOverlay::refreshProfileStep() {
  if (m_preview) m_preview->update();
  if (m_createButton) m_createButton->setEnabled(canCreateProfile());
  for (auto* swatch : m_swatchButtons) swatch->update();
}

void OnboardingOverlay::rebuild(bool animated) {
  const bool fade = animated && m_card && isVisible();
  if (m_card) {
    if (fade) {
      m_outgoing = m_card->grab();
      m_outgoingRect = m_card->geometry();
    }
    // The old card's widgets go at once, so nothing points into it any more.
    // The old card may hold the button whose click brought us here: it goes on the next turn,
    // out of the overlay at once.
    m_card->hide();
    m_card->setParent(nullptr);
    m_card->deleteLater();
    m_card = nullptr;
  }
  m_nameField = nullptr;
  m_preview = nullptr;
  m_createButton = nullptr;
  m_swatchButtons.clear();
  m_fieldButton = nullptr;
  switch (m_step) {
    case Step::welcome: m_card = buildWelcome(); break;
    case Step::profile: m_card = buildProfile(); break;
    case Step::connection: m_card = buildConnection(); break;
    case Step::done: m_card = buildDone(); break;
  }
  m_card->setObjectName(QStringLiteral("onboardingCard"));
  m_card->adjustSize();
  placeCard();
  if (fade) {
    m_incoming = m_card->grab();
    m_card->hide();
    m_transition.stop();
    m_transition.start();
  } else {
    m_transition.stop();
    m_outgoing = {};
    m_incoming = {};
    m_card->show();
  }
  if (!fade) focusNameField();
  update();
}

void OnboardingOverlay::focusNameField() {
  // The name takes the keys as soon as its card can be seen.
  if (m_step == Step::profile && m_nameField && m_nameField->isVisible()) m_nameField->setFocus();
}

void OnboardingOverlay::placeCard() {
  if (!m_card) return;
  // Wrapped texts make the card's height depend on its fixed width.
  QSize size = m_card->sizeHint().expandedTo(m_card->minimumSize());
  if (m_card->hasHeightForWidth()) size.setHeight(m_card->heightForWidth(size.width()));
  m_card->setGeometry(QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size));
}

void OnboardingOverlay::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), pal().scrim);
  if (!isTransitioning() || !m_card) return;
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const double t = m_transition.currentValue().toDouble();
  auto drawScaled = [&](const QPixmap& picture, const QRect& where, double scaleBy, double opacity) {
    if (picture.isNull()) return;
    p.save();
    p.setOpacity(opacity);
    const QPointF centre = QRectF(where).center();
    p.translate(centre);
    p.scale(scaleBy, scaleBy);
    p.translate(-centre);
    p.drawPixmap(where, picture);
    p.restore();
  };
  const double grow = m_transitionScales ? 0.02 : 0;
  drawScaled(m_outgoing, m_outgoingRect, 1 - grow * t, 1 - t);
  drawScaled(m_incoming, m_card->geometry(), 1 - grow + grow * t, t);
}

void OnboardingOverlay::resizeEvent(QResizeEvent*) {
  placeCard();
  if (m_popup->isOpen()) m_popup->reposition();
}

bool OnboardingOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  if (watched == m_card && event->type() == QEvent::LayoutRequest) placeCard();
  return QWidget::eventFilter(watched, event);
}

bool onboardingComplete() { return onboardingMachineSettings().value(kOnboardingCompleteKey, false).toBool(); }

void setOnboardingComplete(bool complete) { onboardingMachineSettings().setValue(kOnboardingCompleteKey, complete); }

}  // namespace Wendrift
