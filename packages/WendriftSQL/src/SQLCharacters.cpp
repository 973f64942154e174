#include <WendriftSQL/SQLCharacters.h>

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <array>
#include <memory>

namespace WendriftSQL::SQLCharacters {

namespace {

std::unique_ptr<std::array<std::uint8_t, 0x10000>> buildTable()
{
    auto table = std::make_unique<std::array<std::uint8_t, 0x10000>>();
    for (UChar32 c = 0; c < 0x10000; ++c) {
        std::uint8_t bits = 0;
        if (c >= 0xD800 && c <= 0xDFFF) {
            bits = kSurrogate;
        } else {
            if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC))
                bits |= kLetter;
            if (u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE)
                bits |= kNumeric;
            if (u_hasBinaryProperty(c, UCHAR_WHITE_SPACE))
                bits |= kWhitespace;
        }
        (*table)[static_cast<std::size_t>(c)] = bits;
    }
    for (char16_t op : std::u16string_view(u"=<>!|:+-/%^~&#@"))
        (*table)[op] |= kOperator;
    return table;
}

} // namespace

const std::uint8_t* classTable()
{
    static const std::unique_ptr<std::array<std::uint8_t, 0x10000>> table = buildTable();
    return table->data();
}

std::u16string asciiLowered(std::u16string_view text)
{
    std::u16string out(text);
    for (char16_t& unit : out) {
        if (unit >= u'A' && unit <= u'Z')
            unit = static_cast<char16_t>(unit + 0x20);
    }
    return out;
}

std::u16string lowered(std::u16string_view text)
{
    std::u16string out(text);
    bool ascii = true;
    for (char16_t& unit : out) {
        if (unit >= 0x80) {
            ascii = false;
            break;
        }
        if (unit >= u'A' && unit <= u'Z')
            unit = static_cast<char16_t>(unit + 0x20);
    }
    if (ascii)
        return out;

    // Full case mapping may lengthen the text (İ becomes i̇), so ask ICU for the size it needs.
    const auto length = static_cast<int32_t>(text.size());
    if (static_cast<std::size_t>(length) != text.size())
        return std::u16string(text);
    std::u16string result(text.size() + 8, u'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t needed = u_strToLower(result.data(), static_cast<int32_t>(result.size()),
            text.data(), length, "", &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            result.assign(static_cast<std::size_t>(needed), u'\0');
            continue;
        }
        if (U_FAILURE(status))
            break;
        result.resize(static_cast<std::size_t>(needed));
        return result;
    }
    return std::u16string(text);
}

} // namespace WendriftSQL::SQLCharacters
