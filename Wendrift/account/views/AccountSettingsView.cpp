#include "account/views/AccountSettingsView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <cmath>

#include "account/QuorvaneSession.h"
#include "ui/FrameTicker.h"
#include "ui/ThemeWatch.h"
#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

namespace {

constexpr double kAccountCardPadding = 14;
constexpr double kAccountButtonHeight = 32;
const QString kAccountSubtitle = QStringLiteral("Sign in to use Wendrift AI.");
const QString kAccountSignInTitle = QStringLiteral("Sign in / Create account");

double accountTextHeight(const QFont& font, const QString& text, double width) {
  return QFontMetricsF(font).boundingRect(QRectF(0, 0, std::max(1.0, width), 10000), Qt::TextWordWrap, text).height();
}

}  // namespace

AccountSettingsView::AccountSettingsView(QuorvaneSession& session, QWidget* parent)
    : QWidget(parent), m_session(session) {
  auto redraw = [this] { changed(); };
  m_session.authState.subscribe(this, redraw);
  m_session.isWorking.subscribe(this, redraw);
  m_session.errorMessage.subscribe(this, redraw);
  // The profile's accent is the highlight colour in profile mode, so it redraws the card too.
  onThemeChange(this, redraw);
}

void AccountSettingsView::changed() {
  // The sign-in button's indicator turns only while an action runs.
  if (m_session.isWorking.get() && !m_tick) {
    m_tick = new FrameTick(this, FrameTick::kTwentyPerSecondMs);
  } else if (!m_session.isWorking.get() && m_tick) {
    delete m_tick;
    m_tick = nullptr;
  }
  updateGeometry();
  update();
}

AccountSettingsView::Layout AccountSettingsView::currentLayout() const {
  const bool key = m_session.config().hasAppKey();
  const bool signedIn = m_session.isSignedIn();
  if (!key) return signedIn ? Layout::noKeySignedIn : Layout::noKeySignedOut;
  return signedIn ? Layout::signedIn : Layout::signedOut;
}

QRectF AccountSettingsView::signInButtonRect() const {
  if (currentLayout() != Layout::signedOut) return {};
  const double width = QFontMetricsF(systemFont(12.5 * scale(), QFont::DemiBold)).horizontalAdvance(kAccountSignInTitle) + 28 +
                       (m_session.isWorking.get() ? 20 : 0);
  const double top = (headerHeight(this->width()) - kAccountButtonHeight) / 2;
  return QRectF(this->width() - kAccountCardPadding - width, top, width, kAccountButtonHeight);
}

QRectF AccountSettingsView::cancelButtonRect() const {
  if (currentLayout() != Layout::signedOut || !m_session.hasPendingSignIn()) return {};
  const QRectF signIn = signInButtonRect();
  const double width = QFontMetricsF(systemFont(12.5 * scale(), QFont::Medium)).horizontalAdvance(QStringLiteral("Cancel")) + 28;
  return QRectF(signIn.left() - 8 - width, signIn.top(), width, kAccountButtonHeight);
}

QRectF AccountSettingsView::signOutButtonRect() const {
  if (currentLayout() != Layout::signedIn) return {};
  const double width = QFontMetricsF(systemFont(12.5 * scale(), QFont::Medium)).horizontalAdvance(QStringLiteral("Sign out")) + 28;
  const double top = headerHeight(this->width()) + 1 + kAccountCardPadding;
  return QRectF(this->width() - kAccountCardPadding - width, top, width, kAccountButtonHeight);
}

double AccountSettingsView::headerHeight(int width) const {
  const double s = scale();
  double text = accountTextHeight(systemFont(13.5 * s, QFont::DemiBold), QStringLiteral("Account"), width);
  if (!m_session.isSignedIn()) text += 2 + accountTextHeight(systemFont(11.5 * s), kAccountSubtitle, width * 0.45);
  const bool button = currentLayout() == Layout::signedOut;
  return std::max(text, button ? kAccountButtonHeight : 0.0) + 2 * kAccountCardPadding;
}

