#pragma once
// File services the config engine needs: whole-file read, atomic replace, current directory.
#include <functional>
#include <string>

namespace qv {

// The process's current directory, UTF-8, without a trailing separator unless it is a root.
std::string CurrentDirectory();

// Joins a directory and a file name with the platform's separator.
std::string JoinPath(const std::string& dir, const std::string& name);

enum class ReadResult { Ok, Missing, Failed };
ReadResult ReadWholeFile(const std::string& path, std::string& bytes);

// The steps of an atomic replace, named so that tests can make any of them fail.
enum class ReplaceStep { CreateTemp, Write, Flush, Rename };

// Replaces `path` with `bytes` through a temporary file in the same directory and one rename.
// On failure the file is exactly as it was and no temporary file is left; returns false.
bool ReplaceFileAtomically(const std::string& path, const std::string& bytes);

// Test seam: called before each step; returning false makes that step fail as the system would.
using ReplaceFault = std::function<bool(ReplaceStep)>;
void SetReplaceFaultForTesting(ReplaceFault fault);

// Name of the temporary file that a replace of `path` by this process uses.
std::string TempPathFor(const std::string& path);

}  // namespace qv
