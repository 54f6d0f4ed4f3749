// The shutdown queue: room for one request of shutdown, sent from the signal
// thread (which waits while the room is taken) and received by the daemon's
// main task.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <utility>

#include "korvel/error/error.hpp"

namespace veyd2 {

namespace asio = boost::asio;

namespace shutdown_detail {
struct State;
}

class ShutdownReceiver;

class ShutdownSender {
public:
    ShutdownSender(ShutdownSender&&) noexcept = default;
    ShutdownSender& operator=(ShutdownSender&&) noexcept;
    ~ShutdownSender();

    // Blocks the calling thread while a request is waiting. Fails with
    // QueueSendError, dropping the request, once the receiver has gone.
    korvel::Result<> send() const;

private:
    friend std::pair<ShutdownSender, ShutdownReceiver> shutdown_queue();
    explicit ShutdownSender(std::shared_ptr<shutdown_detail::State> state) : state_(std::move(state)) {}
    void close();
    std::shared_ptr<shutdown_detail::State> state_;
};

class ShutdownReceiver {
public:
    ShutdownReceiver(ShutdownReceiver&&) noexcept = default;
    ShutdownReceiver& operator=(ShutdownReceiver&&) noexcept;
    ~ShutdownReceiver();

    // Waits for a request and takes it, making room for the next. Fails with
    // QueueRecvError once the sender has gone with nothing waiting.
    asio::awaitable<korvel::Result<>> receive();

private:
    friend std::pair<ShutdownSender, ShutdownReceiver> shutdown_queue();
    explicit ShutdownReceiver(std::shared_ptr<shutdown_detail::State> state)
        : state_(std::move(state)) {}
    void close();
    std::shared_ptr<shutdown_detail::State> state_;
};

std::pair<ShutdownSender, ShutdownReceiver> shutdown_queue();

}  // namespace veyd2
