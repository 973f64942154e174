#include "assistant/EditDiff.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "records/EditScript.h"

namespace Wendrift {

namespace {

// The lines of one side as views into its text, and their tokens: exact line equality (no
// normalisation: the editor's lines compare as they are), both sides from one tokenizer.
struct SuggestionLines {
  const std::vector<QStringView>& lines;
  const std::vector<std::int32_t>& tokens;
  qsizetype size() const { return qsizetype(lines.size()); }
  QStringView operator[](qsizetype i) const { return lines[std::size_t(i)]; }
  std::int32_t token(qsizetype i) const { return tokens[std::size_t(i)]; }
};

// The tokenizer gives the empty text no line; here it is one empty line.
struct OwnLines {
  std::vector<QStringView> lines;
  std::vector<std::int32_t> tokens;
  OwnLines(const QString& text, TextTokenizer& tokenizer) {
    tokenizer.lineTokens(text, lines, tokens);
    if (lines.empty()) {
      lines.push_back(QStringView(text));
      tokens.push_back(tokenizer.token(QStringView(text)));
    }
  }
  SuggestionLines view() const { return {lines, tokens}; }
};

void appendTableOps(const SuggestionLines& a, qsizetype aFrom, qsizetype m, const SuggestionLines& b, qsizetype bFrom,
                    qsizetype n, std::vector<EditDiff::Tok>& ops) {
  using EditDiff::TokKind;
  const std::size_t width = std::size_t(n) + 1;
  std::vector<std::int32_t> table((std::size_t(m) + 1) * width, 0);
  const auto at = [&](qsizetype i, qsizetype j) -> std::int32_t& { return table[std::size_t(i) * width + std::size_t(j)]; };
  const auto same = [&](qsizetype i, qsizetype j) { return a.token(aFrom + i) == b.token(bFrom + j); };
  for (qsizetype i = m - 1; i >= 0; --i)
    for (qsizetype j = n - 1; j >= 0; --j)
      at(i, j) = same(i, j) ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
  qsizetype i = 0, j = 0;
  while (i < m && j < n) {
    if (same(i, j)) {
      ops.push_back({TokKind::eq, a[aFrom + i]});
      ++i;
      ++j;
    } else if (at(i + 1, j) >= at(i, j + 1)) {
      ops.push_back({TokKind::del, a[aFrom + i++]});
    } else {
      ops.push_back({TokKind::add, b[bFrom + j++]});
    }
  }
  for (; i < m; ++i) ops.push_back({TokKind::del, a[aFrom + i]});
  for (; j < n; ++j) ops.push_back({TokKind::add, b[bFrom + j]});
}

void appendScriptOps(const SuggestionLines& a, qsizetype aFrom, qsizetype m, const SuggestionLines& b, qsizetype bFrom,
                     qsizetype n, std::vector<EditDiff::Tok>& ops) {
  using EditDiff::TokKind;
  const std::vector<std::int32_t> oldTokens(a.tokens.begin() + aFrom, a.tokens.begin() + aFrom + m);
  const std::vector<std::int32_t> newTokens(b.tokens.begin() + bFrom, b.tokens.begin() + bFrom + n);
  const EditScript script = *shortestEditScript(oldTokens, newTokens);
  qsizetype i = 0, j = 0;
  while (i < m || j < n) {
    // Each gap between matched lines: its deletions, then its additions.
    while (i < m && script.removed[std::size_t(i)]) ops.push_back({TokKind::del, a[aFrom + i++]});
    while (j < n && script.inserted[std::size_t(j)]) ops.push_back({TokKind::add, b[bFrom + j++]});
    if (i < m && j < n) {
      ops.push_back({TokKind::eq, a[aFrom + i]});
      ++i;
      ++j;
    } else {
      for (; i < m; ++i) ops.push_back({TokKind::del, a[aFrom + i]});
      for (; j < n; ++j) ops.push_back({TokKind::add, b[bFrom + j]});
    }
  }
}

QString hunkCountText(qsizetype count, const char* noun) {
  return QString::number(count) + u' ' + QString::fromLatin1(noun) + (count == 1 ? QString() : QStringLiteral("s"));
}

}  // namespace

namespace EditDiff {

std::optional<QString> refusal(const QString& proposed) {
  if (proposed.size() > kMaxCharacters)
    return QStringLiteral("The proposed SQL has %1 characters; the editor holds at most 1,000,000. Propose a shorter "
                          "text — nothing was changed.")
        .arg(proposed.size());
  const qsizetype lines = proposed.count(u'\n') + 1;
  if (lines > kMaxLines)
    return QStringLiteral("The proposed SQL has %1 lines; the editor holds at most 9,999. Propose a shorter text — "
                          "nothing was changed.")
        .arg(lines);
  return std::nullopt;
}

std::vector<Tok> lineOps(const QString& original, const QString& proposed) {
  std::vector<Tok> ops;
  const auto diff = [&](const SuggestionLines& a, const SuggestionLines& b) {
    qsizetype prefix = 0;
    while (prefix < a.size() && prefix < b.size() && a.token(prefix) == b.token(prefix)) ++prefix;
    qsizetype suffix = 0;
    while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
           a.token(a.size() - 1 - suffix) == b.token(b.size() - 1 - suffix))
      ++suffix;
    ops.reserve(std::size_t(a.size() + b.size() - prefix - suffix));
    for (qsizetype i = 0; i < prefix; ++i) ops.push_back({TokKind::eq, a[i]});
    const qsizetype m = a.size() - prefix - suffix;
    const qsizetype n = b.size() - prefix - suffix;
    if ((m + 1) * (n + 1) <= kMaxTableCells)
      appendTableOps(a, prefix, m, b, prefix, n, ops);
    else
      appendScriptOps(a, prefix, m, b, prefix, n, ops);
    for (qsizetype i = a.size() - suffix; i < a.size(); ++i) ops.push_back({TokKind::eq, a[i]});
  };
  if (original.isEmpty() || proposed.isEmpty()) {
    TextTokenizer tokenizer(TextTokenizer::Equality::exact);
    const OwnLines a(original, tokenizer);
    const OwnLines b(proposed, tokenizer);
    diff(a.view(), b.view());
  } else {
    // The thread's kept buffers, as the version diff takes them: its line reader follows the
    // old text's lines through the new one, looking up only the lines that differ.
    withLineTokens(
        original, proposed,
        [&](const LineTokens& lines) {
          diff({lines.oldLines, lines.oldTokens}, {lines.newLines, lines.newTokens});
        },
        TextTokenizer::Equality::exact);
  }
  return ops;
}

namespace {

// The lines of one run as they come: each follows the last in its text, so the run is the span
// from the first one's start to the last one's end.
struct RunOfLines {
  const QString& source;
  const QChar* from = nullptr;
  const QChar* to = nullptr;
  qsizetype count = 0;
  void append(QStringView line) {
    if (count++ == 0) from = line.data();
    to = line.data() + line.size();
  }
  DiffLines take() {
    const DiffLines lines(source, count == 0 ? QStringView() : QStringView(from, to), count);
    count = 0;
    return lines;
  }
};

}  // namespace

QList<DiffSegment> segments(const QString& original, const QString& proposed) {
  QList<DiffSegment> out;
  RunOfLines context{original}, removed{original}, added{proposed};
  int counter = 0;
  const auto flushHunk = [&] {
    if (removed.count == 0 && added.count == 0) return;
    out.append(EditHunk{QStringLiteral("h") + QString::number(counter++), removed.take(), added.take(),
                        HunkDecision::pending});
  };
  const auto flushContext = [&] {
    if (context.count == 0) return;
    out.append(DiffContext{context.take()});
  };
  for (const Tok& tok : lineOps(original, proposed)) {
    switch (tok.kind) {
      case TokKind::del:
        flushContext();
        removed.append(tok.text);
        break;
      case TokKind::add:
        flushContext();
        added.append(tok.text);
        break;
      case TokKind::eq:
        flushHunk();
        context.append(tok.text);
        break;
    }
  }
  flushContext();
  flushHunk();
  return out;
}

}  // namespace EditDiff

