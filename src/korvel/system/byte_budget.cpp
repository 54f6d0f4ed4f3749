#include "korvel/system/byte_budget.hpp"

#include <list>
#include <mutex>
#include <optional>
#include <utility>

#include "korvel/system/wait_list.hpp"

namespace korvel::system {

struct ByteBudget::State : WaitList {
    struct Request {
        std::size_t bytes;
        bool granted = false;
    };
    using Place = std::list<Request>::iterator;

    explicit State(std::size_t l) : limit(l) {}

    const std::size_t limit;
    // Guarded by `mutex`. Granted requests stay in the line until their
    // taker resumes and takes them out.
    std::size_t held = 0;
    std::list<Request> line;

    bool fits(std::size_t bytes) const { return held == 0 || (held <= limit && bytes <= limit - held); }

    // Grants the requests at the head of the line while they fit; a request
    // that does not fit holds back the ones behind it. Needs `mutex` held.
    void grant() {
        bool granted = false;
        for (auto& request : line) {
            if (request.granted) {
                continue;
            }
            if (!fits(request.bytes)) {
                break;
            }
            request.granted = true;
            held += request.bytes;
            granted = true;
        }
        if (granted) {
            wake_all();
        }
    }

    void give_back(std::size_t bytes) {
        std::lock_guard lock(mutex);
        held -= bytes;
        grant();
    }
};

// A taker's place in the line while it waits: leaving it without its lease
// (a cancellation, or the frame freed at shutdown) gives up the place, and
// the part too when it was granted meanwhile.
class ByteBudget::InLine {
public:
    InLine(std::shared_ptr<State> state, State::Place place) : state_(std::move(state)), place_(place) {}
    InLine(const InLine&) = delete;
    InLine& operator=(const InLine&) = delete;
    ~InLine() {
        if (!state_) {
            return;
        }
        std::lock_guard lock(state_->mutex);
        if (place_->granted) {
            state_->held -= place_->bytes;
        }
        state_->line.erase(place_);
        state_->grant();
    }

    // True once the part is granted; it then leaves the line, and is the caller's.
    bool take_grant() {
        std::lock_guard lock(state_->mutex);
        if (!place_->granted) {
            return false;
        }
        state_->line.erase(place_);
        state_.reset();
        return true;
    }

private:
    std::shared_ptr<State> state_;
    State::Place place_;
};

ByteBudget::Lease::Lease(std::shared_ptr<State> state, std::size_t bytes) : state_(std::move(state)), bytes_(bytes) {}

ByteBudget::Lease::Lease(Lease&& other) noexcept
    : state_(std::move(other.state_)), bytes_(std::exchange(other.bytes_, 0)) {}

ByteBudget::Lease& ByteBudget::Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        release();
        state_ = std::move(other.state_);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

void ByteBudget::Lease::release() {
    if (const auto state = std::exchange(state_, nullptr)) {
        state->give_back(std::exchange(bytes_, 0));
    }
}

ByteBudget::ByteBudget(std::size_t limit) : state_(std::make_shared<State>(limit)) {}

asio::awaitable<ByteBudget::Lease> ByteBudget::take(std::size_t bytes) const {
    auto state = state_;
    std::optional<State::Place> queued;
    {
        std::lock_guard lock(state->mutex);
        if (state->line.empty() && state->fits(bytes)) {
            state->held += bytes;
        } else {
            queued = state->line.insert(state->line.end(), State::Request{bytes});
            // The line may hold only parts granted and not taken yet.
            state->grant();
        }
    }
    if (queued) {
        const State::Place place = *queued;
        InLine waiting(state, place);
        while (!waiting.take_grant()) {
            co_await WaitList::park(state, [place] { return place->granted; });
        }
    }
    co_return Lease(std::move(state), bytes);
}

std::size_t ByteBudget::limit() const { return state_->limit; }

std::size_t ByteBudget::held() const {
    std::lock_guard lock(state_->mutex);
    return state_->held;
}

std::size_t ByteBudget::waiting() const {
    std::lock_guard lock(state_->mutex);
    std::size_t count = 0;
    for (const auto& request : state_->line) {
        count += request.granted ? 0 : 1;
    }
    return count;
}

}  // namespace korvel::system
