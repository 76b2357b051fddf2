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

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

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

// What the checker does for one entry: split the address, convert the port, probe in the pass's
// probe set, and record the result beside the status.
bool CheckOnce(const std::string& address, qv::ProbeSet& probes) {
    std::string host, portText;
    qv::SplitAddress(address, host, portText);
    int32_t port = 0;
    qv::TryStrToInt(portText, port);
    static std::vector<qv::ProbeEnd> ended;
    ended.clear();
    probes.Start(0, host, port, 10000);
    if (!probes.Wait(ended)) return false;
    const qv::ProbeDetail& d = ended[0].detail;
    const bool connected = d.outcome == qv::ProbeOutcome::Connected;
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
    qv::ProbeSet probes(stop);
    for (auto _ : state) {
        if (!CheckOnce(address, probes)) {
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
    qv::ProbeSet probes(stop);
    using Clock = std::chrono::steady_clock;
    Clock::duration raw{}, check{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        RawOnce(sa);
        const auto t1 = Clock::now();
        if (!CheckOnce(address, probes)) {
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

// A port whose backlog is full: connects to it stay unanswered until their limit.
class SynDropper {
public:
    SynDropper() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa = LoopbackTo(0);
        socklen_t len = sizeof sa;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd_, 0) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
            throw std::runtime_error("silent port");
        }
        port_ = ntohs(sa.sin_port);
        filler_ = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(filler_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            throw std::runtime_error("filler");
        }
    }
    ~SynDropper() {
        close(filler_);
        close(fd_);
    }
    uint16_t Port() const { return port_; }

private:
    int fd_, filler_;
    uint16_t port_;
};

int ThreadCount() {
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/task")) {
        (void)e;
        ++n;
    }
    return n;
}

struct PassFigures {
    double seconds, cpuSeconds;
    int extraThreads;
};

// One pass of the checker over `entries` with `parallel` checks in flight and a wait time of 2 s;
// every tenth entry with a listener's port is a name, resolved by the test resolver.
PassFigures RunPass(size_t entries, int parallel, uint16_t up, uint16_t refused, uint16_t silent) {
    qv::ServerTable.Clear();
    for (size_t i = 0; i < entries; ++i) {
        const bool quiet = i % 10 == 5;
        const bool listening = !quiet && i % 2 == 0;
        const std::string host = listening && i % 20 == 0 ? "name" : "127.0.0.1";
        const uint16_t port = quiet ? silent : listening ? up : refused;
        qv::ServerTable.Add("s", host, std::to_string(port));
    }
    qv::Settings.Interval = 3600;
    qv::Settings.CheckTime = 2;
    qv::Settings.Parallel = parallel;
    // The pass ends with its last result; the time is taken there, on the checker's thread.
    std::mutex mutex;
    std::condition_variable allReported;
    size_t reported = 0;
    std::chrono::steady_clock::time_point end;
    qv::SetRepaintRequest([&] {
        std::lock_guard<std::mutex> lock(mutex);
        if (++reported == entries) {
            end = std::chrono::steady_clock::now();
            allReported.notify_all();
        }
    });
    const int before = ThreadCount();
    int peak = before;
    const double cpu0 = ProcessCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    qv::StartChecker();
    {
        // Threads are counted seldom: a scan of /proc costs CPU that would count as the pass's.
        std::unique_lock<std::mutex> lock(mutex);
        while (!allReported.wait_for(lock, std::chrono::milliseconds(100),
                                     [&] { return reported >= entries; })) {
            lock.unlock();
            peak = std::max(peak, ThreadCount());
            lock.lock();
        }
    }
    const double cpu = ProcessCpuSeconds() - cpu0;
    // Resolver helpers stay once made, so a count at the end sees every one the pass made.
    peak = std::max(peak, ThreadCount());
    const double seconds = std::chrono::duration<double>(end - t0).count();
    qv::StopAllCheckers(1000);
    qv::SetRepaintRequest(nullptr);
    qv::ServerTable.Clear();
    qv::Settings.Parallel = 1;
    return PassFigures{seconds, cpu, peak - before};
}

// The same mix with `inFlight` bare connects at once, all polled together, each closed when it
// ends or after 2 s: what the kernel costs when that many connects are under way.
double RawParallelCpuPerCheck(const sockaddr_in& up, const sockaddr_in& refused,
                              const sockaddr_in& quiet, size_t inFlight) {
    struct Slot {
        int fd;
        std::chrono::steady_clock::time_point started;
    };
    std::vector<Slot> slots;
    std::vector<pollfd> fds;
    const double cpu0 = ProcessCpuSeconds();
    int next = 0;
    while (next < 1000 || !slots.empty()) {
        while (next < 1000 && slots.size() < inFlight) {
            const sockaddr_in& to = next % 10 == 5 ? quiet : next % 2 == 0 ? up : refused;
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
                close(fd);
            } else {
                slots.push_back(Slot{fd, std::chrono::steady_clock::now()});
            }
            ++next;
        }
        fds.clear();
        for (const Slot& s : slots) fds.push_back(pollfd{s.fd, POLLOUT, 0});
        poll(fds.data(), fds.size(), 100);
        const auto now = std::chrono::steady_clock::now();
        size_t kept = 0;
        for (size_t i = 0; i < slots.size(); ++i) {
            if (fds[i].revents != 0 || now - slots[i].started >= std::chrono::seconds(2)) {
                close(slots[i].fd);
            } else {
                slots[kept++] = slots[i];
            }
        }
        slots.resize(kept);
    }
    return (ProcessCpuSeconds() - cpu0) / 1000;
}

