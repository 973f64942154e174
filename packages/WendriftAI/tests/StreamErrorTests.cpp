// Error frames: which body lines end a response, and with which failure.
#include <gtest/gtest.h>

#include "WendriftAI/AITexts.h"
#include "WendriftAI/StreamError.h"

namespace WendriftAI {
namespace {

struct Expected {
  AIError::Kind kind;
  int code = 0;
  std::optional<QString> type;
  QString message;
  std::optional<double> retryAfter;
};

TEST(StreamError, ErrorFramesEndWithTheirFailure) {
  const QString fallback = Texts::aiText(Texts::kMidStreamError);
  const struct {
    const char* line;
    Expected expected;
  } cases[] = {
      {R"(data: {"error":{"type":"content_filter","message":"blocked"}})", {AIError::Kind::contentFiltered}},
      {R"(data: {"error":{"message":"This model's Maximum Context length is 8192 tokens."}})",
       {AIError::Kind::status, 400, std::nullopt, "This model's Maximum Context length is 8192 tokens."}},
      {R"(data: {"error":{"type":"context_length_exceeded","message":"too long","retry_after_seconds":1}})",
       {AIError::Kind::status, 400, QString("context_length_exceeded"), "too long", 1.0}},
      {R"(data: {"type":"error","error":{"type":"overloaded_error","message":"Overloaded","retry_after_seconds":2.5}})",
       {AIError::Kind::http, 0, std::nullopt, "Overloaded", 2.5}},
      {R"(data: {"error":{"type":"server_error","message":"boom"}})", {AIError::Kind::http, 0, std::nullopt, "boom"}},
      {R"(data: {"error":null})", {AIError::Kind::http, 0, std::nullopt, fallback}},
      {R"(data: {"error":"rate limited, café"})", {AIError::Kind::http, 0, std::nullopt, "rate limited, café"}},
      // The delay is read inside "error" only, and only as a number; a message of another kind is
      // no message.
      {R"(data: {"retry_after_seconds":9,"error":{"message":7,"retry_after_seconds":"3"}})",
       {AIError::Kind::http, 0, std::nullopt, fallback}},
      {"data:\t " R"({"error":[]})" " \t", {AIError::Kind::http, 0, std::nullopt, fallback}},
      {R"(data:{"\u0065rror":"escaped key"})", {AIError::Kind::http, 0, std::nullopt, "escaped key"}},
      {"data: \r\n " R"({"error":"JSON whitespace first"})", {AIError::Kind::http, 0, std::nullopt, "JSON whitespace first"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::optional<AIError> got = streamError(c.line);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->kind(), c.expected.kind);
    if (c.expected.kind == AIError::Kind::contentFiltered) continue;
    EXPECT_EQ(got->code(), c.expected.code);
    EXPECT_EQ(got->type(), c.expected.type);
    EXPECT_EQ(got->message(), c.expected.message);
    EXPECT_EQ(got->retryAfter(), c.expected.retryAfter);
  }
}

TEST(StreamError, OtherLinesGoToTheParser) {
  const char* const lines[] = {
      "",
      ": error",
      "event: error",
      R"(error: {"error":"x"})",
      " data: {\"error\":\"x\"}",
      "data: [DONE]",
      "data:",
      R"(data: {"type":"error","message":"top-level message only"})",
      R"(data: {"delta":{"error":"nested"}})",
      R"(data: {"errors":["x"]})",
      R"(data: [{"error":"in an array"}])",
      R"(data: "error")",
      R"(data: {"error":"cut off)",
      R"(data: {"choices":[{"delta":{"content":"an error in the text"}}]})",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    EXPECT_EQ(errorFrame(line), ErrorFrame{});
    EXPECT_FALSE(streamError(line));
  }
}

}  // namespace
}  // namespace WendriftAI
