#pragma once
// File services the config engine needs: whole-file read, atomic replace, current directory.
#include <cstdint>
#include <functional>
#include <string>

namespace qv {

// The process's current directory, UTF-8, without a trailing separator unless it is a root.
std::string CurrentDirectory();

// Joins a directory and a file name with the platform's separator.
std::string JoinPath(const std::string& dir, const std::string& name);

// A path given relative to the current directory made absolute; an absolute one as it is.
std::string AbsolutePath(const std::string& path);

// Appends `bytes` with one write to `path`, created if missing; false when refused or cut short.
bool AppendToFile(const std::string& path, const std::string& bytes);
// The size of `path` in bytes, or -1 when it cannot be read.
int64_t FileSize(const std::string& path);
// Renames `from` to `to`, replacing a file of that name.
bool RenameReplacing(const std::string& from, const std::string& to);

enum class ReadResult { Ok, Missing, Failed };
ReadResult ReadWholeFile(const std::string& path, std::string& bytes);

// The steps of a replace, named so that tests can make any of them fail and see which were taken.
enum class ReplaceStep {
    CreateTemp,  // the temporary file beside the target
    Write,       // its content
    Flush,       // to the disk
    Rename,      // the temporary file takes the target's place, in one of the two ways below
    // Windows, over an existing file: ReplaceFileW, which keeps its attributes and security.
    // Failing it is as if the file vanished meanwhile: the plain rename follows.
    ReplaceExisting,
    // The plain rename: for a new file, elsewhere than on Windows, or after ReplaceFileW gave way.
    MoveIntoPlace,
    // The temporary file may not be created ("access denied"): the file itself is rewritten.
    WriteInPlace,
};

// Replaces `path` with `bytes` through a temporary file in the same directory and one rename
// (over an existing file, keeping its attributes and security where the platform can). Where
// no temporary file may be created but the file itself is writable, it is rewritten in place.
// On failure the file is exactly as it was and no temporary file is left; returns false.
// A successful replace removes the temporary files that ended processes left beside it.
bool ReplaceFileAtomically(const std::string& path, const std::string& bytes);

// What a test makes of a step: it goes ahead, fails as the system would, or fails with
// "access denied". `true` goes ahead, `false` fails.
class StepOutcome {
public:
    enum Kind { Proceed, Fail, AccessDenied };
    StepOutcome(bool proceed) : kind_(proceed ? Proceed : Fail) {}
    StepOutcome(Kind kind) : kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// Test seam: called before each step that is taken.
using ReplaceFault = std::function<StepOutcome(ReplaceStep)>;
void SetReplaceFaultForTesting(ReplaceFault fault);

// Name of the temporary file that a replace of `path` by this process uses:
// `path` "." process id ".tmp".
std::string TempPathFor(const std::string& path);

}  // namespace qv
