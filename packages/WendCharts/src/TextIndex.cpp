#include "WendCharts/TextIndex.h"

#include <functional>
#include <string_view>

namespace WendCharts {

namespace {

std::size_t textHash(const QString& text) {
  return std::hash<std::u16string_view>{}(
      std::u16string_view(reinterpret_cast<const char16_t*>(text.constData()), std::size_t(text.size())));
}

}  // namespace

qsizetype TextIndex::add(const QString& text) {
  // Kept at most half full, so a probe meets an empty slot soon.
  if (std::size_t(m_texts.size()) * 2 >= m_slots.size()) grow();
  const std::size_t hash = textHash(text);
  const std::size_t mask = m_slots.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const qsizetype number = m_slots[at];
    if (number < 0) {
      m_slots[at] = m_texts.size();
      m_hashes.push_back(hash);
      m_texts.append(text);
      return m_texts.size() - 1;
    }
    if (m_hashes[std::size_t(number)] == hash && m_texts[number] == text) return number;
  }
}

void TextIndex::grow() {
  std::vector<qsizetype> slots(m_slots.empty() ? 64 : m_slots.size() * 2, -1);
  const std::size_t mask = slots.size() - 1;
  for (qsizetype number = 0; number < m_texts.size(); ++number) {
    std::size_t at = m_hashes[std::size_t(number)] & mask;
    while (slots[at] >= 0) at = (at + 1) & mask;
    slots[at] = number;
  }
  m_slots = std::move(slots);
}

}  // namespace WendCharts
