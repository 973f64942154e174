#pragma once

#include <QString>

// Every sentence the AI engine shows the user or hands the model, in one UTF-8 table, so that the
// wording is checked in one place and matched byte for byte. `aiText(kX)` gives the QString.
namespace WendriftAI::Texts {

inline QString aiText(const char* utf8) { return QString::fromUtf8(utf8); }

// Chats.
inline constexpr char kNewChat[] = "New chat";
inline constexpr char kContinuedFallback[] = "Continued from your previous chat.";
inline constexpr char kSeedQuestion[] = "\n\nWhat would you like to do next?";
inline constexpr char kSeedInjectedHead[] =
    "Summary of the earlier conversation this chat continues from — use it as context:\n\n";
inline constexpr char kTitleUserHead[] = "First user message:\n";
inline constexpr char kTitleReplyHead[] = "\n\nAssistant's reply:\n";

// Errors.
inline constexpr char kBadURL[] = "That base URL isn’t valid.";
inline constexpr char kNoModels[] = "Connected, but no models were returned. Check the base URL.";
inline constexpr char kTruncated[] =
    "The response was cut off before it finished — the model or connection dropped mid-reply. Try again.";
inline constexpr char kContentFiltered[] = "The response was blocked by the provider’s content filter.";
inline constexpr char kRefused[] = "The model declined to respond to this request.";
inline constexpr char kSessionExpired[] = "Your session expired.";
inline constexpr char kAppAuthFailed[] = "Couldn’t authenticate with the service. Please try again later.";
inline constexpr char kAppAuthStreak[] = "Couldn’t authenticate. Try again later, or update Wendrift.";
inline constexpr char kUnknownFailure[] =
    "An unknown error occurred with the AI model provider. Try again later or switch to another model.";
inline constexpr char kRejectedRequestHead[] = "The provider rejected the request: ";
inline constexpr char kRejectedCredentials[] =
    "The provider rejected your credentials — check the API key in Settings → AI assistant.";
inline constexpr char kBilling[] = "The provider reports a billing or quota problem on your account.";
inline constexpr char kNotFound[] = "The model or endpoint wasn’t found — check the model name and base URL.";
inline constexpr char kTooLarge[] = "The request was too large for the provider (context or attachment limit).";
inline constexpr char kRateLimited[] = "Rate limited by the provider — wait a few seconds and try again.";
inline constexpr char kOverloaded[] = "The model provider is overloaded right now — try again in a moment.";
inline constexpr char kServerErrorHead[] = "The model provider had a server error (HTTP ";
inline constexpr char kServerErrorTail[] = ") — try again shortly.";
inline constexpr char kNoAdapterHead[] = "This build has no adapter for the model “";
inline constexpr char kNoAdapterTail[] = "”.";
inline constexpr char kUnreachableHead[] = "Couldn’t reach the endpoint. ";
inline constexpr char kDroppedHead[] = "The connection dropped mid-response. ";
inline constexpr char kReplyTooLarge[] =
    "The model’s reply was too large to read: one streamed event was larger than 16 MiB.";

// Failures the provider reports inside its stream, when it gives no message of its own.
inline constexpr char kMidStreamError[] = "The model provider reported an error mid-stream.";
inline constexpr char kStreamErrorEvent[] = "The model provider reported a stream error.";
inline constexpr char kResponseFailed[] = "The model provider failed the response.";

// Retry labels and statuses.
inline constexpr char kReasonTimedOut[] = "Request timed out";
inline constexpr char kReasonRateLimited[] = "Rate limited";
inline constexpr char kReasonOverloaded[] = "Provider overloaded";
inline constexpr char kReasonProviderError[] = "Provider error";
inline constexpr char kReasonFailed[] = "Request failed";
inline constexpr char kReasonConnection[] = "Connection issue";
inline constexpr char kReasonCutOff[] = "Response cut off";
inline constexpr char kReasonEmpty[] = "Empty response";
inline constexpr char kEmptyReply[] =
    "The model returned an empty response — the stream may have been cut off or filtered. Try again.";

// Notices and their buttons.
inline constexpr char kContextLimit[] = "This chat has reached its context limit.";
inline constexpr char kContinueNewChatLabel[] = "Continue in a new chat";
inline constexpr char kOutputLimit[] = "Max output limit reached.";
inline constexpr char kContinueLabel[] = "Continue";
inline constexpr char kContinueInjected[] =
    "Continue your previous response from exactly where it was cut off. Do not repeat anything you already "
    "wrote; pick up mid-sentence if needed.";
inline constexpr char kDismissLabel[] = "Dismiss";
inline constexpr char kReasoningOnly[] =
    "This model spent its whole output limit on reasoning without producing an answer. Reduce the thinking "
    "effort in the model picker and try again.";

// Actions.
inline constexpr char kActionContinueNewChat[] = "continue_new_chat";
inline constexpr char kActionContinue[] = "continue";
inline constexpr char kActionDismiss[] = "dismiss";
inline constexpr char kActionSeed[] = "seed";

// Checklist.
inline constexpr char kChecklistEmpty[] = "Checklist is empty.";
inline constexpr char kTaskTextEmpty[] = "Task text is empty.";
inline constexpr char kAddTasksFirst[] = "Checklist is empty — add tasks first.";
inline constexpr char kAllTasksComplete[] = "All tasks complete.";
inline constexpr char kNothingToComplete[] = "Nothing to complete.";

}  // namespace WendriftAI::Texts
