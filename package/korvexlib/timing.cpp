// Wall-clock timers on the monotonic clock, so that a clock adjustment during a run does not distort durations.
#include "korvexlib/timing.hpp"

#include <chrono>

namespace timing {

namespace {

std::int64_t nanoseconds_now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void time_tick(std::int64_t& timer) { timer = nanoseconds_now(); }

float time_tock(std::int64_t timer) { return static_cast<float>(static_cast<double>(nanoseconds_now() - timer) * 1e-9); }

}  // namespace timing
