#include "shell/SaveFailureDialog.h"

#include <QClipboard>
#include <QGraphicsDropShadowEffect>
#include <QLinearGradient>
#include <QPainter>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

#include "ui/FrameTicker.h"
#include "ui/KitPaintingParts.h"
#include "ui/LoadingDots.h"
#include "ui/SymbolIcon.h"
#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

namespace {

QString css(const QColor& color) { return color.name(QColor::HexArgb); }

QColor alpha(QColor color, double a) {
  color.setAlphaF(float(a));
  return color;
}

}  // namespace

QString saveFailureDetailsText(const AppModel::SaveFailure& failure) {
  return failure.domain + QStringLiteral(" \u00B7 code ") + QString::number(failure.code) + QLatin1Char('\n') +
         failure.message;
}

SaveFailureDialog::RingFrame SaveFailureDialog::ringAt(double t) {
  double phase = std::fmod(t, kRingPeriod);
  if (phase < 0) phase += kRingPeriod;
  const double rest = 1 - phase / kRingPeriod;
  const double p = 1 - rest * rest * rest;
  return RingFrame{1 + 0.4 * p, 1 - p};
}

SaveFailureDialog::SaveFailureDialog(const AppModel::SaveFailure& failure, std::function<void()> onRetry,
                                     std::function<void()> onQuit, std::function<void()> onManageDisk, QWidget* parent)
    : RoundedCard(parent) {
  auto& holder = ThemeHolder::shared();
  const auto& palette = holder.palette.get();
  const double scale = holder.fontScale.get();
  const bool tooOld = failure.kind == AppModel::SaveFailure::Kind::appTooOld;
  setFixedWidth(kCardWidth + shadowMargins().left() + shadowMargins().right());

  auto* column = new QVBoxLayout(this);
  // The card already keeps its shadows out of its contents rectangle.
  column->setContentsMargins(28, 26, 28, 22);
  column->setSpacing(0);

  column->addLayout(failureHeader(tooOld));

  // Everything under the header lines up with the title: the tile's width and the header's gap.
  const int inset = kTileSide + 15;
  const auto indented = [&](QWidget* widget, int above) {
    column->addSpacing(above);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(inset, 0, 0, 0);
    row->addWidget(widget);
    column->addLayout(row);
  };
  m_body = new QLabel(
      tooOld ? QStringLiteral("This data was created by a newer version of Wendrift. Update the app to open it — your data is "
                              "safe and nothing has been changed.")
             : QStringLiteral("The app is locked because it can’t write to local storage. Your most recent changes are safe in "
                              "memory, but won’t persist until saving works again."),
      this);
  m_body->setWordWrap(true);
  m_body->setFont(systemFont(13 * scale));
  m_body->setStyleSheet(QStringLiteral("color: %1;").arg(css(palette.textBody)));
  indented(m_body, 16);

  indented(failureDetails(failure), 16);
  indented(failureActions(tooOld, std::move(onRetry), std::move(onQuit), std::move(onManageDisk)), 22);
  setRetrying(false);
  // The ring behind the tile pulses on the shared frame ticker while the dialog can be seen.
  new FrameTick(this, FrameTick::kSceneFrameMs, [this] { update(ringBounds().toAlignedRect()); });
}

