#include "core/inifile.h"

#include <string_view>

#include "core/errors.h"
#include "core/intconv.h"
#include "platform/file.h"
#include "platform/text.h"

namespace qv {
namespace {

const char kBom[] = "\xEF\xBB\xBF";
const size_t kMaxTextRead = 2047;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// A section or key name as it is matched: trimmed, ASCII letters in lower case.
std::string LowerName(std::string_view name) {
    std::string key(Trim(name));
    for (char& c : key) c = AsciiLower(c);
    return key;
}

// How the reader tells the encodings apart: a BOM or valid UTF-8 is UTF-8, the rest is CP1251.
bool ReadsAsUtf8(const std::string& bytes) {
    return bytes.compare(0, 3, kBom) == 0 || IsValidUtf8(bytes);
}

bool IsQuote(char c) { return c == '"' || c == '\''; }

bool EnclosedInQuotes(std::string_view s) {
    return s.size() >= 2 && IsQuote(s.front()) && s.front() == s.back();
}

// The header's section name, or false when the line is not a header.
bool ParseHeader(std::string_view line, std::string& lowerName) {
    const std::string_view t = Trim(line);
    if (t.empty() || t[0] != '[') return false;
    const size_t close = t.find(']');
    lowerName = LowerName(
        t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    return true;
}

// The key of a "key=value" line, or false for comments and other lines.
bool ParseKey(std::string_view line, std::string& lowerKey) {
    const std::string_view t = Trim(line);
    if (t.empty() || t[0] == ';') return false;
    const size_t eq = t.find('=');
    if (eq == std::string_view::npos) return false;
    lowerKey = LowerName(t.substr(0, eq));
    return true;
}

bool IsBlankOrBreak(char c) { return IsBlank(c) || c == '\r' || c == '\n'; }

// Values are read back trimmed and without one pair of enclosing quotes, so a value that would
// lose something that way is written inside quotes.
bool NeedsQuotes(const std::string& value) {
    return !value.empty() && (IsBlankOrBreak(value.front()) || IsBlankOrBreak(value.back()) ||
                              EnclosedInQuotes(value));
}

// The line "key=value"; line breaks in the value become blanks.
std::string KeyLine(std::string_view key, const std::string& value) {
    const bool quoted = NeedsQuotes(value);
    std::string line;
    line.reserve(key.size() + value.size() + 3);
    line.append(key);
    line += '=';
    if (quoted) line += '"';
    const size_t start = line.size();
    line.append(value);
    for (size_t i = start; i < line.size(); ++i) {
        if (line[i] == '\r' || line[i] == '\n') line[i] = ' ';
    }
    if (quoted) line += '"';
    return line;
}

// True when `line` is exactly KeyLine(key, value), found without making it.
bool IsKeyLine(std::string_view line, std::string_view key, const std::string& value) {
    return line.size() == key.size() + 1 + value.size() && line.compare(0, key.size(), key) == 0 &&
           line[key.size()] == '=' && line.compare(key.size() + 1, value.size(), value) == 0 &&
           !NeedsQuotes(value) && value.find('\r') == std::string::npos &&
           value.find('\n') == std::string::npos;
}

}  // namespace

TIniFile::TIniFile(std::string path) : path_(std::move(path)) {
    const ReadResult r = ReadWholeFile(path_, text_);
    unreadable_ = r == ReadResult::Failed;
    if (r != ReadResult::Ok) text_.clear();
    if (text_.compare(0, 3, kBom) == 0) {
        encoding_ = Encoding::Utf8Bom;
        text_.erase(0, 3);
    } else if (ReadsAsUtf8(text_)) {
        encoding_ = Encoding::Utf8;
    } else {
        encoding_ = Encoding::Cp1251;
        text_ = Cp1251ToUtf8(text_);
    }
    if (text_.find('\n') != std::string::npos && text_.find("\r\n") == std::string::npos) {
        newline_ = "\n";
    }
    Parse();
}

void TIniFile::Parse() {
    std::vector<std::string_view> lines;
    const std::string_view text(text_);
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    sections_.assign(1, Section());
    std::string name;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (ParseHeader(lines[i], name)) {
            sections_.emplace_back();
            Section& added = sections_.back();
            added.lowerName = name;
            sectionIndex_.emplace(name, sections_.size() - 1);
            size_t size = 1;
            while (i + size < lines.size() && !ParseHeader(lines[i + size], name)) ++size;
            added.lines.reserve(size);
            added.keys.reserve(size);
        }
        Section& s = sections_.back();
        s.lines.push_back(Line{lines[i], false});
        if (s.lines.size() > 1 || sections_.size() == 1) IndexLine(s, s.lines.size() - 1);
    }
}

std::string_view TIniFile::Store(std::string line) {
    written_.push_back(std::move(line));
    return written_.back();
}

void TIniFile::IndexLine(Section& s, size_t index) {
    std::string key;
    if (ParseKey(s.lines[index].text, key)) s.keys.emplace(key, index);
}

const TIniFile::Section* TIniFile::FindSection(const std::string& section) const {
    const auto it = sectionIndex_.find(LowerName(section));
    return it == sectionIndex_.end() ? nullptr : &sections_[it->second];
}

const std::string_view* TIniFile::FindValueLine(const std::string& section,
                                                const std::string& key) const {
    const Section* s = FindSection(section);
    if (s == nullptr) return nullptr;
    const auto it = s->keys.find(LowerName(key));
    return it == s->keys.end() ? nullptr : &s->lines[it->second].text;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& def) const {
    const std::string_view* line = FindValueLine(section, key);
    if (line == nullptr) return def;
    std::string_view value = Trim(line->substr(line->find('=') + 1));
    if (EnclosedInQuotes(value)) value = value.substr(1, value.size() - 2);
    // Every character takes at least one byte: a short text needs no counting.
    if (value.size() <= kMaxTextRead) return std::string(value);
    return Utf8Prefix(std::string(value), kMaxTextRead);
}

int32_t TIniFile::ReadInteger(const std::string& section, const std::string& key,
                              int32_t def) const {
    std::string text = ReadString(section, key, "");
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.replace(0, 2, "$");
    }
    int32_t value = def;
    return TryStrToInt(text, value) ? value : def;
}

