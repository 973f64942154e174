#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace WendriftSQL {

// An immutable set of lower-case words, compared against a token's `lowered` or any
// lower-cased name. Membership is exact and case-sensitive: callers lower-case first. The
// package's word sets are built once per process on first use and are safe to read from any
// thread.
class SQLWordSet {
public:
    SQLWordSet() = default;
    explicit SQLWordSet(std::initializer_list<std::u16string_view> words);
    explicit SQLWordSet(const std::vector<std::u16string>& words);

    bool contains(std::u16string_view word) const { return m_set.find(word) != m_set.end(); }
    std::size_t size() const { return m_sorted.size(); }
    // The distinct words in code-unit order.
    const std::vector<std::u16string>& words() const { return m_sorted; }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::u16string_view word) const
        {
            return std::hash<std::u16string_view>{}(word);
        }
    };

    std::unordered_set<std::u16string, Hash, std::equal_to<>> m_set;
    std::vector<std::u16string> m_sorted;
};

} // namespace WendriftSQL
