#include <WendriftSQL/SQLWordSet.h>

#include <algorithm>

namespace WendriftSQL {

SQLWordSet::SQLWordSet(std::initializer_list<std::u16string_view> words)
{
    for (std::u16string_view word : words)
        m_set.emplace(word);
    m_sorted.assign(m_set.begin(), m_set.end());
    std::sort(m_sorted.begin(), m_sorted.end());
}

SQLWordSet::SQLWordSet(const std::vector<std::u16string>& words)
    : m_set(words.begin(), words.end())
{
    m_sorted.assign(m_set.begin(), m_set.end());
    std::sort(m_sorted.begin(), m_sorted.end());
}

} // namespace WendriftSQL
