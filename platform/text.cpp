/*
 * Converts text between UTF-8, code page 1251 and, on Windows, wide strings, and checks UTF-8. A
 * private decoder reads one code point with full validation and a private encoder writes one. The
 * validator and the UTF-8 to code page 1251 converter both rely on that decoder, so they reject
 * the same inputs. The code page 1251 conversions share one 128-entry table for bytes 0x80..0xFF,
 * read forwards in one direction and searched backwards in the other.
 */
#include "platform/text.h"

#include <cstdint>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

namespace qv {
namespace {

// Code points of bytes 0x80..0xFF; 0x98 is unassigned and kept as U+0098 so it round-trips.
const uint16_t kCp1251High[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039,
    0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408,
    0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB,
    0x0458, 0x0405, 0x0455, 0x0457, 0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423,
    0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B,
    0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

// Picks the sequence length from the code point's range, then spreads its bits six at a time under
// the lead-byte marker. Example: U+00E9 is below 0x800, so it becomes 0xC0|(0xE9>>6)=0xC3, then
// 0x80|(0xE9&0x3F)=0xA9.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes one code point at `i`; returns its length in bytes, 0 when the sequence is not UTF-8.
size_t DecodeUtf8(const std::string& s, size_t i, uint32_t& cp) {
    // Expects `i` < s.size().
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    size_t len;
    uint32_t min;
    if (c < 0x80) {
        cp = c;
        return 1;
    } else if ((c & 0xE0) == 0xC0) {
        len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4, cp = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // Checks the length before reading any continuation byte, so a sequence cut short at the end
    // reads nothing past the string.
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // `min` rejects overlong forms: C0 80 decodes to 0, which is below 0x80. UTF-16 surrogates and
    // values above U+10FFFF are also refused.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

}  // namespace

bool IsValidUtf8(const std::string& bytes) {
    uint32_t cp;
    for (size_t i = 0; i < bytes.size();) {
        // Config files are mostly ASCII: pass eight such bytes at a time.
        if (i + 8 <= bytes.size()) {
            // memcpy makes the eight-byte read work at any alignment. The mask tests each byte's
            // high bit.
            uint64_t word;
            std::memcpy(&word, bytes.data() + i, 8);
            if ((word & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        // When a word held a non-ASCII byte, the loop steps byte by byte until that byte is
        // decoded, then tries whole words again.
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const size_t len = DecodeUtf8(bytes, i, cp);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string Cp1251ToUtf8(const std::string& bytes) {
    std::string out;
    // Only a size hint. Table entries of U+0800 and above take three bytes each.
    out.reserve(bytes.size() * 2);
    // Every byte has a code point, so this conversion cannot fail.
    for (unsigned char c : bytes) AppendUtf8(out, c < 0x80 ? c : kCp1251High[c - 0x80]);
    return out;
}

// On false, `out` keeps whatever was converted before the bad character.
bool Utf8ToCp1251(const std::string& utf8, std::string& out) {
    out.clear();
    out.reserve(utf8.size());
    uint32_t cp;
    for (size_t i = 0; i < utf8.size();) {
        const size_t len = DecodeUtf8(utf8, i, cp);
        if (len == 0) return false;
        i += len;
        if (cp < 0x80) {
            out += static_cast<char>(cp);
            continue;
        }
        // Linear search of the table for each non-ASCII character. U+0098 is an entry, so it maps
        // back to byte 0x98.
        int found = -1;
        for (int k = 0; k < 128 && found < 0; ++k) {
            if (kCp1251High[k] == cp) found = k;
        }
        if (found < 0) return false;
        out += static_cast<char>(0x80 + found);
    }
    return true;
}

// An empty prefix matches any string. A prefix with an upper-case letter never matches.
bool StartsWithNoCase(const std::string& s, const char* lowerPrefix) {
    for (size_t i = 0; lowerPrefix[i] != '\0'; ++i) {
        if (i >= s.size() || AsciiLower(s[i]) != lowerPrefix[i]) return false;
    }
    return true;
}

// Counts lead bytes by skipping continuation bytes and does not validate. Example: "añb" with
// count 2 keeps 'a' plus the two bytes C3 B1, so i=3.
std::string Utf8Prefix(const std::string& utf8, size_t count) {
    size_t i = 0;
    for (size_t n = 0; n < count && i < utf8.size(); ++n) {
        ++i;
        while (i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) ++i;
    }
    return utf8.substr(0, i);
}

#ifdef _WIN32
WString Widen(const std::string& utf8) {
    // The system calls treat a zero length as failure, so empty input returns before them.
    if (utf8.empty()) return WString();
    // The first call only measures the output. The second call fills a buffer of exactly that
    // size.
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    WString out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0], n);
    return out;
}

std::string Narrow(const WString& wide) {
    if (wide.empty()) return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &out[0], n, nullptr,
                        nullptr);
    return out;
}
#endif

std::tm LocalTime(std::time_t t) {
    // Zero-filled, so if the conversion fails the caller gets an all-zero result. The two calls
    // take their arguments in opposite order.
    std::tm out{};
#ifdef _WIN32
    localtime_s(&out, &t);
#else
    localtime_r(&t, &out);
#endif
    return out;
}

}  // namespace qv
