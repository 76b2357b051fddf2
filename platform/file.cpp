#include "platform/file.h"

#include <mutex>
#include <utility>

#ifdef _WIN32
#include <windows.h>

#include "platform/text.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#endif

namespace qv {
namespace {

std::mutex g_faultMutex;
ReplaceFault g_fault;

bool StepAllowed(ReplaceStep step) {
    std::lock_guard<std::mutex> lock(g_faultMutex);
    return !g_fault || g_fault(step);
}

}  // namespace

void SetReplaceFaultForTesting(ReplaceFault fault) {
    std::lock_guard<std::mutex> lock(g_faultMutex);
    g_fault = std::move(fault);
}

#ifdef _WIN32

namespace {

struct HandleCloser {
    HANDLE h;
    ~HandleCloser() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};

}  // namespace

std::string CurrentDirectory() {
    DWORD n = GetCurrentDirectoryW(0, nullptr);
    std::wstring dir(n, L'\0');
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

ReadResult ReadWholeFile(const std::string& path, std::string& bytes) {
    bytes.clear();
    HandleCloser f{CreateFileW(Widen(path).c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (f.h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        return (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) ? ReadResult::Missing
                                                                            : ReadResult::Failed;
    }
    char buf[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(f.h, buf, sizeof buf, &got, nullptr)) return ReadResult::Failed;
        if (got == 0) return ReadResult::Ok;
        bytes.append(buf, got);
    }
}

bool ReplaceFileAtomically(const std::string& path, const std::string& bytes) {
    const std::wstring target = Widen(path);
    const std::wstring temp = Widen(TempPathFor(path));
    // A read-only file stays as it is, whoever runs the program (not every file system that
    // can hold it refuses the replace by itself).
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        return false;
    bool ok = false;
    {
        HandleCloser f{INVALID_HANDLE_VALUE};
        if (StepAllowed(ReplaceStep::CreateTemp)) {
            f.h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        }
        if (f.h == INVALID_HANDLE_VALUE) return false;
        DWORD written = 0;
        ok = StepAllowed(ReplaceStep::Write) &&
             WriteFile(f.h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
             written == bytes.size() && StepAllowed(ReplaceStep::Flush) && FlushFileBuffers(f.h);
    }
    if (ok && StepAllowed(ReplaceStep::Rename)) {
        // Virus scanners and indexers hold a just-written file for a moment: retry briefly.
        for (int attempt = 0; attempt < 20; ++attempt) {
            if (MoveFileExW(temp.c_str(), target.c_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
                return true;
            }
            const DWORD err = GetLastError();
            if (err != ERROR_SHARING_VIOLATION && err != ERROR_LOCK_VIOLATION) break;
            Sleep(25);
        }
    }
    DeleteFileW(temp.c_str());
    return false;
}

#else

namespace {

struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) close(fd);
    }
};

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

std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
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

ReadResult ReadWholeFile(const std::string& path, std::string& bytes) {
    bytes.clear();
    FdCloser f{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0) return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
    char buf[65536];
    for (;;) {
        const ssize_t n = read(f.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return ReadResult::Failed;
        if (n == 0) return ReadResult::Ok;
        bytes.append(buf, static_cast<size_t>(n));
    }
}

bool ReplaceFileAtomically(const std::string& path, const std::string& bytes) {
    const std::string temp = TempPathFor(path);
    bool ok = false;
    {
        FdCloser f{-1};
        if (StepAllowed(ReplaceStep::CreateTemp)) {
            f.fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        }
        if (f.fd < 0) return false;
        ok = StepAllowed(ReplaceStep::Write) && WriteAll(f.fd, bytes) &&
             StepAllowed(ReplaceStep::Flush) && fsync(f.fd) == 0;
    }
    if (ok && StepAllowed(ReplaceStep::Rename) && rename(temp.c_str(), path.c_str()) == 0) {
        FdCloser dir{open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
        if (dir.fd >= 0) fsync(dir.fd);
        return true;
    }
    unlink(temp.c_str());
    return false;
}

#endif

}  // namespace qv
