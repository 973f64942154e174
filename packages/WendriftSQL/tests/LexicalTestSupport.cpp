#include "LexicalTestSupport.h"

#include "LexicalInvariants.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace WendriftSQL::testing {

std::u16string u16(std::string_view s)
{
    return fromUtf8(s);
}

std::string u8(std::u16string_view s)
{
    return toUtf8(s);
}

std::u16string unescape(std::string_view line)
{
    std::u16string out;
    std::size_t i = 0;
    while (i < line.size()) {
        const std::size_t escapeAt = line.find("\\u{", i);
        const std::size_t close = escapeAt == std::string_view::npos ? escapeAt : line.find('}', escapeAt);
        if (close == std::string_view::npos) {
            out += u16(line.substr(i));
            break;
        }
        out += u16(line.substr(i, escapeAt - i));
        out.push_back(static_cast<char16_t>(std::stoul(std::string(line.substr(escapeAt + 3, close - escapeAt - 3)), nullptr, 16)));
        i = close + 1;
    }
    return out;
}

std::string escape(std::u16string_view text)
{
    std::string out;
    std::size_t from = 0;
    auto flush = [&](std::size_t to) { out += u8(text.substr(from, to - from)); };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        const bool pairStart = c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
        if (pairStart) {
            ++i;
            continue;
        }
        if (c < 0x20 || (c >= 0x7F && c <= 0xA0) || (c >= 0xD800 && c <= 0xDFFF)) {
            flush(i);
            std::ostringstream hex;
            hex << "\\u{" << std::uppercase << std::hex << static_cast<unsigned>(c) << "}";
            out += hex.str();
            from = i + 1;
        }
    }
    flush(text.size());
    return out;
}

std::string describe(const SQLToken& token)
{
    std::string line(SQLToken::kindName(token.kind));
    line += " " + std::to_string(token.range.start) + "-" + std::to_string(token.range.end);
    line += " «" + escape(token.text) + "»";
    if (token.unterminated)
        line += " unterminated";
    return line;
}

std::string describe(const std::vector<SQLToken>& tokens)
{
    std::string out;
    for (const SQLToken& token : tokens)
        out += describe(token) + "\n";
    return out;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::vector<Case> readCases(const std::string& path)
{
    std::istringstream in(readFile(path));
    std::vector<Case> cases;
    std::vector<std::string> inputLines;
    bool inInput = false;
    std::string line;
    int number = 0;
    auto finish = [&] {
        if (cases.empty())
            return;
        auto& expected = cases.back().expected;
        while (!expected.empty() && expected.back().empty())
            expected.pop_back();
    };
    while (std::getline(in, line)) {
        ++number;
        if (line.starts_with("=== ")) {
            finish();
            cases.push_back({line.substr(4), {}, {}, {}, number});
            inputLines.clear();
            inInput = true;
        } else if (cases.empty()) {
            continue;
        } else if (inInput && line.starts_with("--- ")) {
            std::string joined;
            for (std::size_t k = 0; k < inputLines.size(); ++k)
                joined += (k ? "\n" : "") + inputLines[k];
            cases.back().input = unescape(joined);
            cases.back().section = line.substr(4);
            inInput = false;
        } else if (inInput) {
            inputLines.push_back(line);
        } else {
            cases.back().expected.push_back(line);
        }
    }
    finish();
    return cases;
}

std::string dataPath(std::string_view relative)
{
    return std::string(WENDRIFT_TEST_DATA_DIR) + "/tests/" + std::string(relative);
}

} // namespace WendriftSQL::testing

namespace WendriftSQL {
void PrintTo(const SQLToken& token, std::ostream* out)
{
    *out << testing::describe(token);
}
} // namespace WendriftSQL
