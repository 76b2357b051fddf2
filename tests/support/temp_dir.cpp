/*
 * ScopedTempCwd makes a new directory under the system's temporary path and makes it current. Its
 * destructor makes the previous directory current again and then removes the new one with all it
 * holds. The helpers read and write whole files as raw bytes and list a directory's file names.
 */
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace qvtest {

// previous_ is read before the current directory changes; the counter keeps two names made in the
// same clock tick apart.
ScopedTempCwd::ScopedTempCwd() : previous_(fs::current_path()) {
    static std::atomic<int> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    dir_ = fs::temp_directory_path() /
           ("qvtest-" + std::to_string(stamp) + "-" + std::to_string(counter++));
    fs::create_directories(dir_);
    fs::current_path(dir_);
}

ScopedTempCwd::~ScopedTempCwd() {
    // The non-throwing overloads keep the destructor from throwing.
    std::error_code ec;
    fs::current_path(previous_, ec);
    fs::remove_all(dir_, ec);
}

std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// For files b and a this gives "a;b;"; an empty directory gives "".
std::string ListDir(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string out;
    for (const auto& n : names) out += n + ";";
    return out;
}

}  // namespace qvtest
