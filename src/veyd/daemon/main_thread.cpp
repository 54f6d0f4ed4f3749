#include "veyd/daemon/main_thread.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "korvel/system/logged_spawn.hpp"

namespace veyd2 {

namespace asio = boost::asio;

korvel::Result<> MainThread::run(asio::awaitable<korvel::Result<>> task) {
    std::optional<korvel::Result<>> outcome;
    asio::co_spawn(context_, std::move(task), [&outcome](std::exception_ptr error, korvel::Result<> value) {
        if (error) {
            outcome = korvel::fail(korvel::Error(
                korvel::ErrorTag::Custom,
                "main task ended by an exception: " + korvel::system::exception_text(error)));
        } else {
            outcome = std::move(value);
        }
    });
    // While the task waits for other threads (a queue, the executor's tasks)
    // the loop has nothing ready: each poll then blocks rather than returning.
    const auto busy = asio::make_work_guard(context_);
    while (!outcome) context_.run_one();
    return std::move(*outcome);
}

}  // namespace veyd2
