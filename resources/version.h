#pragma once
// The one place the program's version is written; the VERSIONINFO resource reads it.
#define QV_VERSION_MAJOR 3
#define QV_VERSION_MINOR 1
#define QV_VERSION_PATCH 0
#define QV_VERSION_TEXT "3.1.0"
