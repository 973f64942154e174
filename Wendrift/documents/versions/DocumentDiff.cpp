#include "documents/versions/DocumentDiff.h"

#include <WendriftKit/TextUtilities.h>

#include <algorithm>

#include "records/ChartSpec.h"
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
  if (isTriviallyNFC(line)) {
    result.tokens.resize(std::size_t(line.size()));
    std::transform(line.begin(), line.end(), result.tokens.begin(), [](QChar c) { return std::int32_t(c.unicode()); });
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

std::size_t characterCount(QStringView line) {
  return isTriviallyNFC(line) ? std::size_t(line.size()) : std::size_t(WendriftKit::graphemeCount(line));
}

// The ranges of a pair compared character by character; none when the pair is marked wholly
// changed instead.
std::optional<std::pair<QList<CharRange>, QList<CharRange>>> boundedWordRanges(QStringView oldLine, QStringView newLine,
                                                                               WordBudget& budget) {
  // Past the budget a pair is not read at all: tokens for the thousands of pairs of a long
  // replaced block cost more than the whole line diff.
  if (budget.units <= 0) return std::nullopt;
  TextTokenizer tokenizer;
  const CharacterTokens a = characterTokens(oldLine, tokenizer);
  const CharacterTokens b = characterTokens(newLine, tokenizer);
  const auto n = a.tokens.size();
  const auto m = b.tokens.size();
  if (std::int64_t(n + m) > WordDiffLimits::pairCharacters) return std::nullopt;
  budget.units -= oldLine.size() + newLine.size();
  const auto script = shortestEditScript(a.tokens, b.tokens, WordDiffLimits::maxEdits);
  if (!script) return std::nullopt;
  std::vector<std::int64_t> removed, inserted;
  for (std::size_t i = 0; i < n; ++i) {
    if (script->removed[i]) removed.push_back(std::int64_t(i));
  }
  for (std::size_t j = 0; j < m; ++j) {
    if (script->inserted[j]) inserted.push_back(std::int64_t(j));
  }
  return std::make_pair(coalesceRanges(removed), coalesceRanges(inserted));
}

// Pairs the run of removed rows starting at `removedStart` with the added rows right after it,
// one to one in order, and sets the ranges of each pair, the removed rows' first. `rows` gives
// `size()`, `kind(i)`, `text(i)`, `setWordRanges(i, ranges)` and `setWhole(i)`. The index past
// the added rows.
template <class Rows>
qsizetype pairRunWordRanges(Rows& rows, qsizetype removedStart, WordBudget& budget) {
  qsizetype i = removedStart;
  while (i < rows.size() && rows.kind(i) == DiffRow::Kind::removed) ++i;
  const qsizetype addedStart = i;
  while (i < rows.size() && rows.kind(i) == DiffRow::Kind::added) ++i;
  const qsizetype pairs = std::min(addedStart - removedStart, i - addedStart);
  std::vector<std::optional<QList<CharRange>>> newSides;
  newSides.reserve(std::size_t(pairs));
  for (qsizetype p = 0; p < pairs; ++p) {
    auto ranges = boundedWordRanges(rows.text(removedStart + p), rows.text(addedStart + p), budget);
    if (!ranges) {
      rows.setWhole(removedStart + p);
      newSides.emplace_back();
      continue;
    }
    rows.setWordRanges(removedStart + p, std::move(ranges->first));
    newSides.emplace_back(std::move(ranges->second));
  }
  for (qsizetype p = 0; p < pairs; ++p) {
    std::optional<QList<CharRange>>& newSide = newSides[std::size_t(p)];
    if (newSide) {
      rows.setWordRanges(addedStart + p, std::move(*newSide));
    } else {
      rows.setWhole(addedStart + p);
    }
  }
  return i;
}

struct DiffRowListAccess {
  QList<DiffRow>& rows;
  qsizetype size() const { return rows.size(); }
  DiffRow::Kind kind(qsizetype i) const { return rows[i].kind; }
  QStringView text(qsizetype i) const { return rows[i].text.view(); }
  void setWordRanges(qsizetype i, QList<CharRange> ranges) { rows[i].wordRanges = std::move(ranges); }
  void setWhole(qsizetype i) { rows[i].wordRanges = whole(characterCount(text(i))); }
};

QList<DiffRow> boundedAttachWordRanges(QList<DiffRow> rows, WordBudget& budget) {
  DiffRowListAccess access{rows};
  qsizetype i = 0;
  while (i < rows.size()) {
    if (rows[i].kind != DiffRow::Kind::removed) {
      ++i;
      continue;
    }
    i = pairRunWordRanges(access, i, budget);
  }
  return rows;
}

}  // namespace

