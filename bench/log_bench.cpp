// The cost of one logged info line to a file, from 1 and 4 threads, against
// the anchor of a raw write(2) of the same bytes per line. Each run reports
// the calling threads' time per line (what the logging path costs the code
// that logs), the time per line until the file holds every line, the process
// CPU time per line (the writer thread included) and the share of lines that
// reached the file. Usage: log_bench [runs] [lines per thread] [folder] [raw|log].
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "korvel/log/file_sink.hpp"
#include "korvel/log/log.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kTarget = "veyd2::irc::client";
// The shape of the daemon's line per delivery.
constexpr const char* kFormat = "[CLIENT 127.0.0.1:{}] msg from View: {}";
constexpr const char* kText = "\"PRIVMSG #general :a message of about sixty bytes of chat text\"";

struct Sample {
    double call_ns;     // calling threads' wall time per line
    double settled_ns;  // wall time per line until everything is written
    double cpu_ns;      // process CPU time per line
    double written;     // share of the lines' bytes in the file
};

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::size_t file_size(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
}

// The bytes one logged line puts in the file.
std::string one_line(int port) {
    return "12:00:00 [INFO] " + std::string(kTarget) + ": " + fmt::format(kFormat, port, kText) + "\n";
}

// `threads` threads each call `per_line(i)` `lines` times; `finish` runs after them, timed.
Sample measure(int threads, int lines, const std::string& path, const std::function<void(int)>& per_line,
               const std::function<void()>& finish) {
    std::barrier start(threads + 1);
    // Each thread's own first and last instant: the main thread may be scheduled late.
    std::vector<Clock::time_point> began(threads);
    std::vector<Clock::time_point> ended(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            start.arrive_and_wait();
            began[t] = Clock::now();
            for (int i = 0; i < lines; ++i) per_line(i);
            ended[t] = Clock::now();
        });
    }
    const double cpu_before = cpu_seconds();
    start.arrive_and_wait();
    for (auto& w : workers) w.join();
    const auto first = *std::min_element(began.begin(), began.end());
    const auto called = *std::max_element(ended.begin(), ended.end());
    finish();
    const auto settled = Clock::now();
    const double cpu = cpu_seconds() - cpu_before;
    const double total = static_cast<double>(threads) * lines;
    const auto ns = [](Clock::duration d) { return std::chrono::duration<double, std::nano>(d).count(); };
    return {ns(called - first) / lines, ns(settled - first) / total, cpu * 1e9 / total,
            static_cast<double>(file_size(path)) / (total * static_cast<double>(one_line(40000).size()))};
}

Sample raw_write(int threads, int lines, const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::string line = one_line(40000);
    const auto sample = measure(
        threads, lines, path,
        [&](int) {
            if (::write(fd, line.data(), line.size()) < 0) std::abort();
        },
        [] {});
    ::close(fd);
    return sample;
}

Sample logged(int threads, int lines, const std::string& path) {
    auto sink = std::make_shared<korvel::log::FileSink>(std::fopen(path.c_str(), "w"));
    korvel::log::install(korvel::log::Level::Info, {}, {sink});
    return measure(
        threads, lines, path, [](int i) { KLOG_INFO(kTarget, kFormat, 40000 + i % 10, kText); },
        [&sink] {
            // The last handle: the sink writes what it holds and closes the file.
            korvel::log::install(korvel::log::Level::Off, {}, {});
            sink.reset();
        });
}

void report(const char* name, int threads, std::vector<Sample> runs) {
    const auto column = [&runs](double Sample::*field) {
        std::vector<double> values;
        for (const auto& r : runs) values.push_back(r.*field);
        std::sort(values.begin(), values.end());
        return std::vector<double>{values.front(), values[values.size() / 2], values.back()};
    };
    const auto call = column(&Sample::call_ns);
    const auto settled = column(&Sample::settled_ns);
    const auto cpu = column(&Sample::cpu_ns);
    const auto written = column(&Sample::written);
    std::printf("%-9s %d thr | call ns/line %7.0f %7.0f %7.0f | settled ns/line %7.0f %7.0f %7.0f | "
                "cpu ns/line %7.0f %7.0f %7.0f | written %.3f..%.3f\n",
                name, threads, call[0], call[1], call[2], settled[0], settled[1], settled[2], cpu[0], cpu[1],
                cpu[2], written[0], written[2]);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    const int lines = argc > 2 ? std::atoi(argv[2]) : 200000;
    const std::string folder = argc > 3 ? argv[3] : ".";
    const std::string path = folder + "/log_bench.log";
    const std::string only = argc > 4 ? argv[4] : "";
    std::printf("min median max over %d runs of %d lines per thread, file %s\n", runs, lines, path.c_str());
    for (int threads : {1, 4}) {
        std::vector<Sample> raw;
        std::vector<Sample> log;
        // Interleaved, so that both see the same state of the machine.
        for (int r = 0; r < runs; ++r) {
            if (only != "log") raw.push_back(raw_write(threads, lines, path));
            if (only != "raw") log.push_back(logged(threads, lines, path));
        }
        if (!raw.empty()) report("write(2)", threads, raw);
        if (!log.empty()) report("KLOG_INFO", threads, log);
    }
    std::remove(path.c_str());
    return 0;
}
