#include <gtest/gtest.h>

#include <QFile>
#include <QJSEngine>

namespace {

// The application's bundle: Prism's core and the grammars it carries, SQL among them.
TEST(PrismScript, TokenizesSQLInAScriptEngine) {
  QFile file(QStringLiteral(WENDRIFT_PRISM_SCRIPT));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QJSEngine engine;
  // Prism looks for a browser or worker scope; with neither it only defines the global Prism.
  QJSValue loaded = engine.evaluate(QString::fromUtf8(file.readAll()), file.fileName());
  ASSERT_FALSE(loaded.isError()) << loaded.toString().toStdString();
  QJSValue tokens = engine.evaluate(QStringLiteral(
      "JSON.stringify(Prism.tokenize('select 1', Prism.languages.sql).map(function (t) {"
      "  return typeof t === 'string' ? ['text', t] : [t.type, String(t.content)]; }))"));
  ASSERT_FALSE(tokens.isError()) << tokens.toString().toStdString();
  EXPECT_EQ(tokens.toString(), QStringLiteral(R"([["keyword","select"],["text"," "],["number","1"]])"));
}

}  // namespace
