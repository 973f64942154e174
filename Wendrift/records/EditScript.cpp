#include "records/EditScript.h"

#include <WendriftKit/TextUtilities.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <memory>

namespace Wendrift {

bool isTriviallyNFC(QStringView text) {
  // A reduction without an early exit: the compiler turns it into vector code, which on long
  // texts outruns the branch per unit. What is left of each unit above U+02FF (a saturating
  // subtraction, which the base vector set has for 16-bit lanes where it has no unsigned
  // maximum) is or-ed together.
  const char16_t* units = text.utf16();
  std::uint16_t over = 0;
  for (qsizetype i = 0; i < text.size(); ++i) over |= std::uint16_t(units[i] > 0x2FF ? units[i] - 0x2FF : 0);
  return over == 0;
}

namespace {

// The tokenizer's hash of a run of UTF-16 code units, four units to a 64-bit word (the last one
// padded with zeros), each word folded in by a 64 x 64 -> 128-bit multiply. Much cheaper than
// Qt's keyed hash of a string, which at 100,000 lines was a third of the tokenizer's time; equal
// hashes are always confirmed by comparing the texts, so the hash only has to spread them.
constexpr std::uint64_t kHashMultiplier = 0x9E3779B97F4A7C15u;

inline std::uint64_t foldWord(std::uint64_t state, std::uint64_t word) {
  const unsigned __int128 product = static_cast<unsigned __int128>(state ^ word) * kHashMultiplier;
  return std::uint64_t(product) ^ std::uint64_t(product >> 64);
}

inline std::uint64_t finishHash(std::uint64_t state, qsizetype length) {
  return foldWord(state ^ 0x5851F42D4C957F2Du, std::uint64_t(length));
}

inline std::uint64_t loadUnits(const QChar* units, qsizetype count) {
  std::uint64_t word = 0;
  std::memcpy(&word, units, std::size_t(count) * sizeof(QChar));
  return word;
}

std::uint64_t unitsHash(QStringView text) {
  std::uint64_t state = 0;
  const QChar* units = text.data();
  const qsizetype size = text.size();
  qsizetype at = 0;
  for (; at + 4 <= size; at += 4) state = foldWord(state, loadUnits(units + at, 4));
  if (at < size) state = foldWord(state, loadUnits(units + at, size - at));
  return finishHash(state, size);
}

// Keeps a text's next bytes on their way into the caches while it is read line by line. The
// hardware follows one plain stream by itself, but not two texts read in turn a block at a time
// (the old text tokenized just ahead of the new one): there each line's first unit missed.
class StreamPrefetch {
 public:
  StreamPrefetch(QStringView text, qsizetype from) : m_units(text.data()), m_size(text.size()), m_ahead(from) {}
  // Called as the reader reaches offset `at`.
  void reach(qsizetype at) {
    const qsizetype until = std::min(m_size, at + kDistance);
    for (; m_ahead < until; m_ahead += kLineUnits) __builtin_prefetch(m_units + m_ahead);
  }

