#pragma once
// The one text-to-integer conversion used for stored values, port texts and dialog fields.
#include <cstdint>
#include <string>

namespace qv {

// Leading spaces, one optional sign, then decimal digits or a hex marker ("$", "x", "X", "0x",
// "0X") and hex digits, and nothing after the last digit. Decimal must fit int32; hex must fit
// 32 bits and is taken as that bit pattern. Returns false when the text does not convert.
bool TryStrToInt(const std::string& text, int32_t& value);

// As TryStrToInt, but failing with "'%s' is not a valid integer value".
int32_t StrToInt(const std::string& text);

}  // namespace qv
