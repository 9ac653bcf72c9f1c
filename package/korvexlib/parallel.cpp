// The ordered parallel loop: threads take items from a shared counter; a per-item record keeps the console
// text and the exception until the items before it are written. The thread count follows OpenMP's rules.
#include "korvexlib/parallel.hpp"

#include "korvexlib/io.hpp"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace parallel {

int default_threads() { return std::max(1, omp_get_max_threads()); }

void ordered_for(std::int64_t count, int threads, const std::function<void(std::int64_t k, int worker)>& body)
{
    if (count <= 0) return;
    threads = static_cast<int>(std::clamp<std::int64_t>(threads, 1, count));

    struct Item {
        io::ConsoleText text;
        std::exception_ptr error;
        bool done = false;
    };
    std::vector<Item> items(static_cast<size_t>(count));
    std::atomic<std::int64_t> next{0};
    // Items after the first known failure are not started.
    std::atomic<std::int64_t> last{std::numeric_limits<std::int64_t>::max()};
    std::mutex order;
    std::int64_t written = 0;  // items whose text is out
    std::int64_t failed = -1;  // the first failing item in item order, once its text is out

    // Writes the texts of the items done in a row from `written` on; stops at a failing item.
    auto write_ready = [&] {
        while (failed < 0 && written < count && items[written].done) {
            Item& it = items[written];
            it.text.write_out();
            it.text.parts.clear();
            if (it.error) {
                failed = written;
                break;
            }
            ++written;
        }
    };

    auto work = [&](int worker) {
        for (;;) {
            const std::int64_t k = next.fetch_add(1);
            if (k >= count || k > last.load()) break;
            Item& it = items[k];
            try {
                io::ConsoleCapture capture(it.text);
                body(k, worker);
            } catch (...) {
                it.error = std::current_exception();
                std::int64_t seen = last.load();
                while (k < seen && !last.compare_exchange_weak(seen, k)) {
                }
            }
            const std::lock_guard<std::mutex> lock(order);
            it.done = true;
            write_ready();
        }
    };

    // The calling thread is worker 0; the others are started for this loop and joined before it returns.
    std::vector<std::thread> others;
    others.reserve(static_cast<size_t>(threads - 1));
    for (int t = 1; t < threads; ++t) {
        try {
            others.emplace_back(work, t);
        } catch (const std::system_error&) {
            break;  // no more threads to be had: the ones running share the items
        }
    }
    work(0);
    for (std::thread& t : others) t.join();
    if (failed >= 0) std::rethrow_exception(items[failed].error);
}

}  // namespace parallel
