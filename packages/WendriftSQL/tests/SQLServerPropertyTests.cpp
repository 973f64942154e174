// Random scripts full of the shapes where a reading of SQL text can part from the server's
// (carriage returns and line feeds after "--" comments, block comments, quotes, dollar quotes
// with tags of units above 0x7F, U& strings and names with UESCAPE, names with units above
// 0x7F), checked against the throwaway PostgreSQL server: where each statement ends, whether it
// parses, what length() of each literal is, that formatted text runs to the same results and
// plans, and that a relation's name is the name the server resolves.
#include "LexicalTestSupport.h"

#include <WendriftSQL/SQLFormatter.h>
#include <WendriftSQL/SQLRelations.h>
#include <WendriftSQL/SQLStatementScanner.h>
#include <WendriftSQL/SQLStatements.h>
#include <WendriftTest/ServerSession.h>

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

using namespace WendriftSQL;
using namespace WendriftSQL::testing;

namespace {

using Kind = SQLToken::Kind;

// What the server made of one script sent whole: the results of its statements in order, each
// as its column names and its first row, or the SQLSTATE of the error that stopped it.
struct Outcome {
    std::vector<std::string> results;
    std::string error;

    friend bool operator==(const Outcome&, const Outcome&) = default;
};

std::string describe(const Outcome& outcome)
{
    std::string out;
    for (const std::string& result : outcome.results)
        out += "[" + result + "] ";
    return out + (outcome.error.empty() ? "" : "error " + outcome.error);
}

Outcome run(PGconn* conn, const std::string& sql)
{
    Outcome outcome;
    if (!PQsendQuery(conn, sql.c_str())) {
        outcome.error = "send";
        return outcome;
    }
    while (PGresult* result = PQgetResult(conn)) {
        const ExecStatusType status = PQresultStatus(result);
        if (status == PGRES_TUPLES_OK) {
            std::string row;
            for (int c = 0; c < PQnfields(result); ++c) {
                row += std::string(PQfname(result, c)) + "=";
                row += PQntuples(result) > 0 && !PQgetisnull(result, 0, c) ? PQgetvalue(result, 0, c) : "NULL";
                row += ";";
            }
            outcome.results.push_back(row);
        } else if (status == PGRES_COMMAND_OK || status == PGRES_EMPTY_QUERY) {
            outcome.results.push_back(PQcmdStatus(result));
        } else if (outcome.error.empty()) {
            const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
            outcome.error = state ? state : "?";
        }
        PQclear(result);
    }
    return outcome;
}

// The statements one by one, stopping at the first error, as one outcome.
Outcome runEach(PGconn* conn, const std::vector<std::u16string>& statements)
{
    Outcome outcome;
    for (const std::u16string& statement : statements) {
        Outcome one = run(conn, u8(statement));
        outcome.results.insert(outcome.results.end(), one.results.begin(), one.results.end());
        if (!one.error.empty()) {
            outcome.error = one.error;
            break;
        }
    }
    return outcome;
}

// A statement the server runs: one that holds a token other than comments.
bool holdsCode(std::u16string_view statement)
{
    for (const SQLToken& token : SQLStatementScanner::tokenize(statement)) {
        if (token.kind != Kind::comment)
            return true;
    }
    return false;
}

std::vector<std::u16string> codeStatements(std::u16string_view text)
{
    std::vector<std::u16string> out;
    for (std::u16string& statement : SQLStatements::split(text)) {
        if (holdsCode(statement))
            out.push_back(std::move(statement));
    }
    return out;
}

class Generator {
public:
    explicit Generator(unsigned seed)
        : m_random(seed)
    {
    }

    // A script of one to four statements.
    std::u16string script()
    {
        std::u16string text = pick({u"", u" ", u"\n", u"-- lead\r", u"/* lead; */ "});
        const int statements = 1 + below(4);
        for (int s = 0; s < statements; ++s) {
            text += statement();
            text += pick({u";", u";", u" ;", u"; ;", u" --c\r;", u" --c\n;", u"/* ; */;"});
            text += blank();
        }
        if (below(3) == 0)
            text += pick({u"-- tail", u"/* tail */", u"--c\rSELECT 9"});
        return text;
    }

