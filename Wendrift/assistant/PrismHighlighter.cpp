#include "assistant/PrismHighlighter.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <WendriftKit/BlockingRun.h>

#include <cmath>
#include <mutex>
#include <stdexcept>

#include "assistant/ScriptLibrary.h"

// The script is a resource of the application library; a static library's resources are
// registered by hand.
static void registerPrismResource() { Q_INIT_RESOURCE(prism); }

namespace Wendrift {

namespace {

// Flattens Prism's token stream into runs, written as one flat JSON array of class and length
// pairs: a nested token keeps its own class, and plain text inside a token takes the class of the
// nearest token around it. Lengths, not texts: the texts are the code's own, and copying them into
// the JSON and back out of it was half of what the flattening cost. A token whose content was no
// string stands for its text only where that text is the code's at its place; elsewhere its length
// is -1, which no answer decodes with. Only the table's own grammars count: `Prism.languages`
// also holds its helper functions (extend, insertBefore, DFS).
constexpr auto kPrismTokenizerSource = R"JS(
function wendTokenize(code, lang) {
  var languages = Prism.languages;
  var grammar = Object.prototype.hasOwnProperty.call(languages, lang) ? languages[lang] : undefined;
  if (grammar === null || typeof grammar !== 'object') return JSON.stringify(['', code.length]);
  var out = [];
  var at = 0;
  var walk = function (list, inherited) {
    for (var i = 0; i < list.length; i++) {
      var item = list[i];
      if (typeof item === 'string') { out.push(inherited || '', item.length); at += item.length; continue; }
      var cls = item.type || inherited || '';
      var content = item.content;
      if (typeof content === 'string') { out.push(cls, content.length); at += content.length; }
      else if (Array.isArray(content)) walk(content, cls);
      else {
        var text = String(content);
        out.push(cls, code.substr(at, text.length) === text ? text.length : -1);
        at += text.length;
      }
    }
  };
  walk(Prism.tokenize(code, grammar), '');
  return JSON.stringify(out);
}
)JS";

// Qt 6.4's script engine puts a backslash before every "/" of a pattern's `source`, escaped or
// not, so a pattern rebuilt from its source (Prism rebuilds every greedy pattern, and many
// grammars build theirs from others' sources) gets "\\/" and matches a backslash that isn't
// there: HTML tags, comments and paths go uncoloured. Taking that backslash back out gives the
// source as written, which the RegExp constructor reads unchanged.
constexpr auto kRegExpSourceRepair = R"JS(
(function () {
  var probe = /a\/b/.source;
  var descriptor = Object.getOwnPropertyDescriptor(RegExp.prototype, 'source');
  if (probe !== 'a\\\\/b' || !descriptor || !descriptor.get || !descriptor.configurable) return;
  var source = descriptor.get;
  Object.defineProperty(RegExp.prototype, 'source', {
    get: function () { return source.call(this).replace(/\\\//g, '/'); },
    configurable: true
  });
})();
)JS";

PrismAnswer fallbackAnswer(const QString& code, bool timedOut) { return PrismAnswer{{PrismRun{QString(), code}}, timedOut}; }

std::size_t answerBytes(const QString& key, const PrismAnswer& answer) {
  std::size_t bytes = 64 + std::size_t(key.size()) * sizeof(QChar);
  for (const PrismRun& run : answer.runs) {
    bytes += sizeof(PrismRun) + std::size_t(run.t.size() + run.s.size()) * sizeof(QChar);
  }
  return bytes;
}

}  // namespace

// The watchdog's view of the running call. Its timer fires on the clock's thread (or inside a
// manual clock's advance), so it meets the executor's call only here.
struct PrismHighlighter::Watch {
  std::mutex mutex;
  void* engine = nullptr;
  std::uint64_t running = 0;  // the generation of the call in progress, 0 between calls
  std::uint64_t next = 0;
  bool fired = false;
};

std::optional<QList<PrismRun>> decodePrismRuns(const QByteArray& json, const QString& code) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(json, &error);
  if (error.error != QJsonParseError::NoError || !document.isArray()) return std::nullopt;
  const QJsonArray array = document.array();
  if (array.size() % 2 != 0) return std::nullopt;
  QList<PrismRun> runs;
  runs.reserve(array.size() / 2);
  qsizetype at = 0;
  for (qsizetype i = 0; i < array.size(); i += 2) {
    const QJsonValue t = array.at(i);
    const QJsonValue length = array.at(i + 1);
    if (!t.isString() || !length.isDouble()) return std::nullopt;
    const double units = length.toDouble();
    // The runs colour the code itself, so together they cover it exactly.
    if (units < 0 || units != std::floor(units) || units > double(code.size() - at)) return std::nullopt;
    const qsizetype size = qsizetype(units);
    runs.append(PrismRun{t.toString(), code.mid(at, size)});
    at += size;
  }
  if (at != code.size()) return std::nullopt;
  return runs;
}

PrismHighlighter::PrismHighlighter(Options options)
    : m_options(std::move(options)), m_watch(std::make_shared<Watch>()) {
  static std::once_flag registered;
  std::call_once(registered, registerPrismResource);
}

PrismHighlighter::~PrismHighlighter() {
  // The engine lives on the executor's thread; it goes there too, before the executor closes.
  m_executor.post([this] {
    {
      std::lock_guard lock(m_watch->mutex);
      m_watch->engine = nullptr;
    }
    if (m_engine) Script::api().wendrift_script_free(m_engine);
  });
  m_executor.close();
}

