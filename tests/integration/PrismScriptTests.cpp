#include <gtest/gtest.h>

#include <QFile>
#include <QJSEngine>

namespace {

TEST(PrismScript, TokenizesSQLInAScriptEngine) {
  QFile file(QStringLiteral(WENDRIFT_PRISM_SCRIPT));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QJSEngine engine;
  // Prism looks for a browser or worker scope; with neither it only defines the global Prism.
  QJSValue loaded = engine.evaluate(QString::fromUtf8(file.readAll()), file.fileName());
  ASSERT_FALSE(loaded.isError()) << loaded.toString().toStdString();
  // The core script carries only a few languages; SQL comes from its component file.
  QFile sqlGrammar(QStringLiteral(WENDRIFT_PRISM_SCRIPT).replace(QStringLiteral("prism.js"),
                                                                 QStringLiteral("components/prism-sql.js")));
  ASSERT_TRUE(sqlGrammar.open(QIODevice::ReadOnly));
  QJSValue sqlLoaded = engine.evaluate(QString::fromUtf8(sqlGrammar.readAll()), sqlGrammar.fileName());
  ASSERT_FALSE(sqlLoaded.isError()) << sqlLoaded.toString().toStdString();

  QJSValue tokens = engine.evaluate(QStringLiteral(
      "JSON.stringify(Prism.tokenize('select 1', Prism.languages.sql).map(function (t) {"
      "  return typeof t === 'string' ? ['text', t] : [t.type, String(t.content)]; }))"));
  ASSERT_FALSE(tokens.isError()) << tokens.toString().toStdString();
  EXPECT_EQ(tokens.toString(), QStringLiteral(R"([["keyword","select"],["text"," "],["number","1"]])"));
}

}  // namespace
