#include "platform/file.h"

#include <cstdint>
#include <mutex>
#include <utility>

#include "platform/handles.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/text.h"
#else
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#endif

namespace qv {
namespace {

std::mutex g_faultMutex;
ReplaceFault g_fault;

StepOutcome::Kind Step(ReplaceStep step) {
    std::lock_guard<std::mutex> lock(g_faultMutex);
    return g_fault ? g_fault(step).kind() : StepOutcome::Proceed;
}

bool StepAllowed(ReplaceStep step) { return Step(step) == StepOutcome::Proceed; }

// The directory part of `path` with its separator, and the file name after it.
void SplitPath(const std::string& path, std::string& dir, std::string& name) {
#ifdef _WIN32
    const size_t cut = path.find_last_of("\\/");
#else
    const size_t cut = path.rfind('/');
#endif
    dir = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
    name = path.substr(cut == std::string::npos ? 0 : cut + 1);
}

// The process id in `name` when it is exactly `base` "." id ".tmp" as TempPathFor makes it:
// decimal digits without a leading zero.
bool LeftoverPid(const std::string& name, const std::string& base, uint64_t& pid) {
    const std::string suffix = ".tmp";
    if (name.size() <= base.size() + 1 + suffix.size()) return false;
    if (name.compare(0, base.size(), base) != 0 || name[base.size()] != '.') return false;
    if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
    const std::string digits =
        name.substr(base.size() + 1, name.size() - base.size() - 1 - suffix.size());
    if (digits.size() > 10 || digits[0] == '0') return false;
    pid = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        pid = pid * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

}  // namespace

void SetReplaceFaultForTesting(ReplaceFault fault) {
    std::lock_guard<std::mutex> lock(g_faultMutex);
    g_fault = std::move(fault);
}

#ifdef _WIN32

namespace {

bool ReadAll(HANDLE f, std::string& bytes) {
    char buf[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(f, buf, sizeof buf, &got, nullptr)) return false;
        if (got == 0) return true;
        bytes.append(buf, got);
    }
}

bool WriteAllAt0(HANDLE f, const std::string& bytes) {
    LARGE_INTEGER zero{};
    DWORD written = 0;
    return SetFilePointerEx(f, zero, nullptr, FILE_BEGIN) &&
           WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size() && SetEndOfFile(f);
}

// Rewrites the existing file itself, for a folder where no file may be created. Not atomic:
// a write that fails midway puts the old content back.
bool WriteInPlace(const WString& target, const std::string& bytes) {
    if (!StepAllowed(ReplaceStep::WriteInPlace)) return false;
    // No sharing: nobody reads a half-written file meanwhile.
    const UniqueFileHandle f(CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    std::string old;
    if (!f || !ReadAll(f.get(), old)) return false;
    if (WriteAllAt0(f.get(), bytes) && FlushFileBuffers(f.get())) return true;
    if (WriteAllAt0(f.get(), old)) FlushFileBuffers(f.get());
    return false;
}

// Failures of ReplaceFileW after which a plain rename is still right: the target vanished, was
// moved aside, or the file system cannot do it. After the others both files are as they were.
bool RenameMayFollow(DWORD err) {
    switch (err) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
        case ERROR_UNABLE_TO_MOVE_REPLACEMENT_2:
        case ERROR_UNABLE_TO_REMOVE_REPLACED:
        case ERROR_NOT_SUPPORTED:
        case ERROR_INVALID_FUNCTION:
        case ERROR_INVALID_PARAMETER:
            return true;
        default:
            return false;
    }
}

bool PutInPlace(const WString& temp, const WString& target, bool targetExists) {
    bool replace = targetExists;
    // Virus scanners and indexers hold a just-written file for a moment: retry briefly.
    for (int attempt = 0; attempt < 20; ++attempt) {
        DWORD err = ERROR_ACCESS_DENIED;
        if (replace) {
            const StepOutcome::Kind step = Step(ReplaceStep::ReplaceExisting);
            if (step == StepOutcome::Proceed) {
                if (ReplaceFileW(target.c_str(), temp.c_str(), nullptr,
                                 REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS,
                                 nullptr, nullptr)) {
                    return true;
                }
                err = GetLastError();
            } else if (step == StepOutcome::Fail) {
                err = ERROR_FILE_NOT_FOUND;
            }
            if (RenameMayFollow(err)) {
                replace = false;
                continue;
            }
        } else if (StepAllowed(ReplaceStep::MoveIntoPlace)) {
            if (MoveFileExW(temp.c_str(), target.c_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
                return true;
            }
            err = GetLastError();
        }
        if (err != ERROR_SHARING_VIOLATION && err != ERROR_LOCK_VIOLATION) return false;
        Sleep(25);
    }
    return false;
}

// What the user may have set on config.ini that a rewrite must not take away.
const DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                              FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

bool Replace(const std::string& path, const std::string& bytes) {
    const WString target = Widen(path);
    const WString temp = Widen(TempPathFor(path));
    // A read-only file stays as it is, whoever runs the program (not every file system that
    // can hold it refuses the replace by itself).
    const DWORD attributes = GetFileAttributesW(target.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (exists && (attributes & FILE_ATTRIBUTE_READONLY)) return false;
    const bool isFile = exists && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    // Only a folder where no file may be created is written in place; a temporary name that is
    // taken (a directory, a file still being deleted) is a refusal like any other.
    const DWORD tempAttributes = GetFileAttributesW(temp.c_str());
    const bool tempFree =
        tempAttributes == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_FILE_NOT_FOUND;
    // Our own earlier temporary file may carry the attributes config.ini had; a new one over it
    // must not be refused for them.
    if (tempAttributes != INVALID_FILE_ATTRIBUTES && !(tempAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        SetFileAttributesW(temp.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    bool ok = false;
    {
        UniqueFileHandle f;
        DWORD err = ERROR_WRITE_FAULT;
        switch (Step(ReplaceStep::CreateTemp)) {
            case StepOutcome::Proceed:
                f.reset(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
                err = GetLastError();
                break;
            case StepOutcome::AccessDenied:
                err = ERROR_ACCESS_DENIED;
                break;
            case StepOutcome::Fail:
                break;
        }
        if (!f) {
            return err == ERROR_ACCESS_DENIED && tempFree && isFile && WriteInPlace(target, bytes);
        }
        DWORD written = 0;
        ok =
            StepAllowed(ReplaceStep::Write) &&
            WriteFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
            written == bytes.size() && StepAllowed(ReplaceStep::Flush) && FlushFileBuffers(f.get());
    }
    // ReplaceFileW merges these itself, but not every implementation of it does, and the plain
    // rename never does.
    const DWORD kept = isFile ? attributes & kKeptAttributes : 0;
    if (ok && kept != 0) SetFileAttributesW(temp.c_str(), kept);
    // ReplaceFileW opens the temporary file without sharing: it is closed by now.
    if (ok && StepAllowed(ReplaceStep::Rename) && PutInPlace(temp, target, isFile)) return true;
    // A replace that failed after taking config.ini away leaves the new content only in the
    // temporary file: keep it rather than lose both.
    if (!ok || !isFile || GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES) {
        DeleteFileW(temp.c_str());
    }
    return false;
}

bool ProcessHasEnded(uint64_t pid) {
    if (pid > 0xFFFFFFFFu) return false;
    const UniqueKernelHandle process(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
    // No such process any more; "access denied" is one that runs under another account.
    if (!process) return GetLastError() == ERROR_INVALID_PARAMETER;
    return WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0;
}

void RemoveLeftovers(const std::string& path) {
    std::string dir, base;
    SplitPath(path, dir, base);
    WIN32_FIND_DATAW found;
    const UniqueFindHandle find(FindFirstFileExW(Widen(path + ".*.tmp").c_str(), FindExInfoBasic,
                                                 &found, FindExSearchNameMatch, nullptr, 0));
    if (!find) return;
    do {
        const std::string name = Narrow(found.cFileName);
        uint64_t pid = 0;
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && LeftoverPid(name, base, pid) &&
            ProcessHasEnded(pid)) {
            DeleteFileW(Widen(dir + name).c_str());
        }
    } while (FindNextFileW(find.get(), &found));
}

}  // namespace

std::string CurrentDirectory() {
    DWORD n = GetCurrentDirectoryW(0, nullptr);
    WString dir(n, L'\0');
    n = GetCurrentDirectoryW(n, &dir[0]);
    dir.resize(n);
    // A drive root keeps its backslash ("C:\"); nothing else has one at the end.
    if (dir.size() > 3 && dir.back() == L'\\') dir.pop_back();
    return Narrow(dir);
}

std::string JoinPath(const std::string& dir, const std::string& name) {
    if (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) return dir + name;
    return dir + "\\" + name;
}

std::string TempPathFor(const std::string& path) {
    return path + "." + std::to_string(GetCurrentProcessId()) + ".tmp";
}

std::string AbsolutePath(const std::string& path) {
    const bool absolute = (path.size() >= 2 && path[1] == ':') ||
                          (!path.empty() && (path[0] == '\\' || path[0] == '/'));
    return absolute || path.empty() ? path : JoinPath(CurrentDirectory(), path);
}

bool AppendToFile(const std::string& path, const std::string& bytes) {
    // Append access alone: every write lands at the end, whoever else appends meanwhile.
    const UniqueFileHandle f(CreateFileW(Widen(path).c_str(), FILE_APPEND_DATA,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) return false;
    DWORD written = 0;
    return WriteFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

int64_t FileSize(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(Widen(path).c_str(), GetFileExInfoStandard, &data)) return -1;
    return (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool RenameReplacing(const std::string& from, const std::string& to) {
    return MoveFileExW(Widen(from).c_str(), Widen(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

ReadResult ReadWholeFile(const std::string& path, std::string& bytes) {
    bytes.clear();
    const UniqueFileHandle f(CreateFileW(Widen(path).c_str(), GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) {
        const DWORD err = GetLastError();
        return (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) ? ReadResult::Missing
                                                                            : ReadResult::Failed;
    }
    return ReadAll(f.get(), bytes) ? ReadResult::Ok : ReadResult::Failed;
}

#else

namespace {

bool ReadAll(int fd, std::string& bytes) {
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        bytes.append(buf, static_cast<size_t>(n));
    }
}

bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool WriteAllAt0(int fd, const std::string& bytes) {
    return lseek(fd, 0, SEEK_SET) == 0 && WriteAll(fd, bytes) &&
           ftruncate(fd, static_cast<off_t>(bytes.size())) == 0;
}

std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Rewrites the existing file itself, for a folder where no file may be created. Not atomic:
// a write that fails midway puts the old content back.
bool WriteInPlace(const std::string& path, const std::string& bytes) {
    if (!StepAllowed(ReplaceStep::WriteInPlace)) return false;
    const UniqueFd f(open(path.c_str(), O_RDWR | O_CLOEXEC));
    struct stat st;
    std::string old;
    if (!f || fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode) || !ReadAll(f.get(), old)) {
        return false;
    }
    if (WriteAllAt0(f.get(), bytes) && fsync(f.get()) == 0) return true;
    if (WriteAllAt0(f.get(), old)) fsync(f.get());
    return false;
}

// The replacement gets the file's permissions and its owner, so that a write by the program
// changes neither; false when only part of that could be done (giving a file away needs root).
bool KeepModeAndOwner(int fd, const struct stat& st) {
    if (fchmod(fd, st.st_mode & 07777) != 0) return false;
    const bool ours = st.st_uid == geteuid() && st.st_gid == getegid();
    return ours || fchown(fd, st.st_uid, st.st_gid) == 0;
}

bool Replace(const std::string& path, const std::string& bytes) {
    const std::string temp = TempPathFor(path);
    struct stat st;
    const bool isFile = stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    // Only a folder where no file may be created is written in place; a temporary name that is
    // taken (a directory, say) is a refusal like any other.
    struct stat tempSt;
    const bool tempFree = lstat(temp.c_str(), &tempSt) != 0 && errno == ENOENT;
    bool ok = false;
    {
        UniqueFd f;
        int err = EIO;
        switch (Step(ReplaceStep::CreateTemp)) {
            case StepOutcome::Proceed:
                f.reset(open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
                err = errno;
                break;
            case StepOutcome::AccessDenied:
                err = EACCES;
                break;
            case StepOutcome::Fail:
                break;
        }
        if (!f) return err == EACCES && tempFree && isFile && WriteInPlace(path, bytes);
        if (isFile) KeepModeAndOwner(f.get(), st);
        ok = StepAllowed(ReplaceStep::Write) && WriteAll(f.get(), bytes) &&
             StepAllowed(ReplaceStep::Flush) && fsync(f.get()) == 0;
    }
    if (ok && StepAllowed(ReplaceStep::Rename) && StepAllowed(ReplaceStep::MoveIntoPlace) &&
        rename(temp.c_str(), path.c_str()) == 0) {
        const UniqueFd dir(open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir) fsync(dir.get());
        return true;
    }
    unlink(temp.c_str());
    return false;
}

bool ProcessHasEnded(uint64_t pid) {
    if (pid > static_cast<uint64_t>(INT_MAX)) return false;
    // EPERM: it runs under another user.
    return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

void RemoveLeftovers(const std::string& path) {
    std::string dirPrefix, base;
    SplitPath(path, dirPrefix, base);
    const UniqueDir dir(opendir(DirectoryOf(path).c_str()));
    if (!dir) return;
    while (const dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        uint64_t pid = 0;
        struct stat st;
        if (LeftoverPid(name, base, pid) && lstat((dirPrefix + name).c_str(), &st) == 0 &&
            S_ISREG(st.st_mode) && ProcessHasEnded(pid)) {
            unlink((dirPrefix + name).c_str());
        }
    }
}

}  // namespace

std::string CurrentDirectory() {
    char buf[PATH_MAX];
    if (getcwd(buf, sizeof buf) == nullptr) return ".";
    return buf;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
    if (!dir.empty() && dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

std::string TempPathFor(const std::string& path) {
    return path + "." + std::to_string(getpid()) + ".tmp";
}

std::string AbsolutePath(const std::string& path) {
    return path.empty() || path[0] == '/' ? path : JoinPath(CurrentDirectory(), path);
}

bool AppendToFile(const std::string& path, const std::string& bytes) {
    const UniqueFd f(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!f) return false;
    return write(f.get(), bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

int64_t FileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

bool RenameReplacing(const std::string& from, const std::string& to) {
    return rename(from.c_str(), to.c_str()) == 0;
}

ReadResult ReadWholeFile(const std::string& path, std::string& bytes) {
    bytes.clear();
    const UniqueFd f(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!f) return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
    return ReadAll(f.get(), bytes) ? ReadResult::Ok : ReadResult::Failed;
}

#endif

bool ReplaceFileAtomically(const std::string& path, const std::string& bytes) {
    if (!Replace(path, bytes)) return false;
    RemoveLeftovers(path);
    return true;
}

}  // namespace qv
