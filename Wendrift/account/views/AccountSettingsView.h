#pragma once

#include <QRectF>
#include <QWidget>

class QPainter;

namespace Wendrift {

class FrameTick;
class QuorvaneSession;

// The account card: who is signed in, the sign-in and sign-out buttons (a Cancel beside the
// spinning sign-in button ends the browser attempt), the session's last error, and the notice of
// a build without an app key. It keeps no state of its own.
class AccountSettingsView final : public QWidget {
 public:
  enum class Layout { noKeySignedOut, noKeySignedIn, signedOut, signedIn };
  static constexpr const char* kMissingKeyNotice =
      "This build has no Quorvane app key. Set QUORVANE_APP_KEY when configuring the build and rebuild.";

  explicit AccountSettingsView(QuorvaneSession& session, QWidget* parent = nullptr);

  Layout currentLayout() const;
  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

  // Where the buttons are, for clicks and tests; empty when absent.
  QRectF signInButtonRect() const;
  QRectF cancelButtonRect() const;
  QRectF signOutButtonRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  double headerHeight(int width) const;
  // The icon, title and (signed out) subtitle; returns where the subtitle's column ends.
  double paintHeading(QPainter& painter, double header) const;
  // The sign-in button (turning while it waits), Cancel, and the error line left of them.
  void paintSignInRow(QPainter& painter, double header, double errorLeft) const;
  void paintSignedIn(QPainter& painter, const QRectF& region) const;
  void paintMissingKey(QPainter& painter, const QRectF& region) const;
  void changed();

  QuorvaneSession& m_session;
  FrameTick* m_tick = nullptr;  // while an action runs
};

}  // namespace Wendrift
