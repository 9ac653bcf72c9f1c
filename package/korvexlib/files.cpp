// Command-line interpretation of the programs: one optional namelist file name, or -h/--help.
#include "korvexlib/files.hpp"

#include "korvexlib/error.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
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

namespace {

// The path a name leads to once every symbolic link along it is followed, also a link at its end that leads
// to no file (yet): its target is where a file of that name would be written or read. Made absolute first: a
// bare name and the full name of one file are one path.
std::filesystem::path resolved(const std::string& name, std::error_code& ec)
{
    namespace fs = std::filesystem;
    fs::path p = fs::weakly_canonical(fs::absolute(name, ec), ec);
    // A loop of links ends after as many steps as the system itself follows.
    std::error_code none;  // a path that does not exist is no link
    for (int step = 0; step < 40 && !ec && fs::is_symlink(fs::symlink_status(p, none)); ++step) {
        const fs::path target = fs::read_symlink(p, ec);
        if (ec) break;
        p = fs::weakly_canonical(target.is_absolute() ? target : p.parent_path() / target, ec);
    }
    return p;
}

}  // namespace

bool samefile(const std::string& a, const std::string& b)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::exists(a, ec) && fs::exists(b, ec)) {
        const bool same = fs::equivalent(a, b, ec);
        return !ec && same;
    }
    std::error_code eca, ecb;
    const fs::path ca = resolved(a, eca), cb = resolved(b, ecb);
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

// ---- What a signal must remove ----
//
// The temporaries of the run live in slots that a signal handler reads: fixed buffers in blocks that are
// allocated as needed and never freed, so that the handler, whichever thread it runs on, touches nothing but
// them and unlink, which a handler may call. A slot is free (0), being filled (1) or holds a live path (2).
constexpr std::size_t kPathMax = 4096;
constexpr int kBlockSlots = 16;
struct Slot {
    std::atomic<int> state{0};
    char path[kPathMax] = {};
};
struct SlotBlock {
    std::array<Slot, kBlockSlots> slots;
    std::atomic<SlotBlock*> next{nullptr};
};
SlotBlock g_firstblock;

// The signals whose default action ends the process. Faults are raised by the instruction that meets them;
// the others come from outside (or from a limit) and end the run as their default action does.
constexpr std::array<int, 22> kSignals = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS, SIGFPE,
                                          SIGUSR1, SIGSEGV, SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT,
                                          SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};
constexpr int kMaxSignal = 65;
bool isfault(int sig)
{
    return sig == SIGILL || sig == SIGTRAP || sig == SIGABRT || sig == SIGBUS || sig == SIGFPE || sig == SIGSEGV ||
           sig == SIGSYS;
}
// The handler in place before the first guardsignals, by signal number; a fault goes back to it.
std::array<struct sigaction, kMaxSignal> g_previous{};
std::array<bool, kMaxSignal> g_guarded{};

// Every signal the guard handles, real-time ones included.
std::vector<int> guardedsignals()
{
    std::vector<int> sigs(kSignals.begin(), kSignals.end());
    for (int sig = SIGRTMIN; sig <= SIGRTMAX && sig < kMaxSignal; ++sig) sigs.push_back(sig);
    return sigs;
}

void remove_temporaries() noexcept
{
    for (SlotBlock* b = &g_firstblock; b != nullptr; b = b->next.load(std::memory_order_acquire))
        for (Slot& s : b->slots)
            if (s.state.load(std::memory_order_acquire) == 2) ::unlink(s.path);
}

// The guarded signals that do not come from a fault, as a set: blocked while the handler runs, and held back
// while the outputs of a run are put in place.
sigset_t outsideset() noexcept;

// While the outputs of a run are put in place (and, once they are, until the process ends), a signal from
// outside is left to the thread that puts them in place: g_committing is set, and the signal met by another
// thread is kept in g_deferred.
std::atomic<int> g_committing{0}, g_deferred{0};

