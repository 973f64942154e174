// The chat transcript at its scale, each run beside a bare Qt twin in the same run:
// - a 1,000-message transcript (Markdown, code blocks, tool calls), all revealed, built, laid
//   out at 372 pt and shown (the rows near the bottom with their widgets), beside the same texts as plain QTextDocuments at that width (target ≤ 3×);
// - a streamed delta to a 20 KB live reply at the end of that transcript, drawn, beside the same
//   delta in a one-message transcript (target ≤ 1.5×);
// - one page of scrolling through it, drawn, beside a QScrollArea of as many plain labels
//   (target ≤ 2×);
// - a 50 KB GFM reply rendered (code unhighlighted) beside QTextDocument::setMarkdown of it
//   (target ≤ 1.5×);
// - a keystroke in an SQL editor beside a transcript whose 20 KB live reply takes a delta in the
//   same turn, from the key's arrival to the window repainted, beside the same keystroke with the
//   transcript idle (target ≤ 2×).
// Peak memory is printed after the runs.

#include <benchmark/benchmark.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <QVBoxLayout>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include <WendriftAI/ChatEngine.h>
#include <WendriftKit/Executor.h>

#include "../RatioReporter.h"
#include "assistant/ChatTranscriptState.h"
#include "assistant/views/AssistantMarkdownText.h"
#include "assistant/views/ChatMessageRows.h"
#include "assistant/views/ChatScrollView.h"
#include "assistant/views/ChatTranscriptView.h"
#include "model/AppModel.h"
#include "store/Store.h"
#include "database/InMemorySecretStore.h"
#include "editor/SQLEditor.h"
#include "ui/KitTiming.h"
#include "../BenchGuard.h"

using namespace Wendrift;
using WendriftAI::ChatItemKind;
using WendriftAI::ChatMessage;
using WendriftAI::ChatRole;