// Header: the icon tile (its ring pulses behind it), the badge line over the title.
QHBoxLayout* SaveFailureDialog::failureHeader(bool tooOld) {
  auto& holder = ThemeHolder::shared();
  const auto& palette = holder.palette.get();
  const double scale = holder.fontScale.get();
  const double ratio = devicePixelRatioF();
  auto* headerRow = new QHBoxLayout;
  headerRow->setSpacing(15);
  headerRow->setAlignment(Qt::AlignTop);
  m_tile = new QLabel(this);
  m_tile->setObjectName(QStringLiteral("saveFailureTile"));
  m_tile->setFixedSize(kTileSide, kTileSide);
  m_tile->setAlignment(Qt::AlignCenter);
  m_tile->setPixmap(symbolPixmap(QStringLiteral("exclamationmark.triangle"), symbolSide(18), palette.error, ratio));
  m_tile->setStyleSheet(QStringLiteral("background: %1; border: 1px solid %2; border-radius: 12px;")
                            .arg(css(alpha(palette.error, 0.12)), css(alpha(palette.error, 0.35))));
  headerRow->addWidget(m_tile, 0, Qt::AlignTop);
  auto* heading = new QVBoxLayout;
  heading->setSpacing(6);
  auto* badgeRow = new QHBoxLayout;
  badgeRow->setSpacing(9);
  auto* badge = new QLabel(tooOld ? QStringLiteral("UPDATE REQUIRED") : QStringLiteral("SAVE FAILED"), this);
  QFont badgeFont = systemFont(9.5 * scale, QFont::Bold);
  badgeFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
  badge->setFont(badgeFont);
  badge->setStyleSheet(QStringLiteral("color: %1; background: %2; border: 1px solid %3; border-radius: 6px; padding: 2px 7px;")
                           .arg(css(palette.error), css(alpha(palette.error, 0.12)), css(alpha(palette.error, 0.22))));
  auto* locked = new QLabel(QStringLiteral("app locked"), this);
  locked->setFont(holder.monoFont(11));
  locked->setStyleSheet(QStringLiteral("color: %1;").arg(css(palette.textFaint)));
  badgeRow->addWidget(badge);
  badgeRow->addWidget(locked);
  badgeRow->addStretch();
  heading->addLayout(badgeRow);
  m_title = new QLabel(tooOld ? QStringLiteral("This data needs a newer Wendrift") : QStringLiteral("Wendrift can’t save your data"), this);
  m_title->setFont(systemFont(17 * scale, QFont::DemiBold));
  m_title->setStyleSheet(QStringLiteral("color: %1;").arg(css(palette.text)));
  heading->addWidget(m_title);
  headerRow->addLayout(heading, 1);
  return headerRow;
}

