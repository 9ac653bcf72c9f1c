// The program shell: console messages and labelled values, data-folder prefix and native paths, time stamps
// and timers, the command line and the shared start-up (banner, flush-to-zero).
#include "korvexlib/error.hpp"
#include "korvexlib/files.hpp"
#include "korvexlib/io.hpp"
#include "korvexlib/local.hpp"
#include "korvexlib/startup.hpp"
#include "korvexlib/timing.hpp"

#include <array>
#include <functional>
#include <new>
#include <stdexcept>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <xmmintrin.h>

#include <gtest/gtest.h>
#include "support/expect_error.hpp"
#include "support/temp_dir.hpp"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/inotify.h>
#include <sys/stat.h>

namespace {

// The signal tests start from the default dispositions, whatever the test runner left ignored (a runner started
// in the background ignores SIGINT and SIGQUIT, under nohup SIGHUP, and some ignore SIGPIPE): set before main,
// so before the guard of the run's temporaries first takes the dispositions the process started with.
const bool kDefaultSignals = [] {
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGXFSZ, SIGXCPU, SIGALRM, SIGVTALRM, SIGPROF, SIGUSR1, SIGUSR2,
                    SIGABRT, SIGTERM})
        std::signal(sig, SIG_DFL);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) std::signal(sig, SIG_DFL);
    return true;
}();

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

template <typename F>
std::string stdoutof(F&& f)
{
    CaptureStdout();
    f();
    std::fflush(stdout);
    return GetCapturedStdout();
}

TEST(Message, FormsOfTheLine)
{
    EXPECT_EQ(stdoutof([] { io::message("--> Finished initializing gamma phase"); }),
              "--> Finished initializing gamma phase\n");
    EXPECT_EQ(stdoutof([] { io::message(" Writing HDF5 outfile file ", "(/A)"); }),
              "\n Writing HDF5 outfile file \n");
    EXPECT_EQ(stdoutof([] { io::message(" Cleaning up", "(/A/)"); }), "\n Cleaning up\n\n");
    EXPECT_EQ(stdoutof([] { io::message(""); }), "\n");
}

TEST(WriteValue, WithAFormatTheLabelIsFollowedByTheFormattedValues)
{
    EXPECT_EQ(stdoutof([] { io::writevalueintlong("--> Number of reflections in gamma phase = ", 25, "(I3)"); }),
              "--> Number of reflections in gamma phase =  25\n");
    const std::array<std::int32_t, 4> dims = {1, 64, 64, 128};
    EXPECT_EQ(stdoutof([&] {
                  io::writevalueintlong("--> size = ", std::span(dims).subspan(1), "(I3,\" X \",I3,\" X \",I3)");
              }),
              "--> size =  64 X  64 X 128\n");
    EXPECT_EQ(stdoutof([] { io::writevaluerealsingle("completed ", 12.5f, "(F8.2, \" %\")"); }),
              "completed    12.50 %\n");
    EXPECT_EQ(stdoutof([] { io::writevaluerealsingle("", {0.1f}, "(F10.6)"); }), "  0.100000\n");
    // More values than the format takes: the format is taken up again on a new line.
    EXPECT_EQ(stdoutof([] { io::writevalueintlong("n =", {std::int64_t{1}, 2}, "(I3)"); }), "n =  1\n  2\n");
}

TEST(WriteValue, DefaultLayoutIsShortestFormSeparatedByBlanks)
{
    // Shortest float text: 0.1f prints as 0.1, not as the widened double 0.10000000149011612.
    EXPECT_EQ(stdoutof([] { io::writevaluerealsingle(" Absorption ratio         ", -0.1f); }),
              " Absorption ratio         -0.1\n");
    EXPECT_EQ(stdoutof([] { io::writevaluerealsingle(" starting image computation for w", {0.25f, 2.0f}); }),
              " starting image computation for w 0.25 2\n");
    EXPECT_EQ(stdoutof([] { io::writevalueintlong("", {3, 5, 7}); }), "3 5 7\n");
    const std::vector<std::int64_t> big = {std::int64_t{1} << 40, -7, 9};
    EXPECT_EQ(stdoutof([&] { io::writevalueintlong("v:", std::span(big).first(2)); }), "v: 1099511627776 -7\n");
}

