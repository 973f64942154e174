#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>


namespace Wendrift {

// Which elements of an old sequence A a shortest edit script removes and which elements of a new
// sequence B it inserts; every other element of A is matched, in order, with an equal element of
// B that is kept. No script with fewer removals plus insertions exists.
struct EditScript {
  std::vector<bool> removed;   // one flag per element of A
  std::vector<bool> inserted;  // one flag per element of B
  std::int64_t removals = 0;
  std::int64_t insertions = 0;
};

// The shortest edit script of two sequences of tokens (equal tokens are equal elements).
//
// Myers' difference in linear space, after the common prefix and suffix are trimmed and the tokens
// found on one side only are set aside: they can never be matched, so the script stays shortest
// while the search runs over fewer elements. Memory is O(N + M).
//
// With `maxEdits`, the search gives up once it knows the script needs more than that many
// removals plus insertions, and gives none; lines and counts never pass it, only character pairs.
std::optional<EditScript> shortestEditScript(const std::vector<std::int32_t>& a, const std::vector<std::int32_t>& b,
                                             std::optional<std::int64_t> maxEdits = std::nullopt);

// Turns texts into tokens that are equal exactly when the texts are canonically equivalent (equal
// in Unicode Normalization Form C). Texts already in that form (every text made only of code
// units below U+0300, and whatever ICU's quick check passes) are looked up without a copy.
// The views handed in must outlive the tokenizer.
//
// The table is open addressing over 8-byte slots (a tag of the hash and the token), the keys in
// a separate array by token: a lookup touches one slot, then the key it names, which for two
// versions of one text is usually the line at the same place of the other side. `tokens` hashes
// a batch of texts ahead and prefetches their slots, so that on texts far larger than the
// caches the misses overlap instead of following one another.
class TextTokenizer {
 public:
  // Canonical: equal tokens for canonically equivalent texts. Exact: only for texts equal unit
  // for unit (nothing is normalised).
  enum class Equality { canonical, exact };
  explicit TextTokenizer(Equality equality = Equality::canonical) : m_equality(equality) {}
  std::int32_t token(QStringView text);
  std::vector<std::int32_t> tokens(const std::vector<QStringView>& texts);
  // The lines of `text` (as `splitLines` cuts them) into `lines`, their tokens into `tokens`.
  void lineTokens(QStringView text, std::vector<QStringView>& lines, std::vector<std::int32_t>& tokens);
  // Appends the lines of `text` from the one starting at offset `from`, at most `maxLines` of
  // them, and their tokens. Where the next line starts, or -1 once the last line is in; the
  // empty text has no line at all (-1 at once).
  qsizetype appendLineTokens(QStringView text, qsizetype from, std::size_t maxLines, std::vector<QStringView>& lines,
                             std::vector<std::int32_t>& tokens);
  void reserve(qsizetype count);
  // Forgets every text, keeping the memory for the next ones, and compares the next ones by
  // `equality`.
  void clear(Equality equality = Equality::canonical);
  // Forgets every text and lets the memory go when it has room for more than `keptKeys` keys.
  void release(std::size_t keptKeys);
  std::int32_t count() const { return std::int32_t(m_keys.size()); }

 private:
  struct Slot {
    std::uint32_t tag = 0;
    std::int32_t token = -1;  // -1: empty
  };
  QStringView normalizedKey(QStringView text);
  // A hash's first slot: the table's size times the hash as a fraction of 2^64. Any size works,
  // so a table sized ahead holds twice the lines foreseen, not up to twice that again (rounded
  // to a power of two, 100,000 lines took a table 16 times that of 10,000).
  std::size_t slotIndex(std::uint64_t hash) const {
    return std::size_t((static_cast<unsigned __int128>(hash) * m_slots.size()) >> 64);
  }
  std::size_t nextSlot(std::size_t index) const { return index + 1 == m_slots.size() ? 0 : index + 1; }
  std::int32_t find(QStringView key, std::size_t hash);
  void rehash(std::size_t slotCount);

  Equality m_equality;
  std::vector<Slot> m_slots;  // at most half full
  std::vector<QStringView> m_keys;
  std::deque<QString> m_normalized;  // keeps the normalised copies the keys point into
};

// Whether every code unit of `text` is below U+0300: such units never compose, decompose or
// join a neighbour's character, so the text is its own NFC form and has a character a unit.
bool isTriviallyNFC(QStringView text);

// The lines of two texts and their tokens from one tokenizer: equal tokens, NFC-equal lines.
struct LineTokens {
  std::vector<QStringView> oldLines, newLines;
  std::vector<std::int32_t> oldTokens, newTokens;
};
LineTokens lineTokens(QStringView oldText, QStringView newText);
// The same, handed to `use` in buffers the thread keeps for its next comparison (valid only
// during the call): large texts compared again and again then reuse memory already mapped.
// With exact equality, equal tokens are lines equal unit for unit.
void withLineTokens(QStringView oldText, QStringView newText, const std::function<void(const LineTokens&)>& use,
                    TextTokenizer::Equality equality = TextTokenizer::Equality::canonical);

// How many code units `a` and `b` share at their start (`fromEnd`: at their end), at most `limit`
// (no more than the shorter one holds). Compared in blocks first: two versions of a document
// mostly differ in one place.
qsizetype sharedUnits(QStringView a, QStringView b, qsizetype limit, bool fromEnd);

// The lines of a text: the pieces between line feeds. The empty text has none; a text ending in a
// line feed has an empty last line; a carriage return stays part of its line. Views into `text`.
std::vector<QStringView> splitLines(QStringView text);

}  // namespace Wendrift
