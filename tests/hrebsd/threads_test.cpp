// KXHREBSD on 8 threads and on more threads than patterns: the console text and the result file's values are
// those of a one-thread run.
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "hrebsd_run.hpp"

using namespace hrebsdtest;

namespace {

// Sets OMP_NUM_THREADS for the programs this test starts, and restores it.
class ThreadLimit {
public:
    explicit ThreadLimit(int threads)
    {
        if (const char* old = std::getenv("OMP_NUM_THREADS")) saved_ = old;
        setenv("OMP_NUM_THREADS", std::to_string(threads).c_str(), 1);
    }
    ~ThreadLimit()
    {
        if (saved_)
            setenv("OMP_NUM_THREADS", saved_->c_str(), 1);
        else
            unsetenv("OMP_NUM_THREADS");
    }

private:
    std::optional<std::string> saved_;
};

std::string without_duration(std::string text)
{
    // The run time is the one line that may differ between runs.
    const size_t at = text.find("Duration");
    if (at != std::string::npos) text.erase(at, text.find('\n', at) - at);
    return text;
}

}  // namespace

TEST(HREBSDThreads, ResultsAndConsoleAsOneThreadGivesThem)
{
    TempDir one;
    RunResult serial;
    {
        ThreadLimit limit(1);
        serial = run_hrebsd(one, ni_namelist());
    }
    ASSERT_EQ(serial.status, 0) << serial.err;
    ASSERT_EQ(count_of(serial.out, "Number of pattern = "), 9);

    for (int threads : {8, 16}) {
        SCOPED_TRACE(threads);
        TempDir many;
        RunResult parallel;
        {
            ThreadLimit limit(threads);
            parallel = run_hrebsd(many, ni_namelist());
        }
        ASSERT_EQ(parallel.status, 0) << parallel.err;
        EXPECT_EQ(without_duration(parallel.out), without_duration(serial.out));
        EXPECT_EQ(parallel.err, serial.err);
        for (const char* name : {"Shift", "Strain", "Rotation", "minf"}) {
            const H5Data a = read_h5(one / "result.h5", std::string("/HREBSDdata/") + name);
            const H5Data b = read_h5(many / "result.h5", std::string("/HREBSDdata/") + name);
            ASSERT_EQ(a.values.size(), b.values.size()) << name;
            EXPECT_EQ(std::memcmp(a.values.data(), b.values.data(), 8 * a.values.size()), 0) << name;
        }
    }
}
