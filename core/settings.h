#pragma once
// The run-time settings, their keys in config.ini, and the file's location.
#include <atomic>
#include <cstdint>
#include <string>

#include "core/inifile.h"

namespace qv {

// The current directory's config.ini, computed anew for every read or write.
std::string ConfigPath();

struct TSettings {
    std::atomic<int32_t> CheckTime{10};  // seconds; read by the checker at each use
    std::atomic<int32_t> Interval{30};   // seconds; read by the checker at each use
    std::atomic<int32_t> Misses{1};      // failed checks in a row before an entry turns red
    std::atomic<int32_t> Parallel{1};    // checks in flight during a pass
    int32_t DefaultPort = 29000;         // shown as an unsigned number
    bool StayOnTop = true;               // as loaded at start-up
};

// Program-wide; never destroyed, so a checker still ending at exit can read it.
extern TSettings& Settings;

// What the main window applies itself.
struct TWindowPrefs {
    bool OnTop = true;
    uint8_t Alpha = 255;
};

// -1 in a field means "not stored".
struct TGeometry {
    int32_t Top = -1, Left = -1, Width = -1, Height = -1;
};

// Reads "OnTop", "transparent", "interval", "check time" and "dport" in that order.
TWindowPrefs LoadSettings(const TIniFile& ini);

// Writes the five settings of section "main" in their order, in one replace of the file.
void SaveSettings(bool onTop, int32_t transparent);

// Options beyond the settings dialog's: read once at start-up, never written by the program.
struct TOptions {
    std::string Log;          // "log": the change log's file name; empty, no log
    int32_t Misses = 1;       // "misses": 1-100
    bool TrayStatus = false;  // "tray status": the tray icon shows the overall state
    bool Notify = false;      // "notify": a balloon for each pass that changed colours
    int32_t Parallel = 1;     // "parallel": 1-256
};
// Whole numbers out of their range are taken as its nearest end.
TOptions LoadOptions(const TIniFile& ini);
// Makes the options the checker reads take effect.
void ApplyOptions(const TOptions& options);

TGeometry LoadGeometry(const TIniFile& ini);
// Writes "top", "left", "width", "height" in that order, in one replace of the file.
void SaveGeometry(const TGeometry& g);

}  // namespace qv