    // A name in one of its written forms: unquoted (ASCII or with units above 0x7F), quoted, or
    // U&"…" with or without UESCAPE.
    std::u16string name()
    {
        switch (below(7)) {
        case 0: return pick({u"n_a", u"Nm", u"MiXed", u"x1$y"});
        case 1: return pick({u"a☃b", u"ÄBC", u"a\u00A0b", u"x😀", u"a\u0301b", u"ΟΔΟΣ", u"a\u3000b", u"\u212Aey"});
        case 2: return pick({u"\"Q n\"", u"\"a\"\"b\"", u"\"😀;--\"", u"\"ÄBC\"", u"\"x\ry\""});
        case 3: return pick({u"U&\"d\\0061t\"", u"u&\"\\00C4bc\"", u"U&\"x\\+01F600\"", u"U&\"a\\\\b\""});
        case 4:
            return pick({u"U&\"secre!0074\" UESCAPE '!'", u"U&\"q#0041#+000042\" UESCAPE '#'",
                u"U&\"s!!t\" /* e */ UESCAPE '!'"});
        case 5: return pick({u"n_\u00A0", u"_ä1", u"Z€"});
        default: return u"c" + std::u16string(1, static_cast<char16_t>(u'a' + below(26)));
        }
    }

private:
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_random); }

    std::u16string pick(std::initializer_list<std::u16string_view> choices)
    {
        return std::u16string(*(choices.begin() + below(static_cast<int>(choices.size()))));
    }

    std::u16string blank()
    {
        return pick({u" ", u" ", u"\n", u"\r", u"\r\n", u"\t", u" -- note\n", u" -- note\r", u" /* c /* n */ */ "});
    }

    // Text for a literal's body, without the literal's own closing delimiter.
    std::u16string body()
    {
        std::u16string out;
        const int length = below(6);
        for (int k = 0; k < length; ++k)
            out += pick({u"a", u"Z", u";", u"--", u"/*", u"*/", u"\"", u"$", u"€", u"😀", u"\r", u"\n", u" ", u"\\"});
        return out;
    }

    std::u16string literal()
    {
        switch (below(5)) {
        case 0: {
            std::u16string out = u"'";
            for (char16_t unit : body() + pick({u"", u"'"})) {
                out.push_back(unit);
                if (unit == u'\'')
                    out.push_back(u'\'');
            }
            return out + u"'";
        }
        case 1: {
            std::u16string out = u"E'";
            for (char16_t unit : body() + pick({u"", u"'"})) {
                if (unit == u'\\' || unit == u'\'')
                    out.push_back(u'\\');
                out.push_back(unit);
            }
            return out + pick({u"\\'", u"''", u""}) + u"'";
        }
        case 2: {
            const std::u16string tag = pick({u"", u"t", u"€", u"😀", u"ä1", u"_x", u"t\u00A0"});
            std::u16string content = body();
            // A body may not hold its own delimiter.
            for (std::size_t at; (at = content.find(u"$" + tag + u"$")) != std::u16string::npos;)
                content.erase(at, 1);
            if (!content.empty() && content.back() == u'$')
                content.pop_back();
            return u"$" + tag + u"$" + content + u"$" + tag + u"$";
        }
        case 3: return pick({u"U&'d\\0061t'", u"U&'d!0061t' UESCAPE '!'", u"U&'\\+01F600x'", u"u&'a\\\\b'"});
        default: return pick({u"'it''s'", u"''", u"'a;b'", u"e'\\\\'"});
        }
    }

    std::u16string statement()
    {
        std::u16string text = pick({u"SELECT ", u"select\t", u"SELECT\r"});
        const int items = 1 + below(3);
        for (int k = 0; k < items; ++k) {
            if (k > 0)
                text += pick({u", ", u",", u" ,\n", u", -- c\r"});
            text += u"length(" + literal() + u")";
            if (below(2) == 0)
                text += pick({u" AS ", u" "}) + name();
            if (below(4) == 0)
                text += blank();
        }
        return text;
    }

    std::mt19937 m_random;
};

// The text of each argument of each length(…) call, in text order.
std::vector<std::u16string> lengthArguments(std::u16string_view statement)
{
    const std::vector<SQLToken> tokens = SQLStatementScanner::tokenize(statement);
    std::vector<std::u16string> out;
    for (std::size_t k = 0; k + 2 < tokens.size(); ++k) {
        if (tokens[k].kind != Kind::identifier || tokens[k].lowered != u"length" || tokens[k + 1].kind != Kind::lparen)
            continue;
        std::size_t close = k + 2;
        while (close < tokens.size() && tokens[close].kind != Kind::rparen)
            ++close;
        if (close == tokens.size())
            break;
        const auto from = static_cast<std::size_t>(tokens[k + 1].range.end);
        out.emplace_back(statement.substr(from, static_cast<std::size_t>(tokens[close].range.start) - from));
    }
    return out;
}

