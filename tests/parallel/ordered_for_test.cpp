// The ordered parallel loop: console text in item order whatever the thread count, the first failing item
// (in item order) decides which error comes back and where the text stops, and each worker index is used
// by one thread at a time.
#include "korvexlib/io.hpp"
#include "korvexlib/parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Uneven work, so that later items often finish before earlier ones.
void busy(std::int64_t k) { std::this_thread::sleep_for(std::chrono::microseconds(50 * ((k * 7919) % 13))); }

std::string expected_lines(std::int64_t from, std::int64_t to)
{
    std::string s;
    for (std::int64_t k = from; k < to; ++k) s += "item " + std::to_string(k) + "\nvalue " + std::to_string(k * k) + "\n";
    return s;
}

}  // namespace

TEST(OrderedFor, TextInItemOrderForEveryThreadCount)
{
    for (int threads : {1, 3, 8}) {
        SCOPED_TRACE(threads);
        testing::internal::CaptureStdout();
        parallel::ordered_for(120, threads, [](std::int64_t k, int) {
            io::print("item {}\n", k);
            busy(k);
            io::message("value " + std::to_string(k * k));
        });
        EXPECT_EQ(testing::internal::GetCapturedStdout(), expected_lines(0, 120));
    }
}

TEST(OrderedFor, FirstFailingItemInOrderDecides)
{
    for (int threads : {1, 4, 8}) {
        SCOPED_TRACE(threads);
        testing::internal::CaptureStdout();
        std::string what;
        try {
            parallel::ordered_for(100, threads, [](std::int64_t k, int) {
                io::print("item {}\n", k);
                // Item 60 fails quickly, item 37 only after some work: 37 is still the one reported.
                if (k == 60) throw std::runtime_error("item 60 failed");
                busy(k);
                if (k == 37) throw std::runtime_error("item 37 failed");
                io::print("value {}\n", k * k);
            });
        } catch (const std::runtime_error& e) {
            what = e.what();
        }
        EXPECT_EQ(what, "item 37 failed");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), expected_lines(0, 37) + "item 37\n");
    }
}

TEST(OrderedFor, EachWorkerIndexServesOneThreadAtATime)
{
    constexpr int threads = 6;
    std::vector<std::atomic<int>> busy_workers(threads);
    std::atomic<int> clashes{0}, out_of_range{0}, items{0};
    parallel::ordered_for(300, threads, [&](std::int64_t k, int worker) {
        if (worker < 0 || worker >= threads) {
            ++out_of_range;
            return;
        }
        if (busy_workers[worker].fetch_add(1) != 0) ++clashes;
        busy(k);
        busy_workers[worker].fetch_sub(1);
        ++items;
    });
    EXPECT_EQ(out_of_range.load(), 0);
    EXPECT_EQ(clashes.load(), 0);
    EXPECT_EQ(items.load(), 300);
    EXPECT_GE(parallel::default_threads(), 1);
}