class DataPath : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* v = std::getenv("KX_DATAPATH")) {
            saved_ = v;
        }
    }
    void TearDown() override
    {
        if (saved_) {
            setenv("KX_DATAPATH", saved_->c_str(), 1);
        } else {
            unsetenv("KX_DATAPATH");
        }
    }
    std::optional<std::string> saved_;
};

TEST_F(DataPath, TrailingSeparatorAddedWhenMissingAndEmptyWhenUnset)
{
    unsetenv("KX_DATAPATH");
    EXPECT_EQ(local::korvex_getkxdatapathname(), "");
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"", ""}, {"/data", "/data/"}, {"/data/", "/data/"}, {"rel/dir", "rel/dir/"}, {"/", "/"}};
    for (const auto& [env, expected] : cases) {
        setenv("KX_DATAPATH", env, 1);
        EXPECT_EQ(local::korvex_getkxdatapathname(), expected) << "KX_DATAPATH=" << env;
    }
    // The way the programs join it: prefix, then the relative name, no separator added.
    setenv("KX_DATAPATH", "/tmp/run", 1);
    EXPECT_EQ(local::korvex_tonativepath(local::korvex_getkxdatapathname() + "out\\legend_007.txt"),
              "/tmp/run/out/legend_007.txt");
}

TEST_F(DataPath, DataFileJoinsTrimmedPrefixAndName)
{
    setenv("KX_DATAPATH", "/tmp/run", 1);
    EXPECT_EQ(local::datafile("out\\legend_007.txt   "), "/tmp/run/out/legend_007.txt");
    unsetenv("KX_DATAPATH");
    EXPECT_EQ(local::datafile("result.h5 "), "result.h5");
}

TEST(NativePath, BackslashesBecomeSlashes)
{
    EXPECT_EQ(local::korvex_tonativepath("a\\b\\c.h5"), "a/b/c.h5");
    EXPECT_EQ(local::korvex_tonativepath("/already/native.h5"), "/already/native.h5");
    EXPECT_EQ(local::korvex_tonativepath(""), "");
}

TEST(TimeStamp, FitsTheResultFileFields)
{
    std::string time, date;
    local::timestamp(time, date);
    EXPECT_TRUE(std::regex_match(time, std::regex(R"(([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]\.[0-9]{3})"))) << time;
    EXPECT_TRUE(std::regex_match(
        date, std::regex(R"((Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) (0[1-9]|[12][0-9]|3[01]) [0-9]{4})")))
        << date;
    EXPECT_LE(time.size(), 15u);
    EXPECT_EQ(date.size(), 11u);
}

TEST(Timer, MeasuresElapsedWallClockSeconds)
{
    std::int64_t timer = 0;
    timing::time_tick(timer);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    const float first = timing::time_tock(timer);
    EXPECT_GE(first, 0.059f);
    EXPECT_LT(first, 60.0f);
    // Reading does not restart the timer.
    EXPECT_GE(timing::time_tock(timer), first);
}

// Runs the command-line interpretation on a fake argv.
std::string interpret(std::vector<const char*> args)
{
    std::string nml = "KXhh4.nml";
    const std::array<int, 1> numlist = {262};
    args.insert(args.begin(), "KXhh4");
    files::interpret_program_arguments_with_nml(static_cast<int>(args.size()), args.data(), nml, numlist, "KXhh4");
    return nml;
}

TEST(CommandLine, DefaultOrTheOneNameGiven)
{
    EXPECT_EQ(interpret({}), "KXhh4.nml");
    EXPECT_EQ(interpret({"run/dislocations.nml"}), "run/dislocations.nml");
}

