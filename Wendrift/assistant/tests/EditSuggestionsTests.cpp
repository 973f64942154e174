// The editor suggestion flow over a fake document: written at once or staged, and every way a
// staged suggestion ends, with the texts its tool answers.
#include <gtest/gtest.h>

#include <WendriftKit/Executor.h>

#include "assistant/EditSuggestions.h"

namespace Wendrift {
namespace {

class EditSuggestions : public ::testing::Test {
 protected:
  EditSuggestions() {
    EditSuggestionsService::Hooks hooks;
    hooks.tab = [](const QString& id) -> std::optional<SessionTab> {
      SessionTab tab;
      tab.id = id;
      tab.title = QStringLiteral("Revenue");
      return tab;
    };
    hooks.writeEditorLevel = [this](const QString&) { return level; };
    hooks.documentLoading = [this](const QString&) { return loading; };
    hooks.firstCell = [this](const QString&) -> std::optional<NotebookCell> {
      if (!hasCell) return std::nullopt;
      NotebookCell cell;
      cell.id = "cell-1";
      cell.source = editor;
      return cell;
    };
    hooks.writeCell = [this](const QString&, const QString& text, const QString&) {
      editor = text;
      ++writes;
    };
    hooks.applyParameterSpecs = [this](const QList<nlohmann::json>& specs, const QString&) -> ParamToolResult<QString> {
      appliedSpecs += int(specs.size());
      return QStringLiteral("1 parameter");
    };
    hooks.specsChangeParameters = [](const QList<nlohmann::json>& specs, const QString&) { return !specs.isEmpty(); };
    hooks.specsChangeOptionQueries = [](const QList<nlohmann::json>& specs, const QString&) {
      return std::any_of(specs.cbegin(), specs.cend(), [](const nlohmann::json& spec) { return spec.contains("optionsQuery"); });
    };
    hooks.setTurnEndDirective = [this](const QString& text, const QString& chat) { directives.append(chat + ": " + text); };
    hooks.notify = [this](const QString& ref, const QString&) { notices.insert(ref); };
    hooks.dismissNotice = [this](const QString& ref) { notices.remove(ref); };
    hooks.chatAwaitingUser = [this](const QString& chat) { return approvalWaiting.contains(chat); };
    hooks.openReview = [this](const QString& tab) { reviewsOpened.append(tab); };
    service = std::make_unique<EditSuggestionsService>(std::move(hooks), reviewTabs);
  }
  ~EditSuggestions() override {
    service.reset();
    executor.runUntilIdle();
  }

  WendriftKit::Task<QString> suggest(const QString& proposed, const QString& chat = "chat-a",
                                     const QString& tab = "tab-1", std::optional<QList<nlohmann::json>> specs = {}) {
    auto task = service->requestEditSuggestion(editor, proposed, tab, chat, "call_0", std::move(specs));
    executor.runUntilIdle();
    return task;
  }
  QString settled(WendriftKit::Task<QString>& task) {
    executor.runUntilIdle();
    EXPECT_TRUE(task.isDone());
    return task.isDone() ? task.result() : QString();
  }

