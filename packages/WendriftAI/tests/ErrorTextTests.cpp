#include <gtest/gtest.h>

#include <stdexcept>

#include "WendriftAI/ErrorText.h"
#include "WendriftKit/UserFacingError.h"

using WendriftAI::cleanProviderMessage;
using WendriftAI::userMessage;
using WendriftKit::UserFacingError;

namespace {

struct SilentError : std::exception {
  const char* what() const noexcept override { return ""; }
};

}  // namespace

TEST(UserMessage, ChoosesTheDeclaredSentenceOrTheGenericText) {
  EXPECT_EQ(userMessage(UserFacingError(QStringLiteral("The server closed the connection."))),
            QStringLiteral("The server closed the connection."));
  EXPECT_EQ(userMessage(UserFacingError(std::nullopt)), QStringLiteral("The operation couldn’t be completed."));
  EXPECT_EQ(userMessage(std::runtime_error("disk full")), QStringLiteral("disk full"));
  EXPECT_EQ(userMessage(SilentError()), QStringLiteral("The operation couldn’t be completed."));
  // A declared but empty sentence is still the error's own text.
  EXPECT_EQ(userMessage(UserFacingError(QString())), QString());
}

TEST(UserMessage, TakesAnyCaughtException) {
  EXPECT_EQ(userMessage(std::make_exception_ptr(UserFacingError(QStringLiteral("No connection selected.")))),
            QStringLiteral("No connection selected."));
  EXPECT_EQ(userMessage(std::make_exception_ptr(42)), QStringLiteral("The operation couldn’t be completed."));
  EXPECT_EQ(userMessage(std::exception_ptr()), QStringLiteral("The operation couldn’t be completed."));
}

TEST(CleanProviderMessage, TidiesProviderText) {
  struct Case {
    const char* name;
    QString input;
    QString expected;
  };
  const Case cases[] = {
      {"only white space", QStringLiteral(" \n\t \r\n "), QString()},
      {"lone double quote", QStringLiteral("\""), QStringLiteral("\"")},
      {"two double quotes", QStringLiteral("\"\""), QString()},
      {"quoted, broken, double-spaced", QStringLiteral("  \"rate  limit\r\nexceeded,\n\n try   later \" \n"),
       QStringLiteral("Rate limit exceeded, try later")},
      {"first letter upper-cased, full mapping", QStringLiteral("ßtraße"), QStringLiteral("SStraße")},
      {"first character a letter with a combining mark", QStringLiteral("e\u0301cole"), QStringLiteral("E\u0301cole")},
      {"other white space kept inside", QStringLiteral("a\u00A0\u00A0b"), QStringLiteral("A\u00A0\u00A0b")},
      {"a space carrying a combining mark is no break", QStringLiteral("a \u0301b"), QStringLiteral("A \u0301b")},
      {"quote with a combining mark is not a quote", QStringLiteral("\"x\"\u0301"), QStringLiteral("\"x\"\u0301")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cleanProviderMessage(c.input), c.expected);
  }
}

TEST(CleanProviderMessage, CutsLongTextsAtThreeHundredCharacters) {
  const QString exact = QStringLiteral("x").repeated(300);
  EXPECT_EQ(cleanProviderMessage(exact), QStringLiteral("X") + QStringLiteral("x").repeated(299));

  const QString long500 = QStringLiteral("y").repeated(500);
  EXPECT_EQ(cleanProviderMessage(long500), QStringLiteral("Y") + QStringLiteral("y").repeated(299) + u'…');

  // Space before the cut is trimmed; the count is of characters, not UTF-16 units.
  const QString spaced = QStringLiteral("z").repeated(299) + QStringLiteral(" ") + QStringLiteral("tail").repeated(10);
  EXPECT_EQ(cleanProviderMessage(spaced), QStringLiteral("Z") + QStringLiteral("z").repeated(298) + u'…');
  const QString emoji = QStringLiteral("\U0001F600").repeated(301);
  const QString cut = cleanProviderMessage(emoji);
  EXPECT_EQ(cut, QStringLiteral("\U0001F600").repeated(300) + u'…');
}
