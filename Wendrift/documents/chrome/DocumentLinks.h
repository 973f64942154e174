#pragma once
#include <QAbstractButton>
#include <QColor>
#include <QRectF>
#include <QString>
#include <cstdint>
#include <optional>

#include "records/Profile.h"
#include "records/ProfileSnapshot.h"

class QPainter;

namespace Wendrift {

class AppModel;
struct Palette;

// The initial a profile's avatar shows wherever a disc stands for the profile: the first character
// (grapheme cluster) of its name, upper-cased; empty for an empty name.
QString profileInitial(const QString& name);

// A disc of `fill` with `initial` in bold on it, near-black on a light fill and white on a dark one, as
// the sidebar draws its circles; a profile's avatar wherever one is painted.
void paintAvatarDisc(QPainter& painter, const QRectF& rect, const QColor& fill, const QString& initial);

// The ways a caller can name the profile an avatar stands for; any of them may be missing.
struct AvatarSource {
  std::optional<ProfileSnapshot> snapshot;  // the profile as recorded earlier
  std::optional<QString> tabID;             // a tab whose owner is meant
  std::optional<QString> profileID;         // the profile meant
};

// The live profile a source names, first match wins: the snapshot's profile if it still lives,
// the tab's owner now, then the profile id, live or in the Trash. Only the id road looks into the
// Trash: the Trash page shows its profiles normally, while a run whose profile was trashed falls
// back to what its snapshot recorded.
std::optional<Profile> resolveAvatarProfile(const AppModel& model, const AvatarSource& source);

// What an avatar draws: a disc of a name's initial on an accent, or, with neither a live profile
// nor a record, the faint person placeholder (no disc values, no help).
struct AvatarLook {
  std::optional<QString> name;  // none: the placeholder
  std::uint32_t accentHex = 0;
  QString help;  // the name, "<name> (deleted)" for a record only, empty for the placeholder
};
AvatarLook avatarLook(const AppModel& model, const AvatarSource& source);

// Draws a look into `rect`, as the avatar widget does; for rows that paint their avatars.
void paintAvatarLook(QPainter& painter, const QRectF& rect, const AvatarLook& look, const Palette& palette);

// A profile's avatar: the look of its source, redrawn as profiles, tabs, the Trash and the theme
// change, with the look's help as its tooltip. Main thread only.
class ProfileAvatar : public QWidget {
  Q_OBJECT
 public:
  ProfileAvatar(AppModel& model, AvatarSource source, double size, QWidget* parent = nullptr);
  std::optional<Profile> resolvedProfile() const { return resolveAvatarProfile(m_model, m_source); }
  AvatarLook look() const { return avatarLook(m_model, m_source); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();
  AppModel& m_model;
  AvatarSource m_source;
};

// A small button that switches to a document's tab; once the tab is gone it says so and does
// nothing. Main thread only.
class GoToDocumentButton : public QAbstractButton {
  Q_OBJECT
 public:
  GoToDocumentButton(AppModel& model, QString tabID, bool isNotebook, QWidget* parent = nullptr);
  bool tabExists() const;
  QSize sizeHint() const override { return {20, 20}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  AppModel& m_model;
  QString m_tabID;
  bool m_isNotebook;
};

}  // namespace Wendrift