// 1,000 loopback entries: 100 on a port that drops SYNs, the rest split between a listener and
// a refused port. The whole pass with 128 checks in flight, the same table one check at a time
// estimated from a sample of 20, and the CPU time per check next to the raw connect loop's.
void BM_ParallelPassOver1000Entries(benchmark::State& state) {
    // The table's commands write config.ini: into the benchmarks' own directory, never the
    // caller's.
    Config();
    Acceptor server;
    RefusingPort refusing;
    SynDropper silent;
    qv::SetResolverForTesting([](const std::string&) {
        qv::IpAddress a;
        qv::LiteralAddress("127.0.0.1", a);
        return std::vector<qv::IpAddress>{a};
    });
    PassFigures parallel{}, sample{};
    double rawCpuPerCheck = 0, rawParallelCpuPerCheck = 0;
    for (auto _ : state) {
        parallel = RunPass(1000, 128, server.Port(), refusing.Port(), silent.Port());
        sample = RunPass(20, 1, server.Port(), refusing.Port(), silent.Port());
        // The raw loop over the same mix of targets: listener and refused connects polled to
        // their end, unanswered ones made and closed.
        const sockaddr_in up = LoopbackTo(server.Port()), refused = LoopbackTo(refusing.Port()),
                          quiet = LoopbackTo(silent.Port());
        const double cpu0 = ProcessCpuSeconds();
        for (int i = 0; i < 1000; ++i) {
            if (i % 10 == 5) {
                const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
                connect(fd, reinterpret_cast<const sockaddr*>(&quiet), sizeof quiet);
                close(fd);
            } else {
                RawOnce(i % 2 == 0 ? up : refused);
            }
        }
        rawCpuPerCheck = (ProcessCpuSeconds() - cpu0) / 1000;
        rawParallelCpuPerCheck = RawParallelCpuPerCheck(up, refused, quiet, 128);
    }
    qv::SetResolverForTesting(nullptr);
    state.counters["pass_s_parallel128"] = parallel.seconds;
    state.counters["pass_s_sequential_est"] = sample.seconds * 50;
    state.counters["cpu_us_per_check"] = parallel.cpuSeconds / 1000 * 1e6;
    state.counters["raw_cpu_us_per_check"] = rawCpuPerCheck * 1e6;
    state.counters["raw128_cpu_us_per_check"] = rawParallelCpuPerCheck * 1e6;
    state.counters["cpu/raw128"] = parallel.cpuSeconds / 1000 / rawParallelCpuPerCheck;
    state.counters["cpu/raw"] = parallel.cpuSeconds / 1000 / rawCpuPerCheck;
    state.counters["peak_extra_threads"] = parallel.extraThreads;
    state.counters["resolver_threads"] = static_cast<double>(qv::ResolverThreads());
    state.SetLabel("goals: pass <= 2.5 s, cpu/raw <= 1.5, threads <= 1 + " +
                   std::to_string(qv::kMaxResolverThreads));
}
BENCHMARK(BM_ParallelPassOver1000Entries)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
