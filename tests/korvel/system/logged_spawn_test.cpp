// A detached task that throws: the exception is logged, the workers go on.
#include "korvel/system/logged_spawn.hpp"

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <new>
#include <stdexcept>

#include "korvel/error/error.hpp"
#include "support/executor_fixture.hpp"
#include "support/log_capture.hpp"

namespace korvel::system {
namespace {

using LoggedSpawnTest = veyd_test::ExecutorTest;
using korvel::log::Level;

asio::awaitable<Result<>> fails_with(std::exception_ptr error) {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    std::rethrow_exception(error);
}

// Rethrown on a worker, either exception would end the process.
TEST_F(LoggedSpawnTest, AnEscapingExceptionIsLoggedAndGoesNoFurther) {
    veyd_test::LogCapture logs;
    const struct {
        std::exception_ptr error;
        const char* text;
    } cases[] = {
        {std::make_exception_ptr(std::bad_alloc()), "std::bad_alloc"},
        {std::make_exception_ptr(std::runtime_error("bad\nline")), "bad\\u{a}line"},
        {std::make_exception_ptr(7), "unknown exception"},
    };
    for (const auto& c : cases) {
        spawn_logged(executor_->new_strand(), "test::target", "The task", fails_with(c.error));
        EXPECT_TRUE(logs.wait_for(Level::Error, "test::target",
                                  std::string("The task ended by an exception: ") + c.text))
            << c.text;
    }
    // The workers are still there for the next task.
    EXPECT_EQ(run([]() -> asio::awaitable<int> { co_return 1; }()), 1);
}

}  // namespace
}  // namespace korvel::system
