#pragma once
// The tokenizer's reading without the token list: a cursor that hands out one token at a time
// as its kind and range, and a compact list of those for the readings that go back and forth.
// A token's text is made from the source only where it is asked for. tokenize() is this cursor
// with every token made whole, so the two never disagree. Internal to the package.
#include <WendriftSQL/SQLRange.h>
#include <WendriftSQL/SQLStatementScanner.h>
#include <WendriftSQL/SQLToken.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace WendriftSQL::detail {

// A token as its kind and place in the text read.
struct Lexeme {
  SQLToken::Kind kind = SQLToken::Kind::op;
  bool unterminated = false;
  std::size_t start = 0;
  std::size_t end = 0;
};

// The tokens of a text in text order, one at a time, exactly as tokenize() lists them.
class SQLLexer {
 public:
  explicit SQLLexer(std::u16string_view text) : m_s(text) {}
  // Reading from `from`, a step start with `bracketDepth` square brackets open there.
  SQLLexer(std::u16string_view text, std::size_t from, std::size_t bracketDepth)
      : m_s(text), m_at(from), m_bracketDepth(bracketDepth) {}

  // The next step whole: where it starts and ends, the brackets open before it and its tokens;
  // false behind the last one. Not to be mixed with next() on one cursor.
  bool nextStep(SQLStatementScanner::TokenStep& out) {
    while (m_at < m_s.size()) {
      const std::size_t start = m_at;
      const std::size_t depth = m_bracketDepth;
      m_head = m_count = 0;
      m_at = step(m_at);
      if (m_count == 0) continue;
      out.start = static_cast<std::ptrdiff_t>(start);
      out.end = static_cast<std::ptrdiff_t>(m_at);
      out.bracketDepth = static_cast<int>(depth);
      out.count = static_cast<int>(m_count);
      for (std::size_t k = 0; k < m_count; ++k) {
        const Lexeme& lexeme = m_pending[k];
        out.tokens[k] = {lexeme.kind, lexeme.unterminated,
                         {static_cast<std::ptrdiff_t>(lexeme.start), static_cast<std::ptrdiff_t>(lexeme.end)}};
      }
      m_head = m_count;
      return true;
    }
    return false;
  }

  // The next token, or false behind the last one.
  bool next(Lexeme& out) {
    while (m_head == m_count) {
      if (m_at >= m_s.size()) return false;
      m_head = m_count = 0;
      m_at = step(m_at);
    }
    out = m_pending[m_head++];
    return true;
  }

 private:
  std::size_t step(std::size_t i);
  std::size_t number(std::size_t i);
  std::size_t gluedName(std::size_t j);
  std::size_t operatorRun(std::size_t i);
  void emit(SQLToken::Kind kind, std::size_t start, std::size_t end, bool unterminated = false) {
    m_pending[m_count++] = {kind, unterminated, start, end};
  }

  std::u16string_view m_s;
  std::size_t m_at = 0;
  std::size_t m_bracketDepth = 0;
  // One step gives at most three tokens: a number, the name glued to it and a sign.
  Lexeme m_pending[3];
  std::size_t m_head = 0;
  std::size_t m_count = 0;
};

// Whether an identifier's slice, folded as tokenize() folds an identifier (its ASCII letters
// only), is `lowerWord`: a keyword test without making the token.
inline bool foldsTo(std::u16string_view slice, std::u16string_view lowerWord) {
  if (slice.size() != lowerWord.size()) return false;
  for (std::size_t k = 0; k < slice.size(); ++k) {
    const unsigned unit = slice[k];
    if (unit + (unit - u'A' < 26u ? 0x20u : 0u) != lowerWord[k]) return false;
  }
  return true;
}

// A token's `text` as tokenize() gives it: the slice for most kinds, the name without its marker
// for parameters, the cleaned name for a quoted identifier (made in `scratch` where it holds a
// doubled quote). The view lives as long as the source and `scratch`.
std::u16string_view lexemeText(std::u16string_view source, const Lexeme& lexeme, std::u16string& scratch);