 private:
  static constexpr qsizetype kDistance = 1024;  // units (2 KiB)
  static constexpr qsizetype kLineUnits = 32;   // one 64-byte cache line
  const QChar* m_units;
  qsizetype m_size;
  qsizetype m_ahead;
};

// Calls `line(view, hash, plain)` with the lines of `text` as `splitLines` cuts them, from the
// one starting at offset `start`, at most `maxLines` of them: one pass over the text finds each
// line feed, hashes the line (as `unitsHash` does) and tells whether every unit is below U+0200
// (such a line is its own NFC form). A line is read from memory once instead of once per
// question asked of it, which on texts larger than the caches is what the time goes to. Returns
// where the next line starts, or -1 once the last line has been handed over.
template <class F>
qsizetype forEachHashedLine(QStringView text, qsizetype start, std::size_t maxLines, F&& line) {
  constexpr std::uint64_t ones = 0x0001000100010001u;
  constexpr std::uint64_t highs = 0x8000800080008000u;
  constexpr std::uint64_t feeds = 0x000A000A000A000Au;
  constexpr std::uint64_t aboveLatin = 0xFE00FE00FE00FE00u;
  const QChar* units = text.data();
  const qsizetype size = text.size();
  if (size == 0) return -1;
  StreamPrefetch prefetch(text, start);
  for (std::size_t handed = 0; handed < maxLines; ++handed) {
    prefetch.reach(start);
    std::uint64_t state = 0;
    std::uint64_t seen = 0;
    qsizetype at = start;
    qsizetype end = -1;  // the line feed's offset, or -1 when the text ends first
    for (;;) {
      const qsizetype count = std::min<qsizetype>(4, size - at);
      if (count <= 0) break;
      std::uint64_t word = loadUnits(units + at, count);
      const std::uint64_t probe = word ^ feeds;
      // The lowest lane flagged is exactly the first line feed of the word (lanes above it may
      // be flagged falsely by the borrow, but never one below). Padding lanes are zero, not LF.
      std::uint64_t feed = (probe - ones) & ~probe & highs;
      if (count < 4) feed &= (std::uint64_t(1) << (16 * count)) - 1;
      if (feed) {
        const int lane = std::countr_zero(feed) / 16;
        end = at + lane;
        if (lane > 0) {
          word &= (std::uint64_t(1) << (16 * lane)) - 1;
          seen |= word;
          state = foldWord(state, word);
        }
        break;
      }
      seen |= word;
      state = foldWord(state, word);
      at += count;
    }
    const qsizetype stop = end < 0 ? size : end;
    line(QStringView(units + start, stop - start), finishHash(state, stop - start), (seen & aboveLatin) == 0);
    if (end < 0) return -1;
    start = end + 1;
  }
  return start;
}

struct GaveUp {};

// Buffers a thread keeps from one comparison to the next. On texts of many megabytes, first
// touches of fresh memory cost more than the comparison itself (each page faults in), and the
// allocator hands such blocks back to the system once they are freed; kept here, a repeated
// diff of a large document (each recheck after an edit) reuses pages already mapped. Buffers
// grown past `keptElements` are let go after the call, so one huge diff does not stay resident.
struct Scratch {
  static constexpr std::size_t keptElements = std::size_t(1) << 19;

  std::vector<std::uint8_t> sides;
  std::vector<std::int32_t> reducedA, reducedB;
  struct Diagonals {
    std::unique_ptr<std::int32_t[]> cells;
    std::size_t size = 0;
    // Room for `count` cells, not cleared: the search writes every cell before it reads it, so
    // pages it never reaches are never touched.
    std::int32_t* reserve(std::size_t count) {
      if (count > size) {
        cells = std::make_unique_for_overwrite<std::int32_t[]>(count);
        size = count;
      }
      return cells.get();
    }
    void trim() {
      if (size > keptElements) *this = {};
    }
  };
  Diagonals forward, backward;
  std::vector<bool> keptA, keptB;
  std::vector<std::int32_t> maskOf;
  std::vector<std::uint64_t> masks, column;
  TextTokenizer tokenizer;
  std::vector<std::int32_t> firstOldIndex;
  LineTokens lines;

  template <class T>
  static void trim(std::vector<T>& buffer) {
    if (buffer.capacity() > keptElements) std::vector<T>().swap(buffer);
  }
  void trimScript() {
    trim(sides);
    trim(reducedA);
    trim(reducedB);
    forward.trim();
    backward.trim();
    trim(keptA);
    trim(keptB);
    trim(maskOf);
    trim(masks);
    trim(column);
  }
  void trimLines() {
    trim(firstOldIndex);
    trim(lines.oldLines);
    trim(lines.newLines);
    trim(lines.oldTokens);
    trim(lines.newTokens);
    tokenizer.release(keptElements);
  }
};

Scratch& scratch() {
  thread_local Scratch buffers;
  return buffers;
}

// The linear-space search over token sequences `a` and `b`. Marks kept elements; everything
// not marked is removed or inserted.
class MyersSearch {
 public:
  MyersSearch(const std::int32_t* a, const std::int32_t* b, std::int32_t n, std::int32_t m,
              std::optional<std::int64_t> maxEdits, Scratch& buffers)
      : m_keptA(buffers.keptA),
        m_keptB(buffers.keptB),
        m_a(a),
        m_b(b),
        m_maxEdits(maxEdits) {
    m_keptA.assign(std::size_t(n), false);
    m_keptB.assign(std::size_t(m), false);
    const std::size_t size = std::size_t(n) + std::size_t(m) + 3;
    m_forward = buffers.forward.reserve(size);
    m_backward = buffers.backward.reserve(size);
    m_offset = m + 1;
  }

