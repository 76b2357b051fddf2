#include "core/servers.h"

#include <algorithm>
#include <cstdint>

#include "core/errors.h"
#include "core/settings.h"
#include "platform/tcp_probe.h"
#include "platform/text.h"

namespace qv {
namespace {

const char kServers[] = "servers";
const size_t kMaxPortText = 255;

std::string NameKey(size_t n) { return "name " + std::to_string(n); }
std::string UrlKey(size_t n) { return "url " + std::to_string(n); }

// A new entry, or a changed one: not checked yet, with no result and no colour.
TServerEntry NewEntry(const std::string& name, const std::string& address, uint64_t id) {
    TServerEntry e;
    e.Name = name;
    e.Address = address;
    e.Id = id;
    return e;
}

// Stores "count" and every pair as the table holds them, in one replace of the file, so that a
// command after a refused one leaves no pair missing. Pairs the file counted beyond the table
// are dropped (a delete, or a refused one before it); pairs past what start-up loads are not
// ours and stay as they are.
void StoreTable(const std::vector<TServerEntry>& entries) {
    TIniFile ini(ConfigPath());
    const int32_t stored = ini.ReadInteger(kServers, "count", 0);
    const size_t counted =
        static_cast<size_t>(std::min(std::max(stored, 0), TServerTable::kMaxLoaded));
    for (size_t n = entries.size(); n < counted; ++n) {
        ini.DeleteKey(kServers, NameKey(n));
        ini.DeleteKey(kServers, UrlKey(n));
    }
    ini.WriteInteger(kServers, "count", static_cast<int32_t>(entries.size()));
    for (size_t n = 0; n < entries.size(); ++n) {
        ini.WriteString(kServers, NameKey(n), entries[n].Name);
        ini.WriteString(kServers, UrlKey(n), entries[n].Address);
    }
    ini.UpdateFile();
}

}  // namespace

TServerTable& ServerTable = *new TServerTable;

void TServerTable::Load(const TIniFile& ini) {
    Clear();
    const int32_t count = ini.ReadInteger(kServers, "count", -1);
    if (count < -1) throw ERangeError("Range check error");
    // A hand-edited huge count must not hang the start or exhaust memory.
    const size_t n = static_cast<size_t>(std::min(std::max(count, 0), kMaxLoaded));
    std::vector<TServerEntry> loaded(n);
    for (size_t i = 0; i < n; ++i) {
        loaded[i].Name = ini.ReadString(kServers, NameKey(i), "");
        loaded[i].Address = ini.ReadString(kServers, UrlKey(i), "");
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (TServerEntry& e : loaded) e.Id = nextId_++;
    entries_ = std::move(loaded);
    ++colourVersion_;
}

void TServerTable::Add(const std::string& name, const std::string& host, const std::string& port) {
    std::vector<TServerEntry> entries;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // One more would be lost at the next start, which loads no more than this.
        if (entries_.size() >= static_cast<size_t>(kMaxLoaded)) {
            throw ERangeError("Range check error");
        }
        entries_.push_back(NewEntry(name, host + ":" + port, nextId_++));
        ++colourVersion_;
        entries = entries_;
    }
    StoreTable(entries);
}

void TServerTable::Change(size_t position, const std::string& name, const std::string& host,
                          const std::string& port) {
    std::vector<TServerEntry> entries;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (position >= entries_.size()) throw ERangeError("Range check error");
        entries_[position] = NewEntry(name, host + ":" + port, nextId_++);
        ++colourVersion_;
        entries = entries_;
    }
    StoreTable(entries);
}

void TServerTable::Delete(size_t position) {
    std::vector<TServerEntry> entries;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (position >= entries_.size()) throw ERangeError("Range check error");
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(position));
        ++colourVersion_;
        entries = entries_;
    }
    StoreTable(entries);
}

size_t TServerTable::Count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

TServerEntry TServerTable::At(size_t position) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return position < entries_.size() ? entries_[position] : TServerEntry();
}

uint64_t TServerTable::ColourVersion() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return colourVersion_;
}

std::vector<TEntryColour> TServerTable::Colours() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<TEntryColour> out;
    out.reserve(entries_.size());
    for (const TServerEntry& e : entries_) out.push_back(TEntryColour{e.Id, e.Name, e.Colour});
    return out;
}

std::vector<TCheckItem> TServerTable::CheckItems() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<TCheckItem> items;
    items.reserve(entries_.size());
    for (const TServerEntry& e : entries_) items.push_back(TCheckItem{e.Id, e.Address});
    return items;
}

TServerEntry* TServerTable::Find(size_t hint, uint64_t id) {
    if (hint < entries_.size() && entries_[hint].Id == id) return &entries_[hint];
    for (TServerEntry& e : entries_) {
        if (e.Id == id) return &e;
    }
    return nullptr;
}

bool TServerTable::SetStatus(size_t hint, uint64_t id, char status) {
    std::lock_guard<std::mutex> lock(mutex_);
    TServerEntry* e = Find(hint, id);
    if (e != nullptr) e->Status = status;
    return e != nullptr;
}

bool TServerTable::SetResult(size_t hint, uint64_t id, char status, const TCheckResult& result,
                             std::time_t now, TColourChange& change) {
    std::lock_guard<std::mutex> lock(mutex_);
    TServerEntry* e = Find(hint, id);
    if (e == nullptr) return false;
    e->Result = result;
    e->Result.Checked = true;
    if (status == 'G') {
        e->FailedInRow = 0;
    } else if (e->Colour == 'G') {
        ++e->FailedInRow;
    }
    // A single lost check must not raise an alarm: the row shows its green again.
    const bool held = status == 'R' && e->Colour == 'G' && e->FailedInRow < Settings.Misses.load();
    e->Status = held ? 'G' : status;
    if (held || e->Colour == status) return true;
    const char from = e->Colour;
    e->Colour = status;
    e->ColourSince = now;
    ++colourVersion_;
    // A first green is where the entry was expected to be: only a first red is news.
    if (from != 'Y' || status == 'R') {
        change = TColourChange{from, status, now, e->Name, e->Address, OutcomeText(e->Result)};
    }
    return true;
}

void TServerTable::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
    ++colourVersion_;
}

void SplitAddress(const std::string& address, std::string& host, std::string& port) {
    std::string rest = address;
    if (StartsWithNoCase(rest, "http://")) {
        rest.erase(0, 7);
    } else if (StartsWithNoCase(rest, "https://")) {
        rest.erase(0, 8);
    }
    // "[" IPv6 "]:" port: the colons inside the brackets belong to the address.
    const size_t close = !rest.empty() && rest[0] == '[' ? rest.find("]:") : std::string::npos;
    if (close != std::string::npos && LiteralIPv6(rest.substr(1, close - 1))) {
        host = rest.substr(1, close - 1);
        port = rest.substr(close + 2);
    } else {
        const size_t colon = rest.find(':');
        host = colon == std::string::npos ? std::string() : rest.substr(0, colon);
        port = rest.substr(colon == std::string::npos ? 0 : colon + 1);
    }
    // Every character takes at least one byte: a short text needs no counting.
    if (port.size() > kMaxPortText) port = Utf8Prefix(port, kMaxPortText);
}

std::string HostForAddress(const std::string& host) {
    return LiteralIPv6(host) ? "[" + host + "]" : host;
}

}  // namespace qv
