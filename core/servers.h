#pragma once
// The monitored servers, kept in step with the "servers" section of config.ini.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/inifile.h"
#include "core/overview.h"
#include "core/results.h"

namespace qv {

struct TServerEntry {
    std::string Name;
    std::string Address;          // host ":" port as entered, optionally after "http://"
    char Status = 'Y';            // 'Y' not tried yet or being tried, 'G' reached, 'R' failed
    uint64_t Id = 0;              // new on every add and change, so a checker can tell it apart
    TCheckResult Result;          // the latest check's, kept through the yellow of the next one
    char Colour = 'Y';            // 'G' or 'R' of the latest result; 'Y' before the first
    std::time_t ColourSince = 0;  // local time of the last change of colour
    int32_t FailedInRow = 0;      // failed checks in a row while green, up to the red
};

// What a checker works from: an entry's id and the address it had when read.
struct TCheckItem {
    uint64_t Id;
    std::string Address;
};

// Shared between the UI thread (which alone changes it) and the checker (which only reads
// addresses and writes statuses by id).
class TServerTable {
public:
    static constexpr int32_t kMaxLoaded = 100000;

    // Replaces the contents from the "servers" section; a count below -1 fails with
    // "Range check error" and leaves the table empty.
    void Load(const TIniFile& ini);

    // Each changes the table first, then writes "count" and every pair to config.ini in one
    // replace; a refused write fails with "Unable to write to %s" after the table has changed.
    // An add to a table of kMaxLoaded entries fails with "Range check error" and changes nothing.
    void Add(const std::string& name, const std::string& host, const std::string& port);
    void Change(size_t position, const std::string& name, const std::string& host,
                const std::string& port);
    void Delete(size_t position);

    size_t Count() const;
    TServerEntry At(size_t position) const;
    std::vector<TCheckItem> CheckItems() const;
    // Every entry's id, name and colour, in order, read at one moment.
    std::vector<TEntryColour> Colours() const;
    // Changes whenever Colours() would: an entry's colour, an entry added, changed or deleted.
    uint64_t ColourVersion() const;
    // Writes a status into the entry with that id, wherever it stands (looked for first at
    // `hint`, where it usually is); false if it is gone.
    bool SetStatus(size_t hint, uint64_t id, char status);
    // Writes a check's status ('G' or 'R') and result the same way, at time `now`; false if the
    // entry is gone. `change` is filled in (its To no longer 'Y') when the colour changed between
    // green and red, or when the entry's first result is red. A green entry stays green until
    // Settings.Misses failed checks in a row; one that has never been green turns red at once.
    bool SetResult(size_t hint, uint64_t id, char status, const TCheckResult& result,
                   std::time_t now, TColourChange& change);
    void Clear();

private:
    TServerEntry* Find(size_t hint, uint64_t id);

    mutable std::mutex mutex_;
    std::vector<TServerEntry> entries_;
    uint64_t nextId_ = 1;
    uint64_t colourVersion_ = 0;
};

// Program-wide; never destroyed, so a checker still ending at exit can reach it.
extern TServerTable& ServerTable;

// Host text and port text of an address: a leading "http://" or "https://" (any letter case)
// is removed, then the text is cut at its first ':'. Without ':' the whole text is the port.
// "[" IPv6 address "]:" port is the exception: the address without brackets is the host.
void SplitAddress(const std::string& address, std::string& host, std::string& port);

// The host as an address stores it: an IPv6 address in brackets, anything else as it is.
std::string HostForAddress(const std::string& host);

}  // namespace qv