  WendriftKit::ManualExecutor executor;
  WendriftKit::ExecutorScope scope{executor};
  WendriftKit::Observable<QSet<QString>> reviewTabs;
  ToolPermission level = ToolPermission::ask;
  bool loading = false;
  bool hasCell = true;
  QString editor = "select a\nfrom t\nwhere x";
  int writes = 0;
  int appliedSpecs = 0;
  QStringList directives;
  QSet<QString> notices;
  QSet<QString> approvalWaiting;
  QStringList reviewsOpened;
  std::unique_ptr<EditSuggestionsService> service;
};

TEST_F(EditSuggestions, AtAutoTheTextIsWrittenAtOnceOrWhyNotIsSaid) {
  level = ToolPermission::automatic;
  auto written = suggest("select b\nfrom t\nwhere y");
  EXPECT_EQ(settled(written), "The user accepted all 2 suggested edits. The changes were applied to the editor and saved.");
  EXPECT_EQ(editor, "select b\nfrom t\nwhere y");
  EXPECT_TRUE(service->pendingSuggestionsByChat->isEmpty());

  auto same = suggest(editor);
  EXPECT_EQ(settled(same), "No changes to suggest — the proposed SQL is identical to the editor.");

  // Nothing written is ever reported as applied.
  loading = true;
  auto whileLoading = suggest("select c");
  EXPECT_TRUE(settled(whileLoading).startsWith("The editor's document was still loading, so nothing was written"));
  loading = false;
  hasCell = false;
  auto noCell = suggest("select c");
  EXPECT_EQ(settled(noCell), "The query editor has no text to write into, so nothing was written.");
  EXPECT_EQ(writes, 1);

  // An option query runs on the user's connection: such specs wait for review even at auto.
  hasCell = true;
  auto optionQuery = suggest("select c", "chat-a", "tab-1", QList<nlohmann::json>{{{"name", "p"}, {"optionsQuery", "select 1"}}});
  EXPECT_FALSE(optionQuery.isDone());
  EXPECT_TRUE(service->pendingEditSuggestion("chat-a", "call_0"));
  EXPECT_EQ(appliedSpecs, 0);
  EXPECT_EQ(writes, 1);
  service->decideAllHunks("chat-a", "call_0", HunkDecision::accept);
  EXPECT_TRUE(settled(optionQuery).startsWith("The user accepted all 1 suggested edit."));
  EXPECT_EQ(appliedSpecs, 1);

  QStringList huge;
  for (int i = 0; i < 10000; ++i) huge.append("select 1");
  auto tooLong = suggest(huge.join(u'\n'));
  EXPECT_TRUE(settled(tooLong).startsWith("The proposed SQL has 10000 lines"));
}

TEST_F(EditSuggestions, AReviewEndsOnceWithWhatTheUserKept) {
  auto reviewed = suggest("select b\nfrom t\nwhere y", "chat-a", "tab-1", QList<nlohmann::json>{{{"name", "p"}}});
  ASSERT_FALSE(reviewed.isDone());
  EXPECT_TRUE(service->isAwaitingUser("chat-a"));
  EXPECT_EQ(notices, QSet<QString>{"chat-a/call_0"});
  // Another chat's call of the same id decides nothing here.
  service->decideAllHunks("chat-b", "call_0", HunkDecision::reject);
  EXPECT_FALSE(reviewed.isDone());
  service->decideHunk("chat-a", "call_0", "h0", HunkDecision::reject);
  EXPECT_FALSE(reviewed.isDone());
  service->decideHunk("chat-a", "call_0", "h1", HunkDecision::accept);
  EXPECT_TRUE(settled(reviewed).startsWith(
      "The user accepted 1 of 2 suggested edits and rejected 1. The accepted changes were applied to the editor and "
      "saved. Accept this decision"));
  EXPECT_TRUE(settled(reviewed).endsWith(" Applied 1 parameter."));
  EXPECT_EQ(editor, "select a\nfrom t\nwhere y");
  EXPECT_EQ(directives, QStringList{"chat-a: I applied the edits you accepted and left the rest. What else would you "
                                    "like to change?"});
  EXPECT_TRUE(notices.isEmpty());
  EXPECT_FALSE(service->isAwaitingUser("chat-a"));

  // Accepted, but the document lost its text meanwhile: said, not claimed.
  auto lost = suggest("select z");
  hasCell = false;
  service->decideAllHunks("chat-a", "call_0", HunkDecision::accept);
  EXPECT_EQ(settled(lost), "The user accepted edits, but they could not be applied: The query editor has no text to "
                           "write into, so nothing was written.");
}

TEST_F(EditSuggestions, NoWaitIsLeftSuspended) {
  auto first = suggest("select b");
  auto second = suggest("select c");
  EXPECT_EQ(settled(first), EditSuggestionsService::dismissalText());
  EXPECT_FALSE(second.isDone());
  // Another chat on the same document is answered at once; the live suggestion stays.
  auto other = suggest("select d", "chat-b");
  EXPECT_EQ(settled(other), EditSuggestionsService::busyTabText());
  EXPECT_EQ(service->pendingEditSuggestion(QStringLiteral("tab-1"))->chatID, "chat-a");
  // Stopping the reply dismisses the suggestion.
  second.cancel();
  EXPECT_EQ(settled(second), EditSuggestionsService::dismissalText());
  executor.runUntilIdle();
  EXPECT_TRUE(service->pendingSuggestionsByChat->isEmpty());
  EXPECT_TRUE(notices.isEmpty());
  // A closed tab dismisses its suggestion; so does the service going.
  auto closed = suggest("select e");
  service->dismissPendingEditSuggestion("chat-a");
  EXPECT_EQ(settled(closed), EditSuggestionsService::dismissalText());
  auto orphan = suggest("select f");
  service.reset();
  EXPECT_EQ(settled(orphan), EditSuggestionsService::dismissalText());
}

TEST_F(EditSuggestions, TheUsersOwnEditsRebuildOrResolveTheSuggestion) {
  auto pending = suggest("select b\nfrom t\nwhere y");
  service->decideHunk("chat-a", "call_0", "h0", HunkDecision::accept);
  editor = "select b\nfrom t\nwhere x";
  service->reconcilePendingEditSuggestion("tab-1");
  const EditSuggestion rebuilt = service->pendingEditSuggestion("chat-a", "call_0")->suggestion;
  EXPECT_EQ(rebuilt.original, editor);
  ASSERT_EQ(rebuilt.hunks().size(), 1);
  EXPECT_EQ(rebuilt.hunks().first().id, "h0");
  EXPECT_EQ(rebuilt.hunks().first().decision, HunkDecision::pending);
  editor = "select b\nfrom t\nwhere y";
  service->reconcilePendingEditSuggestion("tab-1");
  EXPECT_TRUE(settled(pending).startsWith("The user edited the editor to exactly match the proposal"));
  EXPECT_TRUE(service->pendingSuggestionsByChat->isEmpty());
}

// A past call staged again: against the editor of now, only when there is something to review
// and nobody else waits, and decided like a live one without telling the model.
TEST_F(EditSuggestions, APastSuggestionReopensAgainstTheEditorOfNow) {
  struct Refused {
    const char* name;
    std::optional<QString> arguments;
  };
  const Refused refused[] = {
      {"no arguments", std::nullopt},
      {"not JSON", QStringLiteral("{\"sql\":")},
      {"not an object", QStringLiteral("[\"select b\"]")},
      {"sql not a text", QStringLiteral(R"({"sql":7})")},
      {"the editor already holds it", QStringLiteral(R"({"sql":"select a\nfrom t\nwhere x"})")},
      {"same SQL, parameters without a change", QStringLiteral(R"({"sql":"select a\nfrom t\nwhere x","parameters":[]})")},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.name);
    service->reopenEditSuggestion("tab-1", "chat-a", "call_7", c.arguments);
    EXPECT_TRUE(service->pendingSuggestionsByChat->isEmpty());
  }
  // A chat that waits for the user, or a tab under another chat's review, is left alone.
  const QString arguments = QStringLiteral(R"({"sql":"select b\nfrom t\nwhere y","parameters":[{"name":"p"}]})");
  approvalWaiting.insert("chat-a");
  service->reopenEditSuggestion("tab-1", "chat-a", "call_7", arguments);
  EXPECT_TRUE(service->pendingSuggestionsByChat->isEmpty());
  approvalWaiting.clear();
  // A document still being read has no text to diff against yet.
  loading = true;
  service->reopenEditSuggestion("tab-1", "chat-a", "call_7", arguments);
  EXPECT_TRUE(service->pendingSuggestionsByChat->isEmpty());
  loading = false;
  auto live = suggest("select q", "chat-b");
  service->reopenEditSuggestion("tab-1", "chat-a", "call_7", arguments);
  EXPECT_FALSE(service->isAwaitingUser("chat-a"));
  service->dismissPendingEditSuggestion("chat-b");
  EXPECT_EQ(settled(live), EditSuggestionsService::dismissalText());
  EXPECT_TRUE(reviewsOpened.isEmpty());

