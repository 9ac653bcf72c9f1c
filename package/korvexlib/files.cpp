// Command-line interpretation of the programs: one optional namelist file name, or -h/--help.
#include "korvexlib/files.hpp"

#include "korvexlib/error.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>

namespace files {

namespace {

std::string usage(std::string_view progname, std::string_view defaultnml)
{
    return fmt::format("Usage: {0} [namelist-file]\n"
                       "  namelist-file   the namelist file of the run (default: {1})\n"
                       "  -h, --help      print this text and exit\n",
                       progname, defaultnml);
}

}  // namespace

void interpret_program_arguments_with_nml(int argc, const char* const* argv, std::string& nmlfile,
                                          [[maybe_unused]] std::span<const int> numlist, std::string_view progname)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == "-h" || arg == "--help") {
            std::fflush(stderr);
            fmt::print("{}", usage(progname, nmlfile));
            std::fflush(stdout);
            // Asking for help is a finished run, not a failure: the one end of a run that is not an error::Error.
            std::exit(0);
        }
    }
    std::string given;
    bool named = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        std::string reason;
        if (!arg.empty() && arg.front() == '-') {
            reason = fmt::format("unknown option '{}'", arg);
        } else if (arg.empty()) {
            reason = "empty namelist file name";
        } else if (named) {
            reason = fmt::format("more than one namelist file name ('{}', '{}')", given, arg);
        }
        if (!reason.empty()) {
            error::stop(fmt::format("{}: {}\n{}", progname, reason, usage(progname, nmlfile)), 2);
        }
        given = arg;
        named = true;
    }
    if (named) {
        nmlfile = given;
    }
}

bool samefile(const std::string& a, const std::string& b)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::exists(a, ec) && fs::exists(b, ec)) {
        const bool same = fs::equivalent(a, b, ec);
        return !ec && same;
    }
    std::error_code eca, ecb;
    // Made absolute first: a bare name and the full name of one file that does not exist yet are one file.
    const fs::path ca = fs::weakly_canonical(fs::absolute(a, eca), eca),
                   cb = fs::weakly_canonical(fs::absolute(b, ecb), ecb);
    return !eca && !ecb && ca == cb;
}

namespace {

// The folder of a path, "." for a bare name.
std::string folder_of(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Why a new file cannot be made in `dir`, or "": the folder must exist and be a folder.
std::string folderproblem(const std::string& dir)
{
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
        if (errno == ENOENT) return fmt::format("cannot be created: its folder {} does not exist", dir);
        if (errno == ENOTDIR)
            return fmt::format("cannot be created: a part of its folder path {} is not a folder", dir);
        return fmt::format("cannot be created: its folder {} cannot be examined ({})", dir, std::strerror(errno));
    }
    if (!S_ISDIR(st.st_mode)) return fmt::format("cannot be created: {} is not a folder", dir);
    return {};
}

// The temporaries of staged files that a signal must remove: fixed buffers, so that the handler touches nothing
// but them and unlink, which a signal handler may call.
constexpr int kSlots = 8;
constexpr std::size_t kPathMax = 4096;
struct Slot {
    volatile std::sig_atomic_t used = 0;
    char path[kPathMax] = {};
};
std::array<Slot, kSlots> g_slots;
constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};
std::array<struct sigaction, kSignals.size()> g_previous{};
bool g_installed = false;

extern "C" void remove_temporaries(int sig)
{
    for (Slot& s : g_slots)
        if (s.used != 0) ::unlink(s.path);
    // The signal then does what it would have done: end the process (with the status a shell shows for it).
    for (std::size_t i = 0; i < kSignals.size(); ++i)
        if (kSignals[i] == sig) ::sigaction(sig, &g_previous[i], nullptr);
    ::raise(sig);
}

