#include "documents/versions/DocumentDiff.h"

#include <WendriftKit/TextUtilities.h>

#include <algorithm>

#include "documents/ChartSpec.h"
#include "records/EditScript.h"

namespace Wendrift {

namespace {

// What is left of a diff's allowance for comparing lines character by character.
struct WordBudget {
  std::int64_t units = WordDiffLimits::budgetUnits;
};

// Tokens for the characters of one line. Code units below U+0300 are one character each (a line
// holds no line feed, so no CR LF pair) and their own NFC form: their token is the code unit.
// Other characters are interned by their NFC form above that range.
struct CharacterTokens {
  std::vector<std::int32_t> tokens;
};

CharacterTokens characterTokens(QStringView line, TextTokenizer& tokenizer) {
  CharacterTokens result;
  bool simple = true;
  for (const QChar c : line) {
    if (c.unicode() >= 0x300) {
      simple = false;
      break;
    }
  }
  if (simple) {
    result.tokens.reserve(std::size_t(line.size()));
    for (const QChar c : line) result.tokens.push_back(std::int32_t(c.unicode()));
    return result;
  }
  for (const QStringView cluster : WendriftKit::graphemeClusters(line)) {
    if (cluster.size() == 1 && cluster[0].unicode() < 0x300) {
      result.tokens.push_back(std::int32_t(cluster[0].unicode()));
    } else {
      result.tokens.push_back(0x300 + tokenizer.token(cluster));
    }
  }
  return result;
}

QList<CharRange> whole(std::size_t count) { return {CharRange{0, std::int64_t(count)}}; }

std::pair<QList<CharRange>, QList<CharRange>> boundedWordRanges(QStringView oldLine, QStringView newLine,
                                                                WordBudget& budget) {
  TextTokenizer tokenizer;
  const CharacterTokens a = characterTokens(oldLine, tokenizer);
  const CharacterTokens b = characterTokens(newLine, tokenizer);
  const auto n = a.tokens.size();
  const auto m = b.tokens.size();
  if (std::int64_t(n + m) > WordDiffLimits::pairCharacters || budget.units <= 0) return {whole(n), whole(m)};
  budget.units -= oldLine.size() + newLine.size();
  const auto script = shortestEditScript(a.tokens, b.tokens, WordDiffLimits::maxEdits);
  if (!script) return {whole(n), whole(m)};
  std::vector<std::int64_t> removed, inserted;
  for (std::size_t i = 0; i < n; ++i) {
    if (script->removed[i]) removed.push_back(std::int64_t(i));
  }
  for (std::size_t j = 0; j < m; ++j) {
    if (script->inserted[j]) inserted.push_back(std::int64_t(j));
  }
  return {coalesceRanges(removed), coalesceRanges(inserted)};
}

// Pairs the run of removed rows starting at `removedStart` with the added rows right after it,
// one to one in order, and sets the ranges of each pair. The index past the added rows.
qsizetype pairRunWordRanges(QList<DiffRow>& rows, qsizetype removedStart, WordBudget& budget) {
  qsizetype i = removedStart;
  while (i < rows.size() && rows[i].kind == DiffRow::Kind::removed) ++i;
  const qsizetype addedStart = i;
  while (i < rows.size() && rows[i].kind == DiffRow::Kind::added) ++i;
  const qsizetype pairs = std::min(addedStart - removedStart, i - addedStart);
  for (qsizetype p = 0; p < pairs; ++p) {
    auto [oldSide, newSide] = boundedWordRanges(rows[removedStart + p].text.view(), rows[addedStart + p].text.view(), budget);
    rows[removedStart + p].wordRanges = std::move(oldSide);
    rows[addedStart + p].wordRanges = std::move(newSide);
  }
  return i;
}

QList<DiffRow> boundedAttachWordRanges(QList<DiffRow> rows, WordBudget& budget) {
  qsizetype i = 0;
  while (i < rows.size()) {
    if (rows[i].kind != DiffRow::Kind::removed) {
      ++i;
      continue;
    }
    i = pairRunWordRanges(rows, i, budget);
  }
  return rows;
}

QList<DiffRow> boundedLineDiffRows(const QString& oldText, const QString& newText, WordBudget& budget) {
  const LineTokens lines = lineTokens(oldText, newText);
  const std::vector<QStringView>& oldLines = lines.oldLines;
  const std::vector<QStringView>& newLines = lines.newLines;
  const EditScript script = *shortestEditScript(lines.oldTokens, lines.newTokens);

  QList<DiffRow> rows;
  rows.reserve(qsizetype(oldLines.size() + std::size_t(script.insertions)));
  // Made in place: a row built aside and moved in was cleared and copied twice.
  const auto append = [&rows](DiffRow::Kind kind, std::optional<std::int64_t> oldLine,
                              std::optional<std::int64_t> newLine, const QString& text, QStringView line) {
    DiffRow& row = rows.emplaceBack();
    row.kind = kind;
    row.oldLine = oldLine;
    row.newLine = newLine;
    row.text = DiffText::within(text, line);
  };
  // Where each run of removed rows starts: the pairs are found from these instead of a second
  // walk over every row, which on a long text with few changes read the whole list again.
  std::vector<qsizetype> removedRuns;
  std::size_t i = 0, j = 0;
  for (;;) {
    if (i < oldLines.size() && script.removed[i]) removedRuns.push_back(rows.size());
    while (i < oldLines.size() && script.removed[i]) {
      append(DiffRow::Kind::removed, std::int64_t(i + 1), std::nullopt, oldText, oldLines[i]);
      ++i;
    }
    if (j >= newLines.size()) break;
    if (script.inserted[j]) {
      append(DiffRow::Kind::added, std::nullopt, std::int64_t(j + 1), newText, newLines[j]);
      ++j;
    } else if (i < oldLines.size()) {
      append(DiffRow::Kind::context, std::int64_t(i + 1), std::int64_t(j + 1), newText, newLines[j]);
      ++i;
      ++j;
    } else {
      break;
    }
  }
  for (const qsizetype run : removedRuns) pairRunWordRanges(rows, run, budget);
  return rows;
}

QList<DiffRow> wholeTextRows(const QString& text, DiffRow::Kind kind) {
  const std::vector<QStringView> lines = splitLines(text);
  QList<DiffRow> rows;
  rows.reserve(qsizetype(lines.size()));
  std::int64_t number = 0;
  for (const QStringView line : lines) {
    ++number;
    DiffRow& row = rows.emplaceBack();
    row.kind = kind;
    if (kind != DiffRow::Kind::added) row.oldLine = number;
    if (kind != DiffRow::Kind::removed) row.newLine = number;
    row.text = DiffText::within(text, line);
  }
  return rows;
}

}  // namespace

QList<CharRange> coalesceRanges(const std::vector<std::int64_t>& offsets) {
  QList<CharRange> ranges;
  for (const std::int64_t offset : offsets) {
    if (!ranges.isEmpty() && ranges.last().upper == offset) {
      ++ranges.last().upper;
    } else {
      ranges.append(CharRange{offset, offset + 1});
    }
  }
  return ranges;
}

std::pair<QList<CharRange>, QList<CharRange>> wordRanges(QStringView oldLine, QStringView newLine) {
  WordBudget budget;
  return boundedWordRanges(oldLine, newLine, budget);
}

QList<DiffRow> attachWordRanges(QList<DiffRow> rows) {
  WordBudget budget;
  return boundedAttachWordRanges(std::move(rows), budget);
}

QList<DiffRow> lineDiffRows(const QString& oldText, const QString& newText) {
  WordBudget budget;
  return boundedLineDiffRows(oldText, newText, budget);
}

DocumentDiff DocumentDiff::compute(const QList<VersionCell>& current, const QList<VersionCell>& base) {
  DocumentDiff diff;
  QHash<std::int64_t, const VersionCell*> baseByOrdinal;
  for (const VersionCell& cell : base) {
    if (!baseByOrdinal.contains(cell.ordinal)) baseByOrdinal.insert(cell.ordinal, &cell);
  }
  QSet<std::int64_t> currentOrdinals;
  WordBudget budget;
  for (const VersionCell& cell : current) {
    currentOrdinals.insert(cell.ordinal);
    const auto found = baseByOrdinal.constFind(cell.ordinal);
    if (found == baseByOrdinal.cend()) {
      diff.cells.insert(cell.ordinal, Added{});
    } else if (WendriftKit::equalNFC((*found)->kind, cell.kind) && WendriftKit::equalNFC((*found)->source, cell.source)) {
      diff.cells.insert(cell.ordinal, Unchanged{});
    } else {
      diff.cells.insert(cell.ordinal, Modified{boundedLineDiffRows((*found)->source, cell.source, budget)});
    }
  }
  std::int64_t anchor = 0;
  for (const VersionCell& cell : base) {
    if (currentOrdinals.contains(cell.ordinal)) {
      anchor = cell.ordinal;
    } else {
      diff.deletedAfter[anchor].append(cell);
    }
  }
  return diff;
}

QMap<std::int64_t, QList<DiffRow>> DocumentDiff::rowsByOrdinal(const QList<VersionCell>& current) const {
  static const QString sql = QStringLiteral("sql");
  static const QString chart = QStringLiteral("chart");
  QMap<std::int64_t, QList<DiffRow>> result;
  for (const VersionCell& cell : current) {
    const auto state = cells.constFind(cell.ordinal);
    if (state == cells.cend() || std::holds_alternative<Unchanged>(*state)) {
      if (cell.kind == sql) result.insert(cell.ordinal, contextRows(cell.source));
    } else if (std::holds_alternative<Added>(*state)) {
      if (cell.kind == sql) result.insert(cell.ordinal, addedRows(cell.source));
    } else if (cell.kind != chart) {
      result.insert(cell.ordinal, collapseContext(std::get<Modified>(*state).rows, 25));
    }
  }
  for (const QList<VersionCell>& deleted : deletedAfter) {
    for (const VersionCell& cell : deleted) {
      if (cell.kind == sql) result.insert(cell.ordinal, removedRows(cell.source));
    }
  }
  return result;
}

QList<DiffRow> collapseContext(const QList<DiffRow>& rows, std::int64_t budget) {
  std::int64_t changes = 0;
  for (const DiffRow& row : rows) changes += row.kind != DiffRow::Kind::context;
  if (changes == 0 || changes == rows.size()) return rows;
  const std::int64_t left = budget - changes;
  const std::int64_t radius = left < 4 ? 2 : left < 16 ? left / 2 : 8;
  const auto count = std::int64_t(rows.size());
  std::vector<bool> kept(std::size_t(count), false);
  // Marks forward from each change; a run already marked by the previous change is skipped.
  std::int64_t markedUpTo = -1;
  for (std::int64_t k = 0; k < count; ++k) {
    if (rows[k].kind == DiffRow::Kind::context) continue;
    for (std::int64_t r = std::max({k - radius, std::int64_t(0), markedUpTo + 1}); r <= std::min(k + radius, count - 1);
         ++r) {
      kept[std::size_t(r)] = true;
    }
    markedUpTo = std::max(markedUpTo, std::min(k + radius, count - 1));
  }
  QList<DiffRow> result;
  std::int64_t hidden = 0;
  const auto flush = [&] {
    if (hidden == 0) return;
    result.append(DiffRow{DiffRow::Kind::gap, std::nullopt, std::nullopt, QString::number(hidden), {}});
    hidden = 0;
  };
  for (std::int64_t k = 0; k < count; ++k) {
    if (kept[std::size_t(k)]) {
      flush();
      result.append(rows[k]);
    } else {
      ++hidden;
    }
  }
  flush();
  return result;
}

QList<DiffRow> addedRows(const QString& text) { return wholeTextRows(text, DiffRow::Kind::added); }
QList<DiffRow> contextRows(const QString& text) { return wholeTextRows(text, DiffRow::Kind::context); }
QList<DiffRow> removedRows(const QString& text) { return wholeTextRows(text, DiffRow::Kind::removed); }

QList<SplitDiffRow> splitDiffRows(const QList<DiffRow>& rows) {
  QList<SplitDiffRow> pairs;
  qsizetype i = 0;
  while (i < rows.size()) {
    const DiffRow& row = rows[i];
    if (row.kind == DiffRow::Kind::context || row.kind == DiffRow::Kind::gap) {
      pairs.append(SplitDiffRow{row, row});
      ++i;
    } else if (row.kind == DiffRow::Kind::added) {
      pairs.append(SplitDiffRow{std::nullopt, row});
      ++i;
    } else {
      const qsizetype removedStart = i;
      while (i < rows.size() && rows[i].kind == DiffRow::Kind::removed) ++i;
      const qsizetype addedStart = i;
      while (i < rows.size() && rows[i].kind == DiffRow::Kind::added) ++i;
      const qsizetype removedCount = addedStart - removedStart;
      const qsizetype addedCount = i - addedStart;
      for (qsizetype p = 0; p < std::max(removedCount, addedCount); ++p) {
        SplitDiffRow pair;
        if (p < removedCount) pair.left = rows[removedStart + p];
        if (p < addedCount) pair.right = rows[addedStart + p];
        pairs.append(std::move(pair));
      }
    }
  }
  return pairs;
}

QString chartSummaryLine(const QString& source) {
  const ChartSpec spec = ChartSpec::decode(source);
  if (!spec.table.isEmpty()) return QStringLiteral("Chart of ") + resultTableLabel(spec.table);
  return QStringLiteral("Chart (no table selected)");
}

}  // namespace Wendrift
