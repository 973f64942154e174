#include "SQLNames.h"

#include "SQLLexer.h"

#include <WendriftSQL/SQLCharacters.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <memory>

namespace WendriftSQL::detail {

namespace {

// Only the server's blanks: a no-break space is part of the name it stands in.
std::u16string_view trimmed(std::u16string_view text) {
  while (!text.empty() && SQLCharacters::isSQLSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && SQLCharacters::isSQLSpace(text.back())) text.remove_suffix(1);
  return text;
}

int hexValue(char16_t unit) {
  if (unit >= u'0' && unit <= u'9') return unit - u'0';
  if ((unit | 0x20) >= u'a' && (unit | 0x20) <= u'f') return (unit | 0x20) - u'a' + 10;
  return -1;
}

// The body of a U&"…" name decoded, or nothing when an escape is malformed.
std::optional<std::u16string> decodeUnicodeEscapes(std::u16string_view body, char16_t escape) {
  std::u16string out;
  out.reserve(body.size());
  const auto readHex = [&](std::size_t from, std::size_t count) -> std::optional<char32_t> {
    if (from + count > body.size()) return std::nullopt;
    char32_t value = 0;
    for (std::size_t k = 0; k < count; ++k) {
      const int digit = hexValue(body[from + k]);
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<char32_t>(digit);
    }
    return value;
  };
  std::optional<char32_t> highSurrogate;
  for (std::size_t i = 0; i < body.size();) {
    if (body[i] != escape) {
      if (highSurrogate) return std::nullopt;
      out.push_back(body[i++]);
      continue;
    }
    if (i + 1 < body.size() && body[i + 1] == escape) {
      if (highSurrogate) return std::nullopt;
      out.push_back(escape);
      i += 2;
      continue;
    }
    const bool wide = i + 1 < body.size() && body[i + 1] == u'+';
    const std::optional<char32_t> value = wide ? readHex(i + 2, 6) : readHex(i + 1, 4);
    if (!value || *value == 0 || *value > 0x10FFFF) return std::nullopt;
    i += wide ? 8 : 5;
    // A pair of escaped surrogates stands for one code point.
    if (*value >= 0xD800 && *value <= 0xDBFF) {
      if (highSurrogate) return std::nullopt;
      highSurrogate = *value;
      continue;
    }
    if (*value >= 0xDC00 && *value <= 0xDFFF) {
      if (!highSurrogate) return std::nullopt;
      out.push_back(static_cast<char16_t>(*highSurrogate));
      out.push_back(static_cast<char16_t>(*value));
      highSurrogate.reset();
      continue;
    }
    if (highSurrogate) return std::nullopt;
    if (*value >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((*value - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((*value - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(*value));
    }
  }
  if (highSurrogate) return std::nullopt;
  return out;
}

}  // namespace

namespace {

// Over a span of tokens or a compact list, whose tokens are made as they are read.
template <class Tokens>
std::optional<UnicodeName> unicodeNameIn(const Tokens& tokens, std::size_t at) {
  using Kind = SQLToken::Kind;
  if (at + 2 >= tokens.size()) return std::nullopt;
  const SQLToken& u = tokens[at];
  const SQLToken& amp = tokens[at + 1];
  const SQLToken& quoted = tokens[at + 2];
  if (u.kind != Kind::identifier || u.lowered != u"u" || amp.kind != Kind::op || amp.text != u"&" ||
      quoted.kind != Kind::quotedIdentifier || amp.range.start != u.range.end || quoted.range.start != amp.range.end)
    return std::nullopt;
  UnicodeName found{quoted.text, at + 3};
  char16_t escape = u'\\';
  std::size_t k = at + 3;
  while (k < tokens.size() && tokens[k].kind == Kind::comment) ++k;
  if (k < tokens.size() && tokens[k].kind == Kind::identifier && tokens[k].lowered == u"uescape") {
    std::size_t literal = k + 1;
    while (literal < tokens.size() && tokens[literal].kind == Kind::comment) ++literal;
    if (literal < tokens.size() && tokens[literal].kind == Kind::string && tokens[literal].text.size() == 3 &&
        tokens[literal].text.front() == u'\'' && tokens[literal].text.back() == u'\'') {
      escape = tokens[literal].text[1];
      found.next = literal + 1;
    }
  }
  if (std::optional<std::u16string> decoded = decodeUnicodeEscapes(quoted.text, escape)) found.name = std::move(*decoded);
  return found;
}

}  // namespace

std::optional<UnicodeName> unicodeNameAt(std::span<const SQLToken> tokens, std::size_t at) {
  return unicodeNameIn(tokens, at);
}

std::optional<UnicodeName> unicodeNameAt(const CompactTokens& tokens, std::size_t at) {
  // Most names are no U& form: told from the first token's slice without making any token.
  if (at + 2 >= tokens.size() || tokens.kind(at) != SQLToken::Kind::identifier || !foldsTo(tokens.slice(at), u"u"))
    return std::nullopt;
  return unicodeNameIn(tokens, at);
}

std::u16string normalizedTableName(std::u16string_view name) {
  // Keep the last non-empty part; a dot inside a quoted name belongs to the name.
  std::u16string_view last;
  bool quoted = false;
  size_t partStart = 0;
  auto takePart = [&](size_t end) {
    const std::u16string_view part = trimmed(name.substr(partStart, end - partStart));
    if (!part.empty()) last = part;
  };
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == u'"') {
      quoted = !quoted;
    } else if (name[i] == u'.' && !quoted) {
      takePart(i);
      partStart = i + 1;
    }
  }
  takePart(name.size());
  if (last.empty() || last.front() != u'"') return SQLCharacters::asciiLowered(last);
  std::u16string_view body = last.substr(1);
  if (!body.empty() && body.back() == u'"') body.remove_suffix(1);
  std::u16string out;
  out.reserve(body.size());
  for (size_t i = 0; i < body.size(); ++i) {
    out.push_back(body[i]);
    if (body[i] == u'"' && i + 1 < body.size() && body[i + 1] == u'"') ++i;
  }
  return out;
}

std::u16string normalizedAlias(std::u16string_view name) {
  if (name.size() > 1 && name.front() == u'"' && name.back() == u'"') name = name.substr(1, name.size() - 2);
  return SQLCharacters::lowered(name);
}

namespace {

bool isASCII(std::u16string_view text) {
  for (char16_t unit : text) {
    if (unit >= 0x80) return false;
  }
  return true;
}

char16_t asciiLower(char16_t unit) { return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + 32) : unit; }

}  // namespace

std::size_t characterCount(std::u16string_view text) {
  if (isASCII(text) && text.find(u"\r\n") == std::u16string_view::npos) return text.size();
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    return U_SUCCESS(status) ? std::move(made) : nullptr;
  }();
  if (!iterator) return text.size();
  const icu::UnicodeString alias(false, text.data(), static_cast<int32_t>(text.size()));
  iterator->setText(alias);
  std::size_t count = 0;
  iterator->first();
  while (iterator->next() != icu::BreakIterator::DONE) ++count;
  return count;
}

