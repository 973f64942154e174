#pragma once
// Helpers of the lexical tests: UTF-8/UTF-16 conversion, readable token dumps and the case-file
// reader. A case file holds cases of the form
//
//   === name
//   input lines
//   --- section
//   expected lines
//
// Lines starting with "#" before the first case are comments. The input is its lines joined by
// line feeds (the line feed before "---" is not part of it); in input and expected lines
// \u{HEX} stands for one UTF-16 code unit, so that trailing blanks, line feeds at the end and
// lone surrogates can be written.
#include <WendriftSQL/SQLToken.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace WendriftSQL::testing {

std::u16string u16(std::string_view utf8);
std::string u8(std::u16string_view utf16);

// \u{HEX} escapes replaced by their code units.
std::u16string unescape(std::string_view line);
// Units below 0x20, 0x7F to 0xA0 and surrogates as \u{HEX}; the rest as UTF-8.
std::string escape(std::u16string_view text);

// One token per line: kind, start-end, «text», and " unterminated" when set.
std::string describe(const SQLToken& token);
std::string describe(const std::vector<SQLToken>& tokens);

struct Case {
    std::string name;
    std::u16string input;
    std::string section;
    std::vector<std::string> expected; // expected lines, trailing empty lines removed
    int line = 0;                      // where the case starts in its file
};

std::string readFile(const std::string& path);
std::vector<Case> readCases(const std::string& path);

// A test-data path below this package's folder.
std::string dataPath(std::string_view relative);

} // namespace WendriftSQL::testing

namespace WendriftSQL {
// Readable gtest output for tokens.
void PrintTo(const SQLToken& token, std::ostream* out);
} // namespace WendriftSQL
