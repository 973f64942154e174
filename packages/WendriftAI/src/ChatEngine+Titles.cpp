// Work around a conversation that is not a reply turn: automatic titles, the hand-off of a long
// chat to a new one, and the buttons of notices.
#include <WendriftKit/TextUtilities.h>

#include "WendriftAI/AITexts.h"
#include "WendriftAI/AssistantPrompt.h"
#include "WendriftAI/ChatEngine.h"
#include "WendriftAI/RecordIdentifier.h"

namespace WendriftAI {

using namespace Texts;

namespace {
constexpr qsizetype kTitleAnswerLength = 400;
constexpr qsizetype kSummaryLength = 4000;
constexpr qsizetype kHandoffLimit = 30000;
}  // namespace

WendriftKit::Task<std::optional<QString>> ChatEngine::oneShotText(QString chatID, QString system, QString user,
                                                                 qsizetype maxLength,
                                                                 std::optional<std::int64_t> maxOutput) {
  QPointer<ChatEngine> self(this);
  const int index = chatIndex(chatID);
  if (index < 0) co_return std::nullopt;
  std::optional<ChatReplyConfig> config;
  try {
    config = co_await m_host->replyConfig(chats->at(index));
  } catch (...) {
  }
  if (!self || !config) co_return std::nullopt;
  try {
    co_await chatConcurrency->acquire();
  } catch (...) {
    co_return std::nullopt;
  }
  if (!self) co_return std::nullopt;
  struct Permit {
    QPointer<ChatEngine> engine;
    ~Permit() {
      if (engine) engine->chatConcurrency->release();
    }
  } permit{self};
  AIRequest request;
  request.kind = config->kind;
  request.baseURL = config->baseURL;
  request.secret = config->secret;
  request.model = config->model;
  request.system = system;
  request.transcript = {AgentMessage::user(user)};
  request.reasoning = ReasoningRequest{std::nullopt, std::nullopt, true};
  request.maxOutput = maxOutput;
  WendriftKit::AsyncStream<AgentStreamEvent> events = m_ai->stream(std::move(request));
  QString kept;
  try {
    while (std::optional<AgentStreamEvent> event = co_await events.next()) {
      if (event->kind == AgentStreamEvent::Kind::text) {
        kept += event->text;
      } else {
        kept = event->reply.text;
      }
    }
  } catch (...) {
    co_return std::nullopt;
  }
  const QString trimmed = WendriftKit::trimmedWhiteSpaceAndNewlines(kept);
  if (trimmed.isEmpty()) co_return std::nullopt;
  co_return WendriftKit::graphemePrefix(trimmed, maxLength);
}

void ChatEngine::autoTitleIfNeeded(const QString& chatID) {
  const int index = chatIndex(chatID);
  if (index < 0 || chats->at(index).title != Chat::defaultTitle() || titlingChats->contains(chatID)) return;
  const QList<ChatMessage> list = messages(chatID);
  std::optional<QString> userText;
  std::optional<QString> replyText;
  for (const ChatMessage& message : list) {
    if (!userText && message.role == ChatRole::user) userText = message.text;
    if (!replyText && message.role == ChatRole::assistant && !message.text.isEmpty()) replyText = message.text;
  }
  if (!userText || !replyText) return;
  titlingChats.modify([&](QSet<QString>& set) { set.insert(chatID); });
  keepSideTask(runTitle(chatID, *userText, *replyText, m_turnMaxOutput.value(chatID)));
}

WendriftKit::Task<void> ChatEngine::runTitle(QString chatID, QString userText, QString replyText,
                                             std::optional<std::int64_t> maxOutput) {
  QPointer<ChatEngine> self(this);
  const QString user = aiText(kTitleUserHead) + userText + aiText(kTitleReplyHead) + replyText;
  const std::optional<QString> answer =
      co_await oneShotText(chatID, AssistantPrompt::titlePrompt(), user, kTitleAnswerLength, maxOutput);
  if (!self) co_return;
  if (answer) applyAutoTitle(*answer, chatID);
  titlingChats.modify([&](QSet<QString>& set) { set.remove(chatID); });
}

QString ChatEngine::handoffTranscript(const QString& chatID) const {
  QStringList entries;
  for (const ChatMessage& message : messages(chatID)) {
    if (message.kind != ChatItemKind::text || message.text.isEmpty()) continue;
    if (message.role == ChatRole::user) {
      entries.append(QStringLiteral("User: ") + message.text);
    } else if (message.role == ChatRole::assistant) {
      entries.append(QStringLiteral("Assistant: ") + message.text);
    }
  }
  const QString joined = entries.join(QStringLiteral("\n\n"));
  const std::vector<QStringView> characters = WendriftKit::graphemeClusters(joined);
  if (static_cast<qsizetype>(characters.size()) <= kHandoffLimit) return joined;
  const QStringView tailStart = characters[characters.size() - kHandoffLimit];
  const qsizetype offset = tailStart.data() - joined.constData();
  return entries.first() + QStringLiteral("\n\n\u2026\n\n") + joined.mid(offset);
}

void ChatEngine::continueInNewChat(const QString& tabID) {
  if (const std::optional<Chat> chat = activeChat(tabID)) summarizeForHandoff(chat->id, tabID);
}

void ChatEngine::summarizeForHandoff(const QString& chatID, const QString& tabID) {
  const int index = chatIndex(chatID);
  if (index < 0 || summarizingChats->contains(chatID) || streamingChats->contains(chatID)) return;
  summarizingChats.modify([&](QSet<QString>& set) { set.insert(chatID); });
  const Chat chat = chats->at(index);
  keepSideTask(runHandoff(chatID, tabID, handoffTranscript(chatID), chat.title, chat.modelID, chat.reasoning));
}

WendriftKit::Task<void> ChatEngine::runHandoff(QString chatID, QString tabID, QString transcript, QString title,
                                               std::optional<QString> modelID, std::optional<ChatReasoning> reasoning) {
  QPointer<ChatEngine> self(this);
  // A hand-off starts from the panel, outside any reply: the provider's own output limit applies.
  const std::optional<QString> answer =
      co_await oneShotText(chatID, AssistantPrompt::handoffPrompt(), transcript, kSummaryLength, std::nullopt);
  if (!self) co_return;
  const QString summary = answer ? *answer : aiText(kContinuedFallback);
  const Chat created = newChat(tabID);
  if (const int index = chatIndex(created.id); index >= 0) {
    chats.modify([&](QList<Chat>& list) { list[index].modelID = modelID; });
    chats.modify([&](QList<Chat>& list) { list[index].reasoning = reasoning; });
  }
  appendContinuationSeed(created.id, summary);
  if (title != Chat::defaultTitle()) setTitle(title, created.id);
  m_host->chatDidChange(created.id);
  summarizingChats.modify([&](QSet<QString>& set) { set.remove(chatID); });
}

QString ChatEngine::appendContinuationSeed(const QString& chatID, const QString& summary) {
  ChatMessage seed = makeMessage(chatID, ChatRole::assistant, ChatItemKind::system, summary + aiText(kSeedQuestion));
  seed.systemActions = QList<SystemAction>{{QString(), aiText(kActionSeed), aiText(kSeedInjectedHead) + summary}};
  seed.resolvedAction = aiText(kActionSeed);
  storeNewMessage(seed);
  return seed.id;
}

void ChatEngine::resolveSystemAction(const QString& messageID, const QString& action, const QString& chatID) {
  const auto list = messagesByChat->constFind(chatID);
  if (list == messagesByChat->cend()) return;
  qsizetype position = -1;
  for (qsizetype i = 0; i < list->size(); ++i) {
    if ((*list)[i].id == messageID) {
      position = i;
      break;
    }
  }
  if (position < 0) return;
  const ChatMessage& found = (*list)[position];
  if (found.kind != ChatItemKind::system || found.resolvedAction) return;
  messagesByChat.modify([&](auto& all) { all[chatID][position].resolvedAction = action; });
  const ChatMessage resolved = messagesByChat->value(chatID)[position];
  if (!resolved.transient) m_host->messageDidChange(messageID, chatID);
  if (action == aiText(kActionContinueNewChat)) {
    if (const int index = chatIndex(chatID); index >= 0) summarizeForHandoff(chatID, chats->at(index).tabID);
    return;
  }
  const std::optional<QString> injected = resolved.resolvedInjectedText();
  if (injected && !injected->isEmpty()) startReply(chatID);
}

}  // namespace WendriftAI
