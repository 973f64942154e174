// The editor's text rules, limits and ruler rules, without a window.
#include <gtest/gtest.h>

#include "editor/LineNumberRuler.h"
#include "editor/SQLEditor.h"

using namespace Wendrift;

TEST(EditorText, TextDifference) {
  struct Row {
    const char* name;
    QString from;
    QString to;
    SQLEditor::Difference expected;
  };
  const Row rows[] = {
      {"equal", "abc", "abc", {3, 0, ""}},
      {"end differs", "select 1", "select 12", {8, 0, "2"}},
      {"middle", "abXcd", "abYYcd", {2, 1, "YY"}},
      {"prefix and suffix never overlap", "aa", "aaa", {2, 0, "a"}},
      {"all new", "", "x", {0, 0, "x"}},
      {"all gone", "xy", "", {0, 2, ""}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(SQLEditor::textDifference(row.from, row.to), row.expected);
  }
}

TEST(EditorText, LineCountsAndNormalisation) {
  EXPECT_EQ(SQLEditor::lineBreakCount(u"a\nb\n", 0, 4), 2);
  EXPECT_EQ(SQLEditor::lineBreakCount(u"a\nb\n", 2, -1), 0);
  EXPECT_EQ(SQLEditor::lineCount(u"a\nb\nc", 3), 2);
  EXPECT_EQ(SQLEditor::lineCount(u"", 10), 1);
  const QString odd = QStringLiteral("a\r\nb\rc") + QChar(0x2029) + u'd' + QChar(0xFDD0) + u'e' + QChar(0xFDD1) +
                      QChar(0x2028) + QChar(0xA0);
  EXPECT_EQ(SQLEditor::normalizedText(odd), QStringLiteral("a\nb\nc\nd\ne\n") + QChar(0x2028) + QChar(0xA0));
}

TEST(EditorText, ToggleLineComments) {
  struct Row {
    const char* name;
    QString block;
    QString expected;
  };
  const Row rows[] = {
      {"indented line", "  select 1", "  -- select 1"},
      {"uncomments", "  -- select 1", "  select 1"},
      {"two hyphens without a blank", "--x\n-- y", "x\ny"},
      {"blank line untouched", "a\n  \nb\n", "-- a\n  \n-- b\n"},
      {"one line not commented comments all", "-- a\nb", "-- -- a\n-- b"},
      {"tabs count as indentation", "\tx", "\t-- x"},
      {"only blank lines", "\n", "\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(SQLEditor::toggledLineComments(row.block), row.expected);
  }
}

TEST(EditorText, LimitRule) {
  using Limits = SQLEditor::Limits;
  const QString lineMessage = "Line limit reached — an editor can have at most 9,999 lines.";
  const QString sizeMessage = "Size limit reached — an editor can have at most 4,096 characters.";
  // Return on line 9,999 is refused; a letter, a deletion and a line feed for a line feed are not.
  auto atLines = SQLEditor::checkEdit(Limits{9999, 1'000'000, false}, 20'000, 9999, 0, 0, "\n");
  EXPECT_FALSE(atLines.allowed);
  EXPECT_EQ(atLines.message, lineMessage);
  EXPECT_TRUE(SQLEditor::checkEdit(Limits{9999, 1'000'000, false}, 20'000, 9999, 0, 0, "x").allowed);
  EXPECT_TRUE(SQLEditor::checkEdit(Limits{9999, 1'000'000, false}, 20'000, 9999, 1, 1, "\n").allowed);

  const Limits setup{9999, 4096, true};
  const QString paste(200, u'p');
  auto cut = SQLEditor::checkEdit(setup, 4000, 1, 0, 0, paste);
  EXPECT_FALSE(cut.allowed);
  EXPECT_EQ(cut.message, sizeMessage);
  ASSERT_TRUE(cut.fit);
  EXPECT_EQ(cut.fit->size(), 96);

  // A surrogate pair at units 96–97 of the paste is not split: 95 units go in.
  QString pair = QString(95, u'p') + QString::fromUtf16(u"😀") + QString(103, u'p');
  auto backedOff = SQLEditor::checkEdit(setup, 4000, 1, 0, 0, pair);
  ASSERT_TRUE(backedOff.fit);
  EXPECT_EQ(backedOff.fit->size(), 95);

  auto atLimit = SQLEditor::checkEdit(setup, 4096, 1, 0, 0, paste);
  EXPECT_FALSE(atLimit.allowed);
  EXPECT_FALSE(atLimit.fit);
  EXPECT_FALSE(SQLEditor::checkEdit(setup, 4096, 1, 0, 0, "x").fit);  // a typed character is never cut
  EXPECT_TRUE(SQLEditor::checkEdit(setup, 4096, 1, 10, 0, QString(10, u'q')).allowed);
  // Over the limit already: shrinking edits pass, growing ones do not.
  EXPECT_TRUE(SQLEditor::checkEdit(setup, 5000, 1, 5, 0, "ab").allowed);
  EXPECT_FALSE(SQLEditor::checkEdit(setup, 5000, 1, 0, 0, "ab").allowed);

  // The part that fits never carries the text past the line limit either.
  auto lines = SQLEditor::checkEdit(Limits{3, 4096, true}, 4090, 2, 0, 0, "a\nb\nc\nd");
  ASSERT_TRUE(lines.fit);
  EXPECT_EQ(*lines.fit, "a\nb");
}

TEST(LineNumberRuler, WidthButtonStatesAndClicks) {
  EXPECT_EQ(LineNumberRuler::thickness({}), 46);
  EXPECT_EQ(LineNumberRuler::thickness({1, 4}), 64);
  using State = LineNumberRuler::ButtonState;
  struct Row {
    const char* name;
    int statement;
    std::optional<int> running;
    bool isRunning;
    State expected;
  };
  const Row rows[] = {
      {"idle", 1, std::nullopt, false, State::idle},
      {"running one", 2, 2, true, State::running},
      {"others dimmed", 1, 2, true, State::dimmed},
      {"whole document runs", 1, std::nullopt, true, State::dimmed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(LineNumberRuler::buttonState(row.statement, row.running, row.isRunning), row.expected);
  }
  EXPECT_EQ(LineNumberRuler::buttonRect(100, 19), QRectF(5, 102, 15, 15));
  const QList<LineNumberRuler::Button> buttons{{QRectF(5, 2, 15, 15), 1}, {QRectF(5, 40, 15, 15), 2}};
  using Action = LineNumberRuler::ClickAction;
  EXPECT_EQ(LineNumberRuler::click(buttons, {3.5, 1}, std::nullopt, false), std::make_pair(Action::run, 1));
  EXPECT_EQ(LineNumberRuler::click(buttons, {30, 45}, std::nullopt, false).first, Action::none);
  EXPECT_EQ(LineNumberRuler::click(buttons, {10, 45}, 2, true), std::make_pair(Action::stop, 2));
  EXPECT_EQ(LineNumberRuler::click(buttons, {10, 5}, 2, true), std::make_pair(Action::swallow, 1));
  EXPECT_EQ(LineNumberRuler::click(buttons, {10, 5}, std::nullopt, true), std::make_pair(Action::swallow, 1));
}
