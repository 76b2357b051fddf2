// Compiled into every Windows build: the program's Windows code relies on these definitions
// (wide API, lean headers, no min/max macros, Windows 7 declarations), whatever the toolchain.
#if !defined(UNICODE) || !defined(_UNICODE)
#error "UNICODE and _UNICODE must be defined for every Windows build"
#endif
#if !defined(WIN32_LEAN_AND_MEAN) || !defined(NOMINMAX)
#error "WIN32_LEAN_AND_MEAN and NOMINMAX must be defined for every Windows build"
#endif
#if !defined(_WIN32_WINNT) || _WIN32_WINNT < 0x0601
#error "_WIN32_WINNT must be defined (Windows 7 or later) for every Windows build"
#endif

// An object file with no symbol at all draws warnings from some librarians.
namespace qv {
int WindowsDefinitionsChecked() { return 1; }
}  // namespace qv
