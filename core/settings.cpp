#include "core/settings.h"

#include <algorithm>

#include "platform/file.h"

namespace qv {
namespace {

const char kMain[] = "main";

// What the settings dialog stores, as it stands in section "main".
struct TStoredSettings {
    int32_t OnTop, Transparent, Interval, CheckTime, DefaultPort;
};

enum class KeyKind { Bool, Int };

// One key of section "main": its name, how it is read and written, its default, and the field
// of `Record` that holds it. A table lists its keys in the order they are written.
template <typename Record>
struct TKey {
    const char* name;
    KeyKind kind;
    int32_t def;
    int32_t Record::*field;
};

const TKey<TStoredSettings> kSettingsKeys[] = {
    {"OnTop", KeyKind::Bool, 1, &TStoredSettings::OnTop},
    {"transparent", KeyKind::Int, 255, &TStoredSettings::Transparent},
    {"interval", KeyKind::Int, 30, &TStoredSettings::Interval},
    {"check time", KeyKind::Int, 10, &TStoredSettings::CheckTime},
    {"dport", KeyKind::Int, 29000, &TStoredSettings::DefaultPort},
};

const TKey<TGeometry> kGeometryKeys[] = {
    {"top", KeyKind::Int, -1, &TGeometry::Top},
    {"left", KeyKind::Int, -1, &TGeometry::Left},
    {"width", KeyKind::Int, -1, &TGeometry::Width},
    {"height", KeyKind::Int, -1, &TGeometry::Height},
};

// A text option of section "main". Options have no place in the write tables above: accepting
// the settings dialog must leave them as the user wrote them.
struct TTextOption {
    const char* name;
    const char* def;
    std::string TOptions::*field;
};

const TTextOption kOptionKeys[] = {
    {"log", "", &TOptions::Log},
};

struct TNumberOption {
    const char* name;
    int32_t def, min, max;
    int32_t TOptions::*field;
};

const TNumberOption kNumberOptions[] = {
    {"misses", 1, 1, 100, &TOptions::Misses},
    {"parallel", 1, 1, 256, &TOptions::Parallel},
};

struct TSwitchOption {
    const char* name;
    bool TOptions::*field;
};

const TSwitchOption kSwitchOptions[] = {
    {"tray status", &TOptions::TrayStatus},
    {"notify", &TOptions::Notify},
};

template <typename Record, size_t N>
Record ReadKeys(const TIniFile& ini, const TKey<Record> (&keys)[N]) {
    Record r{};
    for (const TKey<Record>& k : keys) {
        r.*k.field = k.kind == KeyKind::Bool ? ini.ReadBool(kMain, k.name, k.def != 0)
                                             : ini.ReadInteger(kMain, k.name, k.def);
    }
    return r;
}

// Writes every key of the table in its order, in one replace of the file.
template <typename Record, size_t N>
void WriteKeys(const Record& r, const TKey<Record> (&keys)[N]) {
    TIniFile ini(ConfigPath());
    for (const TKey<Record>& k : keys) {
        if (k.kind == KeyKind::Bool) {
            ini.WriteBool(kMain, k.name, r.*k.field != 0);
        } else {
            ini.WriteInteger(kMain, k.name, r.*k.field);
        }
    }
    ini.UpdateFile();
}

}  // namespace

TSettings& Settings = *new TSettings;

std::string ConfigPath() { return JoinPath(CurrentDirectory(), "config.ini"); }

TWindowPrefs LoadSettings(const TIniFile& ini) {
    const TStoredSettings stored = ReadKeys(ini, kSettingsKeys);
    TWindowPrefs prefs;
    prefs.OnTop = stored.OnTop != 0;
    prefs.Alpha = static_cast<uint8_t>(stored.Transparent & 0xFF);
    Settings.StayOnTop = prefs.OnTop;
    Settings.Interval = stored.Interval;
    Settings.CheckTime = stored.CheckTime;
    Settings.DefaultPort = stored.DefaultPort;
    return prefs;
}

void SaveSettings(bool onTop, int32_t transparent) {
    const TStoredSettings stored{onTop ? 1 : 0, transparent, Settings.Interval.load(),
                                 Settings.CheckTime.load(), Settings.DefaultPort};
    WriteKeys(stored, kSettingsKeys);
}

TOptions LoadOptions(const TIniFile& ini) {
    TOptions options;
    for (const TTextOption& k : kOptionKeys)
        options.*k.field = ini.ReadString(kMain, k.name, k.def);
    for (const TNumberOption& k : kNumberOptions)
        options.*k.field = std::min(std::max(ini.ReadInteger(kMain, k.name, k.def), k.min), k.max);
    for (const TSwitchOption& k : kSwitchOptions)
        options.*k.field = ini.ReadBool(kMain, k.name, false);
    return options;
}

void ApplyOptions(const TOptions& options) {
    Settings.Misses = options.Misses;
    Settings.Parallel = options.Parallel;
}

TGeometry LoadGeometry(const TIniFile& ini) { return ReadKeys(ini, kGeometryKeys); }

void SaveGeometry(const TGeometry& g) { WriteKeys(g, kGeometryKeys); }

}  // namespace qv
