#pragma once
// The table at a glance, as the tray shows it: the overall colour, the tooltip text, and what
// changed colour since the last announcement.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qv {

// An entry's last green or red result ('Y' before its first).
struct TEntryColour {
    uint64_t Id;
    std::string Name;
    char Colour;
};

// 'Y' while no entry has a result, 'R' when any is red, 'G' when every entry with one is green.
char OverallColour(const std::vector<TEntryColour>& entries);

// `text` cut to at most `limit` UTF-16 units, ending with "…" when cut; never half a character.
std::string FitUtf16(const std::string& text, size_t limit);

// The title alone while no entry has a result; otherwise the title, "недоступно: N" and the red
// names (", " between them) on lines of their own, the second omitted when N is 0. Fitted to
// `limit` UTF-16 units.
std::string StatusTip(const std::string& title, const std::vector<TEntryColour>& entries,
                      size_t limit);

// The colours last announced, by entry id. An entry with no announced colour (added or changed
// since) counts only when it is red; an entry gone from the table is forgotten.
class TNotifiedColours {
public:
    // At the end of a full pass: the text of the announcement of what changed, fitted to `limit`
    // UTF-16 units; "" when nothing changed, and at the first call, which only takes the colours.
    // `anyDown` tells whether some entry went red. The colours of an announcement are taken only
    // by Delivered: one that was never shown goes on into the next.
    std::string PassEnded(const std::vector<TEntryColour>& entries, size_t limit, bool& anyDown);
    void Delivered();

private:
    char Announced(uint64_t id);

    bool taken_ = false;
    std::vector<std::pair<uint64_t, char>> colours_;  // in the table's order
    std::vector<std::pair<uint64_t, char>> pending_;  // those of the last announcement made
    size_t next_ = 0;                                 // where the next search starts
};

}  // namespace qv