int AccountSettingsView::heightForWidth(int width) const {
  double height = headerHeight(width);
  const double s = scale();
  switch (currentLayout()) {
    case Layout::noKeySignedOut:
    case Layout::noKeySignedIn:
      height += 1 + 2 * kAccountCardPadding + accountTextHeight(systemFont(12 * s), QString::fromUtf8(kMissingKeyNotice), width - 2 * kAccountCardPadding - 22);
      break;
    case Layout::signedIn:
      height += 1 + 2 * kAccountCardPadding + kAccountButtonHeight;
      if (m_session.errorMessage.get()) height += 12 + accountTextHeight(systemFont(11 * s), *m_session.errorMessage.get(), width - 48);
      break;
    case Layout::signedOut: break;
  }
  return int(std::ceil(height));
}

QSize AccountSettingsView::sizeHint() const { return QSize(560, heightForWidth(560)); }

namespace {

void drawOutlinedButton(QPainter& painter, const QRectF& button, const QString& title) {
  const Palette& p = pal();
  QPainterPath outline;
  outline.addRoundedRect(button, 8, 8);
  painter.setPen(QPen(p.borderStrong, 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(outline);
  painter.setFont(systemFont(12.5 * scale(), QFont::Medium));
  painter.setPen(p.textMid);
  painter.drawText(button, Qt::AlignCenter, title);
}

void drawErrorLine(QPainter& painter, const QRectF& area, Qt::Alignment alignment, const QString& message) {
  painter.setFont(systemFont(11 * scale()));
  painter.setPen(pal().error);
  painter.drawText(area, alignment | Qt::TextWordWrap, QStringLiteral("● ") + message);
}

}  // namespace

void AccountSettingsView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const Palette& p = pal();
  const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath path;
  path.addRoundedRect(card, 12, 12);
  painter.fillPath(path, p.modalBg);
  painter.save();
  painter.setClipPath(path);

  const Layout layout = currentLayout();
  const double header = headerHeight(width());
  const double headerTextRight = paintHeading(painter, header);
  if (layout == Layout::signedOut) {
    paintSignInRow(painter, header, headerTextRight);
  } else {
    painter.fillRect(QRectF(0, header, width(), 1), p.border);
    const QRectF region(kAccountCardPadding, header + 1 + kAccountCardPadding, width() - 2 * kAccountCardPadding, height() - header - 1 - 2 * kAccountCardPadding);
    if (layout == Layout::signedIn) paintSignedIn(painter, region);
    else paintMissingKey(painter, region);
  }
  painter.restore();
  painter.setPen(QPen(p.border, 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(path);
}

double AccountSettingsView::paintHeading(QPainter& painter, double header) const {
  const Palette& p = pal();
  const double s = scale();
  painter.setFont(systemFont(13));
  painter.setPen(ThemeHolder::shared().highlightColor());
  painter.drawText(QRectF(kAccountCardPadding, 0, 16, header), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("◉"));
  const double textLeft = kAccountCardPadding + 16 + 8;
  const QFont titleFont = systemFont(13.5 * s, QFont::DemiBold);
  const double titleHeight = accountTextHeight(titleFont, QStringLiteral("Account"), width());
  double subtitleHeight = 0;
  const double subtitleWidth = width() * 0.45;
  if (!m_session.isSignedIn()) subtitleHeight = 2 + accountTextHeight(systemFont(11.5 * s), kAccountSubtitle, subtitleWidth);
  const double textTop = (header - titleHeight - subtitleHeight) / 2;
  painter.setFont(titleFont);
  painter.setPen(p.textHi);
  painter.drawText(QRectF(textLeft, textTop, width(), titleHeight), Qt::AlignLeft | Qt::AlignTop, QStringLiteral("Account"));
  if (!m_session.isSignedIn()) {
    painter.setFont(systemFont(11.5 * s));
    painter.setPen(p.textMuted2);
    painter.drawText(QRectF(textLeft, textTop + titleHeight + 2, subtitleWidth, subtitleHeight), Qt::TextWordWrap, kAccountSubtitle);
  }
  return textLeft + subtitleWidth + 8;
}

void AccountSettingsView::paintSignInRow(QPainter& painter, double header, double errorLeft) const {
  const ThemeHolder& theme = ThemeHolder::shared();
  const QRectF button = signInButtonRect();
  QPainterPath shape;
  shape.addRoundedRect(button, 8, 8);
  QColor fill = theme.highlightColor();
  if (m_session.isWorking.get()) fill.setAlphaF(0.7);
  painter.fillPath(shape, fill);
  painter.setFont(systemFont(12.5 * scale(), QFont::DemiBold));
  painter.setPen(theme.textOnHighlight());
  if (m_session.isWorking.get()) {
    // A small arc turning once a second, 6 points before the title, the two centred together.
    const double side = 12;
    const double title = QFontMetricsF(painter.font()).horizontalAdvance(kAccountSignInTitle);
    const double left = button.center().x() - (side + 6 + title) / 2;
    const QRectF arc(left, button.center().y() - side / 2, side, side);
    const double phase = std::fmod(frameTime(), 1.0);
    painter.save();
    painter.setPen(QPen(theme.textOnHighlight(), 1.6, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    painter.drawArc(arc.adjusted(1, 1, -1, -1), int(-phase * 360 * 16), 270 * 16);
    painter.restore();
    painter.drawText(QRectF(arc.right() + 6, button.top(), title + 2, button.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     kAccountSignInTitle);
  } else {
    painter.drawText(button, Qt::AlignCenter, kAccountSignInTitle);
  }
  double errorRight = button.left() - 10;
  const QRectF cancel = cancelButtonRect();
  if (!cancel.isEmpty()) {
    drawOutlinedButton(painter, cancel, QStringLiteral("Cancel"));
    errorRight = cancel.left() - 10;
  }
  if (m_session.errorMessage.get()) {
    drawErrorLine(painter, QRectF(errorLeft, 0, std::max(0.0, errorRight - errorLeft), header),
                  Qt::AlignRight | Qt::AlignVCenter, *m_session.errorMessage.get());
  }
}

void AccountSettingsView::paintSignedIn(QPainter& painter, const QRectF& region) const {
  painter.setFont(systemFont(20));
  painter.setPen(ThemeHolder::shared().highlightColor());
  painter.drawText(QRectF(region.left(), region.top(), 24, kAccountButtonHeight), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("✔"));
  const std::optional<QString> email = m_session.authState.get() ? m_session.authState.get()->email : std::nullopt;
  painter.setFont(systemFont(13 * scale(), QFont::DemiBold));
  painter.setPen(pal().textHi);
  painter.drawText(QRectF(region.left() + 36, region.top(), region.width() - 150, kAccountButtonHeight),
                   Qt::AlignLeft | Qt::AlignVCenter, email.value_or(QStringLiteral("Signed in")));
  drawOutlinedButton(painter, signOutButtonRect(), QStringLiteral("Sign out"));
  if (m_session.errorMessage.get())
    drawErrorLine(painter, QRectF(region.left(), region.top() + kAccountButtonHeight + 12, region.width(), region.height()),
                  Qt::AlignLeft | Qt::AlignTop, *m_session.errorMessage.get());
}

void AccountSettingsView::paintMissingKey(QPainter& painter, const QRectF& region) const {
  painter.setFont(systemFont(12));
  painter.setPen(pal().amber);
  painter.drawText(QRectF(region.left(), region.top(), 14, 18), Qt::AlignLeft | Qt::AlignTop, QStringLiteral("⚠"));
  painter.setFont(systemFont(12 * scale()));
  painter.setPen(pal().textMuted2);
  painter.drawText(region.adjusted(22, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                   QString::fromUtf8(kMissingKeyNotice));
}

void AccountSettingsView::mousePressEvent(QMouseEvent* event) {
  const QPointF point = event->position();
  if (m_session.isWorking.get()) {
    // Both buttons are off while an action runs; only Cancel ends a waiting sign-in.
    if (cancelButtonRect().contains(point)) m_session.cancelSignIn();
    return;
  }
  if (signInButtonRect().contains(point)) {
    m_session.beginSignIn();
  } else if (signOutButtonRect().contains(point)) {
    m_session.beginSignOut();
  } else {
    QWidget::mousePressEvent(event);
  }
}

}  // namespace Wendrift
