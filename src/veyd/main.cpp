// The veyd process: settings, logging, the executor's four workers, then the
// daemon on the executor until it returns. A failure ends the process with
// "Error: " and the error's debug form on standard error and status 1.
#include <boost/asio/co_spawn.hpp>

#include <cstdio>
#include <exception>
#include <future>
#include <string>
#include <vector>

#include "korvel/log/log.hpp"
#include "korvel/system/executor.hpp"
#include "veyd/logging.hpp"
#include "veyd/realmain.hpp"
#include "veyd/startup.hpp"

namespace {

namespace asio = boost::asio;

// Blocks the calling thread until the daemon's main task has ended; the
// workers run it and everything it spawns.
korvel::Result<> run_daemon(veyd2::Args args, const korvel::system::ExecutorPtr& executor) {
    std::promise<korvel::Result<>> done;
    auto result = done.get_future();
    asio::co_spawn(executor->new_strand(), veyd2::realmain(std::move(args), executor),
                   [&done](std::exception_ptr error, korvel::Result<> value) {
                       if (error) {
                           done.set_exception(error);
                       } else {
                           done.set_value(std::move(value));
                       }
                   });
    return result.get();
}

korvel::Result<> run(const std::vector<std::string>& command_line) {
    auto args = veyd2::load_configuration(command_line);
    if (!args) return korvel::fail(std::move(args.error()));
    if (auto logging = veyd2::set_up_logging(args->verbose); !logging) return logging;
    const korvel::system::ExecutorPtr executor = korvel::system::Executor::make();
    executor->start();
    auto result = run_daemon(std::move(*args), executor);
    // Workers leave at once; tasks still pending (the node's run task stopping
    // its sessions, the listeners) are never resumed.
    executor->stop();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> command_line(argc > 0 ? argv + 1 : argv, argv + argc);
    if (auto result = run(command_line); !result) {
        korvel::log::flush();
        const std::string line = "Error: " + result.error().debug() + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        return 1;
    }
    return 0;
}