DiffLines::DiffLines(const QStringList& lines)
    : m_source(lines.join(u'\n')), m_length(m_source.size()), m_count(lines.size()) {}

DiffLines::DiffLines(const QString& source, QStringView joined, qsizetype count)
    : m_source(source),
      m_start(joined.isEmpty() ? 0 : joined.data() - source.constData()),
      m_length(joined.size()),
      m_count(count) {
  Q_ASSERT(m_start >= 0 && m_start + m_length <= source.size());
  Q_ASSERT(count == 0 ? joined.isEmpty() : joined.count(u'\n') == count - 1);
}

QStringView DiffLines::const_iterator::operator*() const {
  const qsizetype feed = m_rest.indexOf(u'\n');
  return feed < 0 ? m_rest : m_rest.first(feed);
}

DiffLines::const_iterator& DiffLines::const_iterator::operator++() {
  const qsizetype feed = m_rest.indexOf(u'\n');
  m_rest = feed < 0 ? QStringView() : m_rest.sliced(feed + 1);
  --m_left;
  return *this;
}

QList<EditHunk> EditSuggestion::hunks() const {
  QList<EditHunk> found;
  for (const DiffSegment& segment : segments)
    if (const auto* hunk = std::get_if<EditHunk>(&segment)) found.append(*hunk);
  return found;
}

