#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QClipboard>
#include <QGraphicsOpacityEffect>
#include <QStackedWidget>
#include <QTest>

#include <WendriftAI/ChatEngine.h>
#include <WendriftTest/Screenshots.h>

#include "account/QuorvaneSession.h"
#include "assistant/ProviderStore.h"
#include "assistant/views/ChatComposerBar.h"
#include "assistant/views/ModelPickerPopup.h"
#include "assistant/views/ChatPanelView.h"
#include "assistant/views/ChatTranscriptView.h"
#include "assistant/views/ClearConsoleButton.h"
#include "assistant/views/ComposerTextView.h"
#include "assistant/views/DocumentWithAssistant.h"
#include "documents/DocumentStore.h"
#include "documents/chrome/ConfirmationPrompter.h"
#include "model/AppModel.h"
#include "documents/viewstate/TabViewStateService.h"
#include "notifications/NotificationsStore.h"
#include "ui/PanelResizeState.h"
#include "model/tests/ModelTestSupport.h"
#include "shell/windows/WindowState.h"
#include "shell/windows/WindowsService.h"
#include "ui/AnchoredPopupController.h"
#include "ui/KitTiming.h"
#include "ui/SymbolButton.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/tests/KitTestSupport.h"

namespace Wendrift {
namespace {

using WendriftAI::ModelRef;
using QuorvaneKit::QuorvaneModel;

TEST(ChatPanelRules, ContextLevelsAgainstTheBudget) {
  const struct {
    std::int64_t tokens, budget;
    ContextMeterLevel level;
  } cases[] = {
      {0, 200000, ContextMeterLevel::normal},         {99999, 200000, ContextMeterLevel::normal},
      {100000, 200000, ContextMeterLevel::warning},   {160000, 200000, ContextMeterLevel::warning},
      {160001, 200000, ContextMeterLevel::critical},  {150000, 180000, ContextMeterLevel::critical},
      {120000, 1000000, ContextMeterLevel::warning},  {99999, 1000000, ContextMeterLevel::normal},
      {90, 100, ContextMeterLevel::critical},  // a small budget turns red before the warning threshold
  };
  for (const auto& c : cases) EXPECT_EQ(contextLevel(c.tokens, c.budget), c.level) << c.tokens << " of " << c.budget;
  EXPECT_EQ(contextMeterHelp(12345, 200000), QLocale().toString(12345) + " of " + QLocale().toString(200000) +
                                                  " context tokens used");
}

TEST(ChatPanelRules, ProviderLabelsEffortLabelsAndTheModelSearch) {
  auto entry = [](const char* id, std::optional<QString> label) {
    QuorvaneModel m;
    m.id = QString::fromLatin1(id);
    m.providerLabel = std::move(label);
    return m;
  };
  const QList<QuorvaneModel> catalogue = {entry("o3-mini", QString()), entry("house-1", QStringLiteral("Acme")),
                                          entry("house-2", std::nullopt), entry("house-2", QStringLiteral("Later"))};
  const struct {
    const char* provider;
    const char* model;
    std::optional<QString> providerName;
    const char* label;
  } labels[] = {
      {"quorvane", "o3-mini", std::nullopt, "OpenAI"},            // empty catalogue label: inferred
      {"quorvane", "O4-large", std::nullopt, "OpenAI"},           // the id is lower-cased first
      {"quorvane", "house-1", std::nullopt, "Acme"},              // the catalogue's own label
      {"quorvane", "house-2", QStringLiteral("Hosted"), "Hosted"},  // the first entry ends the search
      {"quorvane", "claude-x", std::nullopt, "Anthropic"},
      {"quorvane", "chatgpt-4o", std::nullopt, "OpenAI"},
      {"quorvane", "gemma-2", std::nullopt, "Google"},
      {"quorvane", "magistral", std::nullopt, "Mistral"},
      {"quorvane", "qwen3", std::nullopt, "Alibaba"},
      {"quorvane", "mystery", QStringLiteral("Wendrift AI"), "Wendrift AI"},
      {"elsewhere", "mystery", std::nullopt, "elsewhere"},
  };
  for (const auto& l : labels) {
    EXPECT_EQ(ModelPickerPopup::providerLabel({QString::fromLatin1(l.provider), QString::fromLatin1(l.model)}, catalogue,
                                              l.providerName),
              QString::fromUtf8(l.label))
        << l.model;
  }

  const struct {
    const char* level;
    const char* label;
  } efforts[] = {{"low", "Low"}, {"medium", "Balanced"}, {"high", "High"}, {"minimal", "Minimal"},
                 {"HIGH", "High"}, {"extra high", "Extra High"}, {"", ""}};
  for (const auto& e : efforts) EXPECT_EQ(ModelPickerPopup::effortLabel(QString::fromLatin1(e.level)), QString::fromLatin1(e.label));

  const QList<ModelRef> models = {{"quorvane", "claude-sonnet"}, {"quorvane", "house-1"}, {"quorvane", "gpt-5"}};
  const auto label = [&](const ModelRef& ref) { return ModelPickerPopup::providerLabel(ref, catalogue, std::nullopt); };
  const auto shown = [&](const QString& search) {
    QStringList out;
    for (const ModelRef& ref : ModelPickerPopup::filteredModels(models, search, label)) out << ref.model;
    return out.join('|');
  };
  EXPECT_EQ(shown(""), "claude-sonnet|house-1|gpt-5");
  EXPECT_EQ(shown(" \t "), "claude-sonnet|house-1|gpt-5");
  EXPECT_EQ(shown("GPT"), "gpt-5");
  EXPECT_EQ(shown("anthropic"), "claude-sonnet");  // by the provider label, not the id
  EXPECT_EQ(shown(" acme "), "house-1");
  EXPECT_EQ(shown("quorvane"), "");  // the provider id is not searched
}

TEST(ChatPanelRules, ReasoningChoicesAndTheInkOnTheAccent) {
  QuorvaneKit::ReasoningCapability toggleOnly{true, true, {}, QString()};
  auto c = ModelPickerPopup::reasoningChoice(toggleOnly, false, "high");
  EXPECT_EQ(c.enabled, std::optional<bool>(false));
  EXPECT_FALSE(c.effort.has_value());
  QuorvaneKit::ReasoningCapability levelsOnly{false, false, {"low", "high"}, "low"};
  c = ModelPickerPopup::reasoningChoice(levelsOnly, false, "high");
  EXPECT_FALSE(c.enabled.has_value());
  EXPECT_EQ(c.effort, std::optional<QString>("high"));
  EXPECT_EQ(textOnColor(QColor(Qt::white)), QColor(24, 25, 27));
  EXPECT_EQ(textOnColor(QColor(Qt::black)), QColor(Qt::white));
}

TEST(ChatPanelRules, DocumentWidthsFollowTheRoomLeft) {
  EXPECT_EQ(DocumentWithAssistant::largestChatWidth(700), 300);  // narrower than 300 + 8 + 560
  EXPECT_EQ(DocumentWithAssistant::largestChatWidth(1400), 832);
  EXPECT_EQ(DocumentWithAssistant::shownChatWidth(std::nullopt, 1400), 372);
  EXPECT_EQ(DocumentWithAssistant::shownChatWidth(900.0, 1200), 632);
  EXPECT_EQ(DocumentWithAssistant::shownChatWidth(400.4, 1400), 400);
  EXPECT_EQ(DocumentWithAssistant::storedDragWidth(350.5), 351);
  EXPECT_EQ(DocumentWithAssistant::storedDragWidth(350.4), 350);
  EXPECT_EQ(ChatPanelView::titleMaxWidth(200), 120);
  EXPECT_EQ(ChatPanelView::titleMaxWidth(400), 260);
}

class RecordingPrompter final : public ConfirmationPrompter {
 public:
  void ask(QWidget*, const ConfirmationRequest& request, std::function<void(bool)> answer) override {
    asked.append(request);
    pending = std::move(answer);
  }
  QList<ConfirmationRequest> asked;
  std::function<void(bool)> pending;
};

class ChatPanelFixture : public ModelTest::ModelFixture {
 protected:
  void SetUp() override {
    makeModel();
    KitTiming::setClock(clock.get());
    ConfirmationPrompter::setShared(&prompter);
    model->profiles.set({ModelTest::profile("p")});
    model->tabsByProfile.set({{"p", {ModelTest::tab("t1"), ModelTest::tab("t2")}}});
    model->activeProfileID.set("p");
    model->activeTabByProfile.set({{"p", "t1"}});
  }
  void TearDown() override {
    ConfirmationPrompter::setShared(nullptr);
    KitTiming::setClock(nullptr);
    ModelFixture::TearDown();
  }
  WendriftAI::ChatEngine& engine() { return model->chatEngine(); }
  void signIn() { model->service<QuorvaneSession>().authState.set(QuorvaneKit::AuthedUser{"U-1", std::nullopt}); }
  void offerModels() {
    QuorvaneModel a;
    a.id = "claude-sonnet";
    a.reasoning = QuorvaneKit::ReasoningCapability{true, true, {"low", "medium", "high"}, "medium"};
    QuorvaneModel b;
    b.id = "gpt-5";
    model->service<QuorvaneSession>().models.set({a, b});
    if (auto* store = model->services().find<ProviderStore>()) store->refresh({a, b}, QUrl("https://api.example.com/v1"));
  }
  void settle() {
    for (int i = 0; i < 4; ++i) {
      executor.runUntilIdle();
      QApplication::processEvents();
      clock->advance(std::chrono::milliseconds(1));
    }
    executor.runUntilIdle();
  }
  WendriftAI::ChatMessage message(const QString& chatID, const QString& id, const QString& text,
                                  WendriftAI::ChatRole role = WendriftAI::ChatRole::user) {
    WendriftAI::ChatMessage m;
    m.id = id;
    m.chatID = chatID;
    m.role = role;
    m.text = text;
    return m;
  }
  RecordingPrompter prompter;
};

TEST_F(ChatPanelFixture, ClearConsoleButtonEmptiesOnlyItsTabsConsole) {
  ClearConsoleButton button(*model, "t1");
  auto& consoles = model->documentStore().runs().notebookConsole;
  EXPECT_FALSE(button.button()->isEnabled());  // no entry
  button.button()->click();
  EXPECT_FALSE(consoles->contains("t1"));  // a disabled click adds no key
  consoles.modify([](auto& all) { all.insert("t1", {}); });
  EXPECT_FALSE(button.button()->isEnabled());  // an empty list
  ConsoleEntry entry;
  entry.id = "e1";
  entry.summary = "SELECT 1";
  consoles.modify([&](auto& all) {
    all["t1"] = {entry, entry};
    all["t2"] = {entry};
  });
  EXPECT_TRUE(button.button()->isEnabled());
  EXPECT_EQ(button.button()->toolTip(), "Clear messages");
  button.button()->click();
  ASSERT_TRUE(consoles->contains("t1"));  // the key stays, with no entries
  EXPECT_TRUE(consoles->value("t1").isEmpty());
  EXPECT_EQ(consoles->value("t2").size(), 1);  // the other tab keeps its console
  EXPECT_FALSE(button.button()->isEnabled());
  consoles.modify([&](auto& all) { all["t1"] = {entry}; });  // a new run
  EXPECT_TRUE(button.button()->isEnabled());
}

TEST_F(ChatPanelFixture, ComposerSendsTrimmedTextOnlyWhenTheEngineTakesIt) {
  signIn();
  ChatComposerBar bar(*model, "t1");
  int sent = 0;
  bar.onSent = [&] { ++sent; };
  ComposerTextView& text = *bar.textView();

  text.setTextFromOutside("   \n ");
  settle();
  EXPECT_FALSE(bar.sendEnabled());  // blank input
  QTest::keyClick(&text, Qt::Key_Return);
  EXPECT_EQ(text.toPlainText(), "   \n ");
  EXPECT_EQ(sent, 0);

  text.setTextFromOutside("  word  \n");
  QTest::keyClick(&text, Qt::Key_Return);
  EXPECT_EQ(text.toPlainText(), "");
  EXPECT_EQ(sent, 1);
  const auto chat = engine().activeChat("t1");
  ASSERT_TRUE(chat);
  ASSERT_FALSE(engine().messages(chat->id).isEmpty());
  EXPECT_EQ(engine().messages(chat->id).first().text, "word");

  // While the chat streams, Return keeps the text and the stop button shows.
  engine().streamingChats.modify([&](auto& s) { s.insert(chat->id); });
  settle();
  EXPECT_EQ(bar.sendMode(), ChatComposerBar::SendMode::stop);
  text.setTextFromOutside("more");
  QTest::keyClick(&text, Qt::Key_Return);
  EXPECT_EQ(text.toPlainText(), "more");
  engine().stoppingChats.modify([&](auto& s) { s.insert(chat->id); });
  settle();
  EXPECT_EQ(bar.sendMode(), ChatComposerBar::SendMode::stopping);
  EXPECT_EQ(bar.sendControl()->toolTip(), QString::fromUtf8("Stopping\u2026"));
  engine().stoppingChats.set({});
  engine().streamingChats.set({});
  settle();

  // A chat whose messages are still loading refuses the text: it stays in the composer.
  engine().contentPendingChats.modify([&](auto& s) { s.insert(chat->id); });
  QTest::keyClick(&text, Qt::Key_Return);
  EXPECT_EQ(text.toPlainText(), "more");
  EXPECT_EQ(sent, 1);
  engine().contentPendingChats.set({});

  // Shift+Return breaks the line; Ctrl+Return sends like Return.
  text.setTextFromOutside("a");
  text.moveCursor(QTextCursor::End);
  QTest::keyClick(&text, Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(text.toPlainText(), "a\n");
  QTest::keyClick(&text, Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(text.toPlainText(), "");
  EXPECT_EQ(sent, 2);
}

TEST_F(ChatPanelFixture, APasteCutAtTheLimitShowsTheNoticeForFourSecondsAfterTheLast) {
  ChatComposerBar bar(*model, "t1");
  ComposerTextView& text = *bar.textView();
  text.setTextFromOutside(QString(9990, 'x'));
  text.moveCursor(QTextCursor::End);
  QApplication::clipboard()->setText(QString(40, 'y'));
  text.paste();
  EXPECT_EQ(text.toPlainText().size(), kComposerMaxChars);
  EXPECT_TRUE(bar.truncationNoticeShown());
  clock->advance(std::chrono::seconds(3));
  executor.runUntilIdle();
  EXPECT_TRUE(bar.truncationNoticeShown());
  // A second trimming 3 s later keeps the notice for 4 s more.
  text.selectAll();
  QApplication::clipboard()->setText(QString(20000, 'z'));
  text.paste();
  EXPECT_EQ(text.toPlainText().size(), kComposerMaxChars);
  clock->advance(std::chrono::seconds(3));
  executor.runUntilIdle();
  EXPECT_TRUE(bar.truncationNoticeShown());
  clock->advance(std::chrono::milliseconds(1001));
  executor.runUntilIdle();
  EXPECT_FALSE(bar.truncationNoticeShown());
  EXPECT_EQ(truncationNoticeText(), "Pasted text was trimmed to " + QLocale().toString(10000) + " characters");
}

TEST_F(ChatPanelFixture, TheMeterAndTheChipFollowTheChatAndItsModel) {
  offerModels();
  ChatComposerBar bar(*model, "t1");
  settle();
  EXPECT_EQ(bar.meterFraction(), 0);  // no chat
  EXPECT_EQ(bar.chipText(), "claude-sonnet");
  const auto chat = engine().newChat("t1");
  engine().chats.modify([&](auto& chats) {
    for (auto& c : chats) {
      if (c.id == chat.id) c.contextTokens = 160001;
    }
  });
  settle();
  EXPECT_EQ(bar.meterLevel(), ContextMeterLevel::critical);
  EXPECT_NEAR(bar.meterFraction(), 0.8, 0.001);
  engine().selectModel({"quorvane", "gpt-5"}, "t1");
  settle();
  EXPECT_EQ(bar.chipText(), "gpt-5");
}

TEST_F(ChatPanelFixture, ThePickerMarksTheModelInEffectAndHandsOnEveryChange) {
  offerModels();
  QList<ModelRef> selected;
  QList<WendriftAI::ChatReasoning> reasoning;
  ModelPickerPopup::Setup setup;
  setup.currentRef = ModelRef{"quorvane", "claude-sonnet"};
  setup.accent = Qt::white;
  setup.reasoningCap = QuorvaneKit::ReasoningCapability{true, true, {"low", "medium", "high"}, "medium"};
  setup.currentReasoning = WendriftAI::ChatReasoning{std::nullopt, QString("extreme")};  // not a level
  setup.onSelect = [&](const ModelRef& ref) { selected << ref; };
  setup.onSetReasoning = [&](const WendriftAI::ChatReasoning& r) { reasoning << r; };
  ModelPickerPopup picker(*model, setup);
  settle();
  EXPECT_EQ(picker.shownModels().size(), 2);
  EXPECT_TRUE(picker.showsReasoning());
  EXPECT_TRUE(picker.thinkingOn());
  EXPECT_EQ(picker.effort(), "medium");  // the stored effort is no level: the default
  EXPECT_TRUE(reasoning.isEmpty());      // opening hands nothing on
  // The thinking pill slides from "On" (segment 1) to "Off" (segment 0) and rests there.
  QWidget* thinking = picker.findChild<QWidget*>(QStringLiteral("ThinkingSegments"));
  ASSERT_TRUE(thinking);
  EXPECT_EQ(thinking->property("pillPosition").toDouble(), 1.0) << "the first choice puts the pill in place";
  const auto frames = [&](int count) {
    for (int i = 0; i < count; ++i) {
      clock->advance(std::chrono::milliseconds(16));
      executor.runUntilIdle();
    }
  };
  picker.chooseThinking(false);
  frames(3);
  const double midway = thinking->property("pillPosition").toDouble();
  EXPECT_GT(midway, 0.05);
  EXPECT_LT(midway, 0.95);
  frames(120);
  EXPECT_NEAR(thinking->property("pillPosition").toDouble(), 0.0, 0.001);
  ASSERT_EQ(reasoning.size(), 1);
  EXPECT_EQ(reasoning[0].enabled, std::optional<bool>(false));
  EXPECT_EQ(reasoning[0].effort, std::optional<QString>("medium"));
  picker.chooseEffort("high");  // the dimmed row takes no clicks
  EXPECT_EQ(reasoning.size(), 1);
  picker.chooseThinking(true);
  picker.chooseEffort("high");
  ASSERT_EQ(reasoning.size(), 3);
  EXPECT_EQ(reasoning[2].effort, std::optional<QString>("high"));

  picker.searchField()->setText("nothing");
  EXPECT_TRUE(picker.shownModels().isEmpty());
  EXPECT_EQ(picker.placeholderText(), QString::fromUtf8("No models match \u201Cnothing\u201D"));
  picker.searchField()->setText("GPT");
  ASSERT_EQ(picker.shownModels().size(), 1);
  for (QAbstractButton* row : picker.findChildren<QAbstractButton*>()) {
    if (row->isVisibleTo(&picker)) row->click();  // rows of earlier searches are hidden, on their way out
  }
  ASSERT_EQ(selected.size(), 1);
  EXPECT_EQ(selected[0].model, "gpt-5");

  // An empty catalogue with a recorded rate limit shows the error block with its short code.
  model->services().find<ProviderStore>()->refresh({}, QUrl("https://api.example.com/v1"));
  model->service<QuorvaneSession>().modelsError.set(QuorvaneKit::QuorvaneError::rateLimited(std::nullopt));
  picker.searchField()->clear();
  settle();
  EXPECT_EQ(picker.placeholderText(), QString::fromUtf8("Something went wrong \u2014 can\u2019t load models. (429)"));
  model->service<QuorvaneSession>().modelsLoadFailed.set(true);
  settle();
  EXPECT_EQ(picker.placeholderText(), QString::fromUtf8("Can\u2019t reach Wendrift \u2014 check your connection."));
  picker.searchField()->setText("  ");
  EXPECT_EQ(picker.placeholderText(), QString::fromUtf8("No models match \u201C  \u201D"));
}

TEST_F(ChatPanelFixture, PanelStatesLoadingPreparingReadyAndTheBottomSlot) {
  // A tab without chats is ready at once with the empty state; signed out, the sign-in row.
  ChatPanelView panel(*model, nullptr, "t1", 372);
  settle();
  EXPECT_EQ(panel.content(), ChatPanelView::Content::ready);
  EXPECT_TRUE(panel.showsEmptyState());
  EXPECT_EQ(panel.composerSlot(), ChatPanelView::ComposerSlot::signIn);
  EXPECT_EQ(panel.titleText(), "New chat");
  // The header bar is 47 high with its rule inside: what lies below starts right under it.
  panel.resize(372, 600);
  ASSERT_TRUE(KitTest::showActive(panel));
  settle();
  EXPECT_EQ(panel.headerBar()->height(), 47);
  EXPECT_EQ(panel.transcript()->parentWidget()->mapTo(&panel, QPoint()).y() -
                panel.headerBar()->mapTo(&panel, QPoint()).y(),
            47);
  std::unique_ptr<QMenu> menu(panel.makeOptionsMenu(nullptr));
  ASSERT_EQ(menu->actions().size(), 1);  // only the pin item
  EXPECT_EQ(menu->actions()[0]->text(), "Pin assistant");
  menu->actions()[0]->trigger();  // no window: nothing changes

  signIn();
  settle();
  EXPECT_EQ(panel.composerSlot(), ChatPanelView::ComposerSlot::composer);

  // A chat whose messages wait in the store: loading, then preparing, then ready.
  WendriftAI::Chat chat;
  chat.id = "c1";
  chat.tabID = "t1";
  chat.title = "Orders";
  engine().load({chat}, {{"c1", 2}});
  engine().contentPendingChats.modify([](auto& s) { s.insert("c1"); });
  EXPECT_EQ(panel.content(), ChatPanelView::Content::loading);
  engine().didLoadMessages({message("c1", "m1", "hi"), message("c1", "m2", "hello", WendriftAI::ChatRole::assistant)}, "c1");
  EXPECT_EQ(panel.content(), ChatPanelView::Content::preparing);
  settle();
  EXPECT_EQ(panel.content(), ChatPanelView::Content::ready);
  EXPECT_EQ(panel.readyChatID(), std::optional<QString>("c1"));
  EXPECT_EQ(ChatTranscriptState::shared().revealedByChat->value("c1"), 2);
  EXPECT_FALSE(panel.showsEmptyState());
  EXPECT_EQ(panel.titleText(), "Orders");

  menu.reset(panel.makeOptionsMenu(nullptr));
  ASSERT_EQ(menu->actions().size(), 4);
  EXPECT_TRUE(menu->actions()[2]->isEnabled());  // continue
  engine().streamingChats.modify([](auto& s) { s.insert("c1"); });
  menu.reset(panel.makeOptionsMenu(nullptr));
  EXPECT_FALSE(menu->actions()[2]->isEnabled());  // not while streaming
  EXPECT_TRUE(menu->actions()[3]->isEnabled());   // clear stays
  engine().streamingChats.set({});

  // Three messages appended while pinned: the window grows by three and the bottom token moves.
  const int ticks = panel.bottomTick();
  engine().didLoadMessages({message("c1", "m1", "hi"), message("c1", "m2", "hello"), message("c1", "m3", "a"),
                            message("c1", "m4", "b"), message("c1", "m5", "c")},
                           "c1");
  settle();
  EXPECT_EQ(ChatTranscriptState::shared().revealedByChat->value("c1"), 5);
  EXPECT_GT(panel.bottomTick(), ticks);

  // "Clear chat" clears the chat active when the question is answered.
  panel.askToClearChat();
  ASSERT_EQ(prompter.asked.size(), 1);
  EXPECT_EQ(prompter.asked[0].title, "Clear this chat?");
  EXPECT_EQ(prompter.asked[0].message, "This deletes all messages and context for this chat.");
  const auto other = engine().newChat("t1");
  engine().didLoadMessages({message(other.id, "x1", "keep?")}, other.id);
  prompter.pending(true);
  EXPECT_TRUE(engine().messages(other.id).isEmpty());
  EXPECT_EQ(engine().messages("c1").size(), 5);
}

TEST_F(ChatPanelFixture, AnotherWindowsDocumentShowsTheOwnerNoticeAndSignInOpensSettings) {
  WindowState mine;
  WindowState theirs;
  model->windowsService().documentOwnerByTab.set({{"t1", theirs.id}});
  ChatPanelView panel(*model, &mine, "t1", 372);
  settle();
  EXPECT_EQ(panel.composerSlot(), ChatPanelView::ComposerSlot::ownerNotice);
  model->windowsService().documentOwnerByTab.set({{"t1", mine.id}});
  settle();
  EXPECT_EQ(panel.composerSlot(), ChatPanelView::ComposerSlot::signIn);

  panel.openAssistantSettings();
  EXPECT_EQ(model->settingsSection.get(), std::optional<QString>("Wendrift AI"));
  const auto active = model->activeTab(nullptr);
  ASSERT_TRUE(active);
  EXPECT_EQ(active->kind, TabKind::settings);
  panel.openAssistantSettings();  // brings the same tab forward
  int settingsTabs = 0;
  for (const auto& tab : model->tabs()) settingsTabs += tab.kind == TabKind::settings;
  EXPECT_EQ(settingsTabs, 1);

  std::unique_ptr<QMenu> menu(panel.makeOptionsMenu(nullptr));
  menu->actions()[0]->trigger();
  EXPECT_TRUE(mine.assistantPinned.get());
}

TEST_F(ChatPanelFixture, ReadinessWaitsOutResizesAndTheChatsNoticesGoWhileItIsInView) {
  signIn();
  WendriftAI::Chat chat;
  chat.id = "c1";
  chat.tabID = "t1";
  chat.title = "Orders";
  engine().load({chat}, {});
  engine().didLoadMessages({message("c1", "m1", "hi")}, "c1");
  auto& notices = model->service<NotificationsStore>();
  const auto post = [&](const QString& id, AppNotification::Kind kind, const QString& ref) {
    AppNotification n;
    n.id = id;
    n.kind = kind;
    n.persistence = NotificationPersistence::transient;
    n.ref = ref;
    notices.post(n);
  };
  post("n1", AppNotification::Kind::chatReply, "c1");
  post("n2", AppNotification::Kind::chatFailed, "c1");
  post("n3", AppNotification::Kind::chatReply, "other");

  // An animated resize holds the transcript back, at most 60 sleeps of 20 ms.
  PanelResizeState::shared().externalResize.set(true);
  ChatPanelView panel(*model, nullptr, "t1", 372);
  settle();
  EXPECT_EQ(panel.content(), ChatPanelView::Content::preparing);
  const auto sleepOnce = [&] {
    clock->advance(std::chrono::milliseconds(20));
    executor.runUntilIdle();
  };
  for (int i = 0; i < 55; ++i) sleepOnce();
  EXPECT_EQ(panel.content(), ChatPanelView::Content::preparing);
  for (int i = 0; i < 6; ++i) sleepOnce();
  EXPECT_EQ(panel.content(), ChatPanelView::Content::ready);  // a resize that never ends
  PanelResizeState::shared().externalResize.set(false);

  // Shown, the panel dismisses the chat's reply and failure notices, not other chats'.
  EXPECT_TRUE(KitTest::showActive(panel));
  settle();
  EXPECT_FALSE(notices.transient->contains("n1"));
  EXPECT_FALSE(notices.transient->contains("n2"));
  EXPECT_TRUE(notices.transient->contains("n3"));

  // A reply that ends while pinned returns the window to the tail; one that arrives meanwhile is
  // dismissed too.
  ChatTranscriptState::shared().setRevealed("c1", 40);
  engine().streamingChats.set({"c1"});
  settle();
  post("n4", AppNotification::Kind::chatReply, "c1");
  engine().streamingChats.set({});
  settle();
  EXPECT_EQ(ChatTranscriptState::shared().revealedByChat->value("c1"), 1);
  EXPECT_FALSE(notices.transient->contains("n4"));
  panel.hide();
}

TEST_F(ChatPanelFixture, TheSummarizingChipFadesInAndOutOverAFifthOfASecond) {
  signIn();
  const auto chat = engine().newChat("t1");
  engine().didLoadMessages({message(chat.id, "m1", "hi")}, chat.id);
  ChatPanelView panel(*model, nullptr, "t1", 372);
  panel.resize(372, 600);
  ASSERT_TRUE(KitTest::showActive(panel));
  settle();
  ASSERT_EQ(panel.content(), ChatPanelView::Content::ready);
  QWidget* chip = panel.summarizingChip();
  const auto opacity = [&]() -> std::optional<double> {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(chip->graphicsEffect());
    return effect ? std::optional(effect->opacity()) : std::nullopt;
  };
  EXPECT_FALSE(chip->isVisible());

  engine().summarizingChats.set({chat.id});
  settle();
  clock->advance(std::chrono::milliseconds(90));
  executor.runUntilIdle();
  EXPECT_TRUE(chip->isVisible());
  ASSERT_TRUE(opacity());
  EXPECT_GT(*opacity(), 0.5);  // an ease-out is past half-way at half the time
  EXPECT_LT(*opacity(), 1);
  clock->advance(std::chrono::milliseconds(120));
  executor.runUntilIdle();
  EXPECT_TRUE(chip->isVisible());
  EXPECT_FALSE(opacity()) << "in place, drawn without the effect";

  engine().summarizingChats.set({});
  settle();
  EXPECT_TRUE(chip->isVisible()) << "still fading out";
  clock->advance(std::chrono::milliseconds(210));
  executor.runUntilIdle();
  EXPECT_FALSE(chip->isVisible());
}

TEST_F(ChatPanelFixture, TheInterruptedNoticeSetsItsLinesTwoPointsApart) {
  const auto chat = engine().newChat("t1");
  auto notice = std::unique_ptr<QWidget>(ChatPanelView::makeInterruptedNotice(*model, chat.id));
  auto* text = notice->findChild<QWidget*>("InterruptedText");
  ASSERT_NE(text, nullptr);
  // A plain wrapped label of the same sentence, font and margins is the measure.
  QLabel plain(QString::fromUtf8("We got interrupted \u2014 the work paused before finishing."));
  plain.setWordWrap(true);
  plain.setFont(text->font());
  plain.setContentsMargins(12, 11, 12, 10);
  const int oneLine = int(std::ceil(QFontMetricsF(text->font()).horizontalAdvance(plain.text()))) + 24;
  EXPECT_NEAR(text->heightForWidth(oneLine + 40), plain.heightForWidth(oneLine + 40), 1);
  EXPECT_NEAR(text->heightForWidth(oneLine * 3 / 4) - plain.heightForWidth(oneLine * 3 / 4), 2, 1)
      << "two lines, 2 points between them";
}

TEST_F(ChatPanelFixture, TheDocumentShowsItsPanelWhileTheAssistantIsShownForTheTab) {
  WindowState window;
  auto* editor = new QLabel("document");
  DocumentWithAssistant view(*model, "t1", &window, editor);
  view.resize(1400, 800);
  settle();
  EXPECT_EQ(view.panel(), nullptr);  // the tab's own flag is off
  model->setAssistantShown(true, "t1", &window);
  settle();
  ASSERT_NE(view.panel(), nullptr);
  EXPECT_EQ(view.panel()->panelWidth(), 372);
  EXPECT_EQ(view.editor(), editor);
  model->tabViewStateService().setAssistantWidth(2000, "t1");  // more than the room left
  settle();
  EXPECT_EQ(view.panel()->panelWidth(), 832);
  EXPECT_EQ(model->tabViewStateService().assistantWidthByTab.find("t1") ? *model->tabViewStateService().assistantWidthByTab.find("t1") : 0,
            2000);  // the stored width stays until the user drags
  model->setAssistantShown(false, "t1", &window);
  settle();
  EXPECT_EQ(view.panel(), nullptr);
  model->setAssistantPinned(true, &window);  // a pinned window shows it whatever the tab's flag
  settle();
  EXPECT_NE(view.panel(), nullptr);
  model->setAssistantPinned(false, &window);
}

TEST_F(ChatPanelFixture, ThePanelSlidesInFromTheTrailingEdgeAndFadesInOnTheKitsClock) {
  WindowState window;
  DocumentWithAssistant view(*model, "t1", &window, new QLabel("document"));
  view.resize(1400, 800);
  ASSERT_TRUE(KitTest::showActive(view));
  settle();
  model->setAssistantShown(true, "t1", &window);
  executor.runUntilIdle();
  QApplication::processEvents();
  ChatPanelView* panel = view.panel();
  ASSERT_NE(panel, nullptr);
  QWidget* slot = panel->parentWidget();
  const auto opacity = [&] {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(panel->graphicsEffect());
    return effect ? effect->opacity() : 1.0;
  };
  const auto laidOut = [&] {
    QApplication::processEvents();  // the row's layout request
    return slot->width();
  };
  EXPECT_EQ(view.entranceProgress(), 0);
  EXPECT_EQ(laidOut(), 0) << "starts past the trailing edge";
  EXPECT_EQ(opacity(), 0);
  EXPECT_EQ(panel->width(), 372) << "the panel keeps its width while its slot opens";
  const int editorBefore = view.editor()->width();
  // Half-way on the clock the ease-out has covered more than half the way.
  clock->advance(std::chrono::milliseconds(90));
  executor.runUntilIdle();
  EXPECT_GT(view.entranceProgress(), 0.6);
  EXPECT_LT(view.entranceProgress(), 0.9);
  EXPECT_NEAR(laidOut(), view.entranceProgress() * 372, 1);
  EXPECT_EQ(panel->x(), 0);
  EXPECT_EQ(panel->width(), 372);
  EXPECT_LT(view.editor()->width(), editorBefore) << "the editor gives way as the panel comes in";
  EXPECT_DOUBLE_EQ(opacity(), view.entranceProgress());
  EXPECT_TRUE(WendriftTest::saveScreenshot(view, "chat-panel-entrance-half-way"));
  clock->advance(std::chrono::milliseconds(89));
  executor.runUntilIdle();
  EXPECT_LT(view.entranceProgress(), 1);
  clock->advance(std::chrono::milliseconds(16));
  executor.runUntilIdle();
  EXPECT_EQ(view.entranceProgress(), 1);
  EXPECT_EQ(laidOut(), 372);
  EXPECT_EQ(panel->graphicsEffect(), nullptr) << "in place, drawn without the effect";
  EXPECT_EQ(panel->height(), view.height());

  // Hidden and shown again before the document is on screen: in place at once.
  model->setAssistantShown(false, "t1", &window);
  settle();
  view.hide();
  model->setAssistantShown(true, "t1", &window);
  settle();
  ASSERT_NE(view.panel(), nullptr);
  EXPECT_EQ(view.entranceProgress(), 1);
  EXPECT_EQ(view.panel()->parentWidget()->maximumWidth(), 372);
}

TEST_F(ChatPanelFixture, ScreenshotsOfThePanelStates) {
  offerModels();
  {
    ChatPanelView panel(*model, nullptr, "t1", 372);
    settle();
    KitTest::shootInEveryPalette(panel, "chat-panel-signed-out", QSize(404, 640), [&] { settle(); });
  }
  signIn();
  ChatPanelView panel(*model, nullptr, "t1", 372);
  settle();
  KitTest::shootInEveryPalette(panel, "chat-panel-empty", QSize(404, 640), [&] { settle(); });
  const auto chat = engine().newChat("t1");
  engine().chats.modify([&](auto& chats) {
    for (auto& c : chats) c.contextTokens = c.id == chat.id ? 120000 : 0;
  });
  engine().didLoadMessages({message(chat.id, "m1", "How many orders shipped last week?")}, chat.id);
  engine().checklist.itemsByChat.set({{chat.id, {{"i1", "Find the orders table", true}, {"i2", "Count shipped rows", false}}}});
  engine().summarizingChats.set({chat.id});
  panel.composer()->noteTruncation();
  settle();
  EXPECT_EQ(panel.content(), ChatPanelView::Content::ready);
  KitTest::shootInEveryPalette(panel, "chat-panel-chat", QSize(404, 640), [&] { settle(); });
  {
    ModelPickerPopup::Setup setup;
    setup.currentRef = ModelRef{"quorvane", "claude-sonnet"};
    setup.accent = ThemeHolder::shared().highlightColor(&Palette::accent);
    setup.reasoningCap = QuorvaneKit::ReasoningCapability{true, true, {"low", "medium", "high"}, "medium"};
    ModelPickerPopup picker(*model, setup);
    picker.setFixedWidth(320);
    KitTest::shootInEveryPalette(picker, "chat-model-picker", QSize(352, picker.sizeHint().height() + 32));
  }
  {
    model->services().find<ProviderStore>()->refresh({}, QUrl("https://api.example.com/v1"));
    model->service<QuorvaneSession>().modelsError.set(QuorvaneKit::QuorvaneError::rateLimited(std::nullopt));
    ModelPickerPopup picker(*model, ModelPickerPopup::Setup{});
    picker.setFixedWidth(320);
    KitTest::shootInEveryPalette(picker, "chat-model-picker-error", QSize(352, picker.sizeHint().height() + 32));
  }
  auto notice = std::unique_ptr<QWidget>(ChatPanelView::makeInterruptedNotice(*model, chat.id));
  KitTest::shootInEveryPalette(*notice, "chat-interrupted-notice", QSize(372, 130));
}

}  // namespace
}  // namespace Wendrift
