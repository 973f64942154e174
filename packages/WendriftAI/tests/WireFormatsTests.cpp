// What holds for every wire format: the choice by model id, and every recorded stream's text
// events adding up to its reply's text.
#include <gtest/gtest.h>

#include <filesystem>

#include "WendriftAI/AIServicing.h"
#include "WireReplay.h"

namespace WendriftAI {
namespace {

TEST(WireAdapters, ChosenByTheModelIdsCaseSensitivePrefix) {
  const struct {
    const char* model;
    const char* family;
  } cases[] = {
      {"claude-sonnet-4", "anthropic"}, {"claude", "anthropic"},  {"gpt-5", "responses"},
      {"o1-mini", "responses"},         {"o3", "responses"},      {"o4-mini", "responses"},
      {"deepseek-reasoner", "chat"},    {"Claude-3", nullptr},    {"GPT-4", nullptr},
      {"o2-preview", nullptr},          {"DeepSeek-chat", nullptr}, {"vendor/deepseek-chat", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    const std::shared_ptr<ProviderAdapter> chosen = chooseAdapter(c.model);
    const char* family = nullptr;
    if (auto anthropic = std::dynamic_pointer_cast<AnthropicAdapter>(chosen)) {
      family = "anthropic";
      EXPECT_EQ(anthropic->model(), c.model);
    } else if (auto responses = std::dynamic_pointer_cast<OpenAIResponsesAdapter>(chosen)) {
      family = "responses";
      EXPECT_EQ(responses->model(), c.model);
    } else if (auto chat = std::dynamic_pointer_cast<DeepSeekAdapter>(chosen)) {
      family = "chat";
      EXPECT_EQ(chat->model(), c.model);
    }
    EXPECT_EQ(family ? std::string(family) : std::string("none"), c.family ? std::string(c.family) : std::string("none"));
  }
}

TEST(WireFixtures, EveryRecordedStreamsTextEventsJoinedAreItsReplyText) {
  int replies = 0;
  for (const auto& entry : std::filesystem::directory_iterator(WENDRIFT_SOURCE_DIR "/tests/fixtures/wire")) {
    const std::string name = entry.path().filename().string();
    std::unique_ptr<ProviderResponseParsing> parser = WireReplay::parserFor(name);
    if (!parser) continue;
    SCOPED_TRACE(name);
    const WireReplay::Replayed got = WireReplay::replay(*parser, WireReplay::lines(WireReplay::fixture(name)));
    EXPECT_TRUE(got.reply || got.error);
    if (got.reply) {
      ++replies;
      EXPECT_EQ(got.events.join(QString()), got.reply->text);
    }
  }
  // Each family has recorded replies, not only failures.
  EXPECT_GE(replies, 9);
}

}  // namespace
}  // namespace WendriftAI