extern "C" void on_fatal_signal(int sig)
{
    if (!isfault(sig) && g_committing.load() != 0) {
        g_deferred.store(sig);
        return;
    }
    const int saved = errno;
    remove_temporaries();
    // The signal then ends the process as it would have (with the status a shell shows for it): a fault goes
    // to the handler that was there before (a sanitizer's report), any other signal to its default action,
    // whatever a library put in between. Raised again here, it arrives when it is unblocked.
    struct sigaction then {};
    if (isfault(sig) && sig < kMaxSignal) {
        then = g_previous[static_cast<std::size_t>(sig)];
    } else {
        then.sa_handler = SIG_DFL;
        sigemptyset(&then.sa_mask);
    }
    ::sigaction(sig, &then, nullptr);
    ::raise(sig);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    errno = saved;
}

bool ours(const struct sigaction& act)
{
    return (act.sa_flags & SA_SIGINFO) == 0 && act.sa_handler == on_fatal_signal;
}

Slot* slot_at(int slot) noexcept
{
    SlotBlock* b = &g_firstblock;
    for (int k = slot / kBlockSlots; k > 0 && b != nullptr; --k) b = b->next.load(std::memory_order_acquire);
    return b == nullptr ? nullptr : &b->slots[static_cast<std::size_t>(slot % kBlockSlots)];
}

// Takes a free slot for `path` (a live path from now on) and returns its number, or -1 for a path too long.
int take_slot(const std::string& path)
{
    if (path.size() >= kPathMax) return -1;
    guardsignals();
    int index = 0;
    for (SlotBlock* b = &g_firstblock;; b = b->next.load(std::memory_order_acquire)) {
        for (Slot& s : b->slots) {
            int expected = 0;
            if (s.state.compare_exchange_strong(expected, 1)) {
                std::memcpy(s.path, path.c_str(), path.size() + 1);
                s.state.store(2, std::memory_order_release);
                return index;
            }
            ++index;
        }
        if (b->next.load(std::memory_order_acquire) == nullptr) {
            // Never freed: a handler may still walk the chain at the process end.
            auto* block = new SlotBlock;
            SlotBlock* none = nullptr;
            if (!b->next.compare_exchange_strong(none, block)) delete block;
        }
    }
}

mode_t newfilemode();

void free_slot(int slot) noexcept
{
    if (Slot* s = slot < 0 ? nullptr : slot_at(slot)) s->state.store(0, std::memory_order_release);
}

// Creates a new file from the template `pattern` (mkostemp) right in a slot, so that no signal can come
// between its creation and its registration. Returns the file's name, or "" with errno set; `slot` receives
// the slot's number.
std::string createregistered(const std::string& pattern, int& slot)
{
    slot = take_slot(pattern);
    Slot* s = slot < 0 ? nullptr : slot_at(slot);
    if (s == nullptr) {
        errno = ENAMETOOLONG;
        return {};
    }
    const int fd = ::mkostemp(s->path, O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        free_slot(slot);
        slot = -1;
        errno = err;
        return {};
    }
    ::fchmod(fd, newfilemode());
    ::close(fd);
    return std::string(s->path);
}

// The permissions a new file of the run gets (0666 less the process's umask), read without changing the umask
// for longer than the two calls.
mode_t newfilemode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// The longest file name the folder takes (255 on the usual file systems).
std::size_t namemax(const std::string& dir)
{
    const long n = ::pathconf(dir.c_str(), _PC_NAME_MAX);
    return n > 0 ? static_cast<std::size_t>(n) : 255;
}

// The template of a temporary beside `target`: ".<name>.XXXXXX" in the target's folder, the name cut short
// where the whole would be longer than a file name or a path may be. Empty when even a one-character name
// does not fit.
std::string temporarytemplate(const std::string& target, const std::string& dir)
{
    const std::size_t slash = target.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    constexpr std::size_t extra = 8;  // "." and ".XXXXXX"
    std::size_t keep = name.size();
    const std::size_t maxname = namemax(dir);
    if (keep + extra > maxname) keep = maxname > extra ? maxname - extra : 0;
    if (folder.size() + keep + extra >= kPathMax)
        keep = kPathMax > folder.size() + extra + 1 ? kPathMax - folder.size() - extra - 1 : 0;
    if (keep == 0) return {};
    // Cut at a character boundary of UTF-8 text, so that the temporary's name stays readable.
    while (keep > 1 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    name.resize(keep);
    return folder + "." + name + ".XXXXXX";
}

// The one open group of the run, or none.
CommitGroup* g_group = nullptr;

sigset_t outsideset() noexcept
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kSignals)
        if (!isfault(sig)) sigaddset(&set, sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX && sig < kMaxSignal; ++sig) sigaddset(&set, sig);
    return set;
}

}  // namespace

