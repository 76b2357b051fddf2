/*
 * Parses the integer syntax used for stored values into an int32. TryStrToInt walks through
 * leading spaces, a sign, a hex marker and digits, and compares the magnitude with a limit after
 * each digit. StrToInt turns a false result into an EConvertError.
 */
#include "core/intconv.h"

#include "core/errors.h"

namespace qv {
namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool TryStrToInt(const std::string& text, int32_t& value) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && text[i] == ' ') ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';

    bool hex = false;
    // A marker with no digits after it fails at the i == n test, so "$", "-x" and "0x" are all
    // rejected, as are "" and "-".
    if (i < n && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        hex = true;
        i += 1;
    } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    if (i == n) return false;

    uint64_t magnitude = 0;
    // The limit is checked after every digit, so the magnitude stays below 2^36 and the uint64
    // cannot overflow. A negative decimal may reach 2^31, so "-2147483648" converts.
    const uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 2147483648ull : 2147483647ull);
    for (; i < n; ++i) {
        const int d =
            hex ? HexDigit(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
        if (d < 0) return false;
        magnitude = magnitude * (hex ? 16 : 10) + static_cast<uint64_t>(d);
        if (magnitude > limit) return false;
    }
    // Unsigned arithmetic gives the 32-bit pattern, so "$FFFFFFFF" is -1 and "-$1" is -1.
    uint32_t bits = static_cast<uint32_t>(magnitude);
    if (negative) bits = 0u - bits;
    value = static_cast<int32_t>(bits);
    return true;
}

int32_t StrToInt(const std::string& text) {
    int32_t value = 0;
    if (!TryStrToInt(text, value))
        throw EConvertError("'" + text + "' is not a valid integer value");
    return value;
}

}  // namespace qv
