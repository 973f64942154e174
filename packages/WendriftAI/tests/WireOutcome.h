#pragma once

// What a recorded or tabled stream is expected to end with, and the check of a replay against it.

#include <gtest/gtest.h>

#include "WireReplay.h"

namespace WendriftAI::WireReplay {

struct Outcome {
  QStringList events;
  std::optional<AgentReply> reply;
  std::optional<AIError::Kind> error;
  // Checked when not empty.
  QString errorMessage;
};

inline void expectOutcome(const Replayed& got, const Outcome& expected) {
  EXPECT_EQ(got.events, expected.events);
  EXPECT_EQ(got.reply, expected.reply);
  EXPECT_EQ(got.errorKind(), expected.error);
  if (got.error && !expected.errorMessage.isEmpty()) {
    EXPECT_EQ(got.error->message(), expected.errorMessage);
  }
  if (got.reply) {
    EXPECT_EQ(got.events.join(QString()), got.reply->text);
  }
}

}  // namespace WendriftAI::WireReplay
