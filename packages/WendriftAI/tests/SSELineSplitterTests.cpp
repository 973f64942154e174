// The line splitter over whole bodies and over the same bodies cut into chunks anywhere.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>
#include <sstream>

#include "WendriftAI/AIError.h"
#include "WendriftAI/AITexts.h"
#include "WendriftAI/SSELineSplitter.h"

namespace WendriftAI {
namespace {

using Lines = std::vector<std::string>;

Lines splitInto(std::string_view body, const std::vector<std::size_t>& cuts) {
  SSELineSplitter splitter;
  Lines lines;
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    splitter.feed(body.substr(at, cut - at), lines);
    at = cut;
  }
  splitter.feed(body.substr(at), lines);
  if (const std::optional<std::string_view> last = splitter.finish()) lines.emplace_back(*last);
  return lines;
}

Lines split(std::string_view body) { return splitInto(body, {}); }

std::vector<std::pair<std::string, std::string>> wireFixtures() {
  std::vector<std::pair<std::string, std::string>> fixtures;
  for (const auto& entry : std::filesystem::directory_iterator(WENDRIFT_SOURCE_DIR "/tests/fixtures/wire")) {
    std::ifstream file(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    fixtures.emplace_back(entry.path().filename().string(), bytes.str());
  }
  return fixtures;
}

TEST(SSELineSplitter, LineBreaksFollowTheTable) {
  const std::string replacement = "\xEF\xBF\xBD";
  const struct {
    std::string body;
    Lines lines;
  } cases[] = {
      {"a\r\nb\n", {"a", "b"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\n", {"a"}},
      {"", {}},
      {"a\r\r\n", {"a\r"}},
      {"a\rb\n", {"a\rb"}},
      {"a\r", {"a"}},
      {"\n", {""}},
      {"\r\n\r\n", {"", ""}},
      {"x\xFFy\n\xC3(\n", {"x" + replacement + "y", replacement + "("}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.body));
    EXPECT_EQ(split(c.body), c.lines);
  }
}

// Long ASCII runs are checked a block at a time: a sequence at any offset of a long line is
// still found, an ill-formed one repaired and a well-formed one kept.
TEST(SSELineSplitter, EverySequenceOfALongLineIsChecked) {
  const std::string replacement = "\xEF\xBF\xBD";
  const struct {
    std::string bytes;
    std::string out;
  } sequences[] = {{"\xFF", replacement}, {"\xC3(", replacement + "("}, {"\xC3\xA9", "\xC3\xA9"},
                   {"\xE2\x82\xAC", "\xE2\x82\xAC"}, {"\xED\xA0\x80", replacement + replacement + replacement}};
  for (const auto& sequence : sequences) {
    for (std::size_t at = 0; at <= 70; ++at) {
      SCOPED_TRACE(testing::PrintToString(sequence.bytes) + " at " + std::to_string(at));
      const std::string before(at, 'a');
      const std::string after(70 - at, 'b');
      EXPECT_EQ(split(before + sequence.bytes + after + "\n"), Lines{before + sequence.out + after});
    }
  }
}

// A text whose last byte is the last byte of a page, the next page unreadable: the check reads
// nothing past the text, whatever its length against the 32- and 8-byte blocks.
TEST(SSELineSplitter, TheUTF8CheckReadsNothingPastTheText) {
  const long page = ::sysconf(_SC_PAGESIZE);
  void* pages = ::mmap(nullptr, std::size_t(2 * page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  ASSERT_EQ(::mprotect(static_cast<char*>(pages) + page, std::size_t(page), PROT_NONE), 0);
  char* const pageEnd = static_cast<char*>(pages) + page;
  for (const std::size_t length : {std::size_t(0), std::size_t(1), std::size_t(7), std::size_t(8), std::size_t(31),
                                   std::size_t(32), std::size_t(33), std::size_t(64), std::size_t(72)}) {
    SCOPED_TRACE(length);
    char* const text = pageEnd - length;
    std::memset(text, 'a', length);
    EXPECT_EQ(repairedUTF8(std::string_view(text, length)), std::string(length, 'a'));
    if (length >= 2) {
      text[length - 2] = char(0xC3);
      text[length - 1] = char(0xA9);
      EXPECT_EQ(repairedUTF8(std::string_view(text, length)), std::string(length - 2, 'a') + "\xC3\xA9");
    }
  }
  ::munmap(pages, std::size_t(2 * page));
}

TEST(SSELineSplitter, ChunkBoundariesNeverChangeTheLines) {
  std::vector<std::pair<std::string, std::string>> bodies = wireFixtures();
  ASSERT_FALSE(bodies.empty());
  bodies.emplace_back("crlf table", "a\r\nb\r\r\n\r\nc\rd\n\ne\r");
  std::mt19937 random(20261217);
  for (const auto& [name, body] : bodies) {
    SCOPED_TRACE(name);
    const Lines whole = split(body);
    ASSERT_FALSE(whole.empty());
    for (std::size_t cut = 1; cut < body.size(); ++cut) ASSERT_EQ(splitInto(body, {cut}), whole) << "cut at " << cut;
    std::vector<std::size_t> everyByte;
    for (std::size_t cut = 1; cut < body.size(); ++cut) everyByte.push_back(cut);
    EXPECT_EQ(splitInto(body, everyByte), whole);
    for (int round = 0; round < 200; ++round) {
      std::vector<std::size_t> cuts;
      for (std::size_t cut = 1; cut < body.size(); ++cut)
        if (random() % 4 == 0) cuts.push_back(cut);
      ASSERT_EQ(splitInto(body, cuts), whole) << "round " << round;
    }
  }
}

TEST(SSELineSplitter, ACharacterCutBetweenChunksComesOutWhole) {
  const std::string body = "data: \xE2\x82\xAC!\n";  // the euro sign, three bytes
  for (std::size_t first : {7u, 8u}) {
    SSELineSplitter splitter;
    Lines lines;
    splitter.feed(std::string_view(body).substr(0, first), lines);
    EXPECT_TRUE(lines.empty());
    splitter.feed(std::string_view(body).substr(first), lines);
    EXPECT_EQ(lines, Lines{"data: \xE2\x82\xAC!"});
  }
}

TEST(SSELineSplitter, ALineLongerThanTheCapEndsTheResponse) {
  const std::string expected = Texts::kReplyTooLarge;
  const std::string chunk(64 * 1024, 'x');
  {
    // Never a line feed: it stops within one chunk of the cap.
    SSELineSplitter splitter;
    Lines lines;
    std::size_t fed = 0;
    try {
      while (fed < 17 * 1024 * 1024) {
        splitter.feed(chunk, lines);
        fed += chunk.size();
      }
      ADD_FAILURE() << "17 MiB without a line feed were taken";
    } catch (const AIError& error) {
      EXPECT_EQ(error.kind(), AIError::Kind::replyTooLarge);
      EXPECT_EQ(std::string(error.what()), expected);
      EXPECT_EQ(AITransportRetry::plan(error), AITransportRetry::kNone) << "no retry downloads it again";
      EXPECT_LE(fed, SSELineSplitter::kMaxLineBytes + chunk.size());
    }
    EXPECT_LE(splitter.pending(), SSELineSplitter::kMaxLineBytes + 1);
  }
  {
    // A whole line past the cap in one chunk, and one exactly at the cap (with CR LF) that passes.
    const std::string atCap(SSELineSplitter::kMaxLineBytes, 'y');
    SSELineSplitter splitter;
    Lines lines;
    splitter.feed(atCap + "\r\n", lines);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), SSELineSplitter::kMaxLineBytes);
    EXPECT_THROW(splitter.feed(atCap + "y\n", lines), AIError);
    SSELineSplitter atEnd;
    atEnd.feed(atCap + "y", lines);
    EXPECT_THROW(atEnd.finish(), AIError);
  }
}

TEST(SSELineSplitter, EventDataTakesDataLinesOnly) {
  EXPECT_EQ(eventData("data: {}"), std::optional<std::string_view>("{}"));
  EXPECT_EQ(eventData("data:{}"), std::optional<std::string_view>("{}"));
  EXPECT_EQ(eventData("data:  x"), std::optional<std::string_view>(" x"));
  EXPECT_EQ(eventData("data:"), std::optional<std::string_view>(""));
  EXPECT_FALSE(eventData("event: data"));
  EXPECT_FALSE(eventData(": data: x"));
  EXPECT_FALSE(eventData(""));
}

}  // namespace
}  // namespace WendriftAI
