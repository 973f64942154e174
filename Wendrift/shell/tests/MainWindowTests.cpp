#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTimer>

#include "WendriftTest/Screenshots.h"
#include "shell/MainWindow.h"

namespace Wendrift {
namespace {

TEST(MainWindow, ShowsTitleAndQuitsWhenClosed) {
  QApplication::setQuitOnLastWindowClosed(true);
  QPointer<MainWindow> window = new MainWindow;
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->show();
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Wendrift"));
  EXPECT_TRUE(WendriftTest::saveScreenshot(*window, QStringLiteral("main-window")));

  // Closing the last window must end the event loop by itself, with the window gone.
  QTimer::singleShot(0, window.data(), &QWidget::close);
  QTimer failsafe;
  bool timedOut = false;
  failsafe.setSingleShot(true);
  QObject::connect(&failsafe, &QTimer::timeout, qApp, [&] {
    timedOut = true;
    QApplication::exit(1);
  });
  failsafe.start(10000);
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_FALSE(timedOut);
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(window.isNull());
}

}  // namespace
}  // namespace Wendrift