TEST(CommandLineDeathTest, HelpPrintsUsageAndExitsZero)
{
    for (const char* opt : {"-h", "--help"}) {
        // stdout goes to stderr in the child so that the usage text can be matched.
        EXPECT_EXIT(
            {
                dup2(2, 1);
                interpret({"a.nml", opt});
            },
            ::testing::ExitedWithCode(0), "Usage: KXhh4 \\[namelist-file\\].*default: KXhh4\\.nml")
            << opt;
    }
}

TEST(CommandLineErrors, UsageErrorsExitTwo)
{
    EXPECT_ERROR(interpret({"a.nml", "b.nml"}), 2,
                 "KXhh4: more than one namelist file name.*Usage: KXhh4");
    EXPECT_ERROR(interpret({"-x"}), 2, "unknown option '-x'");
    EXPECT_ERROR(interpret({"--verbose", "a.nml"}), 2, "unknown option '--verbose'");
    EXPECT_ERROR(interpret({""}), 2, "empty namelist file name");
}

TEST(Startup, SetsFlushToZeroPrintsBannerAndReturnsTheNamelist)
{
    const unsigned int saved = _mm_getcsr();
    _mm_setcsr(saved & ~0x8040u);
    const std::array<const char*, 2> argv = {"KXHREBSD", "scan.nml"};
    const std::array<int, 1> numlist = {287};
    std::string nml;
    const std::string banner = stdoutof([&] {
        nml = local::program_startup(2, argv.data(), "KXHREBSD.nml", "KXHREBSD", "High angular resolution EBSD",
                                     numlist);
    });
    const unsigned int csr = _mm_getcsr();
    // A subnormal product now comes out as zero.
    volatile float tiny = 1e-30f;
    const float product = tiny * 1e-10f;
    _mm_setcsr(saved);

    EXPECT_EQ(csr & 0x8040u, 0x8040u);
    EXPECT_EQ(product, 0.0f);
    EXPECT_EQ(nml, "scan.nml");
    EXPECT_NE(banner.find("KXHREBSD"), std::string::npos);
    EXPECT_NE(banner.find("High angular resolution EBSD"), std::string::npos);
    EXPECT_NE(banner.find(std::string("version ") + std::string(local::korvex_version())), std::string::npos);
}

// The frame of every main: what reaches the console and the exit status for each way a run can end.
TEST(RunProgram, EveryEndingPrintsItsTextAndGivesItsStatus)
{
    struct Case {
        const char* what;
        const char* arg;
        local::NmlCheck check;
        std::function<void()> body;
        int status;
        const char* out;  // the end of standard output
        const char* err;  // all of standard error
    };
    const std::vector<Case> cases = {
        {"success", "a.nml", local::NmlCheck::fatalerror, [] {}, 0, "", ""},
        {"fatal error", "a.nml", local::NmlCheck::fatalerror, [] { error::fatalerror("Reader:", "no file"); }, 1, "",
         "\n ----> Fatal error in routine Reader: no file\n\n"},
        {"stop", "a.nml", local::NmlCheck::fatalerror, [] { error::stop("halted", 3); }, 3, "", "halted\n"},
        {"silent stop", "a.nml", local::NmlCheck::fatalerror, [] { error::stop(); }, 1, "", ""},
        {"out of memory", "a.nml", local::NmlCheck::fatalerror, [] { throw std::bad_alloc(); }, 1, "",
         "\n ----> Fatal error in routine KXtest could not allocate the arrays of the run (out of memory)\n\n"},
        {"other exception", "a.nml", local::NmlCheck::fatalerror, [] { throw std::runtime_error("odd"); }, 1, "",
         "\n ----> Fatal error in routine KXtest unexpected failure: odd\n\n"},
        {"JSON refused", "a.json", local::NmlCheck::fatalerror, [] { FAIL() << "body ran"; }, 1, "",
         "\n ----> Fatal error in routine KXtest JSON input not yet implemented\n\n"},
        {"JSON stopped", "a.json", local::NmlCheck::stop, [] { FAIL() << "body ran"; }, 1,
         "JSON input not yet implemented\n", ""},
        {"JSON not checked", "a.json", local::NmlCheck::none, [] {}, 0, "", ""},
        {"usage error", "-x", local::NmlCheck::fatalerror, [] { FAIL() << "body ran"; }, 2, "",
         "KXtest: unknown option '-x'\nUsage: KXtest [namelist-file]\n"
         "  namelist-file   the namelist file of the run (default: KXtest.nml)\n"
         "  -h, --help      print this text and exit\n\n"},
    };
    static constexpr std::array<int, 1> numlist = {1};
    for (const Case& c : cases) {
        const local::ProgramInfo info{"KXtest.nml", "KXtest", "A test program", numlist, c.check};
        std::array<char*, 2> argv = {const_cast<char*>("KXtest"), const_cast<char*>(c.arg)};
        std::string given;
        ::testing::internal::CaptureStderr();
        CaptureStdout();
        const int status = local::run_program(2, argv.data(), info, [&](const std::string& nml) {
            given = nml;
            c.body();
        });
        const std::string out = GetCapturedStdout();
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_TRUE(out.ends_with(c.out)) << c.what << ": " << out;
        EXPECT_NE(out.find("A test program"), std::string::npos) << c.what;  // the banner came first
        EXPECT_EQ(err, c.err) << c.what;
        if (c.status == 0) {
            EXPECT_EQ(given, c.arg) << c.what;
        }
    }
}

