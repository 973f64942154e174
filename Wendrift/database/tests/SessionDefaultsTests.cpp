#include <gtest/gtest.h>

#include "connections/ConnectionModal.h"
#include <WendriftKit/ParseTrimmedInt.h>
#include "database/SessionDefaults.h"

namespace Wendrift {
namespace {

// References: the texts are other files' statics, made before any test runs but maybe after these.
const QString& kHeader = SessionDefaults::kHeader;
const QString& kFooter = SessionDefaults::kFooter;

TEST(SessionDefaultsTest, RendersAndReadsBack) {
  SessionDefaults values{QStringLiteral("30s"), QString(), QStringLiteral("public, audit"), QStringLiteral("O'Brien's report")};
  const QString rendered = values.render(QStringLiteral("  SELECT 1;\n"));
  EXPECT_EQ(rendered, kHeader + "\nSET statement_timeout = '30s';\nSET search_path = public, audit;\n"
                                "SET application_name = 'O''Brien''s report';\n" + kFooter + "\n\nSELECT 1;");
  EXPECT_EQ(SessionDefaults::fromSetupSQL(rendered), values);
  // User SQL before an old block follows the new block, joined to what came after it.
  const QString moved = SessionDefaults{{}, QStringLiteral("r"), {}, {}}.render(QStringLiteral("A\n") + rendered);
  EXPECT_EQ(moved, kHeader + "\nSET role = 'r';\n" + kFooter + "\n\nA\n\n\nSELECT 1;");
  // All empty: the block goes.
  EXPECT_EQ(SessionDefaults{}.render(rendered), QStringLiteral("SELECT 1;"));
}

TEST(SessionDefaultsTest, ReadingEdgeCases) {
  struct Case { const char* name; QString block; SessionDefaults expected; };
  const std::vector<Case> cases = {
      {"semicolon inside the quotes", "SET statement_timeout = '5s;';", {QStringLiteral("5s;"), {}, {}, {}}},
      {"search path with a doubled semicolon", "SET search_path = a;;", {{}, {}, QStringLiteral("a;"), {}}},
      {"hand-written forms are ignored", "set role = 'x';\nSET role='y';\nSELECT 2;", {}},
      {"last line wins", "SET role = 'a';\nSET role = 'b';", {{}, QStringLiteral("b"), {}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SessionDefaults::fromSetupSQL(kHeader + "\n" + c.block + "\n" + kFooter), c.expected);
  }
  EXPECT_EQ(SessionDefaults::fromSetupSQL(kHeader + "\nSET role = 'a';"), SessionDefaults{});
}

TEST(ConnectionModalTest, CanSave) {
  EXPECT_EQ(WendriftKit::parseTrimmedInt(QStringLiteral(" +5432\t")), QStringLiteral("5432"));
  for (const char* bad : {"0", "65536", "-1", "54a", ""}) EXPECT_EQ(WendriftKit::parseTrimmedInt(QString::fromLatin1(bad)), std::nullopt) << bad;
  ConnectionModal modal = ConnectionModal::make(std::nullopt, QString(), QString());
  EXPECT_EQ(modal.port, QStringLiteral("5432"));
  EXPECT_EQ(modal.maxConnections, 4);
  EXPECT_FALSE(modal.advancedOpen);
  modal.name = QStringLiteral("  ");
  modal.test.value = ConnectionModal::TestState::Ok{12};
  EXPECT_FALSE(modal.canSave());
  modal.name = QStringLiteral("prod");
  EXPECT_TRUE(modal.canSave());
  modal.test.value = ConnectionModal::TestState::Testing{};
  EXPECT_FALSE(modal.canSave());
  modal.test.value = ConnectionModal::TestState::Ok{1};
  modal.port = QStringLiteral("65536");
  EXPECT_FALSE(modal.canSave());
  Connection saved;
  saved.setupSQL = QStringLiteral("\n  SET x = 1;");
  EXPECT_TRUE(ConnectionModal::make(saved, QStringLiteral("pw"), QString()).advancedOpen);
}

}  // namespace
}  // namespace Wendrift
