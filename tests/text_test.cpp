#include "platform/text.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(Utf8Check, TellsValidFromInvalidWhereverTheBytesStand) {
    const std::string ascii8 = "12345678";
    const struct {
        std::string bytes;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain ASCII text, longer than one word", true},
        {ascii8 + "\xD0\xAF", true},               // "Я" right after eight ASCII bytes
        {"1234567\xD0\xAF" + ascii8, true},        // across the eight-byte step
        {ascii8 + ascii8 + "\xE2\x82\xAC", true},  // "€" at the end
        {"\xF0\x9D\x84\x9E" + ascii8, true},       // four bytes first
        {ascii8 + "\x80", false},                  // a lone continuation byte
        {ascii8 + ascii8 + "\xD0", false},         // cut short at the end
        {"1234567\xD0" + ascii8, false},           // cut short before ASCII
        {ascii8 + "\xC0\xAF", false},              // overlong
        {ascii8 + "\xED\xA0\x80", false},          // a surrogate
        {ascii8 + "\xF4\x90\x80\x80", false},      // past U+10FFFF
        {ascii8 + "\xFF" + ascii8, false},
        {"\xC2\xB0\x43", true},                   // what "В°C" is in code page 1251
        {"\xD0\xE0\xE1\xEE\xF7\xE8\xE9", false},  // "Рабочий" in code page 1251
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
    }
}

}  // namespace
}  // namespace qv