bool TIniFile::ReadBool(const std::string& section, const std::string& key, bool def) const {
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

TIniFile::Section& TIniFile::SectionForWrite(const std::string& section) {
    const std::string name = LowerName(section);
    const auto it = sectionIndex_.find(name);
    if (it != sectionIndex_.end()) return sections_[it->second];
    sections_.emplace_back();
    sections_.back().lowerName = name;
    sections_.back().lines.push_back(Line{Store("[" + std::string(Trim(section)) + "]"), false});
    sectionIndex_.emplace(name, sections_.size() - 1);
    return sections_.back();
}

void TIniFile::WriteString(const std::string& section, const std::string& key,
                           const std::string& value) {
    Section& s = SectionForWrite(section);
    const std::string_view name = Trim(key);
    const auto it = s.keys.find(LowerName(name));
    if (it != s.keys.end()) {
        // Rewriting a whole section repeats most of its lines as they are: nothing to store.
        std::string_view& current = s.lines[it->second].text;
        if (!IsKeyLine(current, name, value)) current = Store(KeyLine(name, value));
        return;
    }
    const std::string_view text = Store(KeyLine(name, value));
    // A new key goes after the section's last line of content, before its trailing blank lines;
    // only blank or removed lines move, and none of them is indexed.
    size_t at = s.lines.size();
    while (at > 0 && (s.lines[at - 1].removed || Trim(s.lines[at - 1].text).empty())) --at;
    s.lines.insert(s.lines.begin() + static_cast<std::ptrdiff_t>(at), Line{text, false});
    s.keys.emplace(LowerName(name), at);
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, int32_t value) {
    WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

void TIniFile::DeleteKey(const std::string& section, const std::string& key) {
    const auto sit = sectionIndex_.find(LowerName(section));
    if (sit == sectionIndex_.end()) return;
    Section& s = sections_[sit->second];
    const std::string lowerKey = LowerName(key);
    const auto it = s.keys.find(lowerKey);
    if (it == s.keys.end()) return;
    const size_t removedAt = it->second;
    s.lines[removedAt].removed = true;
    s.keys.erase(it);
    // A later duplicate of the key, if any, is the one that reads now.
    for (size_t i = removedAt + 1; i < s.lines.size(); ++i) {
        std::string k;
        if (!s.lines[i].removed && ParseKey(s.lines[i].text, k) && k == lowerKey) {
            s.keys.emplace(lowerKey, i);
            break;
        }
    }
}

std::string TIniFile::Serialize() const {
    std::string text;
    text.reserve(text_.size() + 64 * written_.size());
    for (const Section& s : sections_) {
        for (const Line& line : s.lines) {
            if (line.removed) continue;
            text += line.text;
            text += newline_;
        }
    }
    switch (encoding_) {
        case Encoding::Utf8Bom:
            return kBom + text;
        case Encoding::Cp1251: {
            std::string legacy;
            // A text the legacy code page cannot hold turns the whole file into UTF-8, and so do
            // legacy bytes that the next read would take for UTF-8 (other texts than written).
            if (!Utf8ToCp1251(text, legacy)) return text;
            return legacy != text && ReadsAsUtf8(legacy) ? text : legacy;
        }
        case Encoding::Utf8:
            break;
    }
    return text;
}

void TIniFile::UpdateFile() const {
    // A file that exists but could not be read is never replaced by what little we know of it.
    if (unreadable_ || !ReplaceFileAtomically(path_, Serialize())) {
        throw EWriteError("Unable to write to " + path_);
    }
}

}  // namespace qv