  void compare(std::int32_t aLo, std::int32_t aHi, std::int32_t bLo, std::int32_t bHi, bool top) {
    // The common ends are found first and marked with one fill each: a flag at a time, the
    // bit arithmetic of the flags cost more than the comparison on long equal runs.
    std::int32_t head = 0;
    const std::int32_t most = std::min(aHi - aLo, bHi - bLo);
    while (head < most && m_a[aLo + head] == m_b[bLo + head]) ++head;
    mark(aLo, bLo, head);
    aLo += head;
    bLo += head;
    std::int32_t tail = 0;
    const std::int32_t left = std::min(aHi - aLo, bHi - bLo);
    while (tail < left && m_a[aHi - 1 - tail] == m_b[bHi - 1 - tail]) ++tail;
    aHi -= tail;
    bHi -= tail;
    mark(aHi, bHi, tail);
    if (aLo == aHi || bLo == bHi) return;
    const auto [xMid, yMid] = split(aLo, aHi, bLo, bHi, top);
    compare(aLo, xMid, bLo, yMid, false);
    compare(xMid, aHi, yMid, bHi, false);
  }

  std::vector<bool>& m_keptA;  // NOLINT: read by the caller
  std::vector<bool>& m_keptB;  // NOLINT

 private:
  void mark(std::int32_t aFrom, std::int32_t bFrom, std::int32_t count) {
    if (count <= 0) return;
    std::fill(m_keptA.begin() + aFrom, m_keptA.begin() + aFrom + count, true);
    std::fill(m_keptB.begin() + bFrom, m_keptB.begin() + bFrom + count, true);
  }

  // A point on a shortest path through the box, found where the forward and the backward search
  // meet (the middle snake). Diagonals are numbered k = x - y in absolute coordinates.
  std::pair<std::int32_t, std::int32_t> split(std::int32_t aLo, std::int32_t aHi, std::int32_t bLo, std::int32_t bHi,
                                              bool top) {
    std::int32_t* fd = m_forward + m_offset;
    std::int32_t* bd = m_backward + m_offset;
    const std::int32_t dMin = aLo - bHi;
    const std::int32_t dMax = aHi - bLo;
    const std::int32_t fMid = aLo - bLo;
    const std::int32_t bMid = aHi - bHi;
    const bool odd = ((fMid - bMid) & 1) != 0;
    std::int32_t fMin = fMid, fMax = fMid, bMin = bMid, bMax = bMid;
    fd[fMid] = aLo;
    bd[bMid] = aHi;
    for (std::int64_t c = 1;; ++c) {
      // No meeting after c - 1 steps each way: the script needs at least 2c - 1 edits.
      if (top && m_maxEdits && 2 * (c - 1) >= *m_maxEdits) throw GaveUp{};
      // Forward: one more edit from the top left.
      if (fMin > dMin) {
        fd[--fMin - 1] = -1;
      } else {
        ++fMin;
      }
      if (fMax < dMax) {
        fd[++fMax + 1] = -1;
      } else {
        --fMax;
      }
      for (std::int32_t d = fMax; d >= fMin; d -= 2) {
        const std::int32_t tlo = fd[d - 1], thi = fd[d + 1];
        std::int32_t x = tlo >= thi ? tlo + 1 : thi;
        std::int32_t y = x - d;
        while (x < aHi && y < bHi && m_a[x] == m_b[y]) {
          ++x;
          ++y;
        }
        fd[d] = x;
        if (odd && bMin <= d && d <= bMax && bd[d] <= x) return {x, y};
      }
      // Backward: one more edit from the bottom right.
      if (bMin > dMin) {
        bd[--bMin - 1] = INT_MAX;
      } else {
        ++bMin;
      }
      if (bMax < dMax) {
        bd[++bMax + 1] = INT_MAX;
      } else {
        --bMax;
      }
      for (std::int32_t d = bMax; d >= bMin; d -= 2) {
        const std::int32_t tlo = bd[d - 1], thi = bd[d + 1];
        std::int32_t x = tlo < thi ? tlo : thi - 1;
        std::int32_t y = x - d;
        while (x > aLo && y > bLo && m_a[x - 1] == m_b[y - 1]) {
          --x;
          --y;
        }
        bd[d] = x;
        if (!odd && fMin <= d && d <= fMax && x <= fd[d]) return {x, y};
      }
    }
  }