std::string contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Everything in a folder but the named entries: the temporaries a staged file may have left.
std::vector<std::string> others(const kxtest::TempDir& dir, const std::vector<std::string>& known)
{
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = e.path().filename().string();
        if (std::find(known.begin(), known.end(), name) == known.end()) found.push_back(name);
    }
    return found;
}

// Two names of one file: through links and other spellings, also for files that do not exist yet.
TEST(SameFile, OneFileUnderTwoNames)
{
    kxtest::TempDir dir("kxfiles");
    namespace fs = std::filesystem;
    { std::ofstream(dir / "a.cif") << "x"; }
    { std::ofstream(dir / "b.cif") << "x"; }
    fs::create_directory(dir / "sub");
    fs::create_symlink(dir / "a.cif", dir / "link.cif");
    fs::create_hard_link(dir / "a.cif", dir / "hard.cif");
    fs::create_symlink("later.h5", dir / "dangling.cl");
    const fs::path cwd = fs::current_path();
    fs::current_path(dir.path());
    struct Case {
        std::string a, b;
        bool same;
    };
    const std::vector<Case> cases = {
        {dir / "a.cif", dir / "a.cif", true},
        {dir / "a.cif", dir / "link.cif", true},
        {dir / "a.cif", dir / "hard.cif", true},
        {dir / "a.cif", "./sub/../a.cif", true},
        {dir / "new.h5", "new.h5", true},
        {dir / "sub/new.h5", "sub/./new.h5", true},
        {dir / "a.cif", dir / "b.cif", false},
        {dir / "new.h5", "other.h5", false},
        // A link to no file (yet) leads to where its target would be written.
        {dir / "later.h5", "dangling.cl", true},
        {"sub/../later.h5", dir / "dangling.cl", true},
        {dir / "other.h5", "dangling.cl", false},
    };
    for (const Case& c : cases) EXPECT_EQ(files::samefile(c.a, c.b), c.same) << c.a << " " << c.b;
    fs::current_path(cwd);
}