// The whole token, written over `into` so that a reader that reuses one token allocates only
// for texts longer than any before. Ranges are moved by `shift`.
void makeToken(std::u16string_view source, const Lexeme& lexeme, SQLToken& into, std::ptrdiff_t shift = 0);

// The tokens of a text kept as kinds and ranges, eight bytes each, with each whole token made
// on demand. A long text of one-unit tokens holds a sixth of what its SQLToken list would.
// Holds a view of the text, which must outlive it.
class CompactTokens {
 public:
  // Comments are left out unless `keepComments`; ranges are moved by `shift`.
  explicit CompactTokens(std::u16string_view text, bool keepComments = true, std::ptrdiff_t shift = 0);

  // Leaves the comments out, in place.
  void removeComments();

  std::size_t size() const { return m_packed.size(); }
  bool empty() const { return m_packed.empty(); }
  SQLToken::Kind kind(std::size_t k) const { return static_cast<SQLToken::Kind>(m_packed[k].bits & kKindMask); }
  bool unterminated(std::size_t k) const { return (m_packed[k].bits & kUnterminated) != 0; }
  std::size_t start(std::size_t k) const {
    const Packed& packed = m_packed[k];
    return (packed.bits >> kLengthShift) == kWide ? m_wide[packed.start].first : packed.start;
  }
  std::size_t end(std::size_t k) const {
    const Packed& packed = m_packed[k];
    const std::uint32_t length = packed.bits >> kLengthShift;
    return length == kWide ? m_wide[packed.start].second : std::size_t(packed.start) + length;
  }
  SQLRange range(std::size_t k) const {
    return {static_cast<std::ptrdiff_t>(start(k)) + m_shift, static_cast<std::ptrdiff_t>(end(k)) + m_shift};
  }
  Lexeme lexeme(std::size_t k) const { return {kind(k), unterminated(k), start(k), end(k)}; }
  // The source slice of token k, markers and quotes included.
  std::u16string_view slice(std::size_t k) const { return m_source.substr(start(k), end(k) - start(k)); }
  std::u16string_view source() const { return m_source; }

  SQLToken operator[](std::size_t k) const {
    SQLToken token;
    makeToken(m_source, lexeme(k), token, m_shift);
    return token;
  }
  SQLToken front() const { return (*this)[0]; }
  SQLToken back() const { return (*this)[size() - 1]; }

  // The tokens in order, each made as it is reached.
  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = SQLToken;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = SQLToken;
    Iterator(const CompactTokens* tokens, std::size_t k) : m_tokens(tokens), m_k(k) {}
    SQLToken operator*() const { return (*m_tokens)[m_k]; }
    Iterator& operator++() {
      ++m_k;
      return *this;
    }
    bool operator==(const Iterator& other) const { return m_k == other.m_k; }

   private:
    const CompactTokens* m_tokens;
    std::size_t m_k;
  };
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, size()}; }

 private:
  static constexpr std::uint32_t kKindMask = 0xF;
  static constexpr std::uint32_t kUnterminated = 0x10;
  static constexpr std::uint32_t kLengthShift = 5;
  // A length field this large means the token's start and end are kept in `m_wide`, at the
  // index its start field holds: a token of 128 Mi units or more, or one past 4 Gi units.
  static constexpr std::uint32_t kWide = (std::uint32_t(1) << (32 - kLengthShift)) - 1;
  struct Packed {
    std::uint32_t start;
    std::uint32_t bits;  // length << kLengthShift | unterminated | kind
  };
  std::u16string_view m_source;
  std::ptrdiff_t m_shift = 0;
  std::vector<Packed> m_packed;
  std::vector<std::pair<std::size_t, std::size_t>> m_wide;
};

// The first `count` tokens of a compact list, read as a list of their own.
class CompactPrefix {
 public:
  CompactPrefix(const CompactTokens& tokens, std::size_t count) : m_tokens(tokens), m_count(count) {}
  std::size_t size() const { return m_count; }
  bool empty() const { return m_count == 0; }
  SQLToken operator[](std::size_t k) const { return m_tokens[k]; }
  SQLToken back() const { return m_tokens[m_count - 1]; }

 private:
  const CompactTokens& m_tokens;
  std::size_t m_count;
};

}  // namespace WendriftSQL::detail
