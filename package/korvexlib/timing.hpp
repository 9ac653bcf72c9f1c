// Wall-clock timers of the programs: a tick stores the start in a 64-bit integer, a tock reads the seconds since.
#pragma once

#include <cstdint>

namespace timing {

// Starts a timer: stores the current reading of a monotonic wall clock, in nanoseconds, in `timer`.
void time_tick(std::int64_t& timer);

// The seconds elapsed since `timer` was started by time_tick, as a single-precision number.
float time_tock(std::int64_t timer);

}  // namespace timing
