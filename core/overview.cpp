#include "core/overview.h"

#include <algorithm>

namespace qv {
namespace {

const char kEllipsis[] = "…";  // one UTF-16 unit

// UTF-16 units of the UTF-8 sequence that starts with `lead`.
size_t Utf16Units(unsigned char lead) { return lead >= 0xF0 ? 2 : 1; }

bool Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

void AppendNames(std::string& out, const std::vector<const std::string*>& names) {
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += *names[i];
    }
}

}  // namespace

char OverallColour(const std::vector<TEntryColour>& entries) {
    char overall = 'Y';
    for (const TEntryColour& e : entries) {
        if (e.Colour == 'R') return 'R';
        if (e.Colour == 'G') overall = 'G';
    }
    return overall;
}

std::string FitUtf16(const std::string& text, size_t limit) {
    if (limit == 0) return std::string();
    size_t units = 0;
    size_t keep = 0;  // bytes of the longest start that leaves room for the ellipsis
    for (size_t i = 0; i < text.size();) {
        const size_t n = Utf16Units(static_cast<unsigned char>(text[i]));
        size_t next = i + 1;
        while (next < text.size() && Continuation(static_cast<unsigned char>(text[next]))) ++next;
        if (units + n > limit) return text.substr(0, keep) + kEllipsis;
        units += n;
        if (units <= limit - 1) keep = next;
        i = next;
    }
    return text;
}

std::string StatusTip(const std::string& title, const std::vector<TEntryColour>& entries,
                      size_t limit) {
    if (OverallColour(entries) == 'Y') return FitUtf16(title, limit);
    std::vector<const std::string*> red;
    for (const TEntryColour& e : entries) {
        if (e.Colour == 'R') red.push_back(&e.Name);
    }
    std::string tip = title + "\nнедоступно: " + std::to_string(red.size());
    if (!red.empty()) {
        tip += '\n';
        AppendNames(tip, red);
    }
    return FitUtf16(tip, limit);
}

char TNotifiedColours::Announced(uint64_t id) const {
    const auto it = std::lower_bound(
        colours_.begin(), colours_.end(), id,
        [](const std::pair<uint64_t, char>& p, uint64_t key) { return p.first < key; });
    return it != colours_.end() && it->first == id ? it->second : 'Y';
}

std::string TNotifiedColours::PassEnded(const std::vector<TEntryColour>& entries, size_t limit,
                                        bool& anyDown) {
    std::vector<const std::string*> down, up;
    std::vector<std::pair<uint64_t, char>> now;
    for (const TEntryColour& e : entries) {
        if (e.Colour != 'G' && e.Colour != 'R') continue;
        now.emplace_back(e.Id, e.Colour);
        if (!taken_) continue;
        const char before = Announced(e.Id);
        if (before == e.Colour) continue;
        if (e.Colour == 'R') {
            down.push_back(&e.Name);
        } else if (before == 'R') {
            up.push_back(&e.Name);
        }
    }
    std::sort(now.begin(), now.end());
    colours_ = std::move(now);
    taken_ = true;
    anyDown = !down.empty();
    std::string text;
    if (!down.empty()) {
        text = "Недоступны: ";
        AppendNames(text, down);
    }
    if (!up.empty()) {
        if (!text.empty()) text += '\n';
        text += "Снова доступны: ";
        AppendNames(text, up);
    }
    return FitUtf16(text, limit);
}

}  // namespace qv