void guardsignals()
{
    for (int sig : guardedsignals()) {
        const auto k = static_cast<std::size_t>(sig);
        struct sigaction now {};
        if (::sigaction(sig, nullptr, &now) != 0) continue;
        if (ours(now)) continue;
        const auto ignored = [](const struct sigaction& a) {
            return (a.sa_flags & SA_SIGINFO) == 0 && a.sa_handler == SIG_IGN;
        };
        // The disposition the process started with, taken the first time.
        if (!g_guarded[k]) {
            g_previous[k] = now;
            g_guarded[k] = true;
        }
        struct sigaction act {};
        if (ignored(g_previous[k])) {
            // A signal the caller chose to ignore (nohup, or a job a shell started in the background) stays
            // ignored, also where a library took it meanwhile.
            if (ignored(now)) continue;
            act.sa_handler = SIG_IGN;
            sigemptyset(&act.sa_mask);
        } else {
            act.sa_handler = on_fatal_signal;
            act.sa_mask = outsideset();
        }
        ::sigaction(sig, &act, nullptr);
    }
}

std::string outputproblem(const std::string& path)
{
    if (path.empty()) return "has an empty name";
    const std::string dir = folder_of(path);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) return fmt::format("cannot be examined ({})", std::strerror(errno));
        if (std::string why = folderproblem(dir); !why.empty()) return why;
        // The writer's first step, undone: its temporary is created beside the missing file and removed.
        StagedFile probe(path);
        if (probe.path().empty()) {
            if (probe.error() == 0) return probe.problem();
            return fmt::format("cannot be created in {} ({})", dir, std::strerror(probe.error()));
        }
        return {};
    }
    // The entry a rename replaces: the file, or the link in its place.
    const struct stat entry = st;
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
    // In a shared folder (the sticky bit, as /tmp has) only the owner of a file or of the folder may replace it.
    struct stat folder {};
    const uid_t me = ::geteuid();
    if (::stat(dir.c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) != 0 && me != 0 && entry.st_uid != me &&
        folder.st_uid != me)
        return fmt::format("cannot be replaced: its folder {} is shared (sticky) and the file belongs to another user",
                           dir);
    StagedFile probe(path);
    if (probe.path().empty()) return probe.problem();
    return {};
}

StagedFile::StagedFile(std::string target) : target_(std::move(target))
{
    const std::string dir = folder_of(target_);
    const std::string pattern = temporarytemplate(target_, dir);
    if (pattern.empty()) {
        error_ = ENAMETOOLONG;
        problem_ = fmt::format("cannot be written: its path is too long for a temporary file beside it ({})",
                               std::strerror(error_));
        return;
    }
    path_ = createregistered(pattern, slot_);
    if (path_.empty()) {
        error_ = errno;
        problem_ = folderproblem(dir);
        if (problem_.empty())
            problem_ = fmt::format("cannot be written: no new file can be created in its folder {} ({})", dir,
                                   std::strerror(error_));
    }
}

StagedFile::~StagedFile() { discard(); }