int compareCodePoints(std::u16string_view a, std::u16string_view b) {
  return u_strCompare(a.data(), static_cast<int32_t>(a.size()), b.data(), static_cast<int32_t>(b.size()), true);
}

WordMatch matchWord(std::u16string_view name, std::u16string_view loweredWord) {
  if (loweredWord.empty()) return WordMatch::prefix;
  if (isASCII(name)) {
    // Lower-casing keeps ASCII in place, so the search needs no copy.
    if (loweredWord.size() > name.size()) return WordMatch::none;
    for (std::size_t at = 0; at + loweredWord.size() <= name.size(); ++at) {
      std::size_t i = 0;
      while (i < loweredWord.size() && asciiLower(name[at + i]) == loweredWord[i]) ++i;
      if (i == loweredWord.size()) return at == 0 ? WordMatch::prefix : WordMatch::contains;
    }
    return WordMatch::none;
  }
  const std::u16string lowered = SQLCharacters::lowered(name);
  const std::size_t at = lowered.find(loweredWord);
  if (at == std::u16string::npos) return WordMatch::none;
  return at == 0 ? WordMatch::prefix : WordMatch::contains;
}

LoweredName::LoweredName(std::u16string_view name) : m_lowered(SQLCharacters::lowered(name)), m_ascii(isASCII(m_lowered)) {}

bool LoweredName::matches(std::u16string_view other) const {
  if (!m_ascii) return SQLCharacters::lowered(other) == m_lowered;
  // The only non-ASCII character whose lower case is ASCII (the Kelvin sign) keeps its length,
  // so a name of another length, or with an ASCII unit that differs, cannot match. Names tend
  // to share prefixes, so the ends are compared first.
  if (other.size() != m_lowered.size()) return false;
  for (std::size_t i = other.size(); i-- > 0;) {
    if (other[i] >= 0x80) return SQLCharacters::lowered(other) == m_lowered;
    if (asciiLower(other[i]) != m_lowered[i]) return false;
  }
  return true;
}

}  // namespace WendriftSQL::detail

