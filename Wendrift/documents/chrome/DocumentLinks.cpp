#include "documents/chrome/DocumentLinks.h"

#include <QPainter>

#include <WendriftKit/TextUtilities.h>

#include "model/AppModel.h"
#include "ui/SymbolIcon.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

namespace {

std::optional<QString> profileHoldingTab(const AppModel& model, const QString& tabID) {
  const auto& tabs = model.tabsByProfile.get();
  for (auto it = tabs.cbegin(); it != tabs.cend(); ++it) {
    for (const auto& tab : it.value()) {
      if (tab.id == tabID) return it.key();
    }
  }
  return std::nullopt;
}

}  // namespace

QString profileInitial(const QString& name) { return WendriftKit::uppercased(WendriftKit::graphemePrefix(name, 1)); }

ProfileAvatar::ProfileAvatar(AppModel& model, std::optional<QString> tabID, std::optional<QString> profileID,
                             double size, QWidget* parent)
    : QWidget(parent), m_model(model), m_tabID(std::move(tabID)), m_profileID(std::move(profileID)) {
  setFixedSize(int(std::lround(size)), int(std::lround(size)));
  model.profiles.subscribe(this, [this] { update(); });
  model.tabsByProfile.subscribe(this, [this] { update(); });
}

std::optional<QString> ProfileAvatar::shownProfileID() const {
  if (m_profileID) return m_profileID;
  return m_tabID ? profileHoldingTab(m_model, *m_tabID) : std::nullopt;
}

void paintAvatarDisc(QPainter& painter, const QRectF& rect, const QColor& fill, const QString& initial) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawEllipse(rect);
  if (!initial.isEmpty()) {
    QFont font = painter.font();
    font.setPixelSize(std::max(6, int(rect.height() * 0.5)));
    font.setWeight(QFont::Bold);
    painter.setFont(font);
    painter.setPen(textOnColor(fill));
    painter.drawText(rect, Qt::AlignCenter, initial);
  }
  painter.restore();
}

void ProfileAvatar::paintEvent(QPaintEvent*) {
  const auto& palette = ThemeHolder::shared().palette.get();
  QColor fill = palette.textFaint;
  QString initial;
  if (const auto id = shownProfileID()) {
    for (const auto& profile : m_model.profiles.get()) {
      if (profile.id != *id) continue;
      fill = QColor::fromRgb(profile.accentHex);
      initial = profileInitial(profile.name);
    }
  }
  QPainter painter(this);
  paintAvatarDisc(painter, QRectF(rect()), fill, initial);
}

GoToDocumentButton::GoToDocumentButton(AppModel& model, QString tabID, bool isNotebook, QWidget* parent)
    : QAbstractButton(parent), m_model(model), m_tabID(std::move(tabID)), m_isNotebook(isNotebook) {
  setFixedSize(sizeHint());
  setCursor(Qt::PointingHandCursor);
  const auto refresh = [this] {
    setEnabled(tabExists());
    const QString kind = m_isNotebook ? QStringLiteral("notebook") : QStringLiteral("query");
    setToolTip(tabExists() ? (m_isNotebook ? QStringLiteral("Open notebook") : QStringLiteral("Open editor"))
                           : QStringLiteral("The %1 was deleted").arg(kind));
    update();
  };
  refresh();
  model.tabsByProfile.subscribe(this, refresh);
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (tabExists()) m_model.activateTab(m_tabID);
  });
}

bool GoToDocumentButton::tabExists() const { return profileHoldingTab(m_model, m_tabID).has_value(); }

void GoToDocumentButton::paintEvent(QPaintEvent*) {
  const auto& palette = ThemeHolder::shared().palette.get();
  QPainter painter(this);
  const double side = symbolSide(11);
  paintSymbol(painter, QRectF((width() - side) / 2, (height() - side) / 2, side, side),
              QStringLiteral("arrow.up.forward.square"), side, isEnabled() ? palette.textMid : palette.textFaint);
}

}  // namespace Wendrift
