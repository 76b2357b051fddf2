/*
 * Tests the text-to-int32 conversions. TryStrToInt returns whether a text converts and changes its
 * output only on success, which is why each case seeds 12345 and checks that it survives a
 * refusal. StrToInt throws EConvertError, whose message quotes the text.
 */
#include "core/intconv.h"

#include <gtest/gtest.h>

#include "core/errors.h"

namespace qv {
namespace {

struct ConvCase {
    const char* text;
    bool converts;
    int32_t value;
};

TEST(IntegerConversion, AcceptsAndRefusesAsTheRulesSay) {
    // Decimal text must fit int32. Hex takes a $, x, X, 0x or 0X prefix and is read as a 32-bit
    // pattern, and a sign applies after that: -$80000000 gives INT32_MIN. Leading zeros do not
    // count toward the 32 bits.
    const ConvCase cases[] = {
        {"0", true, 0},
        {"42", true, 42},
        {"   42", true, 42},  // leading spaces are skipped
        {"+7", true, 7},
        {"-5", true, -5},
        {"007", true, 7},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0},  // decimal out of range
        {"-2147483649", false, 0},
        {"$1f", true, 31},
        {"x1F", true, 31},
        {"X1f", true, 31},
        {"0x1F", true, 31},
        {"0X1f", true, 31},
        {"+$1f", true, 31},
        {"-$10", true, -16},
        {"$FFFFFFFF", true, -1},  // hex is a 32-bit pattern
        {"$80000000", true, INT32_MIN},
        {"-$80000000", true, INT32_MIN},
        {"$100000000", false, 0},  // does not fit in 32 bits
        {"$000000001", true, 1},
        {"", false, 0},
        {" ", false, 0},
        {"-", false, 0},
        {"+", false, 0},
        {"$", false, 0},
        {"0x", false, 0},
        {"x", false, 0},
        {"42 ", false, 0},   // nothing may follow the last digit
        {"\t42", false, 0},  // only spaces are skipped
        {"4 2", false, 0},
        {"+-1", false, 0},
        {"--1", false, 0},
        {"$-1", false, 0},
        {"abc", false, 0},
        {"30s", false, 0},
        {"1e3", false, 0},
        {"$1G", false, 0},
        {"12.5", false, 0},
        {"\xd0\x90", false, 0},  // a Cyrillic letter
    };
    for (const ConvCase& c : cases) {
        int32_t value = 12345;
        EXPECT_EQ(TryStrToInt(c.text, value), c.converts) << "text: [" << c.text << "]";
        if (c.converts) {
            EXPECT_EQ(value, c.value) << "text: [" << c.text << "]";
        } else {
            EXPECT_EQ(value, 12345)
                << "a refused text must not change the value: [" << c.text << "]";
        }
    }
}

TEST(IntegerConversion, StrToIntFailureNamesTheText) {
    EXPECT_EQ(StrToInt(" -5"), -5);
    try {
        // The number fits 32 unsigned bits but not int32 as a decimal, so StrToInt throws.
        StrToInt("4294967295");
        FAIL() << "no failure";
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'4294967295' is not a valid integer value");
        EXPECT_STREQ(e.KindName(), "EConvertError");
    }
}

}  // namespace
}  // namespace qv