// What stands where an output goes, and the reason the start-up check gives; nothing is changed by the check.
TEST(OutputProblem, NamesWhatStandsInTheWay)
{
    kxtest::TempDir dir("kxfiles");
    namespace fs = std::filesystem;
    { std::ofstream(dir / "old.h5") << "earlier result"; }
    { std::ofstream(dir / "plain") << "x"; }
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "nothing", dir / "dangling");
    fs::create_symlink(dir / "loop", dir / "loop");
    fs::create_symlink(dir / "old.h5", dir / "link.h5");
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    struct Case {
        std::string path;
        bool staged;
        std::string reason;  // empty: the file can be written
    };
    const std::vector<Case> cases = {
        {dir / "new.h5", false, ""},
        {dir / "new.h5", true, ""},
        {dir / "old.h5", true, ""},
        {dir / "link.h5", true, ""},
        {dir / "missing/new.h5", false, "cannot be created: its folder " + (dir / "missing") + " does not exist"},
        {dir / "plain/new.h5", true, "cannot be created: " + (dir / "plain") + " is not a folder"},
        {dir / "plain/sub/new.h5", false, "cannot be created: a part of its folder path " + (dir / "plain/sub") +
                                              " is not a folder"},
        {dir / "folder", false, "is a folder"},
        {dir / "pipe", false, "is a FIFO (named pipe), not a regular file"},
        {"/dev/null", false, "is a special file (a device or a socket), not a regular file"},
        {dir / "dangling", true, "is a symbolic link to no file"},
        {dir / "loop", false, "is a loop of symbolic links"},
        {"", false, "has an empty name"},
        // The longest name a folder takes: its temporary is made with the name cut short.
        {dir / std::string(252, 'n') + ".h5", true, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(files::outputproblem(c.path), c.reason) << c.path;
    EXPECT_EQ(contents(dir / "old.h5"), "earlier result");
    EXPECT_FALSE(fs::exists(dir / "new.h5"));
    EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
    EXPECT_EQ(others(dir, {"old.h5", "plain", "folder", "dangling", "loop", "link.h5", "pipe"}),
              std::vector<std::string>{});

    // The check is the writer's first step, undone: it creates and removes the writer's own temporary beside
    // the file and never creates or removes the file's own name, which another run may put in place meanwhile.
    const int watch = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, dir.path().c_str(), IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM), 0);
    EXPECT_EQ(files::outputproblem(dir / "probed.h5"), "");
    EXPECT_EQ(files::outputproblem(dir / "old.h5"), "");
    std::vector<std::string> touched;
    alignas(inotify_event) char events[8192];
    for (ssize_t n; (n = read(watch, events, sizeof events)) > 0;)
        for (char* at = events; at < events + n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(at);
            touched.push_back(e->len > 0 ? std::string(e->name) : std::string());
            at += sizeof(inotify_event) + e->len;
        }
    close(watch);
    ASSERT_FALSE(touched.empty());
    for (const std::string& name : touched) {
        EXPECT_TRUE(name.starts_with(".probed.h5.") || name.starts_with(".old.h5.")) << name;
        EXPECT_EQ(name.size(), std::string(".probed.h5.XXXXXX").size() - (name.starts_with(".old") ? 3 : 0)) << name;
    }

    // Permissions hold for an ordinary user only (the superuser may write anywhere).
    if (geteuid() != 0) {
        fs::create_directory(dir / "locked");
        { std::ofstream(dir / "locked/old.h5") << "kept"; }
        fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_EQ(files::outputproblem(dir / "locked/new.h5"),
                  "cannot be created in " + (dir / "locked") + " (Permission denied)");
        EXPECT_EQ(files::outputproblem(dir / "locked/old.h5"),
                  "cannot be written: no new file can be created in its folder " + (dir / "locked") +
                      " (Permission denied)");
        fs::permissions(dir / "locked", fs::perms::owner_all);
        fs::permissions(dir / "old.h5", fs::perms::owner_read);
        EXPECT_EQ(files::outputproblem(dir / "old.h5"), "cannot be written (Permission denied)");
    }
}

