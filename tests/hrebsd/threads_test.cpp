// KXHREBSD on 8 threads and on more threads than patterns: the console text and the result file's values are
// those of a one-thread run, and a pattern that cannot be read ends the run as it does on one thread.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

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

// A copy of the Ni scan whose patterns are stored one per chunk with a checksum, pattern `broken` (0-based)
// with a damaged chunk: reading that pattern fails, every other pattern reads as before.
void write_scan_with_unreadable_pattern(const fs::path& file, int broken)
{
    fs::copy_file(kNiScan, file, fs::copy_options::overwrite_existing);
    const std::string path = "/Scan 1/EBSD/Data/patterns";
    haddr_t address = 0;
    hsize_t bytes = 0;
    {
        const hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
        ASSERT_GE(f, 0);
        const hid_t old = H5Dopen2(f, path.c_str(), H5P_DEFAULT);
        std::vector<unsigned char> patterns(9 * 60 * 60);
        ASSERT_GE(H5Dread(old, H5T_NATIVE_UCHAR, H5S_ALL, H5S_ALL, H5P_DEFAULT, patterns.data()), 0);
        H5Dclose(old);
        ASSERT_GE(H5Ldelete(f, path.c_str(), H5P_DEFAULT), 0);
        const hsize_t dims[3] = {9, 60, 60}, chunk[3] = {1, 60, 60};
        const hid_t space = H5Screate_simple(3, dims, nullptr);
        const hid_t plist = H5Pcreate(H5P_DATASET_CREATE);
        H5Pset_chunk(plist, 3, chunk);
        H5Pset_fletcher32(plist);
        const hid_t d = H5Dcreate2(f, path.c_str(), H5T_STD_U8LE, space, H5P_DEFAULT, plist, H5P_DEFAULT);
        ASSERT_GE(H5Dwrite(d, H5T_NATIVE_UCHAR, H5S_ALL, H5S_ALL, H5P_DEFAULT, patterns.data()), 0);
        H5Dflush(d);
        const hsize_t at[3] = {static_cast<hsize_t>(broken), 0, 0};
        unsigned mask = 0;
        ASSERT_GE(H5Dget_chunk_info_by_coord(d, at, &mask, &address, &bytes), 0);
        H5Dclose(d);
        H5Pclose(plist);
        H5Sclose(space);
        H5Fclose(f);
    }
    ASSERT_GT(bytes, 100u);
    std::fstream raw(file, std::ios::in | std::ios::out | std::ios::binary);
    raw.seekp(static_cast<std::streamoff>(address + 100));
    const std::string damage(20, '\x5a');
    raw.write(damage.data(), static_cast<std::streamsize>(damage.size()));
}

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

// Pattern 7 cannot be read: on 8 threads, as on one, the run prints the lines of patterns 1 to 6, the first
// line of pattern 7 and the pattern file's error, and ends with status 1, however far the other threads got.
TEST(HREBSDThreads, UnreadablePatternEndsTheRunAfterTheLinesOfThePatternsBeforeIt)
{
    std::vector<RunResult> runs;
    for (int threads : {1, 8}) {
        TempDir dir;
        write_scan_with_unreadable_pattern(dir / "scan.h5", 6);
        Namelist nml = ni_namelist();
        nml["patternfile"] = "'scan.h5'";
        ThreadLimit limit(threads);
        runs.push_back(run_hrebsd(dir, nml));
    }
    const RunResult& serial = runs[0];
    EXPECT_EQ(serial.status, 1);
    EXPECT_EQ(count_of(serial.out, "Number of pattern = "), 7) << serial.out;
    EXPECT_NE(serial.out.find("Number of pattern = 7"), std::string::npos) << serial.out;
    EXPECT_NE(serial.err.find("Fatal error handling experimental pattern file"), std::string::npos) << serial.err;
    EXPECT_EQ(runs[1].status, serial.status);
    EXPECT_EQ(runs[1].out, serial.out);
    EXPECT_EQ(runs[1].err, serial.err);
}
