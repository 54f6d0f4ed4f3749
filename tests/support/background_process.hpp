// A real outside program that runs beside a test (openssl, tor, microsocks)
// and is ended when the test is done. Its standard output and error are collected.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace veyd_test {

// The program's path when it is installed.
std::optional<std::string> find_program(std::string_view name);

class BackgroundProcess {
public:
    // argv[0] is looked up in PATH. Standard input is a pipe the test may write to.
    explicit BackgroundProcess(std::vector<std::string> argv);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    pid_t pid() const { return pid_; }
    std::string output() const;
    // Waits until the output holds the text (false: the program ended or the bound passed).
    bool wait_for_output(std::string_view text);
    void write_input(std::string_view bytes);
    void close_input();
    // Waits until the program listens on a TCP port and gives that port.
    std::optional<std::uint16_t> wait_for_listening_port();
    // Waits until the program ends; its exit status, or nothing past the bound.
    std::optional<int> wait_exit();

private:
    void read_output();

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string collected_;
    bool output_closed_ = false;
    std::optional<int> status_;
};

}  // namespace veyd_test
