#include "shell/SaveFailureDialog.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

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

SaveFailureDialog::SaveFailureDialog(const AppModel::SaveFailure& failure, std::function<void()> onRetry,
                                     std::function<void()> onQuit, std::function<void()> onManageDisk, QWidget* parent)
    : RoundedCard(parent) {
  auto& holder = ThemeHolder::shared();
  const auto& palette = holder.palette.get();
  const double scale = holder.fontScale.get();
  const bool tooOld = failure.kind == AppModel::SaveFailure::Kind::appTooOld;
  setFixedWidth(kCardWidth + shadowMargins().left() + shadowMargins().right());

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(shadowMargins() + QMargins(26, 24, 26, 22));
  column->setSpacing(12);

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
  badgeRow->addStretch();
  badgeRow->addWidget(badge);
  badgeRow->addWidget(locked);
  badgeRow->addStretch();
  column->addLayout(badgeRow);

  m_title = new QLabel(tooOld ? QStringLiteral("This data needs a newer Wendrift") : QStringLiteral("Wendrift can’t save your data"), this);
  m_title->setAlignment(Qt::AlignHCenter);
  m_title->setFont(systemFont(17 * scale, QFont::DemiBold));
  m_title->setStyleSheet(QStringLiteral("color: %1;").arg(css(palette.textHi)));
  column->addWidget(m_title);

  auto* body = new QLabel(
      tooOld ? QStringLiteral("This data was created by a newer version of Wendrift. Update the app to open it — your data is "
                              "safe and nothing has been changed.")
             : QStringLiteral("The app is locked because it can’t write to local storage. Your most recent changes are safe in "
                              "memory, but won’t persist until saving works again."),
      this);
  body->setWordWrap(true);
  body->setAlignment(Qt::AlignHCenter);
  body->setFont(systemFont(12.5 * scale));
  body->setStyleSheet(QStringLiteral("color: %1;").arg(css(palette.textMid)));
  column->addWidget(body);

  auto* details = new QWidget(this);
  details->setObjectName(QStringLiteral("details"));
  details->setStyleSheet(QStringLiteral("#details { background: %1; border: 1px solid %2; border-radius: 9px; }")
                             .arg(css(alpha(palette.error, 0.04)), css(alpha(palette.error, 0.18))));
  auto* detailsColumn = new QVBoxLayout(details);
  detailsColumn->setContentsMargins(13, 9, 13, 11);
  auto* header = new QHBoxLayout;
  auto* headerLine = new QLabel(failure.domain + QStringLiteral(" \u00B7 code ") + QString::number(failure.code), details);
  headerLine->setFont(holder.monoFont(10.5, QFont::DemiBold));
  headerLine->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none;").arg(css(palette.error)));
  m_copy = new QPushButton(QStringLiteral("Copy"), details);
  m_copy->setFlat(true);
  m_copy->setFont(systemFont(10.5 * scale, QFont::Medium));
  m_copy->setStyleSheet(QStringLiteral("color: %1; border: none; background: transparent;").arg(css(palette.textMuted)));
  header->addWidget(headerLine);
  header->addStretch();
  header->addWidget(m_copy);
  detailsColumn->addLayout(header);
  auto* message = new QLabel(failure.message, details);
  message->setWordWrap(true);
  message->setTextInteractionFlags(Qt::TextSelectableByMouse);
  message->setFont(holder.monoFont(11));
  message->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none;").arg(css(palette.textBody)));
  detailsColumn->addWidget(message);
  column->addWidget(details);
  QPointer<QPushButton> copy = m_copy;
  connect(m_copy, &QPushButton::clicked, this, [failure, copy, palette] {
    QGuiApplication::clipboard()->setText(saveFailureDetailsText(failure));
    if (!copy) return;
    copy->setText(QStringLiteral("Copied"));
    copy->setStyleSheet(QStringLiteral("color: %1; border: none; background: transparent;").arg(css(palette.textMid)));
    QTimer::singleShot(1400, copy, [copy, palette] {
      copy->setText(QStringLiteral("Copy"));
      copy->setStyleSheet(QStringLiteral("color: %1; border: none; background: transparent;").arg(css(palette.textMuted)));
    });
  });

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

  auto* actions = new QHBoxLayout;
  actions->setSpacing(8);
  if (tooOld) {
    auto* note = new QLabel(QStringLiteral("Update Wendrift, then reopen — your data is untouched."), this);
    note->setFont(systemFont(11.5 * scale));
    note->setStyleSheet(QStringLiteral("color: %1;").arg(css(palette.textMuted)));
    actions->addWidget(note);
  } else {
    m_disk = new QPushButton(QStringLiteral("Free up space…"), this);
    m_disk->setToolTip(QStringLiteral("Browse and delete on-disk results files to reclaim space"));
    m_disk->setFont(systemFont(12 * scale, QFont::Medium));
    m_disk->setStyleSheet(secondary);
    connect(m_disk, &QPushButton::clicked, this, [onManageDisk] { if (onManageDisk) onManageDisk(); });
    actions->addWidget(m_disk);
  }
  actions->addStretch();
  m_quit = new QPushButton(QStringLiteral("Quit"), this);
  m_quit->setFont(systemFont(12.5 * scale, tooOld ? QFont::DemiBold : QFont::Medium));
  m_quit->setStyleSheet(tooOld ? primary : secondary);
  connect(m_quit, &QPushButton::clicked, this, [onQuit] { if (onQuit) onQuit(); });
  actions->addWidget(m_quit);
  if (!tooOld) {
    m_retry = new QPushButton(QStringLiteral("Retry"), this);
    m_retry->setFont(systemFont(12.5 * scale, QFont::DemiBold));
    m_retry->setStyleSheet(primary);
    m_retry->setDefault(true);
    connect(m_retry, &QPushButton::clicked, this, [onRetry] { if (onRetry) onRetry(); });
    actions->addWidget(m_retry);
  }
  column->addSpacing(6);
  column->addLayout(actions);
}

void SaveFailureDialog::setRetrying(bool retrying) {
  if (!m_retry) return;
  m_retry->setEnabled(!retrying);
  m_retry->setText(retrying ? QStringLiteral("Retrying…") : QStringLiteral("Retry"));
}

}  // namespace Wendrift