// Makes a `LineDiff`'s rows; also how the pairing reads and marks them.
struct LineDiffBuilder {
  LineDiff& diff;

  qsizetype size() const { return diff.size(); }
  DiffRow::Kind kind(qsizetype i) const { return diff.kind(i); }
  QStringView text(qsizetype i) const { return diff.text(i); }
  // Called in ascending row order.
  void setWordRanges(qsizetype i, QList<CharRange> ranges) {
    Q_ASSERT(diff.m_wordRanges.empty() || diff.m_wordRanges.back().first < i);
    if (!ranges.isEmpty()) diff.m_wordRanges.emplace_back(i, std::move(ranges));
  }
  void setWhole(qsizetype i) { diff.m_rows[std::size_t(i)].wholeMarked = true; }

  static LineDiff compare(const QString& oldText, const QString& newText, WordBudget& budget) {
    LineDiff result;
    // Shared, not copied: the line views below point into these very buffers.
    result.m_oldText = oldText;
    result.m_newText = newText;
    std::vector<qsizetype> removedRuns;
    withLineTokens(oldText, newText, [&](const LineTokens& lines) {
    const std::vector<QStringView>& oldLines = lines.oldLines;
    const std::vector<QStringView>& newLines = lines.newLines;
    const EditScript script = *shortestEditScript(lines.oldTokens, lines.newTokens);

    std::vector<LineDiff::Row>& rows = result.m_rows;
    rows.reserve(oldLines.size() + std::size_t(script.insertions));
    const QChar* oldBase = oldText.constData();
    const QChar* newBase = newText.constData();
    std::size_t i = 0, j = 0;
    for (;;) {
      if (i < oldLines.size() && script.removed[i]) removedRuns.push_back(qsizetype(rows.size()));
      while (i < oldLines.size() && script.removed[i]) {
        rows.push_back({oldLines[i].data() - oldBase, oldLines[i].size(), std::int32_t(i + 1), 0, DiffRow::Kind::removed});
        ++i;
      }
      if (j >= newLines.size()) break;
      if (script.inserted[j]) {
        rows.push_back({newLines[j].data() - newBase, newLines[j].size(), 0, std::int32_t(j + 1), DiffRow::Kind::added});
        ++j;
      } else if (i < oldLines.size()) {
        rows.push_back(
            {newLines[j].data() - newBase, newLines[j].size(), std::int32_t(i + 1), std::int32_t(j + 1), DiffRow::Kind::context});
        ++i;
        ++j;
      } else {
        break;
      }
    }
    });
    LineDiffBuilder builder{result};
    for (const qsizetype run : removedRuns) pairRunWordRanges(builder, run, budget);
    return result;
  }
};

namespace {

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
  auto ranges = boundedWordRanges(oldLine, newLine, budget);
  if (!ranges) return {whole(characterCount(oldLine)), whole(characterCount(newLine))};
  return std::move(*ranges);
}

QList<DiffRow> attachWordRanges(QList<DiffRow> rows) {
  WordBudget budget;
  return boundedAttachWordRanges(std::move(rows), budget);
}

LineDiff lineDiffRows(const QString& oldText, const QString& newText) {
  WordBudget budget;
  return LineDiffBuilder::compare(oldText, newText, budget);
}

QStringView LineDiff::text(qsizetype row) const {
  const Row& r = m_rows[std::size_t(row)];
  return QStringView(r.kind == DiffRow::Kind::removed ? m_oldText : m_newText).sliced(r.start, r.length);
}

const QList<CharRange>* LineDiff::wordRangesOf(qsizetype row) const {
  const auto found = std::lower_bound(m_wordRanges.begin(), m_wordRanges.end(), row,
                                      [](const auto& entry, qsizetype wanted) { return entry.first < wanted; });
  return found != m_wordRanges.end() && found->first == row ? &found->second : nullptr;
}

