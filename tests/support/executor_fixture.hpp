// A test fixture with the real executor: four worker threads, as in the daemon.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>

#include <utility>

#include "korvel/system/executor.hpp"
#include "support/async_run.hpp"

namespace veyd_test {

class ExecutorTest : public ::testing::Test {
protected:
    ExecutorTest() : executor_(korvel::system::Executor::make()) { executor_->start(); }
    ~ExecutorTest() override { executor_->stop(); }

    template <class T>
    T run(asio::awaitable<T> op) {
        return run_async(executor_->get_executor(), std::move(op));
    }

    korvel::system::ExecutorPtr executor_;
};

}  // namespace veyd_test
