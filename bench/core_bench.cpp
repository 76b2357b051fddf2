// Figures for the core's goals: load and delete with 10,000 servers, one check of a loopback
// listener next to the raw connect loop that bounds it, and the checker's CPU use over a table of
// entries that all fail at once.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/checker.h"
#include "core/intconv.h"
#include "core/servers.h"
#include "core/settings.h"
#include "platform/tcp_probe.h"

namespace fs = std::filesystem;

namespace {

const int kServers = 10000;

// A directory holding a config.ini of 10,000 servers, made current for the benchmarks.
class BigConfig {
public:
    BigConfig() {
        dir_ = fs::temp_directory_path() / ("qvbench-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        fs::current_path(dir_);
        text_ = "[main]\r\ninterval=30\r\ncheck time=10\r\n[servers]\r\ncount=" +
                std::to_string(kServers) + "\r\n";
        for (int i = 0; i < kServers; ++i) {
            const std::string n = std::to_string(i);
            text_ += "name " + n + "=Server number " + n + "\r\nurl " + n + "=10.0." +
                     std::to_string(i / 250) + "." + std::to_string(i % 250) + ":29000\r\n";
        }
        Restore();
    }
    ~BigConfig() {
        std::error_code ec;
        fs::current_path(fs::temp_directory_path(), ec);
        fs::remove_all(dir_, ec);
    }
    void Restore() const { std::ofstream(dir_ / "config.ini", std::ios::binary) << text_; }

private:
    fs::path dir_;
    std::string text_;
};

BigConfig& Config() {
    static BigConfig config;
    return config;
}

void BM_Load10000Servers(benchmark::State& state) {
    Config().Restore();
    qv::TServerTable table;
    for (auto _ : state) {
        qv::TIniFile ini(qv::ConfigPath());
        qv::LoadSettings(ini);
        table.Load(ini);
        benchmark::DoNotOptimize(table.Count());
    }
    if (table.Count() != kServers) throw std::runtime_error("wrong count");
}
BENCHMARK(BM_Load10000Servers)->Unit(benchmark::kMillisecond);

void BM_DeleteFirstOf10000Servers(benchmark::State& state) {
    qv::TServerTable table;
    for (auto _ : state) {
        state.PauseTiming();
        Config().Restore();
        table.Load(qv::TIniFile(qv::ConfigPath()));
        state.ResumeTiming();
        table.Delete(0);
    }
    if (table.Count() != kServers - 1) throw std::runtime_error("wrong count");
}
BENCHMARK(BM_DeleteFirstOf10000Servers)->Unit(benchmark::kMillisecond);

// A loopback server that accepts and closes every connection.
class Acceptor {
public:
    Acceptor() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd_, 1024) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
            throw std::runtime_error("listener");
        }
        port_ = ntohs(sa.sin_port);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (poll(&p, 1, 50) > 0) {
                    const int c = accept(fd_, nullptr, nullptr);
                    if (c >= 0) close(c);
                }
            }
        });
    }
    ~Acceptor() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    uint16_t Port() const { return port_; }

private:
    int fd_;
    uint16_t port_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A table whose first entry takes every result, as the checker's entries do.
qv::TServerTable& RecordingTable() {
    static qv::TServerTable* table = [] {
        Config().Restore();
        auto* t = new qv::TServerTable;
        t->Load(qv::TIniFile(qv::ConfigPath()));
        return t;
    }();
    return *table;
}

// What the checker does for one entry: split the address, convert the port, probe, and record
// the result beside the status.
bool CheckOnce(const std::string& address, const qv::Event& stop) {
    std::string host, portText;
    qv::SplitAddress(address, host, portText);
    int32_t port = 0;
    qv::TryStrToInt(portText, port);
    qv::ProbeDetail d;
    const bool connected = qv::ProbeTcp(host, port, 10000, stop, &d) == qv::ProbeResult::Connected;
    qv::TCheckResult result;
    result.Outcome = d.outcome;
    result.ConnectMs = d.connectMs;
    result.WaitedMs = d.waitedMs;
    result.AddressTried = d.address;
    qv::TServerTable& table = RecordingTable();
    static const uint64_t id = table.At(0).Id;
    qv::TColourChange change;
    table.SetResult(0, id, connected ? 'G' : 'R', result, std::time(nullptr), change);
    return connected;
}

// The physical limit: a bare non-blocking connect, poll, close.
void RawOnce(const sockaddr_in& sa) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 10000);
    }
    close(fd);
}

sockaddr_in LoopbackTo(uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port);
    return sa;
}