  editor = "select a\nfrom t\nwhere z";
  service->reopenEditSuggestion("tab-1", "chat-a", "call_7", arguments);
  const std::optional<PendingEditSuggestion> reopened = service->pendingEditSuggestion("chat-a", "call_7");
  ASSERT_TRUE(reopened);
  EXPECT_TRUE(reopened->isHistorical);
  EXPECT_EQ(reopened->editorName, "Revenue");
  EXPECT_EQ(reopened->suggestion.original, editor);
  EXPECT_EQ(reopened->suggestion.hunks().size(), 2);
  EXPECT_EQ(reopened->parameterSpecs, (QList<nlohmann::json>{{{"name", "p"}}}));
  EXPECT_EQ(notices, QSet<QString>{"chat-a/call_7"});
  EXPECT_EQ(reviewsOpened, QStringList{"tab-1"});
  // Waiting for the user now, it refuses a second re-open.
  service->reopenEditSuggestion("tab-1", "chat-a", "call_8", arguments);
  EXPECT_FALSE(service->pendingEditSuggestion("chat-a", "call_8"));

  service->decideHunk("chat-a", "call_7", "h0", HunkDecision::accept);
  service->decideHunk("chat-a", "call_7", "h1", HunkDecision::reject);
  EXPECT_EQ(editor, "select b\nfrom t\nwhere z");
  EXPECT_EQ(appliedSpecs, 1);
  EXPECT_TRUE(directives.isEmpty());
  EXPECT_TRUE(notices.isEmpty());
  EXPECT_FALSE(service->isAwaitingUser("chat-a"));
}

TEST_F(EditSuggestions, AStagedSuggestionIsSummedUpForItsOwnChatsCall) {
  auto lines = suggest("select b\nfrom t\nwhere y\nlimit 5");
  EXPECT_EQ(service->stagedSuggestionInfo("chat-a", "call_0"),
            (StagedSuggestionInfo{"tab-1", "Revenue", QString::fromUtf8("+3 \u22122 \u00b7 2 edits")}));
  EXPECT_FALSE(service->stagedSuggestionInfo("chat-b", "call_0"));
  EXPECT_FALSE(service->stagedSuggestionInfo("chat-a", "call_1"));
  service->dismissPendingEditSuggestion("chat-a");
  EXPECT_FALSE(service->stagedSuggestionInfo("chat-a", "call_0"));

  auto one = suggest("select a\nfrom t\nwhere x\nlimit 5");
  EXPECT_EQ(service->stagedSuggestionInfo("chat-a", "call_0")->summary, QString::fromUtf8("+1 \u22120 \u00b7 1 edit"));
  auto parameters = suggest(editor, "chat-a", "tab-1", QList<nlohmann::json>{{{"name", "p"}}});
  EXPECT_EQ(service->stagedSuggestionInfo("chat-a", "call_0")->summary, "parameter changes");
  service->dismissPendingEditSuggestion("chat-a");
  for (auto* task : {&lines, &one, &parameters}) EXPECT_EQ(settled(*task), EditSuggestionsService::dismissalText());
}

}  // namespace
}  // namespace Wendrift
