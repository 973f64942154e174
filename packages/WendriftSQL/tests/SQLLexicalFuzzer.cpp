// libFuzzer target over the tokenizer, the splitter, statement ranges, masking, parameters,
// formatting and highlighting. Input starting with byte 0x01 is read as raw UTF-16 units (so
// lone surrogates occur); any other input as UTF-8, leniently.
#include "LexicalInvariants.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::u16string decode(const std::uint8_t* data, std::size_t size)
{
    std::u16string text;
    if (size > 0 && data[0] == 0x01) {
        for (std::size_t i = 1; i + 1 < size; i += 2)
            text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
        return text;
    }
    return WendriftSQL::testing::fromUtf8({reinterpret_cast<const char*>(data), size});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::u16string text = decode(data, size);
    const std::string failure = WendriftSQL::testing::checkAll(text, WendriftSQL::testing::Cursors::sample);
    if (!failure.empty()) {
        std::fprintf(stderr, "invariant broken: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