void install_handlers()
{
    if (g_installed) return;
    g_installed = true;
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        struct sigaction now {};
        ::sigaction(kSignals[i], nullptr, &g_previous[i]);
        // A signal the caller chose to ignore (nohup) stays ignored.
        if (g_previous[i].sa_handler == SIG_IGN) continue;
        now.sa_handler = remove_temporaries;
        sigemptyset(&now.sa_mask);
        for (int other : kSignals) sigaddset(&now.sa_mask, other);
        ::sigaction(kSignals[i], &now, nullptr);
    }
}

int take_slot(const std::string& path)
{
    if (path.size() >= kPathMax) return -1;
    install_handlers();
    for (int i = 0; i < kSlots; ++i) {
        Slot& s = g_slots[static_cast<std::size_t>(i)];
        if (s.used != 0) continue;
        std::memcpy(s.path, path.c_str(), path.size() + 1);
        s.used = 1;
        return i;
    }
    return -1;
}

void free_slot(int slot)
{
    if (slot >= 0) g_slots[static_cast<std::size_t>(slot)].used = 0;
}

// The permissions a new file of the run gets (0666 less the process's umask), read without changing the umask
// for longer than the two calls.
mode_t newfilemode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

std::string outputproblem(const std::string& path, bool staged)
{
    if (path.empty()) return "has an empty name";
    const std::string dir = folder_of(path);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) return fmt::format("cannot be examined ({})", std::strerror(errno));
        if (std::string why = folderproblem(dir); !why.empty()) return why;
        // Create it as the run will, and remove it again.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) return fmt::format("cannot be created in {} ({})", dir, std::strerror(errno));
        ::close(fd);
        ::unlink(path.c_str());
        return {};
    }
    if (S_ISLNK(st.st_mode)) {
        struct stat target {};
        if (::stat(path.c_str(), &target) != 0) {
            if (errno == ENOENT) return "is a symbolic link to no file";
            if (errno == ELOOP) return "is a loop of symbolic links";
            return fmt::format("is a symbolic link that cannot be followed ({})", std::strerror(errno));
        }
        st = target;
    }
    if (S_ISDIR(st.st_mode)) return "is a folder";
    if (S_ISFIFO(st.st_mode)) return "is a FIFO (named pipe), not a regular file";
    if (!S_ISREG(st.st_mode)) return "is a special file (a device or a socket), not a regular file";
    // An existing file is only opened for writing, never truncated.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return fmt::format("cannot be written ({})", std::strerror(errno));
    ::close(fd);
    if (staged) {
        StagedFile probe(path);
        if (probe.path().empty()) return probe.problem();
    }
    return {};
}

StagedFile::StagedFile(std::string target) : target_(std::move(target))
{
    const std::string dir = folder_of(target_);
    const std::size_t slash = target_.find_last_of('/');
    const std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    std::string pattern =
        (slash == std::string::npos ? std::string() : target_.substr(0, slash + 1)) + "." + name + ".XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
    if (fd < 0) {
        error_ = errno;
        problem_ = folderproblem(dir);
        if (problem_.empty())
            problem_ = fmt::format("cannot be written: no new file can be created in its folder {} ({})", dir,
                                   std::strerror(error_));
        return;
    }
    ::fchmod(fd, newfilemode());
    ::close(fd);
    path_.assign(buffer.data());
    slot_ = take_slot(path_);
}

StagedFile::~StagedFile() { discard(); }

bool StagedFile::commit()
{
    if (path_.empty()) return false;
    if (::rename(path_.c_str(), target_.c_str()) != 0) {
        error_ = errno;
        problem_ = fmt::format("cannot be put in place of {} ({})", target_, std::strerror(error_));
        discard();
        return false;
    }
    path_.clear();
    free_slot(slot_);
    slot_ = -1;
    return true;
}

void StagedFile::discard() noexcept
{
    if (!path_.empty()) ::unlink(path_.c_str());
    path_.clear();
    free_slot(slot_);
    slot_ = -1;
}

}  // namespace files
