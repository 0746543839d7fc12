#include "core/interrupt.hpp"

#include <utility>

namespace kestrane {

InterruptPoll::InterruptPoll(Check check, std::chrono::steady_clock::duration every)
    : check_(std::move(check)), every_(every) {}

void InterruptPoll::between_steps() {
    if (!check_) return;
    const auto now = std::chrono::steady_clock::now();
    if (!started_) {
        started_ = true;
        next_ = now + every_;
        return;
    }
    if (now < next_) return;
    next_ = now + every_;
    if (check_()) throw Interrupted{};
}

}  // namespace kestrane