PrismHighlighter& PrismHighlighter::shared() {
  static PrismHighlighter* const instance = new PrismHighlighter(Options{});
  return *instance;
}

QString PrismHighlighter::languageKey(const std::optional<QString>& label) {
  const QString key = label.value_or(QString()).toLower();
  return key == QLatin1String("zsh") ? QStringLiteral("bash") : key;
}

WendriftKit::Task<PrismAnswer> PrismHighlighter::tokenize(QString code, std::optional<QString> language) {
  const QString key = languageKey(language);
  auto job = [this, code = std::move(code), key] { return tokenizeHere(code, key); };
  PrismAnswer answer = co_await m_executor.run(std::move(job));
  co_return answer;
}

PrismAnswer PrismHighlighter::tokenizeHere(const QString& code, const QString& key) {
  const QString cacheKey = key + QChar(0x0001) + code;
  if (auto it = m_index.find(cacheKey); it != m_index.end()) {
    m_lru.splice(m_lru.begin(), m_lru, it.value());
    return it.value()->answer;
  }
  ensureLoaded();
  bool timedOut = false;
  std::optional<QList<PrismRun>> runs = callScript(code, key, timedOut);
  if (timedOut) {
    // A text that ran out of time once would again: remember it as such, uncoloured.
    PrismAnswer answer = fallbackAnswer(code, true);
    remember(cacheKey, answer);
    return answer;
  }
  if (!runs) return fallbackAnswer(code, false);
  PrismAnswer answer{std::move(*runs), false};
  remember(cacheKey, answer);
  return answer;
}

void PrismHighlighter::ensureLoaded() {
  if (m_loaded) return;
  m_loaded = true;
  try {
    m_engine = Script::api().wendrift_script_new();
  } catch (const std::runtime_error& error) {
    // Code blocks then stay uncoloured, which loses nothing of their text.
    qWarning("%s", error.what());
    return;
  }
  {
    std::lock_guard lock(m_watch->mutex);
    m_watch->engine = m_engine;
  }
  const auto evaluate = [this](const QString& code, const QString& fileName = QString()) {
    Script::api().wendrift_script_evaluate(m_engine, &code, &fileName);
  };
  evaluate(QString::fromUtf8(kRegExpSourceRepair));
  QFile script(m_options.scriptPath);
  if (script.open(QIODevice::ReadOnly)) {
    const QByteArray bytes = script.readAll();
    QString text = QString::fromUtf8(bytes);
    // Text that isn't UTF-8 is left out, as a script that can't be read is.
    if (text.toUtf8() == bytes) evaluate(text, m_options.scriptPath);
  }
  if (!m_options.extraScript.isEmpty()) evaluate(m_options.extraScript);
  evaluate(QString::fromUtf8(kPrismTokenizerSource));
}

std::optional<QList<PrismRun>> PrismHighlighter::callScript(const QString& code, const QString& key, bool& timedOut) {
  static const QString function = QStringLiteral("wendTokenize");
  if (!m_engine || !Script::api().wendrift_script_callable(m_engine, &function)) return std::nullopt;
  ++m_scriptCalls;

  std::uint64_t generation = 0;
  {
    std::lock_guard lock(m_watch->mutex);
    generation = ++m_watch->next;
    m_watch->running = generation;
    m_watch->fired = false;
  }
  WendriftKit::Clock& clock = *m_options.clock;
  const auto timer = clock.schedule(clock.now() + m_options.budget, [watch = m_watch, generation] {
    std::lock_guard lock(watch->mutex);
    if (watch->running != generation || !watch->engine) return;
    watch->fired = true;
    Script::api().wendrift_script_interrupt(watch->engine, true);
  });
  QString result;
  const bool answered = Script::api().wendrift_script_call(m_engine, &function, &code, &key, &result);
  clock.cancelTimer(timer);
  {
    std::lock_guard lock(m_watch->mutex);
    m_watch->running = 0;
    timedOut = m_watch->fired;
    // Cleared under the lock, so a watchdog of this call can't interrupt the next one.
    if (timedOut) Script::api().wendrift_script_interrupt(m_engine, false);
  }
  if (timedOut || !answered) return std::nullopt;
  return decodePrismRuns(result.toUtf8(), code);
}

void PrismHighlighter::remember(const QString& cacheKey, PrismAnswer answer) {
  const std::size_t bytes = answerBytes(cacheKey, answer);
  // An answer bigger than the whole cache would only push everything else out.
  if (bytes > m_options.cacheBytes) return;
  m_lru.push_front(CacheEntry{cacheKey, std::move(answer), bytes});
  m_index.insert(cacheKey, m_lru.begin());
  m_bytes += bytes;
  while (m_bytes > m_options.cacheBytes && !m_lru.empty()) {
    const CacheEntry& oldest = m_lru.back();
    m_bytes -= oldest.bytes;
    m_index.remove(oldest.key);
    m_lru.pop_back();
  }
}

std::size_t PrismHighlighter::cachedCount() {
  return WendriftKit::blockingRun(*this, [this] { return m_lru.size(); });
}

std::size_t PrismHighlighter::cachedBytes() {
  return WendriftKit::blockingRun(*this, [this] { return m_bytes; });
}

int PrismHighlighter::scriptCallCount() {
  return WendriftKit::blockingRun(*this, [this] { return m_scriptCalls; });
}

}  // namespace Wendrift