namespace {

constexpr int kTranscriptWidth = 372;
constexpr int kTranscriptHeight = 800;

std::unique_ptr<AppModel> g_model;

AppModel& model() {
  if (!g_model) {
    AppModel::Dependencies deps;
    deps.secretStore = std::make_shared<InMemorySecretStore>();
    deps.liveBackend = false;
    g_model = std::make_unique<AppModel>(std::move(deps));
  }
  return *g_model;
}

void settle() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

QString replyText(int i) {
  switch (i % 4) {
    case 0: return QStringLiteral("Orders grew **%1%%** last month; the _north_ region leads.").arg(i % 37);
    case 1:
      return QStringLiteral(
                 "Here is the query:\n\n```sql\nselect region, sum(total) as revenue\nfrom orders\nwhere placed_at > "
                 "now() - interval '%1 days'\ngroup by 1 order by 2 desc;\n```\n\nIt reads `orders` only.")
          .arg(i % 90 + 1);
    case 2:
      return QStringLiteral("| region | revenue |\n|---|---|\n| north | %1 |\n| south | %2 |\n\n- [x] checked\n- [ ] "
                            "chart it")
          .arg(i * 7)
          .arg(i * 3);
    default: return QStringLiteral("Done. See https://example.com/report/%1 for the chart.").arg(i);
  }
}

// 1,000 messages: user questions, Markdown replies with code blocks and tables, tool calls and
// their results.
QList<ChatMessage> transcript(const QString& chatID, int count) {
  QList<ChatMessage> messages;
  int call = 0;
  while (messages.size() < count) {
    const int i = int(messages.size());
    ChatMessage m;
    m.id = QStringLiteral("m%1").arg(i);
    m.chatID = chatID;
    if (i % 5 == 0) {
      m.role = ChatRole::user;
      m.text = QStringLiteral("How did region %1 do last quarter compared to the one before?").arg(i);
    } else if (i % 5 == 2) {
      m.role = ChatRole::assistant;
      m.kind = ChatItemKind::toolCall;
      m.toolCallID = QStringLiteral("call-%1").arg(call);
      m.toolName = QStringLiteral("run_query");
      m.toolArgs = QStringLiteral("{\"sql\":\"select region, sum(total) from orders group by 1\"}");
    } else if (i % 5 == 3) {
      m.role = ChatRole::tool;
      m.kind = ChatItemKind::toolResult;
      m.toolCallID = QStringLiteral("call-%1").arg(call++);
      m.text = QStringLiteral("2 rows\nregion | total\nnorth | %1\nsouth | 9").arg(i);
    } else {
      m.role = ChatRole::assistant;
      m.text = replyText(i);
    }
    messages << m;
  }
  return messages;
}

QString newChat(const QString& tabID, const QList<ChatMessage>& (*messages)(const QString&)) {
  WendriftAI::ChatEngine& engine = model().chatEngine();
  const QString chatID = engine.newChat(tabID).id;
  const QList<ChatMessage> list = messages(chatID);
  engine.messagesByChat.modify([&](auto& map) { map[chatID] = list; });
  return chatID;
}

const QList<ChatMessage>& thousand(const QString& chatID) {
  static QList<ChatMessage> cached;
  cached = transcript(chatID, 1000);
  return cached;
}

// The rows laid out at the width, and the turn that handles what the build posted (as the event
// loop would before the view is torn down).
void layOut(ChatTranscriptView& view) {
  QWidget* content = view.scrollView()->widget();
  content->layout()->activate();
  benchmark::DoNotOptimize(content->heightForWidth(kTranscriptWidth));
  settle();
}

void BM_TranscriptBuild(benchmark::State& state) {
  const QString chatID = newChat(QStringLiteral("build"), thousand);
  int awake = 0;
  for (auto _ : state) {
    ChatTranscriptView view(model(), QStringLiteral("build"));
    view.resize(kTranscriptWidth, kTranscriptHeight);
    // Shown, so the rows about the bottom take their widgets and the first screen is drawn.
    view.show();
    layOut(view);
    awake = view.awakeRowCount();
  }
  state.counters["awake_rows"] = awake;
  (void)chatID;
}
WENDRIFT_BENCHMARK(BM_TranscriptBuild)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_PlainDocumentsBuild(benchmark::State& state) {
  const QList<ChatMessage> messages = transcript(QStringLiteral("plain"), 1000);
  for (auto _ : state) {
    std::vector<std::unique_ptr<QTextDocument>> documents;
    documents.reserve(messages.size());
    for (const ChatMessage& m : messages) {
      auto document = std::make_unique<QTextDocument>();
      document->setPlainText(m.text);
      document->setTextWidth(kTranscriptWidth - 32);
      benchmark::DoNotOptimize(document->documentLayout()->documentSize());
      documents.push_back(std::move(document));
    }
  }
}
WENDRIFT_BENCHMARK(BM_PlainDocumentsBuild)->Unit(benchmark::kMillisecond)->MinTime(2.0);

QString liveText(int bytes) {
  QString text;
  int i = 0;
  while (text.size() < bytes) text += replyText(i++) + QStringLiteral("\n\n");
  return text;
}

// `messages` messages whose last one is a 20 KB reply being streamed; returns the reply's text.
QString startLiveReply(const QString& chatID, int messages) {
  WendriftAI::ChatEngine& engine = model().chatEngine();
  QList<ChatMessage> list = transcript(chatID, messages - 1);
  ChatMessage live;
  live.id = QStringLiteral("live");
  live.chatID = chatID;
  live.role = ChatRole::assistant;
  list << live;
  engine.messagesByChat.modify([&](auto& map) { map[chatID] = list; });
  engine.streamingChats.modify([&](auto& set) { set.insert(chatID); });
  const QString text = liveText(20 * 1024);
  engine.liveReplyByChat.set(chatID, {live.id, text});
  return text;
}

// A delta appended to the live reply, the turn that draws it and a repaint of the visible part;
// each delta comes a frame after the last on the kit's clock, so each is drawn.
void streamDeltas(benchmark::State& state, const QString& tabID, int messages) {
  WendriftKit::ManualClock clock;
  KitTiming::setClock(&clock);
  WendriftAI::ChatEngine& engine = model().chatEngine();
  const QString chatID = engine.newChat(tabID).id;
  QString text = startLiveReply(chatID, messages);
  const ChatMessage live = engine.messages(chatID).last();
  ChatTranscriptView view(model(), tabID);
  view.resize(kTranscriptWidth, kTranscriptHeight);
  view.show();
  settle();
  int n = 0;
  for (auto _ : state) {
    clock.advance(std::chrono::milliseconds(16));
    text += QStringLiteral(" word%1").arg(n++ % 10);
    engine.liveReplyByChat.set(chatID, {live.id, text});
    settle();
    view.repaint();
  }
  // The live reply shown with its widgets, as the user reads it.
  const auto* body = qobject_cast<ChatAssistantBody*>(view.rowWidget(live.id));
  state.counters["live_awake"] = body && body->markdown()->isAwake() && body->markdown()->content().text == text;
  engine.streamingChats.modify([&](auto& set) { set.remove(chatID); });
  KitTiming::setClock(nullptr);
}

void BM_DeltaLongTranscript(benchmark::State& state) { streamDeltas(state, QStringLiteral("delta-long"), 1000); }
WENDRIFT_BENCHMARK(BM_DeltaLongTranscript)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_DeltaOneMessage(benchmark::State& state) { streamDeltas(state, QStringLiteral("delta-one"), 1); }
WENDRIFT_BENCHMARK(BM_DeltaOneMessage)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Whether the live reply's row shows `text`.
bool showsLive(const ChatTranscriptView& view, const QString& text) {
  const auto* body = qobject_cast<ChatAssistantBody*>(view.rowWidget(QStringLiteral("live")));
  return body && body->markdown()->content().text == text;
}

// A 100 KB reply streamed into a one-message transcript in `deltas` equal deltas 5 ms apart on
// the kit's clock (1,000 of them take 5 s, a fast model), each published in its own turn as the
// engine would; the run ends once the view shows the whole reply.
void streamReply(benchmark::State& state, const QString& tabID, int deltas) {
  WendriftKit::ManualClock clock;
  KitTiming::setClock(&clock);
  WendriftAI::ChatEngine& engine = model().chatEngine();
  const QString chatID = engine.newChat(tabID).id;
  ChatMessage live;
  live.id = QStringLiteral("live");
  live.chatID = chatID;
  live.role = ChatRole::assistant;
  engine.messagesByChat.modify([&](auto& map) { map[chatID] = {live}; });
  const QString whole = liveText(100 * 1024);
  for (auto _ : state) {
    engine.streamingChats.modify([&](auto& set) { set.insert(chatID); });
    engine.liveReplyByChat.set(chatID, {live.id, QString()});
    ChatTranscriptView view(model(), tabID);
    view.resize(kTranscriptWidth, kTranscriptHeight);
    view.show();
    settle();
    for (int i = 1; i <= deltas; ++i) {
      engine.liveReplyByChat.set(chatID, {live.id, whole.left(whole.size() * i / deltas)});
      settle();
      clock.advance(std::chrono::milliseconds(5));
    }
    for (int pass = 0; pass < 100 && !showsLive(view, whole); ++pass) {
      clock.advance(std::chrono::milliseconds(5));
      settle();
    }
    if (!showsLive(view, whole)) state.SkipWithError("the view never showed the whole reply");
    view.repaint();
    engine.liveReplyByChat.remove(chatID);
    engine.streamingChats.modify([&](auto& set) { set.remove(chatID); });
  }
  KitTiming::setClock(nullptr);
}

void BM_Reply100KBIn1000Deltas(benchmark::State& state) { streamReply(state, QStringLiteral("stream-many"), 1000); }
WENDRIFT_BENCHMARK(BM_Reply100KBIn1000Deltas)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_Reply100KBInOneDelta(benchmark::State& state) { streamReply(state, QStringLiteral("stream-one"), 1); }
WENDRIFT_BENCHMARK(BM_Reply100KBInOneDelta)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void scrollPages(benchmark::State& state, QAbstractScrollArea& area) {
  QScrollBar* bar = area.verticalScrollBar();
  bar->setValue(bar->maximum() / 2);
  area.repaint();
  int direction = -1;
  for (auto _ : state) {
    const int next = bar->value() + direction * bar->pageStep();
    if (next < 0 || next > bar->maximum()) direction = -direction;
    bar->setValue(bar->value() + direction * bar->pageStep());
    area.viewport()->repaint();
  }
}

void BM_ScrollTranscriptPage(benchmark::State& state) {
  newChat(QStringLiteral("scroll"), thousand);
  ChatTranscriptView view(model(), QStringLiteral("scroll"));
  view.resize(kTranscriptWidth, kTranscriptHeight);
  view.show();
  settle();
  scrollPages(state, *view.scrollView());
}
WENDRIFT_BENCHMARK(BM_ScrollTranscriptPage)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ScrollPlainLabelsPage(benchmark::State& state) {
  const QList<ChatMessage> messages = transcript(QStringLiteral("labels"), 1000);
  QScrollArea area;
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(16);
  for (const ChatMessage& m : messages) {
    auto* label = new QLabel(m.text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    column->addWidget(label);
  }
  area.setWidget(content);
  area.setWidgetResizable(true);
  area.resize(kTranscriptWidth, kTranscriptHeight);
  area.show();
  settle();
  scrollPages(state, area);
}
WENDRIFT_BENCHMARK(BM_ScrollPlainLabelsPage)->Unit(benchmark::kMillisecond)->MinTime(2.0);

const QString& gfm50k() {
  static const QString text = [] {
    QString out;
    int i = 0;
    while (out.toUtf8().size() < 50 * 1024) out += replyText(i++) + QStringLiteral("\n\n");
    return out;
  }();
  return text;
}

void BM_RenderGFM(benchmark::State& state) {
  for (auto _ : state) {
    QTextDocument document;
    renderMarkdown(document, gfm50k(), 1);
    benchmark::DoNotOptimize(document.characterCount());
  }
}
WENDRIFT_BENCHMARK(BM_RenderGFM)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_QtSetMarkdown(benchmark::State& state) {
  for (auto _ : state) {
    QTextDocument document;
    document.setMarkdown(gfm50k());
    benchmark::DoNotOptimize(document.characterCount());
  }
}
WENDRIFT_BENCHMARK(BM_QtSetMarkdown)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A window of an SQL editor beside a transcript whose last message is a 20 KB live reply.
class EditorBesideTranscript : public QObject {
 public:
  explicit EditorBesideTranscript(const QString& tabID) {
    WendriftAI::ChatEngine& engine = model().chatEngine();
    m_chatID = engine.newChat(tabID).id;
    m_text = startLiveReply(m_chatID, 41);
    auto* row = new QHBoxLayout(&m_window);
    row->setContentsMargins(0, 0, 0, 0);
    m_editor = new SQLEditor(SQLEditor::Options{});
    row->addWidget(m_editor, 1);
    m_view = new ChatTranscriptView(model(), tabID);
    m_view->setFixedWidth(kTranscriptWidth);
    row->addWidget(m_view);
    m_window.resize(1000, kTranscriptHeight);
    m_window.show();
    m_editor->setExternalEditTick(1);
    QString sql;
    for (int i = 0; i < 40; ++i) sql += QStringLiteral("select region, sum(total) from orders where id > %1 group by 1;\n").arg(i);
    m_editor->setText(sql);
    m_editor->setFocus();
    m_editor->viewport()->installEventFilter(this);
    settle();
  }
  ~EditorBesideTranscript() override {
    WendriftAI::ChatEngine& engine = model().chatEngine();
    engine.liveReplyByChat.remove(m_chatID);
    engine.streamingChats.modify([&](auto& set) { set.remove(m_chatID); });
    m_editor->viewport()->removeEventFilter(this);
  }
  // The reply's next delta, published as the engine would: its drawing waits on the main
  // executor's turn, already queued when the key arrives.
  void delta() {
    m_text += QStringLiteral(" word%1").arg(m_deltas++ % 10);
    model().chatEngine().liveReplyByChat.set(m_chatID, {QStringLiteral("live"), m_text});
  }
  // A typed letter (or its deletion) from its arrival in the event queue to the editor painted.
  std::chrono::duration<double> keystroke() {
    const bool typing = (m_keys++ % 2) == 0;
    m_painted = false;
    const auto start = std::chrono::steady_clock::now();
    QCoreApplication::postEvent(m_editor, new QKeyEvent(QEvent::KeyPress, typing ? Qt::Key_X : Qt::Key_Backspace,
                                                        Qt::NoModifier, typing ? QStringLiteral("x") : QString()));
    for (int pass = 0; pass < 100 && !m_painted; ++pass) QCoreApplication::processEvents();
    return std::chrono::steady_clock::now() - start;
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) m_painted = true;
    return false;
  }

 private:
  QString m_chatID;
  QString m_text;
  QWidget m_window;
  SQLEditor* m_editor = nullptr;
  ChatTranscriptView* m_view = nullptr;
  bool m_painted = false;
  int m_deltas = 0;
  int m_keys = 0;
};

void keystrokes(benchmark::State& state, const QString& tabID, bool streaming) {
  EditorBesideTranscript window(tabID);
  for (auto _ : state) {
    if (streaming) window.delta();
    state.SetIterationTime(window.keystroke().count());
  }
  settle();
}

void BM_KeystrokeWhileStreaming(benchmark::State& state) { keystrokes(state, QStringLiteral("keys-streaming"), true); }
WENDRIFT_BENCHMARK(BM_KeystrokeWhileStreaming)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_KeystrokeIdle(benchmark::State& state) { keystrokes(state, QStringLiteral("keys-idle"), false); }
WENDRIFT_BENCHMARK(BM_KeystrokeIdle)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void chatRatio(const Bench::RatioReporter& r, const char* what, const char* run, const char* base, double target,
               bool cpu = false) {
  const auto of = [&](const char* name) {
    std::string key = std::string(name) + "/min_time:2.000";
    if (r.seconds.find(key) == r.seconds.end()) key += "/manual_time";
    if (!cpu) return r.secondsOf(key);
    const auto found = r.cpuSeconds.find(key);
    return found == r.cpuSeconds.end() ? 0.0 : found->second;
  };
  const double a = of(run);
  const double b = of(base);
  if (a <= 0 || b <= 0) return;
  const double x = a / b;
  std::printf("  %-58s %7.2fx  (target <= %.1fx) %s\n", what, x, target, x <= target ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  WendriftKit::ExecutorScope scope(WendriftKit::MainExecutor::shared());
  benchmark::Initialize(&argc, argv);
  Bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nchat transcript: ratios beside their targets\n");
  chatRatio(reporter, "1,000-message build and layout / plain QTextDocuments", "BM_TranscriptBuild",
            "BM_PlainDocumentsBuild", 3);
  chatRatio(reporter, "delta to a 20 KB live reply: 1,000 messages / one", "BM_DeltaLongTranscript", "BM_DeltaOneMessage",
            1.5);
  chatRatio(reporter, "100 KB reply: CPU in 1,000 deltas / in one", "BM_Reply100KBIn1000Deltas",
            "BM_Reply100KBInOneDelta", 2, true);
  chatRatio(reporter, "one page of scrolling / QScrollArea of plain labels", "BM_ScrollTranscriptPage",
            "BM_ScrollPlainLabelsPage", 2);
  chatRatio(reporter, "50 KB GFM rendered / QTextDocument::setMarkdown", "BM_RenderGFM", "BM_QtSetMarkdown", 1.5);
  chatRatio(reporter, "editor keystroke: while a reply streams / idle", "BM_KeystrokeWhileStreaming", "BM_KeystrokeIdle",
            2);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("  peak memory: %.1f MiB\n", double(usage.ru_maxrss) / 1024.0);
  g_model.reset();
  benchmark::Shutdown();
  return 0;
}