// The plan's target lists of EXPLAIN (VERBOSE), or the error.
std::string plan(PGconn* conn, std::u16string_view statement)
{
    const std::string sql = "EXPLAIN (VERBOSE, COSTS OFF) " + u8(statement);
    PGresult* result = PQexec(conn, sql.c_str());
    std::string out;
    if (PQresultStatus(result) == PGRES_TUPLES_OK) {
        for (int r = 0; r < PQntuples(result); ++r)
            out += std::string(PQgetvalue(result, r, 0)) + "\n";
    } else {
        const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
        out = std::string("error ") + (state ? state : "?");
    }
    PQclear(result);
    return out;
}

constexpr int kScripts = 400;

TEST(SQLServerProperties, StatementsLiteralsAndFormattingAgreeWithTheServer)
{
    WENDRIFT_REQUIRE_POSTGRES(server);
    WendriftTest::ServerSession session(server);
    ASSERT_TRUE(session.connected());
    PGconn* conn = session.get();
    session.exec("SET client_encoding = 'UTF8'; SET standard_conforming_strings = on");
    Generator generator(20261217);
    int whole = 0;
    for (int n = 0; n < kScripts; ++n) {
        const std::u16string text = generator.script();
        SCOPED_TRACE("script " + std::to_string(n) + ": " + escape(text));
        const Outcome server = run(conn, u8(text));
        const std::vector<std::u16string> statements = codeStatements(text);

        // Where each statement ends: the statements one by one give what the script gives whole.
        const Outcome each = runEach(conn, statements);
        if (server.error.empty()) {
            ++whole;
            EXPECT_EQ(describe(each), describe(server));
        } else {
            EXPECT_FALSE(each.error.empty()) << describe(each) << " / whole: " << describe(server);
        }

        for (const std::u16string& statement : statements) {
            // Each length(…) argument as the tokens delimit it has the length the server gives.
            const std::vector<std::u16string> arguments = lengthArguments(statement);
            if (arguments.empty())
                continue;
            const Outcome inStatement = run(conn, u8(statement));
            if (!inStatement.error.empty() || inStatement.results.size() != 1)
                continue;
            std::string alone = "SELECT ";
            for (std::size_t k = 0; k < arguments.size(); ++k)
                alone += (k ? ", length(" : "length(") + u8(arguments[k]) + ") AS c" + std::to_string(k);
            const Outcome lengths = run(conn, alone);
            ASSERT_TRUE(lengths.error.empty()) << alone << " " << lengths.error;
            std::string values;
            std::string expected;
            for (std::size_t at = 0, k = 0; (at = inStatement.results[0].find('=', at)) != std::string::npos; ++k) {
                const std::size_t end = inStatement.results[0].find(';', at);
                expected += inStatement.results[0].substr(at + 1, end - at - 1) + ",";
                at = end;
            }
            for (std::size_t at = 0; (at = lengths.results[0].find('=', at)) != std::string::npos;) {
                const std::size_t end = lengths.results[0].find(';', at);
                values += lengths.results[0].substr(at + 1, end - at - 1) + ",";
                at = end;
            }
            EXPECT_EQ(values, expected) << escape(statement);
        }

        // Formatting changes neither the results nor any statement's plan.
        const std::u16string formatted = SQLFormatter::format(text);
        SCOPED_TRACE("formatted: " + escape(formatted));
        EXPECT_EQ(describe(run(conn, u8(formatted))), describe(server));
        const std::vector<std::u16string> formattedStatements = codeStatements(formatted);
        ASSERT_EQ(formattedStatements.size(), statements.size());
        for (std::size_t k = 0; k < statements.size(); ++k)
            EXPECT_EQ(plan(conn, formattedStatements[k]), plan(conn, statements[k]));
        EXPECT_EQ(SQLFormatter::format(formatted), formatted);
    }
    // The generator must give the server mostly sound scripts, or the comparison says little.
    EXPECT_GT(whole, kScripts / 2);
}

