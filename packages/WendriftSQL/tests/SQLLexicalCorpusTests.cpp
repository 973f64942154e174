// Properties of the lexical services over the shipped corpus of PostgreSQL scripts.
#include "LexicalInvariants.h"
#include "LexicalTestSupport.h"

#include <WendriftSQL/SQLFormatter.h>
#include <WendriftSQL/SQLStatements.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using namespace WendriftSQL;
using namespace WendriftSQL::testing;

namespace {

struct Script {
    std::string name;
    std::u16string text;
};

std::vector<Script> corpus(std::string_view folder = "lexical-corpus")
{
    std::vector<Script> scripts;
    for (const auto& entry : std::filesystem::directory_iterator(dataPath(folder))) {
        if (entry.path().extension() == ".sql")
            scripts.push_back({entry.path().filename().string(), u16(readFile(entry.path().string()))});
    }
    std::sort(scripts.begin(), scripts.end(), [](const Script& a, const Script& b) { return a.name < b.name; });
    return scripts;
}

} // namespace

TEST(SQLLexicalCorpus, WholeScriptsKeepEveryInvariant)
{
    const std::vector<Script> scripts = corpus();
    ASSERT_GE(scripts.size(), 5u);
    for (const Script& script : scripts) {
        SCOPED_TRACE(script.name);
        EXPECT_EQ(checkAll(script.text, Cursors::every), "");
        EXPECT_EQ(checkSplitKeepsTokens(script.text), "");
        EXPECT_GE(SQLStatements::split(script.text).size(), 5u);
    }
}

// The fuzzer's seeds are where it starts; each must keep every invariant itself.
TEST(SQLLexicalCorpus, FuzzSeedsKeepEveryInvariant)
{
    const std::vector<Script> seeds = corpus("lexical-fuzz-seeds");
    ASSERT_GE(seeds.size(), 10u);
    for (const Script& seed : seeds) {
        SCOPED_TRACE(seed.name);
        EXPECT_EQ(checkAll(seed.text, Cursors::every), "");
    }
}

TEST(SQLLexicalCorpus, FormattingIsStableAndKeepsStatements)
{
    for (const Script& script : corpus()) {
        SCOPED_TRACE(script.name);
        const std::u16string once = SQLFormatter::format(script.text);
        EXPECT_EQ(SQLStatements::split(once).size(), SQLStatements::split(script.text).size());
        // Formatting what the formatter wrote changes nothing more.
        EXPECT_EQ(u8(SQLFormatter::format(once)), u8(once));
    }
}

TEST(SQLLexicalCorpus, EveryPrefixOfEveryStatementIsHandled)
{
    for (const Script& script : corpus()) {
        for (const std::u16string& statement : SQLStatements::split(script.text)) {
            for (std::size_t length = 0; length <= statement.size(); ++length) {
                const std::u16string_view prefix = std::u16string_view(statement).substr(0, length);
                const std::string failure = checkAll(prefix, Cursors::end);
                if (!failure.empty()) {
                    ADD_FAILURE() << script.name << ": " << failure << " for the prefix «" << u8(prefix) << "»";
                    return;
                }
            }
        }
    }
}
