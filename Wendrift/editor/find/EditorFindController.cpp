#include "editor/find/EditorFindController.h"

#include <QHash>

#include <algorithm>
#include <limits>
#include <memory>

#include <unicode/uregex.h>

namespace Wendrift {

namespace {

// Steps of ICU's match engine a single search may take (each step is on the order of a
// millisecond): enough for any reasonable pattern over a large script, short of a frozen window.
constexpr int32_t kRegexTimeLimit = 300;

struct RegexCloser {
  void operator()(URegularExpression* re) const { uregex_close(re); }
};

}  // namespace

EditorFindController::EditorFindController(WendriftKit::Clock& clock, QObject* parent)
    : QObject(parent), m_debounce(clock, std::chrono::milliseconds(150)) {}

EditorFindController::~EditorFindController() = default;

QList<TextRange> EditorFindController::matches(const QString& text, const QString& query, bool isRegex,
                                               bool caseSensitive, int limit, bool* failed) {
  QList<TextRange> found;
  if (query.isEmpty() || limit <= 0) return found;
  if (!isRegex) {
    const Qt::CaseSensitivity cs = caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
    qsizetype from = 0;
    while (from <= text.size()) {
      const qsizetype at = text.indexOf(query, from, cs);
      if (at < 0) break;
      found.append({at, query.size()});
      if (found.size() >= limit) break;
      from = at + std::max<qsizetype>(query.size(), 1);
    }
    return found;
  }
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError{};
  std::unique_ptr<URegularExpression, RegexCloser> re(
      uregex_open(reinterpret_cast<const UChar*>(query.utf16()), static_cast<int32_t>(query.size()),
                  caseSensitive ? 0 : UREGEX_CASE_INSENSITIVE, &parseError, &status));
  if (U_FAILURE(status) || !re) {
    if (failed) *failed = true;
    return found;
  }
  uregex_setTimeLimit(re.get(), kRegexTimeLimit, &status);
  uregex_setText(re.get(), reinterpret_cast<const UChar*>(text.utf16()), static_cast<int32_t>(text.size()), &status);
  while (U_SUCCESS(status) && uregex_findNext(re.get(), &status)) {
    const int32_t start = uregex_start(re.get(), 0, &status);
    const int32_t end = uregex_end(re.get(), 0, &status);
    if (U_FAILURE(status)) break;
    if (end > start) {
      found.append({start, end - start});
      if (found.size() >= limit) break;
    }
  }
  if (U_FAILURE(status) && failed) *failed = true;
  return found;
}

void EditorFindController::refresh(bool resetCurrent) {
  if (!isVisible.get()) {
    clearResults();
    return;
  }
  QList<EditorFindClient*> ordered = m_clients;
  std::stable_sort(ordered.begin(), ordered.end(), [](EditorFindClient* a, EditorFindClient* b) {
    return a->findSortKey() < b->findSortKey();
  });
  invalidRegex.set(false);
  bool failed = false;
  QList<Match> list;
  for (EditorFindClient* client : ordered) {
    const int room = kMaxMatches - static_cast<int>(list.size());
    if (room <= 0) break;
    for (const TextRange& range :
         matches(client->findText(), query.get(), isRegex.get(), caseSensitive.get(), room, &failed))
      list.append({client, range});
    if (failed) break;
  }
  if (failed) invalidRegex.set(true);
  m_flat = std::move(list);
  const int count = static_cast<int>(m_flat.size());
  total.set(count);
  if (count == 0) {
    current.set(0);
  } else if (resetCurrent || current.get() < 1) {
    current.set(1);
  } else if (current.get() > count) {
    current.set(count);
  }
  repaint();
}

void EditorFindController::scheduleRefresh() {
  if (!isVisible.get()) return;
  QPointer<EditorFindController> self(this);
  m_debounce.schedule([self] {
    if (self) self->refresh(false);
  });
}

void EditorFindController::step(int delta) {
  const int count = total.get();
  if (count == 0) return;
  const int next = (((current.get() - 1 + delta) % count) + count) % count + 1;
  current.set(next);
  repaint();
}

void EditorFindController::clearResults() {
  m_debounce.cancel();
  for (EditorFindClient* client : m_clients) client->clearFindHighlights();
  m_flat.clear();
  total.set(0);
  current.set(0);
  invalidRegex.set(false);
}

void EditorFindController::show() {
  isVisible.set(true);
  refresh(true);
}

void EditorFindController::close() {
  isVisible.set(false);
  clearResults();
}

void EditorFindController::registerClient(EditorFindClient* client) {
  if (!client) return;
  if (!m_clients.contains(client)) m_clients.append(client);
  if (isVisible.get()) refresh(false);
}

void EditorFindController::unregisterClient(EditorFindClient* client) {
  if (!m_clients.contains(client)) return;
  client->clearFindHighlights();
  m_clients.removeAll(client);
  m_flat.erase(std::remove_if(m_flat.begin(), m_flat.end(), [client](const Match& m) { return m.client == client; }),
               m_flat.end());
  if (isVisible.get()) {
    refresh(false);
  } else {
    total.set(static_cast<int>(m_flat.size()));
  }
}

void EditorFindController::repaint() {
  QHash<EditorFindClient*, QList<TextRange>> byClient;
  for (const Match& match : m_flat) byClient[match.client].append(match.range);
  const int position = current.get();
  const Match* currentMatch =
      position >= 1 && position <= static_cast<int>(m_flat.size()) ? &m_flat[position - 1] : nullptr;
  for (EditorFindClient* client : m_clients) {
    std::optional<TextRange> mine;
    if (currentMatch && currentMatch->client == client) mine = currentMatch->range;
    client->applyFindHighlights(byClient.value(client), mine);
  }
  if (currentMatch && onRevealCell) {
    if (const auto cell = currentMatch->client->revealCellID()) onRevealCell(*cell);
  }
}

}  // namespace Wendrift
