#pragma once
// A fresh directory made current for one test, removed afterwards.
#include <filesystem>
#include <string>

namespace qvtest {

class ScopedTempCwd {
public:
    ScopedTempCwd();
    ~ScopedTempCwd();
    ScopedTempCwd(const ScopedTempCwd&) = delete;
    ScopedTempCwd& operator=(const ScopedTempCwd&) = delete;

    const std::filesystem::path& Dir() const { return dir_; }
    std::filesystem::path Config() const { return dir_ / "config.ini"; }

private:
    std::filesystem::path previous_;
    std::filesystem::path dir_;
};

std::string ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const std::string& bytes);
// Names of the files in a directory, sorted.
std::string ListDir(const std::filesystem::path& dir);

}  // namespace qvtest