// A staged file: the target holds its earlier content until the complete file is renamed over it, and no
// temporary stays behind on any path out.
TEST(StagedFile, TargetIsTheEarlierFileOrTheWholeNewOne)
{
    kxtest::TempDir dir("kxfiles");
    namespace fs = std::filesystem;
    { std::ofstream(dir / "result.h5") << "earlier result"; }
    {
        files::StagedFile staged(dir / "result.h5");
        ASSERT_FALSE(staged.path().empty()) << staged.problem();
        EXPECT_EQ(fs::path(staged.path()).parent_path(), dir.path());
        { std::ofstream(staged.path()) << "half"; }
        EXPECT_EQ(contents(dir / "result.h5"), "earlier result");
        // Gone without a commit: a failed run.
    }
    EXPECT_EQ(contents(dir / "result.h5"), "earlier result");
    EXPECT_EQ(others(dir, {"result.h5"}), std::vector<std::string>{});
    {
        files::StagedFile staged(dir / "result.h5");
        { std::ofstream(staged.path()) << "new result"; }
        ASSERT_TRUE(staged.commit()) << staged.problem();
        EXPECT_TRUE(staged.path().empty());
    }
    EXPECT_EQ(contents(dir / "result.h5"), "new result");
    // A new file gets the permissions of any new file of the run, not those of a private temporary.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(static_cast<mode_t>(fs::status(dir / "result.h5").permissions()) & 0777, 0666 & ~mask);
    // A link in the target's place is replaced by the file; the file it led to stays as it was.
    { std::ofstream(dir / "elsewhere.h5") << "other file"; }
    fs::create_symlink(dir / "elsewhere.h5", dir / "link.h5");
    {
        files::StagedFile staged(dir / "link.h5");
        { std::ofstream(staged.path()) << "through the link"; }
        ASSERT_TRUE(staged.commit());
    }
    EXPECT_FALSE(fs::is_symlink(dir / "link.h5"));
    EXPECT_EQ(contents(dir / "link.h5"), "through the link");
    EXPECT_EQ(contents(dir / "elsewhere.h5"), "other file");
    // A folder in the target's place: the rename fails, the temporary goes, the folder stays.
    fs::create_directory(dir / "folder.h5");
    {
        files::StagedFile staged(dir / "folder.h5");
        EXPECT_FALSE(staged.commit());
        EXPECT_NE(staged.problem().find("cannot be put in place of"), std::string::npos) << staged.problem();
    }
    EXPECT_TRUE(fs::is_directory(dir / "folder.h5"));
    EXPECT_EQ(others(dir, {"result.h5", "elsewhere.h5", "link.h5", "folder.h5"}), std::vector<std::string>{});
    // No folder to write in.
    files::StagedFile nowhere(dir / "missing/result.h5");
    EXPECT_TRUE(nowhere.path().empty());
    EXPECT_EQ(nowhere.problem(), "cannot be created: its folder " + (dir / "missing") + " does not exist");
    // The longest name a folder takes: the temporary's name is cut short to fit, the file keeps its own.
    const std::string longest = std::string(251, 'n') + ".png";
    {
        files::StagedFile staged(dir / longest);
        ASSERT_FALSE(staged.path().empty()) << staged.problem();
        EXPECT_EQ(fs::path(staged.path()).filename().string().size(), 255u);
        { std::ofstream(staged.path()) << "long"; }
        ASSERT_TRUE(staged.commit()) << staged.problem();
    }
    EXPECT_EQ(contents(dir / longest), "long");
}