// The failure's domain and code over its message, with a button that copies them.
QWidget* SaveFailureDialog::failureDetails(const AppModel::SaveFailure& failure) {
  auto& holder = ThemeHolder::shared();
  const auto& palette = holder.palette.get();
  const double scale = holder.fontScale.get();
  const double ratio = devicePixelRatioF();
  auto* details = new QWidget(this);
  details->setObjectName(QStringLiteral("details"));
  details->setAttribute(Qt::WA_StyledBackground);
  details->setStyleSheet(QStringLiteral("#details { background: %1; border: 1px solid %2; border-radius: 11px; }")
                             .arg(css(alpha(palette.error, 0.05)), css(alpha(palette.error, 0.16))));
  auto* detailsColumn = new QVBoxLayout(details);
  detailsColumn->setContentsMargins(1, 1, 1, 1);
  detailsColumn->setSpacing(0);
  auto* headerBand = new QWidget(details);
  headerBand->setObjectName(QStringLiteral("detailsHeader"));
  headerBand->setAttribute(Qt::WA_StyledBackground);
  headerBand->setStyleSheet(QStringLiteral("#detailsHeader { background: %1; border: none; border-bottom: 1px solid %2; "
                                           "border-top-left-radius: 10px; border-top-right-radius: 10px; }")
                                .arg(css(alpha(palette.error, 0.04)), css(alpha(palette.error, 0.12))));
  auto* header = new QHBoxLayout(headerBand);
  header->setContentsMargins(13, 9, 13, 9);
  header->setSpacing(8);
  auto* dot = new QLabel(headerBand);
  dot->setFixedSize(6, 6);
  dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 3px;").arg(css(palette.error)));
  auto* glow = new QGraphicsDropShadowEffect(dot);
  glow->setColor(alpha(palette.error, 0.7));
  glow->setBlurRadius(6);
  glow->setOffset(0, 0);
  dot->setGraphicsEffect(glow);
  auto* headerLine = new QLabel(failure.domain + QStringLiteral(" \u00B7 code ") + QString::number(failure.code), headerBand);
  headerLine->setFont(holder.monoFont(10.5, QFont::DemiBold));
  headerLine->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none;").arg(css(palette.error)));
  m_copy = new QPushButton(QStringLiteral("Copy"), headerBand);
  m_copy->setFlat(true);
  m_copy->setFont(systemFont(10.5 * scale, QFont::Medium));
  header->addWidget(dot);
  header->addWidget(headerLine);
  header->addStretch();
  header->addWidget(m_copy);
  detailsColumn->addWidget(headerBand);
  auto* message = new QLabel(failure.message, details);
  message->setWordWrap(true);
  message->setTextInteractionFlags(Qt::TextSelectableByMouse);
  message->setFont(holder.monoFont(11.5));
  message->setContentsMargins(12, 10, 12, 10);
  message->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none;").arg(css(palette.errorSoft)));
  detailsColumn->addWidget(message);
  QPointer<QPushButton> copy = m_copy;
  // The copy button says what it did for a moment, then offers to copy again.
  const auto copyLook = [copy, ratio](bool copied) {
    if (!copy) return;
    const Palette& pal = ThemeHolder::shared().palette.get();
    const QColor ink = copied ? pal.textMid : pal.textMuted;
    copy->setText(copied ? QStringLiteral("Copied") : QStringLiteral("Copy"));
    copy->setIcon(QIcon(symbolPixmap(copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"), symbolSide(9.5), ink, ratio)));
    copy->setProperty("symbol", copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"));
    copy->setStyleSheet(QStringLiteral("color: %1; border: none; background: transparent;").arg(css(ink)));
  };
  copyLook(false);
  connect(m_copy, &QPushButton::clicked, this, [failure, copy, copyLook] {
    QGuiApplication::clipboard()->setText(saveFailureDetailsText(failure));
    copyLook(true);
    if (copy) QTimer::singleShot(1400, copy, [copyLook] { copyLook(false); });
  });
  return details;
}

// Quit, and Retry with "Free up space…" for a failed save; for data of a newer version a note instead.
QWidget* SaveFailureDialog::failureActions(bool tooOld, std::function<void()> onRetry, std::function<void()> onQuit,
                                         std::function<void()> onManageDisk) {
  auto& holder = ThemeHolder::shared();
  const auto& palette = holder.palette.get();
  const double scale = holder.fontScale.get();
  const double ratio = devicePixelRatioF();
  const QString outline = palette.isLight ? QStringLiteral("rgba(0,0,0,0.15)") : QStringLiteral("rgba(255,255,255,0.1)");
  const QString secondary = QStringLiteral("QPushButton { color: %1; background: transparent; border: 1px solid %2; "
                                           "border-radius: 9px; padding: 0 15px; min-height: 32px; }")
                                .arg(css(palette.textMid), outline);
  const QColor top = holder.highlightColor(&Palette::accent);
  const QColor bottom = holder.highlightColor(&Palette::accent2);
  const QString primary =
      QStringLiteral("QPushButton { color: %1; border: none; border-radius: 9px; padding: 0 18px; min-height: 34px; "
                     "background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %2, stop:1 %3); }"
                     "QPushButton:disabled { color: %4; }")
          .arg(css(holder.textOnHighlight()), css(top), css(bottom), css(alpha(holder.textOnHighlight(), 0.7)));

  auto* actionsBox = new QWidget(this);
  auto* actions = new QHBoxLayout(actionsBox);
  actions->setContentsMargins(0, 0, 0, 0);
  actions->setSpacing(10);
  if (tooOld) {
    auto* note = new QLabel(QStringLiteral("Update Wendrift, then reopen — your data is untouched."), this);
    note->setWordWrap(true);
    note->setFont(systemFont(11.5 * scale));
    note->setStyleSheet(QStringLiteral("color: %1;").arg(css(palette.textFaint)));
    actions->addWidget(note, 1);
  } else {
    m_disk = new QPushButton(QStringLiteral("Free up space…"), this);
    m_disk->setToolTip(QStringLiteral("Browse and delete on-disk results files to reclaim space"));
    m_disk->setFont(systemFont(12 * scale, QFont::Medium));
    m_disk->setIcon(QIcon(symbolPixmap(QStringLiteral("internaldrive"), symbolSide(11), palette.textMid, ratio)));
    m_disk->setProperty("symbol", QStringLiteral("internaldrive"));
    const QString diskOutline = palette.isLight ? QStringLiteral("rgba(0,0,0,0.18)") : QStringLiteral("rgba(255,255,255,0.12)");
    m_disk->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: 1px solid %2; "
                                         "border-radius: 9px; padding: 0 13px; min-height: 32px; }")
                              .arg(css(palette.textMid), diskOutline));
    connect(m_disk, &QPushButton::clicked, this, [onManageDisk] { if (onManageDisk) onManageDisk(); });
    actions->addWidget(m_disk);
    actions->addStretch();
  }
  m_quit = new QPushButton(QStringLiteral("Quit"), this);
  m_quit->setFont(systemFont(12.5 * scale, tooOld ? QFont::DemiBold : QFont::Medium));
  m_quit->setStyleSheet(tooOld ? primary : secondary);
  connect(m_quit, &QPushButton::clicked, this, [onQuit] { if (onQuit) onQuit(); });
  actions->addWidget(m_quit);
  if (!tooOld) {
    m_retry = new QPushButton(QStringLiteral("Retry"), this);
    m_retry->setFont(systemFont(12.5 * scale, QFont::DemiBold));
    m_retry->setStyleSheet(primary);
    m_primaryStyle = primary;
    m_retrySpinner = new LoadingDots(holder.textOnHighlight(), m_retry);
    m_retrySpinner->hide();
    m_retry->setDefault(true);
    connect(m_retry, &QPushButton::clicked, this, [onRetry] { if (onRetry) onRetry(); });
    actions->addWidget(m_retry);
  }
  return actionsBox;
}

QSize SaveFailureDialog::sizeHint() const {
  const int w = minimumWidth();
  QLayout* column = layout();
  if (!column || !column->hasHeightForWidth()) return RoundedCard::sizeHint();
  return QSize(w, column->totalHeightForWidth(w));
}

QRectF SaveFailureDialog::ringBounds() const {
  const QRectF tile = QRectF(m_tile->geometry());
  const double grow = kTileSide * 0.2 + 2;
  return tile.adjusted(-grow, -grow, grow, grow);
}

void SaveFailureDialog::paintEvent(QPaintEvent* event) {
  RoundedCard::paintEvent(event);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const Palette& palette = ThemeHolder::shared().palette.get();
  const QRectF card = QRectF(cardRect());
  // The warning line along the card's top edge: clear, the error colour, clear.
  QLinearGradient line(card.left(), 0, card.right(), 0);
  line.setColorAt(0, Qt::transparent);
  line.setColorAt(0.5, alpha(palette.error, 0.55));
  line.setColorAt(1, Qt::transparent);
  painter.save();
  painter.setClipPath(roundedPath(card, kRadius));
  painter.fillRect(QRectF(card.left(), card.top(), card.width(), 2), line);
  painter.restore();
  const RingFrame ring = ringAt(frameTime());
  const QRectF tile = QRectF(m_tile->geometry()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.save();
  painter.translate(tile.center());
  painter.scale(ring.scale, ring.scale);
  painter.translate(-tile.center());
  painter.setOpacity(ring.opacity);
  painter.setPen(QPen(alpha(palette.error, 0.32), 2 / ring.scale));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(roundedPath(tile, 12));
  painter.restore();
}

void SaveFailureDialog::setRetrying(bool retrying) {
  if (!m_retry) return;
  m_retry->setEnabled(!retrying);
  m_retry->setText(retrying ? QStringLiteral("Retrying…") : QStringLiteral("Retry"));
  // While retrying the arrow gives way to the word alone; the disabled button says it waits.
  const QColor ink = ThemeHolder::shared().textOnHighlight();
  m_retry->setIcon(retrying ? QIcon()
                            : QIcon(symbolPixmap(QStringLiteral("arrow.clockwise"), symbolSide(11), ink, devicePixelRatioF())));
  m_retry->setProperty("symbol", retrying ? QString() : QStringLiteral("arrow.clockwise"));
  // While retrying, a small spinner in the text's colour stands where the arrow was.
  const int spinnerRoom = m_retrySpinner->width() + 7;
  m_retry->setStyleSheet(retrying ? m_primaryStyle + QStringLiteral("QPushButton { padding-left: %1px; }").arg(18 + spinnerRoom)
                                  : m_primaryStyle);
  m_retrySpinner->setColor(ink);
  m_retrySpinner->move(18, (m_retry->sizeHint().height() - m_retrySpinner->height()) / 2);
  m_retrySpinner->setVisible(retrying);
}

}  // namespace Wendrift