DiffRow LineDiff::row(qsizetype row) const {
  const Row& r = m_rows[std::size_t(row)];
  DiffRow result;
  result.kind = r.kind;
  if (r.oldLine > 0) result.oldLine = r.oldLine;
  if (r.newLine > 0) result.newLine = r.newLine;
  result.text = DiffText(r.kind == DiffRow::Kind::removed ? m_oldText : m_newText, r.start, r.length);
  if (r.wholeMarked) {
    result.wordRanges = whole(characterCount(result.text.view()));
  } else if (const QList<CharRange>* ranges = wordRangesOf(row)) {
    result.wordRanges = *ranges;
  }
  return result;
}

QList<DiffRow> LineDiff::rows() const {
  QList<DiffRow> result;
  result.reserve(size());
  for (qsizetype i = 0; i < size(); ++i) result.append(row(i));
  return result;
}

bool LineDiff::operator==(const LineDiff& other) const {
  if (size() != other.size() || m_wordRanges != other.m_wordRanges) return false;
  for (qsizetype i = 0; i < size(); ++i) {
    const Row& a = m_rows[std::size_t(i)];
    const Row& b = other.m_rows[std::size_t(i)];
    if (a.kind != b.kind || a.oldLine != b.oldLine || a.newLine != b.newLine || a.wholeMarked != b.wholeMarked ||
        text(i) != other.text(i)) {
      return false;
    }
  }
  return true;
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
      continue;
    }
    const bool sameKind = WendriftKit::equalNFC((*found)->kind, cell.kind);
    if (sameKind && (*found)->source == cell.source) {
      diff.cells.insert(cell.ordinal, Unchanged{});
      continue;
    }
    // Canonically equal sources are told by their line diff, whose lines compare that way: it
    // holds only context rows exactly then (a line feed never composes with its neighbours).
    // Normalising two sources of a megabyte only to compare them took longer than the diff.
    LineDiff lines = LineDiffBuilder::compare((*found)->source, cell.source, budget);
    bool onlyContext = true;
    for (qsizetype row = 0; row < lines.size() && onlyContext; ++row) onlyContext = lines.kind(row) == DiffRow::Kind::context;
    if (sameKind && onlyContext) {
      diff.cells.insert(cell.ordinal, Unchanged{});
    } else {
      // Moved in: the map's insert copies, which for a long text cost as much as the diff's rows.
      diff.cells[cell.ordinal] = Modified{std::move(lines)};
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
      result.insert(cell.ordinal, collapseContext(std::get<Modified>(*state).diff, 25));
    }
  }
  for (const QList<VersionCell>& deleted : deletedAfter) {
    for (const VersionCell& cell : deleted) {
      if (cell.kind == sql) result.insert(cell.ordinal, removedRows(cell.source));
    }
  }
  return result;
}

namespace {

// `kindAt(k)` and `rowAt(k)` read row k of `count`; `all()` is every row.
template <class KindAt, class RowAt, class All>
QList<DiffRow> collapseRows(std::int64_t count, KindAt kindAt, RowAt rowAt, All all, std::int64_t budget) {
  std::int64_t changes = 0;
  for (std::int64_t k = 0; k < count; ++k) changes += kindAt(k) != DiffRow::Kind::context;
  if (changes == 0 || changes == count) return all();
  const std::int64_t left = budget - changes;
  const std::int64_t radius = left < 4 ? 2 : left < 16 ? left / 2 : 8;
  std::vector<bool> kept(std::size_t(count), false);
  // Marks forward from each change; a run already marked by the previous change is skipped.
  std::int64_t markedUpTo = -1;
  for (std::int64_t k = 0; k < count; ++k) {
    if (kindAt(k) == DiffRow::Kind::context) continue;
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
      result.append(rowAt(k));
    } else {
      ++hidden;
    }
  }
  flush();
  return result;
}

}  // namespace

QList<DiffRow> collapseContext(const QList<DiffRow>& rows, std::int64_t budget) {
  return collapseRows(
      rows.size(), [&](std::int64_t k) { return rows[k].kind; }, [&](std::int64_t k) { return rows[k]; },
      [&] { return rows; }, budget);
}

QList<DiffRow> collapseContext(const LineDiff& diff, std::int64_t budget) {
  return collapseRows(
      diff.size(), [&](std::int64_t k) { return diff.kind(k); }, [&](std::int64_t k) { return diff.row(k); },
      [&] { return diff.rows(); }, budget);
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
