#pragma once
#include <QAbstractButton>
#include <QColor>
#include <QRectF>
#include <QString>
#include <optional>

class QPainter;

namespace Wendrift {

class AppModel;

// The initial a profile's avatar shows wherever a disc stands for the profile: the first character
// (grapheme cluster) of its name, upper-cased; empty for an empty name.
QString profileInitial(const QString& name);

// A disc of `fill` with `initial` in bold on it, near-black on a light fill and white on a dark one, as
// the sidebar draws its circles; a profile's avatar wherever one is painted.
void paintAvatarDisc(QPainter& painter, const QRectF& rect, const QColor& fill, const QString& initial);

// A profile's avatar: a disc of the profile's accent colour with its initial. Given only a tab,
// it shows the profile that holds the tab; an unknown profile is a grey disc. Main thread only.
class ProfileAvatar : public QWidget {
  Q_OBJECT
 public:
  ProfileAvatar(AppModel& model, std::optional<QString> tabID, std::optional<QString> profileID, double size,
                QWidget* parent = nullptr);
  // The profile shown, if any.
  std::optional<QString> shownProfileID() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  AppModel& m_model;
  std::optional<QString> m_tabID;
  std::optional<QString> m_profileID;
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