  const std::int32_t* m_a;
  const std::int32_t* m_b;
  std::int32_t* m_forward = nullptr;
  std::int32_t* m_backward = nullptr;
  std::int32_t m_offset = 0;
  std::optional<std::int64_t> m_maxEdits;
};

// The length of a longest common subsequence of `a` and `b`, whose tokens are below
// `tokenLimit`, by the bit-vector form of the LCS table: a column of the table, one bit per
// element of `a`, steps along `b` with a word-wide add, so two lines of a few hundred characters
// take a few hundred operations. Myers' search instead needs about (D/2)^2 steps to learn that a
// pair of unrelated lines is past a cap of D edits, which on a diff of many such pairs was most
// of its time.
std::int64_t commonSubsequenceLength(const std::vector<std::int32_t>& a, const std::vector<std::int32_t>& b,
                                     std::size_t tokenLimit, Scratch& buffers) {
  const std::size_t words = (a.size() + 63) / 64;
  std::vector<std::int32_t>& maskOf = buffers.maskOf;
  std::vector<std::uint64_t>& masks = buffers.masks;
  maskOf.assign(tokenLimit, -1);
  std::int32_t distinct = 0;
  for (const std::int32_t token : a) {
    std::int32_t& mask = maskOf[std::size_t(token)];
    if (mask < 0) mask = distinct++;
  }
  masks.assign(std::size_t(distinct) * words, 0);
  std::uint64_t* const bits = masks.data();
  const std::int32_t* const maskAt = maskOf.data();
  for (std::size_t i = 0; i < a.size(); ++i) {
    bits[std::size_t(maskAt[std::size_t(a[i])]) * words + i / 64] |= std::uint64_t(1) << (i % 64);
  }
  // A zero bit is an element of `a` matched so far. The bits past `a`'s end only ever take
  // carries out of the ones below them, so they never change a bit that counts.
  std::vector<std::uint64_t>& column = buffers.column;
  column.assign(words, ~std::uint64_t(0));
  std::uint64_t* const v0 = column.data();
  for (const std::int32_t token : b) {
    const std::int32_t mask = maskAt[std::size_t(token)];
    if (mask < 0) continue;
    const std::uint64_t* matches = bits + std::size_t(mask) * words;
    std::uint64_t carry = 0;
    for (std::size_t w = 0; w < words; ++w) {
      const std::uint64_t v = v0[w];
      const std::uint64_t u = v & matches[w];
      // (v + u) | (v - u); u holds only bits of v, so the subtraction borrows nothing.
      const unsigned __int128 sum = static_cast<unsigned __int128>(v) + u + carry;
      carry = std::uint64_t(sum >> 64);
      v0[w] = std::uint64_t(sum) | (v & ~u);
    }
  }
  std::int64_t unmatched = 0;
  for (std::size_t w = 0; w < words; ++w) {
    std::uint64_t v = column[w];
    if (w + 1 == words && a.size() % 64 != 0) v &= (std::uint64_t(1) << (a.size() % 64)) - 1;
    unmatched += std::popcount(v);
  }
  return std::int64_t(a.size()) - unmatched;
}

}  // namespace

std::optional<EditScript> shortestEditScript(const std::vector<std::int32_t>& a, const std::vector<std::int32_t>& b,
                                             std::optional<std::int64_t> maxEdits) {
  const auto n = std::int32_t(a.size());
  const auto m = std::int32_t(b.size());
  EditScript script;
  script.removed.assign(a.size(), true);
  script.inserted.assign(b.size(), true);

  std::int32_t prefix = 0;
  while (prefix < n && prefix < m && a[std::size_t(prefix)] == b[std::size_t(prefix)]) ++prefix;
  std::int32_t suffix = 0;
  while (suffix < n - prefix && suffix < m - prefix &&
         a[std::size_t(n - 1 - suffix)] == b[std::size_t(m - 1 - suffix)]) {
    ++suffix;
  }
  std::fill(script.removed.begin(), script.removed.begin() + prefix, false);
  std::fill(script.inserted.begin(), script.inserted.begin() + prefix, false);
  std::fill(script.removed.end() - suffix, script.removed.end(), false);
  std::fill(script.inserted.end() - suffix, script.inserted.end(), false);

  // Tokens present on both sides of the middle; the rest are set aside as removed or inserted.
  Scratch& buffers = scratch();
  std::int32_t largest = -1;
  for (std::int32_t i = prefix; i < n - suffix; ++i) largest = std::max(largest, a[std::size_t(i)]);
  for (std::int32_t j = prefix; j < m - suffix; ++j) largest = std::max(largest, b[std::size_t(j)]);
  // Two flags a token, each only ever stored: or-ing both into one byte chained each store to
  // the one before it wherever a token repeats, as characters of a line do.
  std::vector<std::uint8_t>& sides = buffers.sides;
  sides.assign(2 * std::size_t(largest + 1), 0);
  {
    std::uint8_t* const inA = sides.data();
    std::uint8_t* const inB = inA + largest + 1;
    for (std::int32_t i = prefix; i < n - suffix; ++i) inA[a[std::size_t(i)]] = 1;
    for (std::int32_t j = prefix; j < m - suffix; ++j) inB[b[std::size_t(j)]] = 1;
    for (std::int32_t t = 0; t <= largest; ++t) inA[t] = std::uint8_t(inA[t] + 2 * inB[t]);
  }
  std::vector<std::int32_t>& reducedA = buffers.reducedA;
  std::vector<std::int32_t>& reducedB = buffers.reducedB;
  reducedA.clear();
  reducedB.clear();
  for (std::int32_t i = prefix; i < n - suffix; ++i) {
    if (sides[std::size_t(a[std::size_t(i)])] == 3) reducedA.push_back(a[std::size_t(i)]);
  }
  for (std::int32_t j = prefix; j < m - suffix; ++j) {
    if (sides[std::size_t(b[std::size_t(j)])] == 3) reducedB.push_back(b[std::size_t(j)]);
  }

  const std::optional<std::int64_t> limit = maxEdits;
  if (maxEdits) {
    // Every element set aside is one edit of its own.
    const std::int64_t setAside = std::int64_t(n - suffix - prefix) - std::int64_t(reducedA.size()) +
                                  std::int64_t(m - suffix - prefix) - std::int64_t(reducedB.size());
    if (setAside > *maxEdits) {
      buffers.trimScript();
      return std::nullopt;
    }
    *maxEdits -= setAside;
    // Whether the middle fits in what is left is told by its common length, far cheaper than a
    // search that runs until it passes the cap.
    const auto middle = std::int64_t(reducedA.size() + reducedB.size());
    if (middle > *maxEdits &&
        middle - 2 * commonSubsequenceLength(reducedA, reducedB, std::size_t(largest + 1), buffers) > *maxEdits) {
      buffers.trimScript();
      return std::nullopt;
    }
  }
  if (!reducedA.empty() && !reducedB.empty()) {
    MyersSearch search(reducedA.data(), reducedB.data(), std::int32_t(reducedA.size()), std::int32_t(reducedB.size()),
                       maxEdits, buffers);
    try {
      search.compare(0, std::int32_t(reducedA.size()), 0, std::int32_t(reducedB.size()), true);
    } catch (const GaveUp&) {
      buffers.trimScript();
      return std::nullopt;
    }
    // The reduced sequences keep the middle's shared elements in order: walking the middle
    // again finds each one's place.
    std::size_t r = 0;
    for (std::int32_t i = prefix; i < n - suffix; ++i) {
      if (sides[std::size_t(a[std::size_t(i)])] == 3 && search.m_keptA[r++]) script.removed[std::size_t(i)] = false;
    }
    r = 0;
    for (std::int32_t j = prefix; j < m - suffix; ++j) {
      if (sides[std::size_t(b[std::size_t(j)])] == 3 && search.m_keptB[r++]) script.inserted[std::size_t(j)] = false;
    }
  }
  buffers.trimScript();
  script.removals = std::count(script.removed.begin(), script.removed.end(), true);
  script.insertions = std::count(script.inserted.begin(), script.inserted.end(), true);
  if (limit && script.removals + script.insertions > *limit) return std::nullopt;
  return script;
}

QStringView TextTokenizer::normalizedKey(QStringView text) {
  if (m_equality == Equality::exact || isTriviallyNFC(text)) return text;
  QString normal = WendriftKit::normalizedNFC(text);
  if (normal == text) return text;
  m_normalized.push_back(std::move(normal));
  return m_normalized.back();
}

void TextTokenizer::clear(Equality equality) {
  // Capacity stays; the next `reserve` or lookup sets out only as many slots as it needs.
  m_equality = equality;
  m_slots.clear();
  m_keys.clear();
  m_normalized.clear();
}

void TextTokenizer::release(std::size_t keptKeys) {
  m_normalized.clear();
  if (m_keys.capacity() > keptKeys || m_slots.capacity() > 2 * keptKeys) {
    m_keys = {};
    m_slots = {};
  }
}

void TextTokenizer::reserve(qsizetype count) {
  m_keys.reserve(std::size_t(count));
  const std::size_t size = std::max<std::size_t>(16, 2 * std::size_t(count));
  if (size > m_slots.size()) rehash(size);
}

void TextTokenizer::rehash(std::size_t slotCount) {
  m_slots.assign(slotCount, Slot{});
  for (std::size_t token = 0; token < m_keys.size(); ++token) {
    const std::size_t hash = unitsHash(m_keys[token]);
    std::size_t index = slotIndex(hash);
    while (m_slots[index].token >= 0) index = nextSlot(index);
    m_slots[index] = Slot{std::uint32_t(hash), std::int32_t(token)};
  }
}

std::int32_t TextTokenizer::find(QStringView key, std::size_t hash) {
  if (2 * (m_keys.size() + 1) > m_slots.size()) rehash(std::max<std::size_t>(16, 2 * m_slots.size()));
  const auto tag = std::uint32_t(hash);
  for (std::size_t index = slotIndex(hash);; index = nextSlot(index)) {
    Slot& slot = m_slots[index];
    if (slot.token < 0) {
      slot = Slot{tag, std::int32_t(m_keys.size())};
      m_keys.push_back(key);
      return slot.token;
    }
    if (slot.tag == tag && m_keys[std::size_t(slot.token)] == key) return slot.token;
  }
}

std::int32_t TextTokenizer::token(QStringView text) {
  const QStringView key = normalizedKey(text);
  return find(key, unitsHash(key));
}

std::vector<std::int32_t> TextTokenizer::tokens(const std::vector<QStringView>& texts) {
  reserve(qsizetype(m_keys.size() + texts.size()));
  std::vector<std::int32_t> result(texts.size());
  constexpr std::size_t batch = 16;
  QStringView keys[batch];
  std::size_t hashes[batch];
  for (std::size_t first = 0; first < texts.size(); first += batch) {
    const std::size_t count = std::min(batch, texts.size() - first);
    for (std::size_t k = 0; k < count; ++k) {
      keys[k] = normalizedKey(texts[first + k]);
      hashes[k] = unitsHash(keys[k]);
      __builtin_prefetch(&m_slots[slotIndex(hashes[k])]);
    }
    for (std::size_t k = 0; k < count; ++k) result[first + k] = find(keys[k], hashes[k]);
  }
  return result;
}

namespace {

// Room for the lines of a text without growing more than once or twice on ordinary code, and
// without a pass of its own to count them.
std::size_t expectedLineCount(QStringView text) { return std::size_t(text.size() / 32) + 1; }

}  // namespace

void TextTokenizer::lineTokens(QStringView text, std::vector<QStringView>& lines, std::vector<std::int32_t>& result) {
  lines.clear();
  lines.reserve(expectedLineCount(text));
  result.clear();
  result.reserve(lines.capacity());
  reserve(qsizetype(m_keys.size() + lines.capacity()));
  appendLineTokens(text, 0, SIZE_MAX, lines, result);
}

qsizetype TextTokenizer::appendLineTokens(QStringView text, qsizetype from, std::size_t maxLines,
                                          std::vector<QStringView>& lines, std::vector<std::int32_t>& result) {
  // The slots of a batch are prefetched before any is looked up.
  constexpr std::size_t batch = 16;
  QStringView keys[batch];
  std::size_t hashes[batch];
  std::size_t pending = 0;
  const auto flush = [&] {
    for (std::size_t k = 0; k < pending; ++k) result.push_back(find(keys[k], hashes[k]));
    pending = 0;
  };
  if (m_slots.empty()) rehash(16);
  const qsizetype next = forEachHashedLine(text, from, maxLines, [&](QStringView line, std::uint64_t hash, bool plain) {
    // More lines than foreseen: the table grows before this line joins the batch.
    if (2 * (m_keys.size() + pending + 1) > m_slots.size()) {
      flush();
      rehash(2 * m_slots.size());
    }
    lines.push_back(line);
    keys[pending] = plain ? line : normalizedKey(line);
    // A line that is not its own NFC form is looked up by its normal form's hash.
    hashes[pending] = keys[pending].data() == line.data() ? hash : unitsHash(keys[pending]);
    __builtin_prefetch(&m_slots[slotIndex(hashes[pending])]);
    if (++pending == batch) flush();
  });
  flush();
  return next;
}

namespace {

void fillLineTokens(QStringView oldText, QStringView newText, LineTokens& result, TextTokenizer& tokenizer,
                    std::vector<std::int32_t>& firstOldIndex) {
  // Two versions of a text share most lines in order: a new line equal, unit for unit, to the old
  // line after the last one matched takes that line's token without a lookup. Only the others
  // go to the table, whose answer says where the old side continues (the first old line with
  // that token). Either way a line gets the token of its text, so this only saves lookups.
  //
  // The old lines are tokenized a block at a time just ahead of the new lines that follow them,
  // so the old text is still in the caches when the new text is compared with it: on texts
  // larger than the caches each is read from memory once, not the old one twice. Tokens do not
  // depend on the order texts are met in; a new line whose old twin is not tokenized yet only
  // misses the jump, and a long run of such lines tokenizes the rest of the old text at once.
  constexpr std::size_t kAhead = 64;
  result.oldLines.clear();
  result.oldTokens.clear();
  result.oldLines.reserve(expectedLineCount(oldText));
  result.oldTokens.reserve(result.oldLines.capacity());
  tokenizer.reserve(qsizetype(std::size_t(tokenizer.count()) + result.oldLines.capacity()));
  firstOldIndex.clear();
  qsizetype oldNext = oldText.isEmpty() ? -1 : 0;  // where the first old line not tokenized starts
  const auto tokenizeOld = [&](std::size_t count) {
    const std::size_t from = result.oldTokens.size();
    oldNext = tokenizer.appendLineTokens(oldText, oldNext, count, result.oldLines, result.oldTokens);
    if (firstOldIndex.size() < std::size_t(tokenizer.count())) firstOldIndex.resize(std::size_t(tokenizer.count()), -1);
    for (std::size_t i = from; i < result.oldTokens.size(); ++i) {
      std::int32_t& first = firstOldIndex[std::size_t(result.oldTokens[i])];
      if (first < 0) first = std::int32_t(i);
    }
  };
  result.newLines.clear();
  result.newTokens.clear();
  result.newLines.reserve(expectedLineCount(newText));
  result.newTokens.reserve(result.newLines.capacity());
  std::size_t next = 0;
  std::size_t unplaced = 0;  // new lines in a row found nowhere in the old lines tokenized so far
  const auto follow = [&](std::int32_t token) {
    if (next < result.oldTokens.size() && result.oldTokens[next] == token) {
      ++next;
    } else if (std::size_t(token) < firstOldIndex.size() && firstOldIndex[std::size_t(token)] >= 0) {
      next = std::size_t(firstOldIndex[std::size_t(token)]) + 1;
    } else {
      return false;
    }
    return true;
  };
  const QChar* units = newText.data();
  const qsizetype size = newText.size();
  qsizetype start = size == 0 ? -1 : 0;
  StreamPrefetch prefetch(newText, 0);
  while (start >= 0) {
    prefetch.reach(start);
    if (oldNext >= 0 && result.oldTokens.size() <= next + kAhead) tokenizeOld(2 * kAhead);
    // The expected old line is compared in place, its end included: where it matches, that is
    // also where the new line ends, so the line feed is not searched for.
    if (next < result.oldLines.size()) {
      const QStringView expected = result.oldLines[next];
      const qsizetype end = start + expected.size();
      if (end <= size && (end == size || units[end] == u'\n') &&
          std::memcmp(units + start, expected.data(), std::size_t(expected.size()) * sizeof(QChar)) == 0) {
        result.newLines.emplace_back(units + start, expected.size());
        result.newTokens.push_back(result.oldTokens[next++]);
        unplaced = 0;
        start = end == size ? -1 : end + 1;
        continue;
      }
    }
    const qsizetype feed = newText.indexOf(u'\n', start);
    const QStringView line = newText.sliced(start, (feed < 0 ? size : feed) - start);
    result.newLines.push_back(line);
    const std::int32_t token = tokenizer.token(line);
    result.newTokens.push_back(token);
    if (follow(token)) {
      unplaced = 0;
    } else if (oldNext >= 0 && ++unplaced > kAhead) {
      // Inserted lines, or old ones removed further back than the block ahead reaches.
      tokenizeOld(SIZE_MAX);
      unplaced = 0;
      follow(token);
    }
    start = feed < 0 ? -1 : feed + 1;
  }
  if (oldNext >= 0) tokenizeOld(SIZE_MAX);
}

}  // namespace

LineTokens lineTokens(QStringView oldText, QStringView newText) {
  LineTokens result;
  TextTokenizer tokenizer;
  std::vector<std::int32_t> firstOldIndex;
  fillLineTokens(oldText, newText, result, tokenizer, firstOldIndex);
  return result;
}

void withLineTokens(QStringView oldText, QStringView newText, const std::function<void(const LineTokens&)>& use,
                    TextTokenizer::Equality equality) {
  Scratch& buffers = scratch();
  buffers.tokenizer.clear(equality);
  fillLineTokens(oldText, newText, buffers.lines, buffers.tokenizer, buffers.firstOldIndex);
  struct Trim {
    Scratch& buffers;
    ~Trim() { buffers.trimLines(); }
  } trim{buffers};
  use(std::as_const(buffers.lines));
}

qsizetype sharedUnits(QStringView a, QStringView b, qsizetype limit, bool fromEnd) {
  constexpr qsizetype kBlock = 256;
  const auto at = [&](QStringView text, qsizetype offset, qsizetype length) {
    return text.data() + (fromEnd ? text.size() - offset - length : offset);
  };
  qsizetype shared = 0;
  while (shared + kBlock <= limit && std::memcmp(at(a, shared, kBlock), at(b, shared, kBlock), kBlock * sizeof(QChar)) == 0) {
    shared += kBlock;
  }
  while (shared < limit && *at(a, shared, 1) == *at(b, shared, 1)) ++shared;
  return shared;
}

std::vector<QStringView> splitLines(QStringView text) {
  std::vector<QStringView> lines;
  if (text.isEmpty()) return lines;
  qsizetype start = 0;
  for (;;) {
    const qsizetype feed = text.indexOf(u'\n', start);
    if (feed < 0) {
      lines.push_back(text.sliced(start));
      return lines;
    }
    lines.push_back(text.sliced(start, feed - start));
    start = feed + 1;
  }
}

}  // namespace Wendrift