qsizetype EditSuggestion::addedLineCount() const {
  qsizetype count = 0;
  for (const EditHunk& hunk : hunks()) count += hunk.add.size();
  return count;
}

qsizetype EditSuggestion::removedLineCount() const {
  qsizetype count = 0;
  for (const EditHunk& hunk : hunks()) count += hunk.del.size();
  return count;
}

void EditSuggestion::setDecision(HunkDecision decision, const QString& hunkID) {
  for (DiffSegment& segment : segments)
    if (auto* hunk = std::get_if<EditHunk>(&segment); hunk && hunk->id == hunkID) hunk->decision = decision;
}

void EditSuggestion::setAllDecisions(HunkDecision decision) {
  for (DiffSegment& segment : segments)
    if (auto* hunk = std::get_if<EditHunk>(&segment)) hunk->decision = decision;
}

QString EditSuggestion::resultText() const {
  const auto kept = [](const DiffSegment& segment) -> const DiffLines& {
    if (const auto* context = std::get_if<DiffContext>(&segment)) return context->lines;
    const EditHunk& hunk = std::get<EditHunk>(segment);
    return hunk.decision == HunkDecision::reject ? hunk.del : hunk.add;
  };
  qsizetype size = 0;
  for (const DiffSegment& segment : segments) size += kept(segment).joined().size() + 1;
  QString text;
  text.reserve(size);
  bool first = true;
  for (const DiffSegment& segment : segments) {
    const DiffLines& lines = kept(segment);
    if (lines.isEmpty()) continue;
    if (!first) text += u'\n';
    text += lines.joined();
    first = false;
  }
  return text;
}

QString lineCountsText(const EditSuggestion& suggestion) {
  return u'+' + QString::number(suggestion.addedLineCount()) + QStringLiteral(" \u2212") +
         QString::number(suggestion.removedLineCount());
}

QString EditSuggestion::outcomeMessage() const {
  const QList<EditHunk> all = hunks();
  const qsizetype total = all.size();
  const qsizetype accepted = std::count_if(all.cbegin(), all.cend(), [](const EditHunk& h) { return h.decision == HunkDecision::accept; });
  const qsizetype rejected = std::count_if(all.cbegin(), all.cend(), [](const EditHunk& h) { return h.decision == HunkDecision::reject; });
  const QString settle = QStringLiteral(
      " Accept this decision — do not re-attempt the rejected edits on your own. Briefly acknowledge it and ask the "
      "user what, if anything, they'd like to change.");
  if (accepted == total)
    return QStringLiteral("The user accepted all ") + hunkCountText(total, "suggested edit") +
           QStringLiteral(". The changes were applied to the editor and saved.");
  if (accepted > 0)
    return QStringLiteral("The user accepted %1 of %2 suggested edits and rejected %3. The accepted changes were "
                          "applied to the editor and saved.")
               .arg(accepted)
               .arg(total)
               .arg(rejected) +
           settle;
  return QStringLiteral("The user rejected all ") + hunkCountText(total, "suggested edit") +
         QStringLiteral(". The editor was left unchanged.") + settle;
}

std::optional<QString> EditSuggestion::followUpDirective() const {
  const QList<EditHunk> all = hunks();
  const bool anyRejected = std::any_of(all.cbegin(), all.cend(), [](const EditHunk& h) { return h.decision == HunkDecision::reject; });
  if (!anyRejected) return std::nullopt;
  const bool anyAccepted = std::any_of(all.cbegin(), all.cend(), [](const EditHunk& h) { return h.decision == HunkDecision::accept; });
  if (anyAccepted) return QStringLiteral("I applied the edits you accepted and left the rest. What else would you like to change?");
  return QStringLiteral("You rejected the suggested edits, so the editor is unchanged. What would you like me to change instead?");
}

}  // namespace Wendrift