// A number or a positional parameter with letters, digits and dollar signs right behind it is one
// faulty token to the server, whatever follows ("trailing junk"): the tokens make it the number
// and a name glued to it, up to where the server's token ends, so no quote or dollar quote opens
// inside. The server reports the junk exactly where the tokens glue a name.
TEST(SQLServerProperties, ANumberWithTrailingJunkIsTheServersOneToken)
{
    WENDRIFT_REQUIRE_POSTGRES(server);
    WendriftTest::ServerSession session(server);
    ASSERT_TRUE(session.connected());
    PGconn* conn = session.get();
    session.exec("SET standard_conforming_strings = on");
    for (const std::u16string_view number : {u"1", u"12", u"1.5", u"1.", u"1e5", u"1e+5", u"0", u"$1"}) {
        for (const std::u16string_view glued : {u"", u"e", u"E", u"e$$1", u"ea$$", u"x1e$$x", u"_0", u"é$"}) {
            for (const std::u16string_view after : {u"'\\'", u"$$x;$$", u";", u"+1"}) {
                const std::u16string expression = std::u16string(number) + std::u16string(glued) + std::u16string(after);
                const std::u16string text = (number.starts_with(u"$") ? u"PREPARE p AS SELECT " : u"SELECT ") + expression;
                SCOPED_TRACE(escape(text));
                PGresult* result = PQexec(conn, u8(text).c_str());
                // Only the error of the scan matters here: a statement that runs is left at that.
                const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
                const std::string message = primary ? primary : "";
                PQclear(result);
                PQclear(PQexec(conn, "DEALLOCATE ALL"));

                const std::vector<SQLToken> tokens = SQLStatementScanner::tokenize(text);
                std::size_t at = 0;
                while (at < tokens.size() && tokens[at].range.start < static_cast<std::ptrdiff_t>(text.size() - expression.size()))
                    ++at;
                ASSERT_LT(at, tokens.size());
                std::ptrdiff_t end = tokens[at].range.end;
                const bool gluedName = at + 1 < tokens.size() && tokens[at + 1].kind == Kind::identifier
                    && tokens[at + 1].range.start == end;
                if (gluedName)
                    end = tokens[at + 1].range.end;
                const std::size_t from = text.size() - expression.size();
                const std::u16string ours = text.substr(from, static_cast<std::size_t>(end) - from);
                const std::size_t junk = message.find("trailing junk after");
                EXPECT_EQ(junk != std::string::npos, gluedName) << message;
                if (junk != std::string::npos) {
                    EXPECT_EQ(message.substr(message.find("at or near \"")), "at or near \"" + u8(ours) + "\"");
                }
            }
        }
    }
    // An E and a sign with no digit behind: the server's faulty token takes the sign too, and the
    // tokens end it there with an operator of one unit (so the dash of "1e--c" opens no comment).
    for (const std::u16string_view text : {u"SELECT 1e--c", u"SELECT 1.5E+-1", u"SELECT 1e-", u"SELECT 1.e+/**/"}) {
        SCOPED_TRACE(escape(text));
        PGresult* result = PQexec(conn, u8(text).c_str());
        const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
        const std::string message = primary ? primary : "";
        PQclear(result);
        const std::vector<SQLToken> tokens = SQLStatementScanner::tokenize(text);
        ASSERT_GE(tokens.size(), 4u);
        EXPECT_EQ(tokens[3].kind, Kind::op);
        EXPECT_EQ(tokens[3].range.length(), 1);
        const std::u16string ours(text.substr(7, static_cast<std::size_t>(tokens[3].range.end) - 7));
        EXPECT_EQ(message, "trailing junk after numeric literal at or near \"" + u8(ours) + "\"");
    }
}

TEST(SQLServerProperties, RelationNamesAreTheNamesTheServerResolves)
{
    WENDRIFT_REQUIRE_POSTGRES(server);
    WendriftTest::ServerSession session(server);
    ASSERT_TRUE(session.connected());
    PGconn* conn = session.get();
    Generator generator(7);
    std::set<std::u16string> seen;
    for (int n = 0; n < 200; ++n) {
        const std::u16string name = generator.name();
        if (!seen.insert(name).second)
            continue;
        SCOPED_TRACE(escape(name));
        // The server's name for the form: the column name it gives an alias written so.
        PGresult* result = PQexec(conn, ("SELECT 1 AS " + u8(name)).c_str());
        ASSERT_EQ(PQresultStatus(result), PGRES_TUPLES_OK) << PQresultErrorMessage(result);
        const std::u16string resolved = u16(PQfname(result, 0));
        PQclear(result);
        const std::set<std::u16string> expected{resolved};
        for (const std::u16string& text : {u"SELECT * FROM " + name, u"SELECT * FROM s." + name + u" JOIN t ON true",
                 u"SELECT * FROM t1 JOIN t2 ON t1.a = t2.a, " + name}) {
            std::set<std::u16string> tables = SQLRelations::referencedTables(text);
            std::set<std::u16string> fallback = SQLRelations::fallbackTables(text);
            for (const std::u16string_view other : {u"t", u"t1", u"t2"}) {
                if (resolved != other) {
                    tables.erase(std::u16string(other));
                    fallback.erase(std::u16string(other));
                }
            }
            EXPECT_EQ(tables, expected) << escape(text);
            EXPECT_EQ(fallback, expected) << escape(text);
        }
    }
}

} // namespace
