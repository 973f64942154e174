#include "WendriftAI/SSELineSplitter.h"

#include <QString>

#include <bit>
#include <cstdint>
#include <cstring>

#include "WendriftAI/AIError.h"
#include "WendriftAI/AITexts.h"

namespace WendriftAI {

namespace {

[[noreturn]] void throwLineTooLong() { throw AIError::of(AIError::Kind::replyTooLarge); }

}  // namespace

bool isWellFormedUTF8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  while (p < end) {
    // Event lines are nearly all ASCII: 32 bytes at a time, then eight, until a byte with its
    // high bit set; the ASCII bytes before it are skipped at once, not re-read one by one.
    while (std::size_t(end - p) >= 32) {
      std::uint64_t words[4];
      std::memcpy(words, p, 32);
      if (((words[0] | words[1] | words[2] | words[3]) & kHighBits) != 0) break;
      p += 32;
    }
    // The blocks may end exactly at the line's end: nothing past it is read.
    if (p == end) break;
    if (std::size_t(end - p) >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      const std::uint64_t high = word & kHighBits;
      if (high == 0) {
        p += 8;
        continue;
      }
      // Little-endian: the lowest flagged byte is the first one in memory.
      static_assert(std::endian::native == std::endian::little);
      p += std::countr_zero(high) / 8;
    } else if (*p < 0x80) {
      ++p;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (*p >= 0xC2 && *p <= 0xDF) {
      length = 2;
    } else if (*p >= 0xE0 && *p <= 0xEF) {
      length = 3;
      if (*p == 0xE0) low = 0xA0;
      if (*p == 0xED) high = 0x9F;
    } else if (*p >= 0xF0 && *p <= 0xF4) {
      length = 4;
      if (*p == 0xF0) low = 0x90;
      if (*p == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (std::size_t(end - p) < length) return false;
    if (p[1] < low || p[1] > high) return false;
    for (std::size_t i = 2; i < length; ++i)
      if (p[i] < 0x80 || p[i] > 0xBF) return false;
    p += length;
  }
  return true;
}

namespace {

// A whole line's bytes without its CR.
std::string_view withoutCR(std::string_view bytes) {
  if (!bytes.empty() && bytes.back() == '\r') bytes.remove_suffix(1);
  if (bytes.size() > SSELineSplitter::kMaxLineBytes) throwLineTooLong();
  return bytes;
}

}  // namespace

std::string repairedUTF8(std::string_view bytes) {
  if (isWellFormedUTF8(bytes)) return std::string(bytes);
  return QString::fromUtf8(bytes.data(), qsizetype(bytes.size())).toStdString();
}

std::optional<std::string_view> eventData(std::string_view line) {
  if (!line.starts_with("data:")) return std::nullopt;
  line.remove_prefix(5);
  if (line.starts_with(' ')) line.remove_prefix(1);
  return line;
}

std::string_view SSELineSplitter::keep(std::string_view bytes, bool checked) {
  bytes = withoutCR(bytes);
  if (checked || isWellFormedUTF8(bytes)) return bytes;
  m_repaired.push_back(repairedUTF8(bytes));
  return m_repaired.back();
}

void SSELineSplitter::feed(std::string_view chunk, std::vector<std::string_view>& lines) {
  m_repaired.clear();
  const std::size_t last = chunk.rfind('\n');
  std::string_view complete = last == std::string_view::npos ? std::string_view() : chunk.substr(0, last + 1);
  chunk.remove_prefix(complete.size());
  if (!complete.empty() && !m_pending.empty()) {
    const std::size_t end = complete.find('\n');
    m_pending.append(complete.substr(0, end));
    // Moved aside: the new unfinished line collects in `m_pending` while this view is out.
    m_joined.swap(m_pending);
    m_pending.clear();
    lines.push_back(keep(m_joined, false));
    complete.remove_prefix(end + 1);
  }
  // Only LF lies between these lines, and no UTF-8 sequence can run across an LF: when the run is
  // well-formed as a whole, so is each line, and one pass over the chunk has checked them all.
  const bool checked = isWellFormedUTF8(complete);
  while (!complete.empty()) {
    const auto end = std::size_t(static_cast<const char*>(std::memchr(complete.data(), '\n', complete.size())) -
                                 complete.data());
    lines.push_back(keep(complete.substr(0, end), checked));
    complete.remove_prefix(end + 1);
  }
  // One byte more than the cap may still be a CR that the line's LF drops.
  if (m_pending.size() + chunk.size() > kMaxLineBytes + 1) throwLineTooLong();
  m_pending.append(chunk);
}

void SSELineSplitter::feed(std::string_view chunk, std::vector<std::string>& lines) {
  m_views.clear();
  feed(chunk, m_views);
  for (const std::string_view line : m_views) lines.emplace_back(line);
}

std::optional<std::string_view> SSELineSplitter::finish() {
  m_repaired.clear();
  if (m_pending.empty()) return std::nullopt;
  m_joined.swap(m_pending);
  m_pending.clear();
  return keep(m_joined, false);
}

}  // namespace WendriftAI
