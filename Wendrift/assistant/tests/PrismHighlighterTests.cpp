#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <WendriftKit/CancellationParts.h>
#include <WendriftKit/Clock.h>
#include <WendriftKit/Executor.h>
#include <WendriftKit/Task.h>

#include "assistant/PrismHighlighter.h"

namespace Wendrift {
namespace {

using namespace std::chrono_literals;

// Runs highlighter calls from a manual home executor, as a code block's task would.
struct PrismFixture {
  WendriftKit::ManualExecutor home;
  WendriftKit::ExecutorScope scope{home};

  PrismAnswer tokenize(PrismHighlighter& highlighter, const QString& code, std::optional<QString> language) {
    WendriftKit::Task<PrismAnswer> task = highlighter.tokenize(code, std::move(language));
    EXPECT_TRUE(home.runUntil([&] { return task.isDone(); }));
    return task.result();
  }
};

QString joined(const PrismAnswer& answer) {
  QString text;
  for (const PrismRun& run : answer.runs) text += run.s;
  return text;
}

QString classOf(const PrismAnswer& answer, const QString& text) {
  for (const PrismRun& run : answer.runs) {
    if (run.s == text) return run.t;
  }
  return QStringLiteral("<none>");
}

TEST(PrismHighlighter, LanguageKeys) {
  const struct {
    std::optional<QString> label;
    const char* key;
  } cases[] = {
      {std::nullopt, ""}, {QString(), ""}, {QStringLiteral("SQL"), "sql"}, {QStringLiteral("zsh"), "bash"},
      {QStringLiteral("ZsH"), "bash"}, {QStringLiteral("Bash"), "bash"}, {QStringLiteral("js"), "js"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PrismHighlighter::languageKey(c.label), QString::fromUtf8(c.key)) << c.key;
  }
}

TEST(PrismHighlighter, TheBuiltInScriptColoursEachBundledLanguage) {
  PrismFixture f;
  PrismHighlighter highlighter;
  const struct {
    const char* language;
    const char* code;
    const char* word;
    const char* cls;
  } cases[] = {
      {"sql", "SELECT name FROM users WHERE id = 1 -- who", "SELECT", "keyword"},
      {"plsql", "BEGIN NULL; END;", "BEGIN", "keyword"},
      {"bash", "echo \"hi\" | grep h", "echo", "builtin"},
      {"python", "def f(x):\n    return x", "def", "keyword"},
      {"javascript", "const a = 'b'; // note", "// note", "comment"},
      {"ts", "let n: number = 1;", "number", "builtin"},
      {"json", "{\"a\": true}", "true", "boolean"},
      {"yaml", "key: value # note", "# note", "comment"},
      {"html", "<b>x</b>", "<", "punctuation"},
      {"css", "a { color: red; }", "color", "property"},
      {"diff", "+added\n-removed", "+", "prefix"},
  };
  for (const auto& c : cases) {
    const QString code = QString::fromUtf8(c.code);
    const PrismAnswer answer = f.tokenize(highlighter, code, QString::fromUtf8(c.language));
    EXPECT_FALSE(answer.timedOut);
    EXPECT_EQ(joined(answer), code) << c.language;
    EXPECT_GT(answer.runs.size(), 1) << c.language;
    EXPECT_EQ(classOf(answer, QString::fromUtf8(c.word)), QString::fromUtf8(c.cls)) << c.language;
  }
}

TEST(PrismHighlighter, AnswersAreCachedByKeyAndOnlyTheFallbackIsNot) {
  PrismFixture f;
  PrismHighlighter highlighter;
  const QString shell = QStringLiteral("ls -la | wc -l");
  const PrismAnswer bash = f.tokenize(highlighter, shell, QStringLiteral("bash"));
  EXPECT_EQ(highlighter.scriptCallCount(), 1);
  // zsh reads as bash, and letter case makes no second entry.
  EXPECT_EQ(f.tokenize(highlighter, shell, QStringLiteral("ZSH")), bash);
  EXPECT_EQ(f.tokenize(highlighter, shell, QStringLiteral("Bash")), bash);
  EXPECT_EQ(highlighter.scriptCallCount(), 1);
  EXPECT_EQ(highlighter.cachedCount(), 1u);

  // No grammar (no label, an unknown one, one of Prism's helper names): one uncoloured run,
  // answered by the script and cached like any other.
  for (const std::optional<QString>& label :
       {std::optional<QString>(), std::optional<QString>(QStringLiteral("klingon")),
        std::optional<QString>(QStringLiteral("extend"))}) {
    const PrismAnswer plain = f.tokenize(highlighter, shell, label);
    ASSERT_EQ(plain.runs.size(), 1);
    EXPECT_EQ(plain.runs[0], (PrismRun{QString(), shell}));
  }
  const int calls = highlighter.scriptCallCount();
  f.tokenize(highlighter, shell, QStringLiteral("klingon"));
  EXPECT_EQ(highlighter.scriptCallCount(), calls);

  // Without the library every call fails in the script: the fallback, asked again each time.
  PrismHighlighter bare(PrismHighlighter::Options{.scriptPath = QStringLiteral("/nonexistent/prism.js")});
  for (int round = 1; round <= 2; ++round) {
    const PrismAnswer answer = f.tokenize(bare, QStringLiteral("select 1"), QStringLiteral("sql"));
    EXPECT_EQ(answer, (PrismAnswer{{PrismRun{QString(), QStringLiteral("select 1")}}, false}));
    EXPECT_EQ(bare.scriptCallCount(), round);
  }
  EXPECT_EQ(bare.cachedCount(), 0u);
}

TEST(PrismHighlighter, ACatastrophicGrammarIsInterruptedAtItsBudgetAndTheEngineGoesOn) {
  PrismFixture f;
  WendriftKit::ManualClock clock;
  // Backtracking that is exponential on a run of a's with no b. The regex engine gives up on one
  // such match after some milliseconds, so the grammar holds thousands of them: tens of seconds
  // in all, unless the watchdog stops it.
  PrismHighlighter highlighter(PrismHighlighter::Options{
      .extraScript = QStringLiteral("var slow = {};"
                                    "for (var i = 0; i < 5000; i++) slow['trap' + i] = /(a+)+b/;"
                                    "Prism.languages.slow = slow;"),
      .clock = &clock,
  });
  const QString code = QString(28, QLatin1Char('a'));
  WendriftKit::Task<PrismAnswer> task = highlighter.tokenize(code, QStringLiteral("slow"));
  // The watchdog is armed on the clock (the script thread schedules it; nothing is posted to
  // wait on, so its timer is polled for), and nothing ends before the budget has passed there.
  const auto patience = std::chrono::steady_clock::now() + 30s;
  while (clock.pendingTimerCount() == 0 && std::chrono::steady_clock::now() < patience) std::this_thread::yield();
  ASSERT_EQ(clock.pendingTimerCount(), 1u);
  f.home.runUntilIdle();
  EXPECT_FALSE(task.isDone());
  clock.advance(200ms);
  ASSERT_TRUE(f.home.runUntil([&] { return task.isDone(); }));
  const PrismAnswer answer = task.result();
  EXPECT_TRUE(answer.timedOut);
  EXPECT_EQ(answer.runs, (QList<PrismRun>{PrismRun{QString(), code}}));

  // The same text is not tried again; other text runs in an engine no longer interrupted.
  const int calls = highlighter.scriptCallCount();
  EXPECT_TRUE(f.tokenize(highlighter, code, QStringLiteral("slow")).timedOut);
  EXPECT_EQ(highlighter.scriptCallCount(), calls);
  const PrismAnswer sql = f.tokenize(highlighter, QStringLiteral("select 1"), QStringLiteral("sql"));
  EXPECT_FALSE(sql.timedOut);
  EXPECT_EQ(classOf(sql, QStringLiteral("select")), QStringLiteral("keyword"));
}

TEST(PrismHighlighter, TheCacheDropsItsLeastRecentlyUsedAnswersPastItsSize) {
  PrismFixture f;
  PrismHighlighter highlighter(PrismHighlighter::Options{.cacheBytes = 4096});
  QStringList codes;
  for (int i = 0; i < 40; ++i) codes << QStringLiteral("select %1 from t%1").arg(i);
  f.tokenize(highlighter, codes[0], QStringLiteral("sql"));
  for (int i = 1; i < codes.size(); ++i) {
    f.tokenize(highlighter, codes[i], QStringLiteral("sql"));
    f.tokenize(highlighter, codes[0], QStringLiteral("sql"));  // kept in use
  }
  EXPECT_LE(highlighter.cachedBytes(), 4096u);
  EXPECT_LT(highlighter.cachedCount(), 40u);
  int calls = highlighter.scriptCallCount();
  f.tokenize(highlighter, codes[0], QStringLiteral("sql"));
  EXPECT_EQ(highlighter.scriptCallCount(), calls) << "the answer in use stays";
  f.tokenize(highlighter, codes[1], QStringLiteral("sql"));
  EXPECT_EQ(highlighter.scriptCallCount(), calls + 1) << "an old one went";
}

TEST(PrismHighlighter, ARequestCancelledBeforeItsTurnIsSkipped) {
  PrismFixture f;
  PrismHighlighter highlighter;
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  highlighter.executor().post([gate] { gate.wait(); });
  WendriftKit::Task<PrismAnswer> stale = highlighter.tokenize(QStringLiteral("sel"), QStringLiteral("sql"));
  WendriftKit::Task<PrismAnswer> newest = highlighter.tokenize(QStringLiteral("select 1"), QStringLiteral("sql"));
  stale.cancel();
  release.set_value();
  ASSERT_TRUE(f.home.runUntil([&] { return stale.isDone() && newest.isDone(); }));
  EXPECT_THROW(stale.result(), WendriftKit::CancellationError);
  EXPECT_EQ(joined(newest.result()), QStringLiteral("select 1"));
  EXPECT_EQ(highlighter.scriptCallCount(), 1);
}

// A token whose content is no string colours its place only where its text is the code's there;
// otherwise the whole block stays uncoloured, its text whole.
TEST(PrismHighlighter, ATokenOfNoStringColoursOnlyTheCodesOwnText) {
  PrismFixture f;
  PrismHighlighter highlighter(PrismHighlighter::Options{
      .extraScript = QStringLiteral(
          "Prism.languages.odd = {};"
          "var realTokenize = Prism.tokenize;"
          "Prism.tokenize = function (code, grammar) {"
          "  if (grammar !== Prism.languages.odd) return realTokenize(code, grammar);"
          "  return [new Prism.Token('number', 42), code.slice(2)];"
          "};"),
  });
  const PrismAnswer own = f.tokenize(highlighter, QStringLiteral("42 rows"), QStringLiteral("odd"));
  ASSERT_EQ(own.runs.size(), 2);
  EXPECT_EQ(classOf(own, QStringLiteral("42")), QStringLiteral("number"));
  EXPECT_EQ(joined(own), QStringLiteral("42 rows"));
  const PrismAnswer foreign = f.tokenize(highlighter, QStringLiteral("43 rows"), QStringLiteral("odd"));
  ASSERT_EQ(foreign.runs.size(), 1);
  EXPECT_EQ(foreign.runs.front().t, QString());
  EXPECT_EQ(joined(foreign), QStringLiteral("43 rows"));
}

TEST(PrismRuns, DecodingTakesOnlyRunsThatCoverTheCode) {
  const QString code = QStringLiteral("ab");
  const struct {
    const char* json;
    bool decodes;
  } cases[] = {
      {R"(["k",1,"",1])", true},
      {R"(["k",2,"",0])", true},    // empty runs are kept
      {R"(["k",1])", false},         // short of the code
      {R"(["k",1,"",2])", false},    // past it
      {R"(["k",-1,"",2])", false},   // a token whose text was not the code's
      {R"(["k",0.5,"",1.5])", false},
      {R"(["k",1,""])", false},      // a class without its length
      {R"(["k","ab"])", false},
      {R"([1,2])", false},
      {R"(["k",{"n":2}])", false},
      {R"({"t":"","n":2})", false},
      {R"(not json)", false},
  };
  for (const auto& c : cases) {
    const std::optional<QList<PrismRun>> runs = decodePrismRuns(QByteArray(c.json), code);
    EXPECT_EQ(runs.has_value(), c.decodes) << c.json;
  }
}

}  // namespace
}  // namespace Wendrift
