#include "documents/chrome/DocumentLinks.h"

#include <QPainter>

#include <WendriftKit/TextUtilities.h>

#include "model/AppModel.h"
#include "ui/SymbolIcon.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

QString profileInitial(const QString& name) { return WendriftKit::uppercased(WendriftKit::graphemePrefix(name, 1)); }

std::optional<Profile> resolveAvatarProfile(const AppModel& model, const AvatarSource& source) {
  const auto live = [&](const QString& id) -> std::optional<Profile> {
    for (const Profile& profile : model.profiles.get()) {
      if (profile.id == id) return profile;
    }
    return std::nullopt;
  };
  if (source.snapshot) {
    if (auto found = live(source.snapshot->id)) return found;
  }
  if (source.tabID) {
    if (const auto owner = model.profileID(*source.tabID)) {
      if (auto found = live(*owner)) return found;
    }
  }
  if (source.profileID) {
    if (auto found = live(*source.profileID)) return found;
    for (const TrashedProfile& trashed : model.trashedProfiles.get()) {
      if (trashed.profile.id == *source.profileID) return trashed.profile;
    }
  }
  return std::nullopt;
}

AvatarLook avatarLook(const AppModel& model, const AvatarSource& source) {
  if (const auto profile = resolveAvatarProfile(model, source)) return {profile->name, profile->accentHex, profile->name};
  if (source.snapshot) {
    return {source.snapshot->name, source.snapshot->accentHex, source.snapshot->name + QStringLiteral(" (deleted)")};
  }
  return {};
}

ProfileAvatar::ProfileAvatar(AppModel& model, AvatarSource source, double size, QWidget* parent)
    : QWidget(parent), m_model(model), m_source(std::move(source)) {
  setFixedSize(int(std::lround(size)), int(std::lround(size)));
  refresh();
  model.profiles.subscribe(this, [this] { refresh(); });
  model.trashedProfiles.subscribe(this, [this] { refresh(); });
  model.tabsByProfile.subscribe(this, [this] { refresh(); });
  ThemeHolder::shared().palette.subscribe(this, [this] { update(); });
}

void ProfileAvatar::refresh() {
  setToolTip(look().help);
  update();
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

void paintAvatarLook(QPainter& painter, const QRectF& rect, const AvatarLook& look, const Palette& palette) {
  if (look.name) {
    paintAvatarDisc(painter, rect, QColor::fromRgb(look.accentHex), profileInitial(*look.name));
    return;
  }
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(palette.isLight ? QColor(0, 0, 0, 31) : QColor(255, 255, 255, 20));
  painter.drawEllipse(rect);
  const double side = symbolSide(rect.height() * 0.45);
  paintSymbol(painter, rect, QStringLiteral("person.fill"), side, palette.textFaint2);
  painter.restore();
}

void ProfileAvatar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintAvatarLook(painter, QRectF(rect()), look(), ThemeHolder::shared().palette.get());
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

bool GoToDocumentButton::tabExists() const { return m_model.profileID(m_tabID).has_value(); }

void GoToDocumentButton::paintEvent(QPaintEvent*) {
  const auto& palette = ThemeHolder::shared().palette.get();
  QPainter painter(this);
  const double side = symbolSide(11);
  paintSymbol(painter, QRectF((width() - side) / 2, (height() - side) / 2, side, side),
              QStringLiteral("arrow.up.forward.square"), side, isEnabled() ? palette.textMid : palette.textFaint);
}

}  // namespace Wendrift
