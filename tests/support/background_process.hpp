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

#include "support/environment.hpp"

namespace veyd_test {

// The program's path when it is installed; a name with a "/" is taken as a path.
std::optional<std::string> find_program(std::string_view name);


// Where the program's standard output goes; standard error is always collected.
enum class Stdout {
    Collected,
    // A pipe whose reading end is closed, as under `program | head -c 0`: every
    // write to it fails with EPIPE (and raises SIGPIPE).
    Broken,
};

class BackgroundProcess {
public:
    // argv[0] is looked up in PATH. Standard input is a pipe the test may write to.
    explicit BackgroundProcess(std::vector<std::string> argv, const EnvChanges& env = {},
                               Stdout out = Stdout::Collected);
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
    // The same for a listener bound to this IPv4 address (dotted form).
    std::optional<std::uint16_t> wait_for_listening_port(std::string_view ipv4);
    // Waits until the program has a handler of its own for the signal.
    bool wait_for_caught_signal(int signo);
    // Waits until the program ends; its exit status, or nothing past the bound.
    std::optional<int> wait_exit();

private:
    void read_output();
    std::optional<std::uint16_t> poll_listening_port(const std::optional<std::string>& address);
    // Reaps the program when it has ended.
    bool exited();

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
