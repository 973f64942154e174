#include <gtest/gtest.h>

#include <QStringList>

#include <random>

#include "records/ChartSpec.h"
#include "documents/versions/DocumentDiff.h"
#include "records/DocumentVersion.h"
#include "records/EditScript.h"

namespace Wendrift {
namespace {

using Kind = DiffRow::Kind;

DiffRow row(Kind kind, std::optional<std::int64_t> oldLine, std::optional<std::int64_t> newLine, const QString& text,
            QList<CharRange> ranges = {}) {
  return DiffRow{kind, oldLine, newLine, text, std::move(ranges)};
}

DiffRow ctx(const QString& text) { return row(Kind::context, 1, 1, text); }
DiffRow add(const QString& text) { return row(Kind::added, std::nullopt, 1, text); }
DiffRow rem(const QString& text) { return row(Kind::removed, 1, std::nullopt, text); }

VersionCell vcell(const QString& kind, const QString& source, std::int64_t ordinal,
                  CellDisplayMode mode = CellDisplayMode::visible) {
  return VersionCell{kind, source, ordinal, mode};
}

// The length of a longest common subsequence by the textbook table, the reference for counts.
std::int64_t plainLCS(const QStringList& a, const QStringList& b) {
  std::vector<std::int64_t> previous(std::size_t(b.size() + 1), 0), current(previous.size(), 0);
  for (const QString& x : a) {
    for (qsizetype j = 0; j < b.size(); ++j) {
      current[std::size_t(j + 1)] =
          x == b[j] ? previous[std::size_t(j)] + 1 : std::max(previous[std::size_t(j + 1)], current[std::size_t(j)]);
    }
    std::swap(previous, current);
  }
  return previous.back();
}

QStringList linesOf(const QString& text) { return text.isEmpty() ? QStringList() : text.split(u'\n'); }

TEST(LineDiffRows, RowsOfTheDocumentedCases) {
  struct Case {
    const char* name;
    QString oldText, newText;
    QList<DiffRow> rows;
  };
  const std::vector<Case> cases{
      {"added to empty", "", "a\nb", {row(Kind::added, {}, 1, "a"), row(Kind::added, {}, 2, "b")}},
      {"all removed", "a\nb", "", {row(Kind::removed, 1, {}, "a"), row(Kind::removed, 2, {}, "b")}},
      {"one replaced",
       "a\nb\nc",
       "a\nx\nc",
       {row(Kind::context, 1, 1, "a"), row(Kind::removed, 2, {}, "b", {{0, 1}}), row(Kind::added, {}, 2, "x", {{0, 1}}),
        row(Kind::context, 3, 3, "c")}},
      {"last line feed dropped", "x\n", "x", {row(Kind::context, 1, 1, "x"), row(Kind::removed, 2, {}, "")}},
      {"one character", "select 1", "select 2",
       {row(Kind::removed, 1, {}, "select 1", {{7, 8}}), row(Kind::added, {}, 1, "select 2", {{7, 8}})}},
      {"carriage return kept", "a\r\nb", "a\nb",
       {row(Kind::removed, 1, {}, "a\r", {{1, 2}}), row(Kind::added, {}, 1, "a", {}), row(Kind::context, 2, 2, "b")}},
      {"three removed, one added",
       "p\nq\nr",
       "s",
       {row(Kind::removed, 1, {}, "p", {{0, 1}}), row(Kind::removed, 2, {}, "q"), row(Kind::removed, 3, {}, "r"),
        row(Kind::added, {}, 1, "s", {{0, 1}})}},
      // A composed é and e + combining acute are one line and one character.
      {"canonically equal", QString::fromUtf8("caf\u00e9\nx"), QString::fromUtf8("cafe\u0301\ny"),
       {row(Kind::context, 1, 1, QString::fromUtf8("cafe\u0301")), row(Kind::removed, 2, {}, "x", {{0, 1}}),
        row(Kind::added, {}, 2, "y", {{0, 1}})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lineDiffRows(c.oldText, c.newText).rows(), c.rows);
  }
}

TEST(LineDiffRows, SwappedLinesMakeTwoChangesAndCharactersAreClusters) {
  const QList<DiffRow> rows = lineDiffRows("a\nb", "b\na").rows();
  qsizetype changes = 0;
  for (const DiffRow& r : rows) changes += r.kind != Kind::context;
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(rows.size(), 3);
  for (const DiffRow& r : rows) EXPECT_TRUE(r.wordRanges.isEmpty());  // not adjacent: no pairs

  // A flag of two code points and a decomposed letter count as one character each.
  const auto [oldSide, newSide] = wordRanges(QString::fromUtf8("a\U0001F1E9\U0001F1EAb"), QString::fromUtf8("ae\u0301b"));
  EXPECT_EQ(oldSide, (QList<CharRange>{{1, 2}}));
  EXPECT_EQ(newSide, (QList<CharRange>{{1, 2}}));
}

// Rows share the texts they were cut from instead of copying each line: they must read the same
// once the caller's strings are changed in place or gone.
TEST(LineDiffRows, RowsOutliveAndIgnoreChangesToTheTextsTheyCameFrom) {
  QList<DiffRow> rows;
  QList<DiffRow> whole;
  {
    QString oldText = QStringLiteral("keep\nold line\ntail");
    QString newText = QStringLiteral("keep\nnew line\ntail");
    oldText.detach();
    newText.detach();
    rows = lineDiffRows(oldText, newText).rows();
    whole = contextRows(newText);
    oldText[0] = u'X';
    newText.replace(QStringLiteral("new"), QStringLiteral("NEW"));
    newText.append(QStringLiteral("\nmore"));
  }
  EXPECT_EQ(rows, (QList<DiffRow>{row(Kind::context, 1, 1, "keep"), row(Kind::removed, 2, {}, "old line", {{0, 3}}),
                                  row(Kind::added, {}, 2, "new line", {{0, 3}}), row(Kind::context, 3, 3, "tail")}));
  EXPECT_EQ(whole, contextRows("keep\nnew line\ntail"));
}

// Two diffs are equal when their rows read the same, whatever buffers the texts came in.
TEST(LineDiffRows, DiffsAreEqualExactlyWhenTheirRowsAre) {
  const LineDiff diff = lineDiffRows("keep\nold\ntail", "keep\nnew\ntail");
  QString oldCopy = QStringLiteral("keep\nold\ntail"), newCopy = QStringLiteral("keep\nnew\ntail");
  oldCopy.detach();
  newCopy.detach();
  EXPECT_TRUE(diff == lineDiffRows(oldCopy, newCopy));
  struct Case {
    const char* name;
    QString oldText, newText;
  };
  const QList<Case> others = {
      {"another added line", "keep\nold\ntail", "keep\nnow\ntail"},
      {"another removed line", "keep\nolt\ntail", "keep\nnew\ntail"},
      {"one row more", "keep\nold\ntail", "keep\nnew\ntail\n"},
      {"the changed lines swapped", "keep\nnew\ntail", "keep\nold\ntail"},
  };
  for (const Case& c : others) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(diff == lineDiffRows(c.oldText, c.newText));
  }
  EXPECT_FALSE(lineDiffRows("a", "") == lineDiffRows("", "a"));  // one line, removed or added
}

TEST(WordRanges, LongOrCostlyPairsAreMarkedWhole) {
  QString oldLine(1200, u'a'), newLine(1200, u'a');
  newLine[600] = u'b';
  EXPECT_EQ(wordRanges(oldLine, newLine), std::make_pair(QList<CharRange>{{0, 1200}}, QList<CharRange>{{0, 1200}}));
  EXPECT_EQ(wordRanges(u"", QString(2001, u'x')).first, (QList<CharRange>{{0, 0}}));

  // Past the edit cap: two unrelated lines of 400 characters each.
  std::mt19937 random(7);
  QString left, right;
  for (int i = 0; i < 400; ++i) {
    left += QChar(u'a' + int(random() % 26));
    right += QChar(u'A' + int(random() % 26));
  }
  EXPECT_EQ(wordRanges(left, right), std::make_pair(QList<CharRange>{{0, 400}}, QList<CharRange>{{0, 400}}));

  // Past the per-diff budget, later pairs are marked whole while lines stay exact.
  QStringList oldLines, newLines;
  const qsizetype pairs = WordDiffLimits::budgetUnits / 200 + 10;
  for (qsizetype i = 0; i < pairs; ++i) {
    oldLines.append(QString(99, u'o') + QString::number(i % 10));
    newLines.append(QString(99, u'o') + QStringLiteral("x"));
  }
  const QList<DiffRow> rows = lineDiffRows(oldLines.join(u'\n'), newLines.join(u'\n')).rows();
  EXPECT_EQ(rows.first().wordRanges, (QList<CharRange>{{99, 100}}));
  EXPECT_EQ(rows.last().wordRanges, (QList<CharRange>{{0, 100}}));
}

TEST(EditScript, RandomPairsRebuildBothTextsAndCountAsThePlainLCS) {
  std::mt19937 random(21);
  // Lines of plain Latin, of units from U+0200 up (cut and hashed alike, checked more closely)
  // and of Cyrillic (already in normal form, looked up through the normaliser's check).
  const QStringList stems{QStringLiteral("line "), QString::fromUtf8("\u0237ine "), QString::fromUtf8("\u0451\u0436 ")};
  for (int round = 0; round < 300; ++round) {
    // Few kinds of line (many repeats) or many (the tokenizer's table grows); an unrelated text,
    // the same text, or the same with a few lines changed, inserted and removed, or whole blocks
    // of lines inserted and removed (longer than the old lines read ahead of the new ones).
    const int alphabet = round % 3 == 0 ? 2 + int(random() % 400) : 2 + int(random() % 6);
    const QString& stem = stems[round % stems.size()];
    const auto line = [&] { return stem + QString::number(random() % alphabet); };
    const auto lines = [&](int count) {
      QStringList list;
      for (int i = 0; i < count; ++i) list.append(line());
      return list;
    };
    const QStringList oldLines = lines(int(random() % (round % 5 == 0 ? 1201 : 301)));
    QStringList newLines;
    switch (random() % 5) {
      case 0: newLines = oldLines; break;
      case 1:
        newLines = oldLines;
        for (int edit = int(random() % 8); edit > 0; --edit) {
          const auto at = qsizetype(random() % std::uint32_t(newLines.size() + 1));
          const int what = int(random() % 3);
          if (what == 0 || at == newLines.size()) {
            newLines.insert(at, line());
          } else if (what == 1) {
            newLines.removeAt(at);
          } else {
            newLines[at] = line();
          }
        }
        break;
      case 2:
        newLines = oldLines;
        for (int edit = int(random() % 3); edit >= 0; --edit) {
          const auto at = qsizetype(random() % std::uint32_t(newLines.size() + 1));
          const auto length = qsizetype(random() % 200);
          if (random() % 2) {
            newLines.remove(at, std::min(length, newLines.size() - at));
          } else {
            for (qsizetype i = 0; i < length; ++i) newLines.insert(at, stem + QStringLiteral("new ") + QString::number(i));
          }
        }
        break;
      default: newLines = lines(int(random() % 301));
    }
    const QString oldText = oldLines.join(u'\n');
    const QString newText = newLines.join(u'\n');
    SCOPED_TRACE(round);

    QStringList rebuiltOld, rebuiltNew;
    std::int64_t added = 0, removed = 0;
    const LineDiff diff = lineDiffRows(oldText, newText);
    const QList<DiffRow> rows = diff.rows();
    // Folded in place, the diff keeps and hides the rows its whole list would.
    ASSERT_EQ(collapseContext(diff, 25), collapseContext(rows, 25));
    for (const DiffRow& r : rows) {
      if (r.kind != Kind::added) rebuiltOld.append(r.text.toString());
      if (r.kind != Kind::removed) rebuiltNew.append(r.text.toString());
      added += r.kind == Kind::added;
      removed += r.kind == Kind::removed;
      if (r.kind != Kind::added) {
        ASSERT_EQ(r.oldLine, rebuiltOld.size());
      }
      if (r.kind != Kind::removed) {
        ASSERT_EQ(r.newLine, rebuiltNew.size());
      }
    }
    ASSERT_EQ(rebuiltOld, linesOf(oldText));
    ASSERT_EQ(rebuiltNew, linesOf(newText));
    const std::int64_t common = plainLCS(linesOf(oldText), linesOf(newText));
    ASSERT_EQ(added, linesOf(newText).size() - common);
    ASSERT_EQ(removed, linesOf(oldText).size() - common);
    ASSERT_EQ(DocumentVersion::lineChangeCounts(oldText, newText), std::make_pair(added, removed));
  }
}

TEST(EditScript, GivesUpPastItsCapButNeverBelowIt) {
  const std::vector<std::int32_t> a{1, 2, 3, 4, 5, 6};
  const std::vector<std::int32_t> b{6, 5, 4, 3, 2, 1};  // LCS 1: ten edits
  EXPECT_FALSE(shortestEditScript(a, b, 9));
  const auto script = shortestEditScript(a, b, 10);
  ASSERT_TRUE(script);
  EXPECT_EQ(script->removals + script->insertions, 10);

  // Random pairs around a machine word's length and past several: the cap is judged by the
  // common length before any search, so it must hold to the edit at every size and alphabet,
  // with common ends and tokens found on one side only around the middle.
  std::mt19937 random(11);
  for (const int length : {1, 63, 64, 65, 127, 129, 300}) {
    for (const int alphabet : {2, 5, 26, 900}) {
      SCOPED_TRACE(testing::Message() << length << " of " << alphabet);
      std::vector<std::int32_t> x, y;
      for (int i = 0; i < length; ++i) x.push_back(std::int32_t(random() % alphabet));
      for (int i = 0; i < length + int(random() % 9) - 4; ++i) y.push_back(std::int32_t(random() % alphabet));
      x.insert(x.begin(), 7);
      y.insert(y.begin(), 7);
      y.push_back(1000);
      QStringList xs, ys;
      for (const std::int32_t t : x) xs.append(QString::number(t));
      for (const std::int32_t t : y) ys.append(QString::number(t));
      const std::int64_t edits = std::int64_t(x.size() + y.size()) - 2 * plainLCS(xs, ys);
      EXPECT_FALSE(shortestEditScript(x, y, edits - 1));
      const auto exact = shortestEditScript(x, y, edits);
      ASSERT_TRUE(exact);
      EXPECT_EQ(exact->removals + exact->insertions, edits);
    }
  }
}

TEST(LineChangeCounts, DocumentedCases) {
  struct Case {
    QString oldText, newText;
    std::int64_t additions, deletions;
  };
  for (const Case& c : std::vector<Case>{{"a\nb", "a\nc\nb", 1, 0},
                                         {"", "x", 1, 0},
                                         {"x", "", 0, 1},
                                         {"x\n", "x", 0, 1},
                                         {"same\ntext", "same\ntext", 0, 0},
                                         // Lines equal at either end are cut off before the
                                         // comparison: cuts beside a last line feed, at a text's
                                         // start or end, and beside canonically equal lines.
                                         {"a\nb\nc\nd", "a\nb\nX\nc\nd", 1, 0},
                                         {"a\n", "a\nx", 1, 1},
                                         {"a\nb", "a\nb\n", 1, 0},
                                         {"a\nb\n", "a\nb", 0, 1},
                                         {"a\nb", "a\n\nb", 1, 0},
                                         {"x\ny\nz", "w\ny\nz", 1, 1},
                                         {"\nx", "\nz\nx", 1, 0},
                                         {"p\nq\ne\u0301\nr", "p\nq\n\u00e9\nr\ns", 1, 0},
                                         {"e\u0301\nk\nz", "\u00e9\nK\nz", 1, 1}}) {
    SCOPED_TRACE(c.oldText.toStdString() + " -> " + c.newText.toStdString());
    EXPECT_EQ(DocumentVersion::lineChangeCounts(c.oldText, c.newText), std::make_pair(c.additions, c.deletions));
  }
}

TEST(Identity, WhatTellsTwoStatesApart) {
  const auto identity = [](const QList<VersionCell>& cells, const QList<VersionParameter>& parameters = {}) {
    return DocumentVersion::identity(cells, parameters);
  };
  const QString separator = QString(2, QChar(0x2029)) + "params" + QString(2, QChar(0x2029));
  EXPECT_EQ(identity({}), separator);
  EXPECT_EQ(separator.toUtf8().size(), 18);
  EXPECT_EQ(DocumentVersion::cellsIdentity({vcell("sql", "a", 1), vcell("markdown", "b", 2)}),
            QString(QChar(0x2029)) + "sql" + QChar(0x1F) + "visible\na\n" + QChar(0x2029) + "markdown" + QChar(0x1F) +
                "visible\nb");

  const QList<VersionCell> cells{vcell("sql", "a", 1), vcell("markdown", "b", 2)};
  EXPECT_NE(identity(cells), identity({cells[1], cells[0]}));
  EXPECT_EQ(identity(cells), identity({vcell("sql", "a", 7), vcell("markdown", "b", 9)}));
  EXPECT_NE(identity(cells), identity({vcell("sql", "a", 1, CellDisplayMode::hidden), cells[1]}));

  VersionParameter a{"a", ParamType::text, {"1", "2"}, {}};
  VersionParameter b{"b", ParamType::number, {}, {}};
  EXPECT_EQ(identity(cells, {a, b}), identity(cells, {b, a}));
  VersionParameter changed = a;
  changed.config.placeholder = "other";
  EXPECT_NE(identity(cells, {a, b}), identity(cells, {changed, b}));

  // Charts count in the identity, never in the lines.
  const QList<VersionCell> withChart{vcell("sql", "x", 1), vcell("chart", "{\"table\":\"t\"}", 2)};
  EXPECT_EQ(DocumentVersion::countableText(withChart), "x");
  EXPECT_EQ(DocumentVersion::countableText({vcell("sql", "x", 1), vcell("markdown", "y", 2)}), "x\ny");
}

TEST(DocumentDiff, CellStatesAndWhereDeletedCellsGo) {
  const QList<VersionCell> base{vcell("sql", "gone first", 1), vcell("sql", "kept", 2), vcell("sql", "old", 3),
                                vcell("markdown", "gone", 4), vcell("sql", "gone too", 5), vcell("sql", "same", 6)};
  const QList<VersionCell> current{vcell("sql", "kept", 2, CellDisplayMode::hidden), vcell("sql", "new", 3),
                                   vcell("sql", "same", 6), vcell("chart", "", 9)};
  const DocumentDiff diff = DocumentDiff::compute(current, base);
  EXPECT_EQ(diff.cells.value(2), DocumentDiff::CellState(DocumentDiff::Unchanged{}));  // display mode not compared
  EXPECT_EQ(diff.cells.value(3), DocumentDiff::CellState(DocumentDiff::Modified{lineDiffRows("old", "new")}));
  EXPECT_EQ(diff.cells.value(9), DocumentDiff::CellState(DocumentDiff::Added{}));
  EXPECT_EQ(diff.deletedAfter.value(0), (QList<VersionCell>{base[0]}));
  EXPECT_EQ(diff.deletedAfter.value(3), (QList<VersionCell>{base[3], base[4]}));
  EXPECT_EQ(diff.deletedAfter.size(), 2);

  const auto rows = diff.rowsByOrdinal(current);
  EXPECT_EQ(rows.value(2), contextRows("kept"));
  EXPECT_EQ(rows.value(1), removedRows("gone first"));
  EXPECT_EQ(rows.value(5), removedRows("gone too"));
  EXPECT_FALSE(rows.contains(4));  // a deleted Markdown cell
  EXPECT_FALSE(rows.contains(9));  // an added chart

  // Sources equal only in normal form, over several lines: unchanged; one more line: modified.
  const QString composed = QString::fromUtf8("select 'caf\u00e9'\n-- \u00c5 done");
  const QString decomposed = QString::fromUtf8("select 'cafe\u0301'\n-- A\u030a done");
  EXPECT_EQ(DocumentDiff::compute({vcell("sql", composed, 1)}, {vcell("sql", decomposed, 1)}).cells.value(1),
            DocumentDiff::CellState(DocumentDiff::Unchanged{}));
  EXPECT_TRUE(std::holds_alternative<DocumentDiff::Modified>(
      DocumentDiff::compute({vcell("sql", composed + "\n", 1)}, {vcell("sql", decomposed, 1)}).cells.value(1)));

  // The kind alone changed: modified, context rows only.
  const DocumentDiff kind = DocumentDiff::compute({vcell("markdown", "a", 1)}, {vcell("sql", "a", 1)});
  ASSERT_TRUE(std::holds_alternative<DocumentDiff::Modified>(kind.cells.value(1)));
  EXPECT_EQ(std::get<DocumentDiff::Modified>(kind.cells.value(1)).diff.rows(), QList<DiffRow>{row(Kind::context, 1, 1, "a")});
}

TEST(CollapseContext, RadiusShrinksWithTheChangesAndGapsCountHiddenRows) {
  struct Case {
    int changes;
    std::int64_t radius;
  };
  for (const Case& c : std::vector<Case>{{1, 8}, {10, 7}, {20, 2}, {30, 2}}) {
    SCOPED_TRACE(c.changes);
    QList<DiffRow> rows;
    for (int i = 0; i < c.changes * 40; ++i) rows.append(i % 40 == 20 ? add("x") : ctx("c"));
    const QList<DiffRow> collapsed = collapseContext(rows, 25);
    ASSERT_EQ(collapsed.first().kind, Kind::gap);
    EXPECT_EQ(collapsed.first().text, QString::number(20 - c.radius));
    EXPECT_EQ(collapsed.size(), c.changes * (2 * c.radius + 1) + c.changes + 1);
  }

  QList<DiffRow> rows;
  for (int i = 0; i < 41; ++i) rows.append(i == 20 ? add("x") : ctx(QString::number(i)));
  const QList<DiffRow> collapsed = collapseContext(rows, 25);
  ASSERT_EQ(collapsed.size(), 19);
  EXPECT_EQ(collapsed.first(), row(Kind::gap, {}, {}, "12"));
  EXPECT_EQ(collapsed[1], rows[12]);
  EXPECT_EQ(collapsed.last(), row(Kind::gap, {}, {}, "12"));

  const QList<DiffRow> allContext{ctx("a"), ctx("b")};
  EXPECT_EQ(collapseContext(allContext, 25), allContext);
  const QList<DiffRow> allChanges{add("a"), rem("b")};
  EXPECT_EQ(collapseContext(allChanges, 25), allChanges);
  QList<DiffRow> atStart{add("first")};
  for (int i = 0; i < 5; ++i) atStart.append(ctx("c"));
  EXPECT_EQ(collapseContext(atStart, 25), atStart);  // nothing far enough to hide
}

TEST(WholeTextRows, OneRowPerLine) {
  EXPECT_TRUE(addedRows("").isEmpty());
  EXPECT_EQ(addedRows("a\n"), (QList<DiffRow>{row(Kind::added, {}, 1, "a"), row(Kind::added, {}, 2, "")}));
  EXPECT_EQ(contextRows("a\nb"), (QList<DiffRow>{row(Kind::context, 1, 1, "a"), row(Kind::context, 2, 2, "b")}));
  EXPECT_EQ(removedRows("a"), (QList<DiffRow>{row(Kind::removed, 1, {}, "a")}));
}

TEST(SplitDiffRows, PairsRemovedRunsWithTheAddedRunsAfterThem) {
  const DiffRow gap = row(Kind::gap, {}, {}, "4");
  EXPECT_EQ(splitDiffRows({rem("a"), rem("b"), add("c"), add("x2"), ctx("k")}).size(), 3);
  EXPECT_EQ(splitDiffRows({rem("a"), rem("b"), add("c")}),
            (QList<SplitDiffRow>{{rem("a"), add("c")}, {rem("b"), std::nullopt}}));
  EXPECT_EQ(splitDiffRows({add("x")}), (QList<SplitDiffRow>{{std::nullopt, add("x")}}));
  EXPECT_EQ(splitDiffRows({gap, ctx("k")}), (QList<SplitDiffRow>{{gap, gap}, {ctx("k"), ctx("k")}}));
  EXPECT_EQ(splitDiffRows({rem("a"), ctx("k"), add("b")}),
            (QList<SplitDiffRow>{{rem("a"), std::nullopt}, {ctx("k"), ctx("k")}, {std::nullopt, add("b")}}));
  EXPECT_TRUE(splitDiffRows({}).isEmpty());
}

TEST(ChartSummaryLine, NamesTheTableByItsLabel) {
  EXPECT_EQ(chartSummaryLine("  {\"table\":\"cell_3_query_2_results\",\"mark\":\"bar\",\"kind\":1}\n"),
            QString::fromUtf8("Chart of Cell 3 \u00b7 Query 2"));
  EXPECT_EQ(chartSummaryLine("{\"table\":\"query_7_results\",\"mark\":\"arc\"}"), "Chart of Query 7");
  EXPECT_EQ(chartSummaryLine("{\"table\":\"mine_results\",\"mark\":\"line\"}"), "Chart of mine_results");
  // A source without a mark is not a chart's text: it reads as no table.
  EXPECT_EQ(chartSummaryLine("{\"table\":\"query_7_results\"}"), "Chart (no table selected)");
  EXPECT_EQ(chartSummaryLine(""), "Chart (no table selected)");
  EXPECT_EQ(chartSummaryLine("{not json"), "Chart (no table selected)");
  EXPECT_EQ(resultTableLabel("cell_03_query_1_results"), QString::fromUtf8("Cell 3 \u00b7 Query 1"));
  EXPECT_EQ(resultTableLabel("cell_x_query_1_results"), "cell_x_query_1_results");
}

}  // namespace
}  // namespace Wendrift
