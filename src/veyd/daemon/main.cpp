// The veyd process: settings, logging, the executor's four workers, then the
// daemon's main task on the main thread until it returns. A failure ends the
// process with "Error: " and the error's debug form on standard error and
// status 1.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "korvel/log/log.hpp"
#include "korvel/system/executor.hpp"
#include "veyd/daemon/logging.hpp"
#include "veyd/daemon/main_thread.hpp"
#include "veyd/daemon/realmain.hpp"
#include "veyd/daemon/startup.hpp"

namespace {

korvel::Result<> run(const std::vector<std::string>& command_line) {
    auto args = veyd2::load_configuration(command_line);
    if (!args) return korvel::fail(std::move(args.error()));
    if (auto logging = veyd2::set_up_logging(args->verbose); !logging) return logging;
    // Made before the executor and so destroyed after its stop.
    veyd2::MainThread main_thread;
    const korvel::system::ExecutorPtr executor = korvel::system::Executor::make();
    executor->start();
    auto result = main_thread.run(veyd2::realmain(std::move(*args), executor));
    // Workers leave at once; tasks still pending (the node's run task stopping
    // its sessions, the listeners) are never resumed.
    executor->stop();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    // A reader of standard output that goes away (`veyd | head`) must not end
    // the daemon: a failed write is dropped instead.
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> command_line(argc > 0 ? argv + 1 : argv, argv + argc);
    if (auto result = run(command_line); !result) {
        korvel::log::flush();
        const std::string line = "Error: " + result.error().debug() + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        return 1;
    }
    return 0;
}