bool StagedFile::commit()
{
    if (path_.empty()) return false;
    if (g_group != nullptr) {
        g_group->add(target_, path_, slot_);
        path_.clear();
        slot_ = -1;
        return true;
    }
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

CommitGroup::CommitGroup()
{
    guardsignals();
    g_group = this;
}

CommitGroup::~CommitGroup()
{
    for (const Entry& e : entries_) {
        ::unlink(e.path.c_str());
        free_slot(e.slot);
    }
    if (g_group == this) g_group = nullptr;
}

void CommitGroup::add(const std::string& target, const std::string& path, int slot)
{
    // A second complete file for one target replaces the first.
    for (Entry& e : entries_)
        if (e.target == target) {
            ::unlink(e.path.c_str());
            free_slot(e.slot);
            e.path = path;
            e.slot = slot;
            return;
        }
    entries_.push_back({target, path, slot});
}

namespace {

// An earlier file kept while the outputs are put in place: under the temporary's name after an exchange, or
// under a name aside where the file system cannot exchange two names.
struct Kept {
    bool had = false;    // an earlier file (or link) stood at the target
    std::string aside;   // where it went when it was renamed aside, else empty
};

// Puts `path` in place of `target`. Returns 0 or the error number.
int putinplace(const std::string& target, const std::string& path, Kept& kept)
{
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) {
        if (errno != ENOENT) return errno;
        return ::rename(path.c_str(), target.c_str()) == 0 ? 0 : errno;
    }
    // A folder in the file's place stays where it is: the file cannot take its place.
    if (S_ISDIR(st.st_mode)) return EISDIR;
    kept.had = true;
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    // No exchange here: the earlier file goes aside (over an empty file made for it), the new one in its place.
    int slot = -1;
    const std::string aside = createregistered(temporarytemplate(target, folder_of(target)), slot);
    if (aside.empty()) return errno;
    free_slot(slot);
    if (::rename(target.c_str(), aside.c_str()) != 0) {
        const int err = errno;
        ::unlink(aside.c_str());
        return err;
    }
    if (::rename(path.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::rename(aside.c_str(), target.c_str());
        return err;
    }
    kept.aside = aside;
    return 0;
}

// Gives `target` its earlier file back (the new one goes to `path`), or removes it when there was none.
void takeback(const std::string& target, const std::string& path, const Kept& kept)
{
    if (!kept.had)
        ::unlink(target.c_str());
    else if (!kept.aside.empty())
        ::rename(kept.aside.c_str(), target.c_str());
    else
        ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE);
}

}  // namespace

bool CommitGroup::commit(bool hold)
{
    if (g_group == this) g_group = nullptr;
    problem_.clear();
    // Signals wait until every output is in place. This thread holds them back; one that another thread meets
    // meanwhile is left for this one (g_deferred). One that came before, or while the files were put in place,
    // gives every target its earlier file back and then ends the run: its status and its files agree.
    const sigset_t held = outsideset();
    sigset_t before;
    ::pthread_sigmask(SIG_BLOCK, &held, &before);
    g_committing.store(1);
    const auto signalled = [&] {
        sigset_t pending;
        sigemptyset(&pending);
        ::sigpending(&pending);
        for (int sig = 1; sig < kMaxSignal; ++sig)
            if (sigismember(&held, sig) == 1 && sigismember(&pending, sig) == 1 && sigismember(&before, sig) == 0)
                return true;
        return g_deferred.load() != 0;
    };

    std::vector<Kept> kept;
    kept.reserve(entries_.size());
    int failed = 0;
    std::size_t failedat = 0;
    bool stopped = signalled();
    for (std::size_t i = 0; i < entries_.size() && !stopped; ++i) {
        Kept k;
        if (const int err = putinplace(entries_[i].target, entries_[i].path, k); err != 0) {
            failed = err;
            failedat = i;
            break;
        }
        kept.push_back(k);
    }
    if (failed == 0 && !stopped) stopped = signalled();
    if (failed != 0 || stopped) {
        // Back to the earlier files, last first.
        for (std::size_t i = kept.size(); i-- > 0;) takeback(entries_[i].target, entries_[i].path, kept[i]);
        problem_ = failed != 0 ? fmt::format("{} cannot be put in place ({})", entries_[failedat].target,
                                             std::strerror(failed))
                               : "the run was stopped before its files were put in place";
    }
    const bool placed = failed == 0 && !stopped;
    // What remains: the temporaries of a failed commit, or the earlier files that the new ones replaced.
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (!placed || kept[i].had) ::unlink(entries_[i].path.c_str());
        if (placed && !kept[i].aside.empty()) ::unlink(kept[i].aside.c_str());
        free_slot(entries_[i].slot);
    }
    entries_.clear();
    // A run whose outputs are in place is over: with `hold`, the signals stay held until the process ends.
    if (placed && hold) return true;
    g_committing.store(0);
    if (const int sig = g_deferred.exchange(0); sig != 0) {
        // Met by another thread: raised again here, it ends the run once unblocked.
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        ::sigaction(sig, &dfl, nullptr);
        ::raise(sig);
    }
    // A signal that was held back is delivered here.
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return placed;
}

}  // namespace files
