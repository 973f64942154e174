#pragma once
#include <QHash>
#include <QList>
#include <QString>

#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <optional>

#include <WendriftKit/Clock.h>
#include <WendriftKit/Executor.h>
#include <WendriftKit/Task.h>

namespace Wendrift {

// One coloured run of a code block: the Prism token class that covers `s` ("" where none does).
struct PrismRun {
  QString t;
  QString s;
  bool operator==(const PrismRun&) const = default;
};

struct PrismAnswer {
  QList<PrismRun> runs;
  // The script ran past its budget on this text (now or on an earlier call); `runs` is the
  // uncoloured fallback and the text is not tried again.
  bool timedOut = false;
  bool operator==(const PrismAnswer&) const = default;
};

// Turns code into coloured runs with the Prism library, in one script engine.
//
// Threads: `tokenize` may be called from any executor and resumes there. The engine, the cache
// and the loaded flag belong to the highlighter's own serial executor and are touched only by
// its jobs; the watchdog, which fires on the clock's timer thread, reaches the engine only
// through the engine's interrupt, under `m_watch`.
class PrismHighlighter {
 public:
  struct Options {
    // The library script; ":/prism.js" is the one built into the application.
    QString scriptPath = QStringLiteral(":/prism.js");
    // Evaluated after the library and before the tokenizer (tests add grammars with it).
    QString extraScript;
    // The watchdog's clock and budget: a call still running when it fires is interrupted.
    WendriftKit::Clock* clock = &WendriftKit::Clock::system();
    std::chrono::milliseconds budget{200};
    // Bytes of keys and runs the cache may hold before it drops its least recently used answers.
    std::size_t cacheBytes = std::size_t(16) << 20;
  };

  explicit PrismHighlighter(Options options);
  PrismHighlighter() : PrismHighlighter(Options{}) {}
  ~PrismHighlighter();
  PrismHighlighter(const PrismHighlighter&) = delete;
  PrismHighlighter& operator=(const PrismHighlighter&) = delete;

  // The process's highlighter over the built-in script and the system clock; never destroyed.
  static PrismHighlighter& shared();

  // The fence label lower-cased ("" for none); "zsh" reads as "bash".
  static QString languageKey(const std::optional<QString>& label);

  // Never fails: what the script can't answer comes back as one uncoloured run. A request
  // cancelled before its turn on the highlighter's executor is skipped (CancellationError), so a
  // block that streams asks only for its newest text.
  WendriftKit::Task<PrismAnswer> tokenize(QString code, std::optional<QString> language);

  // For tests: how many answers the cache holds and their size.
  std::size_t cachedCount();
  std::size_t cachedBytes();
  // How many times the script itself was called.
  int scriptCallCount();

  WendriftKit::Executor& executor() { return m_executor; }

 private:
  struct Watch;
  struct CacheEntry {
    QString key;
    PrismAnswer answer;
    std::size_t bytes = 0;
  };

  PrismAnswer tokenizeHere(const QString& code, const QString& key);
  void ensureLoaded();
  std::optional<QList<PrismRun>> callScript(const QString& code, const QString& key, bool& timedOut);
  void remember(const QString& cacheKey, PrismAnswer answer);

  Options m_options;
  std::shared_ptr<Watch> m_watch;
  // Executor-owned state (see Threads).
  // The script module's engine (ScriptLibrary.h); null until loaded, or when the module can't be.
  void* m_engine = nullptr;
  bool m_loaded = false;
  int m_scriptCalls = 0;
  std::list<CacheEntry> m_lru;  // most recent first
  QHash<QString, std::list<CacheEntry>::iterator> m_index;
  std::size_t m_bytes = 0;
  // Declared last: closed first, while the state its jobs use is still alive.
  WendriftKit::SerialExecutor m_executor{"prism"};
};

// Decodes the tokenizer's JSON answer: a flat array of each run's class (a string) then its
// length in UTF-16 units, the runs' texts being `code` cut in turn. None when it is not that, or
// when the lengths don't add up to `code`.
std::optional<QList<PrismRun>> decodePrismRuns(const QByteArray& json, const QString& code);

}  // namespace Wendrift