// Each run gets a listener on a fresh port, so that the connections that earlier runs left in
// TIME_WAIT do not slow its port search.
void BM_CheckLoopbackListener(benchmark::State& state) {
    Acceptor server;
    const std::string address = "127.0.0.1:" + std::to_string(server.Port());
    qv::Event stop;
    for (auto _ : state) {
        if (!CheckOnce(address, stop)) {
            state.SkipWithError("check failed");
            break;
        }
    }
}
BENCHMARK(BM_CheckLoopbackListener)->Unit(benchmark::kMicrosecond)->Iterations(4000);

void BM_RawConnectPollClose(benchmark::State& state) {
    Acceptor server;
    const sockaddr_in sa = LoopbackTo(server.Port());
    for (auto _ : state) RawOnce(sa);
}
BENCHMARK(BM_RawConnectPollClose)->Unit(benchmark::kMicrosecond)->Iterations(4000);

// Both side by side, alternating connection by connection, so that both see the same machine
// state; the counters give each one's mean and their ratio.
void BM_CheckVersusRawSideBySide(benchmark::State& state) {
    Acceptor server;
    const std::string address = "127.0.0.1:" + std::to_string(server.Port());
    const sockaddr_in sa = LoopbackTo(server.Port());
    qv::Event stop;
    using Clock = std::chrono::steady_clock;
    Clock::duration raw{}, check{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        RawOnce(sa);
        const auto t1 = Clock::now();
        if (!CheckOnce(address, stop)) {
            state.SkipWithError("check failed");
            break;
        }
        const auto t2 = Clock::now();
        raw += t1 - t0;
        check += t2 - t1;
    }
    const double n = static_cast<double>(state.iterations());
    const auto us = [n](Clock::duration d) {
        return std::chrono::duration<double, std::micro>(d).count() / n;
    };
    state.counters["raw_us"] = us(raw);
    state.counters["check_us"] = us(check);
    state.counters["check/raw"] = us(check) / us(raw);
}
BENCHMARK(BM_CheckVersusRawSideBySide)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(4000)
    ->Repetitions(3);

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A loopback port that is bound but never listens: connects to it are refused at once.
class RefusingPort {
public:
    RefusingPort() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa = LoopbackTo(0);
        socklen_t len = sizeof sa;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
            throw std::runtime_error("refusing port");
        }
        port_ = ntohs(sa.sin_port);
    }
    ~RefusingPort() { close(fd_); }
    uint16_t Port() const { return port_; }

private:
    int fd_;
    uint16_t port_;
};

// Ten entries that fail within microseconds (port texts that do not convert, ports out of range,
// a refused loopback port) and no pause between passes: the checker runs for 10 s and the
// process's CPU time over that time is its cost.
void BM_CheckerCpuOverInstantFailures(benchmark::State& state) {
    RefusingPort refusing;
    const std::string refused = "127.0.0.1:" + std::to_string(refusing.Port());
    const std::string urls[] = {"127.0.0.1:abc",   "web",          "127.0.0.1:",      "http://",
                                "127.0.0.1:70000", "127.0.0.1:-1", "127.0.0.1:99999", refused,
                                refused,           refused};
    std::string ini = "[servers]\ncount=10\n";
    for (int i = 0; i < 10; ++i) ini += "url " + std::to_string(i) + "=" + urls[i] + "\n";
    const fs::path path =
        fs::temp_directory_path() / ("qvbench-checker-" + std::to_string(getpid()) + ".ini");
    std::ofstream(path, std::ios::binary) << ini;
    qv::ServerTable.Load(qv::TIniFile(path.string()));
    fs::remove(path);
    qv::Settings.Interval = 0;
    qv::Settings.CheckTime = 10;
    std::atomic<int64_t> passes{0}, repaints{0};
    qv::SetPassStartHookForTesting([&] { ++passes; });
    qv::SetRepaintRequest([&] { ++repaints; });
    using Clock = std::chrono::steady_clock;
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        const double cpu0 = ProcessCpuSeconds();
        const auto t0 = Clock::now();
        qv::StartChecker();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        if (!qv::StopAllCheckers(1000)) state.SkipWithError("the checker did not stop");
        wall += std::chrono::duration<double>(Clock::now() - t0).count();
        cpu += ProcessCpuSeconds() - cpu0;
    }
    qv::SetPassStartHookForTesting(nullptr);
    qv::SetRepaintRequest(nullptr);
    qv::ServerTable.Clear();
    state.counters["cpu_%_of_core"] = 100 * cpu / wall;
    state.counters["passes/s"] = static_cast<double>(passes.load()) / wall;
    state.counters["repaints/s"] = static_cast<double>(repaints.load()) / wall;
    state.SetLabel("goal: cpu under 2 % of one core");
}
BENCHMARK(BM_CheckerCpuOverInstantFailures)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
