#include "core/settings.h"

#include "platform/file.h"

namespace qv {
namespace {

const char kMain[] = "main";

struct IntKey {
    const char* key;
    int32_t def;
};

const IntKey kOnTop{"OnTop", 1};
const IntKey kTransparent{"transparent", 255};
const IntKey kInterval{"interval", 30};
const IntKey kCheckTime{"check time", 10};
const IntKey kDefaultPort{"dport", 29000};
const IntKey kGeometry[] = {{"top", -1}, {"left", -1}, {"width", -1}, {"height", -1}};

int32_t Read(const TIniFile& ini, const IntKey& k) { return ini.ReadInteger(kMain, k.key, k.def); }

}  // namespace

TSettings& Settings = *new TSettings;

std::string ConfigPath() { return JoinPath(CurrentDirectory(), "config.ini"); }

TWindowPrefs LoadSettings(const TIniFile& ini) {
    TWindowPrefs prefs;
    prefs.OnTop = ini.ReadBool(kMain, kOnTop.key, kOnTop.def != 0);
    prefs.Alpha = static_cast<uint8_t>(Read(ini, kTransparent) & 0xFF);
    Settings.StayOnTop = prefs.OnTop;
    Settings.Interval = Read(ini, kInterval);
    Settings.CheckTime = Read(ini, kCheckTime);
    Settings.DefaultPort = Read(ini, kDefaultPort);
    return prefs;
}

void SaveSettings(bool onTop, int32_t transparent) {
    TIniFile ini(ConfigPath());
    ini.WriteBool(kMain, kOnTop.key, onTop);
    ini.WriteInteger(kMain, kTransparent.key, transparent);
    ini.WriteInteger(kMain, kInterval.key, Settings.Interval);
    ini.WriteInteger(kMain, kCheckTime.key, Settings.CheckTime);
    ini.WriteInteger(kMain, kDefaultPort.key, Settings.DefaultPort);
    ini.UpdateFile();
}

TGeometry LoadGeometry(const TIniFile& ini) {
    TGeometry g;
    int32_t* fields[] = {&g.Top, &g.Left, &g.Width, &g.Height};
    for (size_t i = 0; i < 4; ++i) *fields[i] = Read(ini, kGeometry[i]);
    return g;
}

void SaveGeometry(const TGeometry& g) {
    TIniFile ini(ConfigPath());
    const int32_t values[] = {g.Top, g.Left, g.Width, g.Height};
    for (size_t i = 0; i < 4; ++i) ini.WriteInteger(kMain, kGeometry[i].key, values[i]);
    ini.UpdateFile();
}

}  // namespace qv
