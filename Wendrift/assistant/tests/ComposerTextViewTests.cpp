#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QInputMethodEvent>
#include <QTest>

#include "assistant/views/ComposerTextView.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {
namespace {

struct Composer {
  ComposerTextView view;
  int truncations = 0;
  int submits = 0;
  QString edited;

  explicit Composer(int maxChars = 10'000) {
    view.maxChars = maxChars;
    view.onTruncate = [this] { ++truncations; };
    view.onSubmit = [this] { ++submits; };
    view.onTextEdited = [this](const QString& text) { edited = text; };
    view.resize(360, 40);
  }
  void typeOver(const QString& text, int selectFrom, int selectTo) {
    view.setTextFromOutside(text);
    QTextCursor cursor = view.textCursor();
    cursor.setPosition(selectFrom);
    cursor.setPosition(selectTo, QTextCursor::KeepAnchor);
    view.setTextCursor(cursor);
  }
  void paste(const QString& text) {
    QApplication::clipboard()->setText(text);
    view.paste();
  }
  qsizetype length() const { return view.toPlainText().size(); }
};

TEST(ComposerTextView, TheLimitHoldsForPastesKeysAndInputMethodsAtAnyCaret) {
  {
    // 9,990 units and a 40-character paste: ten go in at the caret, one notice.
    Composer c;
    c.typeOver(QString(9'990, QLatin1Char('a')), 5, 5);
    c.paste(QString(40, QLatin1Char('b')));
    EXPECT_EQ(c.length(), 10'000);
    EXPECT_EQ(c.view.toPlainText().mid(5, 11), QString(10, QLatin1Char('b')) + QLatin1Char('a'));
    EXPECT_EQ(c.truncations, 1);
    EXPECT_EQ(c.edited.size(), 10'000);
  }
  {
    // 30 selected at the limit and a paste of 50: 30 replace the selection.
    Composer c;
    c.typeOver(QString(10'000, QLatin1Char('a')), 100, 130);
    c.paste(QString(50, QLatin1Char('b')));
    EXPECT_EQ(c.length(), 10'000);
    EXPECT_EQ(c.view.toPlainText().count(QLatin1Char('b')), 30);
    EXPECT_EQ(c.truncations, 1);
  }
  {
    // At the limit one key changes nothing and says nothing; a paste of two says so.
    Composer c;
    c.typeOver(QString(10'000, QLatin1Char('a')), 10'000, 10'000);
    QTest::keyClick(&c.view, Qt::Key_X);
    EXPECT_EQ(c.length(), 10'000);
    EXPECT_EQ(c.truncations, 0);
    c.paste(QStringLiteral("xy"));
    EXPECT_EQ(c.length(), 10'000);
    EXPECT_EQ(c.truncations, 1);
  }
  {
    // One unit of room before a surrogate pair: the pair stays whole, so nothing goes in.
    Composer c;
    c.typeOver(QString(9'999, QLatin1Char('a')), 0, 0);
    c.paste(QStringLiteral("\U0001F600z"));
    EXPECT_EQ(c.length(), 9'999);
    EXPECT_EQ(c.truncations, 1);
    c.paste(QStringLiteral("z\U0001F600"));
    EXPECT_EQ(c.view.toPlainText().left(1), QStringLiteral("z"));
    EXPECT_EQ(c.length(), 10'000);
  }
  {
    // An input method's commit is cut the same way; its pre-edit text is not counted.
    Composer c;
    c.typeOver(QString(9'998, QLatin1Char('a')), 9'998, 9'998);
    QInputMethodEvent commit(QString(), {});
    commit.setCommitString(QStringLiteral("\u65E5\u672C\u8A9E"));
    QApplication::sendEvent(&c.view, &commit);
    EXPECT_EQ(c.view.toPlainText().right(2), QStringLiteral("\u65E5\u672C"));
    EXPECT_EQ(c.truncations, 1);
  }
  {
    // A text set from outside is shown whole; only the next edit is limited.
    Composer c(10);
    c.view.setTextFromOutside(QString(25, QLatin1Char('q')));
    EXPECT_EQ(c.length(), 25);
    EXPECT_TRUE(c.edited.isEmpty());
  }
}

TEST(ComposerTextView, ReturnSendsAndShiftReturnBreaksTheLine) {
  const struct {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int submits;
    const char* text;
  } cases[] = {
      {Qt::Key_Return, Qt::NoModifier, 1, "ab"},
      {Qt::Key_Enter, Qt::KeypadModifier, 1, "ab"},
      {Qt::Key_Return, Qt::ControlModifier, 1, "ab"},
      {Qt::Key_Return, Qt::AltModifier, 1, "ab"},
      {Qt::Key_Return, Qt::ShiftModifier, 0, "ab\n"},
      {Qt::Key_Enter, Qt::ShiftModifier | Qt::KeypadModifier, 0, "ab\n"},
  };
  for (const auto& k : cases) {
    Composer c;
    c.typeOver(QStringLiteral("ab"), 2, 2);
    QTest::keyClick(&c.view, k.key, k.modifiers);
    EXPECT_EQ(c.submits, k.submits) << int(k.key) << " " << int(k.modifiers);
    EXPECT_EQ(c.view.toPlainText(), QString::fromUtf8(k.text));
  }
}

TEST(ComposerTextView, GrowsLineByLineToItsMostLinesAndNeverBelowOne) {
  Composer c;
  c.view.show();
  const double line = QFontMetricsF(c.view.font()).lineSpacing();
  EXPECT_NEAR(c.view.measuredHeight(), line + 8, 0.5);
  QString text = QStringLiteral("1");
  for (int lines = 2; lines <= 11; ++lines) {
    text += QStringLiteral("\n%1").arg(lines);
    c.view.setTextFromOutside(text);
    EXPECT_NEAR(c.view.measuredHeight(), std::min(lines, 8) * line + 8, 0.5) << lines;
  }
  c.view.setTextFromOutside(QString());
  EXPECT_NEAR(c.view.measuredHeight(), line + 8, 0.5);

  // A larger font scale takes effect at the next theme update.
  ThemeHolder::shared().fontScale.set(1.5);
  c.view.applyTheme();
  EXPECT_NEAR(c.view.measuredHeight(), QFontMetricsF(c.view.font()).lineSpacing() + 8, 0.5);
  EXPECT_GT(c.view.measuredHeight(), line + 8);
  ThemeHolder::shared().fontScale.set(1.0);
}

}  // namespace
}  // namespace Wendrift
