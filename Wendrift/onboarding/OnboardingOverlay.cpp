#include "onboarding/OnboardingOverlay.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QSettings>
#include <QVBoxLayout>

#include "ui/HighlightButton.h"
#include "ui/theme/KitFont.h"
#include "ui/Text.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"

namespace Wendrift {

namespace {

const QString kOnboardingCompleteKey = QStringLiteral("wendrift.onboardingComplete");

QSettings machineSettings() { return QSettings(QStringLiteral("Wendrift"), QStringLiteral("Wendrift")); }

// Keeps `cover` over the whole of its parent as the parent resizes.
void followParent(QWidget* cover, QObject* filter) {
  if (auto* parent = cover->parentWidget()) {
    cover->setGeometry(parent->rect());
    parent->installEventFilter(filter);
  }
  cover->raise();
}

}  // namespace

OnboardingOverlay::OnboardingOverlay(AppModel&, bool showWelcome, bool tourOnly, std::function<void()> onFinish,
                                     QWidget* parent)
    : QWidget(parent), m_showWelcome(showWelcome), m_onFinish(std::move(onFinish)) {
  setObjectName(QStringLiteral("OnboardingOverlay"));
  const auto& holder = ThemeHolder::shared();
  const auto& palette = holder.palette.get();
  auto* column = new QVBoxLayout(this);
  column->setAlignment(Qt::AlignCenter);
  column->setSpacing(14);
  auto* title = new QLabel(showWelcome ? QStringLiteral("Welcome to Wendrift") : QStringLiteral("A quick tour"), this);
  title->setAlignment(Qt::AlignCenter);
  title->setFont(systemFont(22 * holder.fontScale.get(), QFont::DemiBold));
  title->setStyleSheet(QStringLiteral("color: %1;").arg(palette.textHi.name(QColor::HexArgb)));
  auto* body = new QLabel(tourOnly ? QStringLiteral("Queries and notebooks live in the sidebar, one profile at a time.")
                                   : QStringLiteral("Connect to PostgreSQL, then write queries and notebooks."),
                          this);
  body->setAlignment(Qt::AlignCenter);
  body->setWordWrap(true);
  body->setFont(systemFont(13 * holder.fontScale.get()));
  body->setStyleSheet(QStringLiteral("color: %1;").arg(palette.textMid.name(QColor::HexArgb)));
  m_continue = new HighlightButton(QStringLiteral("Get Started"), this);
  column->addWidget(title);
  column->addWidget(body);
  column->addWidget(m_continue, 0, Qt::AlignCenter);
  connect(m_continue, &QAbstractButton::clicked, this, [this] {
    if (auto finish = std::exchange(m_onFinish, nullptr)) finish();
  });
  followParent(this, this);
}

void OnboardingOverlay::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QColor scrim = ThemeHolder::shared().palette->scrim;
  painter.fillRect(rect(), scrim);
}

bool OnboardingOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  return QWidget::eventFilter(watched, event);
}

bool onboardingComplete() { return machineSettings().value(kOnboardingCompleteKey, false).toBool(); }

void setOnboardingComplete(bool complete) { machineSettings().setValue(kOnboardingCompleteKey, complete); }

}  // namespace Wendrift
