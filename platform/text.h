#pragma once
// Text conversions at the edges: inside the program text is UTF-8.
#include <ctime>
#include <memory>
#include <string>

namespace qv {

bool IsValidUtf8(const std::string& bytes);

// Code page 1251 (the legacy encoding of Russian config files) to UTF-8.
std::string Cp1251ToUtf8(const std::string& bytes);

// UTF-8 to code page 1251; false when some character has no place in it.
bool Utf8ToCp1251(const std::string& utf8, std::string& out);

// ASCII letters A-Z to a-z; every other byte as it is. Inline: the config parse folds every key.
inline char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
// True when `s` starts with `lowerPrefix` (lower-case ASCII), ignoring the letter case of `s`.
bool StartsWithNoCase(const std::string& s, const char* lowerPrefix);

// The first `count` characters (code points) of a UTF-8 text.
std::string Utf8Prefix(const std::string& utf8, size_t count);

// The local time of `t`, broken down.
std::tm LocalTime(std::time_t t);

#ifdef _WIN32
// The standard allocator under a type of our own. The library's prebuilt std::wstring would be
// linked whole into the exe; a string type of our own keeps only the members we use.
template <typename T>
struct TextAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = TextAllocator<U>;
    };
    TextAllocator() = default;
    template <typename U>
    TextAllocator(const TextAllocator<U>&) noexcept {}
};

// Wide text for the system's calls.
using WString = std::basic_string<wchar_t, std::char_traits<wchar_t>, TextAllocator<wchar_t>>;

WString Widen(const std::string& utf8);
std::string Narrow(const WString& wide);
#endif

}  // namespace qv