// The outputs of a run are put in place together or not at all: a target that cannot take its file (a folder
// in its place) gives every target replaced before it its earlier file back, adds none, and leaves no temporary;
// a group that goes without a commit (a failed run) changes nothing.
TEST(CommitGroup, PutsEveryOutputInPlaceOrNone)
{
    kxtest::TempDir dir("kxfiles");
    namespace fs = std::filesystem;
    { std::ofstream(dir / "a.h5") << "earlier a"; }
    { std::ofstream(dir / "c.png") << "earlier c"; }
    fs::create_directory(dir / "b.txt");
    const auto stage = [&](const std::string& name, const std::string& text) {
        files::StagedFile staged(dir / name);
        ASSERT_FALSE(staged.path().empty()) << staged.problem();
        { std::ofstream(staged.path()) << text; }
        EXPECT_TRUE(staged.commit()) << staged.problem();
    };
    {
        files::CommitGroup group;
        for (const char* name : {"a.h5", "new.tif", "b.txt", "c.png"}) stage(name, std::string("new ") + name);
        // Complete, but not in place before the group's commit.
        EXPECT_EQ(contents(dir / "a.h5"), "earlier a");
        EXPECT_FALSE(group.commit());
        EXPECT_EQ(group.problem(), (dir / "b.txt") + " cannot be put in place (Is a directory)");
    }
    EXPECT_EQ(contents(dir / "a.h5"), "earlier a");
    EXPECT_EQ(contents(dir / "c.png"), "earlier c");
    EXPECT_FALSE(fs::exists(dir / "new.tif"));
    EXPECT_TRUE(fs::is_directory(dir / "b.txt"));
    EXPECT_EQ(others(dir, {"a.h5", "b.txt", "c.png"}), std::vector<std::string>{});
    {
        files::CommitGroup group;
        stage("a.h5", "new a");
        stage("new.tif", "new tif");
        EXPECT_TRUE(group.commit()) << group.problem();
    }
    EXPECT_EQ(contents(dir / "a.h5"), "new a");
    EXPECT_EQ(contents(dir / "new.tif"), "new tif");
    {
        files::CommitGroup group;
        stage("a.h5", "lost");
    }
    EXPECT_EQ(contents(dir / "a.h5"), "new a");
    EXPECT_EQ(others(dir, {"a.h5", "b.txt", "c.png", "new.tif"}), std::vector<std::string>{});
}

// A run ended by a signal while it writes leaves the earlier result and no temporary, and the signal still
// ends the process: every signal whose default action ends a process, also one that a library's handler
// (as the OpenCL compiler's) would swallow once the run's guard is back in place.
TEST(StagedFileDeathTest, SignalRemovesTheTemporary)
{
    kxtest::TempDir dir("kxfiles");
    { std::ofstream(dir / "result.h5") << "earlier result"; }
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ, SIGXCPU, SIGALRM, SIGVTALRM, SIGPROF, SIGUSR1,
                    SIGUSR2, SIGABRT, SIGRTMIN, SIGRTMAX}) {
        EXPECT_EXIT(
            {
                files::StagedFile staged(dir / "result.h5");
                { std::ofstream(staged.path()) << "half"; }
                std::raise(sig);
            },
            ::testing::KilledBySignal(sig), "")
            << sig;
        EXPECT_EQ(contents(dir / "result.h5"), "earlier result");
        EXPECT_EQ(others(dir, {"result.h5"}), std::vector<std::string>{}) << sig;
    }
    for (int sig : {SIGQUIT, SIGUSR1}) {
        EXPECT_EXIT(
            {
                files::StagedFile staged(dir / "result.h5");
                struct sigaction swallow {};
                swallow.sa_handler = [](int) {};
                sigaction(sig, &swallow, nullptr);
                files::guardsignals();
                std::raise(sig);
                std::exit(0);
            },
            ::testing::KilledBySignal(sig), "")
            << sig;
        EXPECT_EQ(others(dir, {"result.h5"}), std::vector<std::string>{}) << sig;
    }
}

// Console lines reach a log file as they are printed: a run killed after a line has that line in its log.
TEST(RunProgramDeathTest, ConsoleLinesReachARedirectedLogAtOnce)
{
    kxtest::TempDir dir("kxfiles");
    const std::string log = dir / "log.txt";
    const auto killedrun = [&log] {
        static constexpr std::array<int, 1> numlist = {1};
        std::freopen(log.c_str(), "w", stdout);
        const local::ProgramInfo info{"KXtest.nml", "KXtest", "A test program", numlist, local::NmlCheck::none};
        std::array<char*, 2> argv = {const_cast<char*>("KXtest"), const_cast<char*>("a.nml")};
        local::run_program(2, argv.data(), info, [](const std::string&) {
            io::message("--> first progress line");
            fmt::print("a result line\n");
            std::raise(SIGKILL);
        });
    };
    EXPECT_EXIT(killedrun(),
        ::testing::KilledBySignal(SIGKILL), "");
    const std::string text = contents(log);
    EXPECT_NE(text.find("A test program"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("--> first progress line\na result line\n")) << text;
}

}  // namespace
