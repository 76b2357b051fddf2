/*
 * Reduces the table's colours to what the tray shows. OverallColour and StatusTip build the
 * tooltip, and FitUtf16 cuts texts to a budget of UTF-16 units. TNotifiedColours compares each
 * full pass with the colours last announced and builds the text of the change announcement.
 * PassEnded keeps the new colours in pending_ whenever it announces something, and Delivered makes
 * them the baseline, so an announcement that was never shown is compared again against the same
 * colours.
 */
#include "core/overview.h"

namespace qv {
namespace {

const char kEllipsis[] = "…";  // one UTF-16 unit

// UTF-16 units of the UTF-8 sequence that starts with `lead`.
size_t Utf16Units(unsigned char lead) { return lead >= 0xF0 ? 2 : 1; }

bool Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

void AppendName(std::string& list, const std::string& name) {
    if (!list.empty()) list += ", ";
    list += name;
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
        // Example with limit 5 and "abcdefg": keep stops at 4 bytes, because only starts of up to
        // 4 units leave room for the ellipsis. At "f" the count would be 6 > 5, so the result is
        // "abcd…", 5 units. A text of exactly 5 units comes back unchanged.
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
    size_t count = 0;
    std::string names;
    for (const TEntryColour& e : entries) {
        if (e.Colour != 'R') continue;
        ++count;
        AppendName(names, e.Name);
    }
    std::string tip = title;
    tip += "\nнедоступно: ";
    tip += std::to_string(count);
    if (count > 0) {
        tip += '\n';
        tip += names;
    }
    return FitUtf16(tip, limit);
}

char TNotifiedColours::Announced(uint64_t id) {
    // Kept in the table's order, which changes little between passes: the search starts where
    // the previous one ended.
    const size_t n = colours_.size();
    for (size_t k = 0; k < n; ++k) {
        // The modulo wraps the search around, so an id that is out of order is still found.
        // PassEnded resets next_ to 0, so each pass starts at the front.
        const size_t j = (next_ + k) % n;
        if (colours_[j].first == id) {
            next_ = j + 1;
            return colours_[j].second;
        }
    }
    return 'Y';
}

std::string TNotifiedColours::PassEnded(const std::vector<TEntryColour>& entries, size_t limit,
                                        bool& anyDown) {
    std::string down, up;
    std::vector<std::pair<uint64_t, char>> now;
    now.reserve(entries.size());
    next_ = 0;
    for (const TEntryColour& e : entries) {
        if (e.Colour != 'G' && e.Colour != 'R') continue;
        now.emplace_back(e.Id, e.Colour);
        // On the first call nothing is compared; the colours only become the baseline.
        if (!taken_) continue;
        const char before = Announced(e.Id);
        if (before == e.Colour) continue;
        if (e.Colour == 'R') {
            AppendName(down, e.Name);
        } else if (before == 'R') {
            AppendName(up, e.Name);
        }
    }
    // With nothing to announce, no Delivered will follow, so the colours are taken at once. Yellow
    // entries are left out, so an entry that is yellow again reads as 'Y' from Announced. Going
    // from 'Y' to green is not announced.
    if (!taken_ || (down.empty() && up.empty())) {
        colours_ = std::move(now);
    } else {
        pending_ = std::move(now);
    }
    taken_ = true;
    anyDown = !down.empty();
    std::string text;
    if (anyDown) {
        text = "Недоступны: ";
        text += down;
    }
    if (!up.empty()) {
        if (anyDown) text += '\n';
        text += "Снова доступны: ";
        text += up;
    }
    return FitUtf16(text, limit);
}

void TNotifiedColours::Delivered() {
    if (pending_.empty()) return;
    colours_ = std::move(pending_);
    pending_.clear();
}

}  // namespace qv
