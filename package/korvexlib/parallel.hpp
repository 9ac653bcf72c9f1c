// Work on all processors with results in a fixed order: a loop over independent items run on several
// threads, whose console text appears as a one-thread run would print it and whose first error (in item
// order) reaches the caller.
#pragma once

#include <cstdint>
#include <functional>

namespace parallel {

// Threads a loop uses by default: the OpenMP count, that is OMP_NUM_THREADS when it is set, otherwise the
// processors this process may run on. At least 1.
int default_threads();

// Runs body(k, worker) for k = 0..count-1 on `threads` threads (at most count), worker being 0..threads-1 so
// that each thread can keep its own work arrays; items are taken in increasing order.
// Console text: what an item writes through io (io::print, io::message, ...) is collected per item and written
// in item order, each item's as soon as it and every item before it are done.
// Errors: an exception must not leave a worker thread, so each item's exception is kept. The first failing item
// in item order decides: items after it are no longer started, the items before it finish and their text is
// written, then its own text, and its exception is thrown again here on the calling thread once every
// thread has stopped; the text of items after it is dropped. The calling thread is worker 0; with threads <= 1
// the loop runs on it alone and writes each item's text when it is done.
void ordered_for(std::int64_t count, int threads, const std::function<void(std::int64_t k, int worker)>& body);

}  // namespace parallel
