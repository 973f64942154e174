#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <QString>
#include <QStringList>

#include "WendriftKit/LoggingParts.h"

using namespace WendriftKit;

namespace {

QStringList* g_messages = nullptr;

void capture(QtMsgType, const QMessageLogContext& context, const QString& message) {
  if (g_messages) g_messages->push_back(QString::fromUtf8(context.category) + QStringLiteral(": ") + message);
}

}  // namespace

TEST(Logging, CategoriesAreNamedPerAreaAndSignpostsLogTheirIntervalOnce) {
  const QLoggingCategory& category = logCategory("analysis");
  EXPECT_STREQ(category.categoryName(), "com.wendrift.app.analysis");
  EXPECT_EQ(&logCategory("analysis"), &category);

  QLoggingCategory::setFilterRules(QStringLiteral("com.wendrift.app.signposts.debug=true"));
  QStringList messages;
  g_messages = &messages;
  const QtMessageHandler previous = qInstallMessageHandler(capture);
  {
    Signpost interval(logCategory("signposts"), "tab-switch");
    EXPECT_GE(interval.end().count(), 0);
  }
  qInstallMessageHandler(previous);
  g_messages = nullptr;
  QLoggingCategory::setFilterRules(QString());

  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages[0].startsWith(QStringLiteral("com.wendrift.app.signposts: tab-switch ")));
  EXPECT_TRUE(messages[0].endsWith(QStringLiteral(" ms")));
}
