#pragma once
// One parse of an INI file, kept line by line so that comments, unknown keys and other
// sections survive every write. Reads answer from the parse; UpdateFile writes it back once.
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qv {

class TIniFile {
public:
    enum class Encoding { Utf8, Utf8Bom, Cp1251 };

    // Reads and parses `path`; a missing or unreadable file is an empty one.
    explicit TIniFile(std::string path);
    // Lines point into the text held here, so the object stays where it was made.
    TIniFile(const TIniFile&) = delete;
    TIniFile& operator=(const TIniFile&) = delete;

    const std::string& Path() const { return path_; }
    Encoding FileEncoding() const { return encoding_; }

    // Missing section or key: the default. Texts are cut to 2047 characters.
    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& def) const;
    // A stored text that does not convert: the default.
    int32_t ReadInteger(const std::string& section, const std::string& key, int32_t def) const;
    bool ReadBool(const std::string& section, const std::string& key, bool def) const;

    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& key, int32_t value);
    void WriteBool(const std::string& section, const std::string& key, bool value);
    void DeleteKey(const std::string& section, const std::string& key);

    // The whole file as it would be written.
    std::string Serialize() const;
    // Replaces the file with Serialize() in one atomic step; fails with "Unable to write to %s".
    void UpdateFile() const;

private:
    struct Line {
        std::string_view text;  // without its line break; into text_ or written_
        bool removed = false;
    };
    struct Section {
        std::string lowerName;    // empty for the lines before the first header
        std::vector<Line> lines;  // lines[0] is the header, except in the leading part
        std::unordered_map<std::string, size_t> keys;  // lower-case key -> first line holding it
    };

    void Parse();
    void IndexLine(Section& s, size_t index);
    std::string_view Store(std::string line);
    const Section* FindSection(const std::string& section) const;
    Section& SectionForWrite(const std::string& section);
    const std::string_view* FindValueLine(const std::string& section, const std::string& key) const;

    std::string path_;
    bool unreadable_ = false;
    Encoding encoding_ = Encoding::Utf8;
    std::string newline_ = "\r\n";
    std::string text_;                 // the file as read, in UTF-8
    std::deque<std::string> written_;  // lines made by writes (a deque never moves them)
    std::vector<Section> sections_;
    std::unordered_map<std::string, size_t> sectionIndex_;  // lower-case name -> first section
};

}  // namespace qv
