#include "assistant/EditDiff.h"

#include <QHash>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "records/EditScript.h"

namespace Wendrift {

namespace {

// Views into the texts: lines are copied only into the diff they end up in.
using SuggestionLines = QList<QStringView>;
SuggestionLines suggestionLines(const QString& text) { return QStringView(text).split(u'\n'); }

// Exact line equality as tokens (no normalisation: the editor's lines compare as they are).
std::vector<std::int32_t> exactLineTokens(const SuggestionLines& lines, qsizetype from, qsizetype to,
                                          QHash<QStringView, std::int32_t>& ids) {
  std::vector<std::int32_t> tokens;
  tokens.reserve(std::size_t(to - from));
  for (qsizetype i = from; i < to; ++i) {
    const auto found = ids.constFind(lines[i]);
    if (found != ids.cend()) {
      tokens.push_back(*found);
    } else {
      const std::int32_t id = std::int32_t(ids.size());
      ids.insert(lines[i], id);
      tokens.push_back(id);
    }
  }
  return tokens;
}

void appendTableOps(const SuggestionLines& a, qsizetype aFrom, qsizetype m, const SuggestionLines& b, qsizetype bFrom,
                    qsizetype n, QList<EditDiff::Tok>& ops) {
  using EditDiff::TokKind;
  const std::size_t width = std::size_t(n) + 1;
  std::vector<std::int32_t> table((std::size_t(m) + 1) * width, 0);
  const auto at = [&](qsizetype i, qsizetype j) -> std::int32_t& { return table[std::size_t(i) * width + std::size_t(j)]; };
  for (qsizetype i = m - 1; i >= 0; --i)
    for (qsizetype j = n - 1; j >= 0; --j)
      at(i, j) = a[aFrom + i] == b[bFrom + j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
  qsizetype i = 0, j = 0;
  while (i < m && j < n) {
    if (a[aFrom + i] == b[bFrom + j]) {
      ops.append({TokKind::eq, a[aFrom + i].toString()});
      ++i;
      ++j;
    } else if (at(i + 1, j) >= at(i, j + 1)) {
      ops.append({TokKind::del, a[aFrom + i++].toString()});
    } else {
      ops.append({TokKind::add, b[bFrom + j++].toString()});
    }
  }
  for (; i < m; ++i) ops.append({TokKind::del, a[aFrom + i].toString()});
  for (; j < n; ++j) ops.append({TokKind::add, b[bFrom + j].toString()});
}

void appendScriptOps(const SuggestionLines& a, qsizetype aFrom, qsizetype m, const SuggestionLines& b, qsizetype bFrom,
                     qsizetype n, QList<EditDiff::Tok>& ops) {
  using EditDiff::TokKind;
  QHash<QStringView, std::int32_t> ids;
  ids.reserve(m + n);
  const std::vector<std::int32_t> oldTokens = exactLineTokens(a, aFrom, aFrom + m, ids);
  const std::vector<std::int32_t> newTokens = exactLineTokens(b, bFrom, bFrom + n, ids);
  const EditScript script = *shortestEditScript(oldTokens, newTokens);
  qsizetype i = 0, j = 0;
  while (i < m || j < n) {
    // Each gap between matched lines: its deletions, then its additions.
    while (i < m && script.removed[std::size_t(i)]) ops.append({TokKind::del, a[aFrom + i++].toString()});
    while (j < n && script.inserted[std::size_t(j)]) ops.append({TokKind::add, b[bFrom + j++].toString()});
    if (i < m && j < n) {
      ops.append({TokKind::eq, a[aFrom + i].toString()});
      ++i;
      ++j;
    } else {
      for (; i < m; ++i) ops.append({TokKind::del, a[aFrom + i].toString()});
      for (; j < n; ++j) ops.append({TokKind::add, b[bFrom + j].toString()});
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

QList<Tok> lineOps(const QString& original, const QString& proposed) {
  const SuggestionLines a = suggestionLines(original);
  const SuggestionLines b = suggestionLines(proposed);
  qsizetype prefix = 0;
  while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
  qsizetype suffix = 0;
  while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
         a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix])
    ++suffix;
  QList<Tok> ops;
  ops.reserve(std::max(a.size(), b.size()) + 1);
  for (qsizetype i = 0; i < prefix; ++i) ops.append({TokKind::eq, a[i].toString()});
  const qsizetype m = a.size() - prefix - suffix;
  const qsizetype n = b.size() - prefix - suffix;
  if ((m + 1) * (n + 1) <= kMaxTableCells)
    appendTableOps(a, prefix, m, b, prefix, n, ops);
  else
    appendScriptOps(a, prefix, m, b, prefix, n, ops);
  for (qsizetype i = a.size() - suffix; i < a.size(); ++i) ops.append({TokKind::eq, a[i].toString()});
  return ops;
}

QList<DiffSegment> segments(const QString& original, const QString& proposed) {
  QList<DiffSegment> out;
  QStringList context, removed, added;
  int counter = 0;
  const auto flushHunk = [&] {
    if (removed.isEmpty() && added.isEmpty()) return;
    out.append(EditHunk{QStringLiteral("h") + QString::number(counter++), removed, added, HunkDecision::pending});
    removed.clear();
    added.clear();
  };
  const auto flushContext = [&] {
    if (context.isEmpty()) return;
    out.append(DiffContext{context});
    context.clear();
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
  QStringList lines;
  for (const DiffSegment& segment : segments) {
    if (const auto* context = std::get_if<DiffContext>(&segment)) {
      lines += context->lines;
    } else {
      const EditHunk& hunk = std::get<EditHunk>(segment);
      lines += hunk.decision == HunkDecision::reject ? hunk.del : hunk.add;
    }
  }
  return lines.join(u'\n');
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
