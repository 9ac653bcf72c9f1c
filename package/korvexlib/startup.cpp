// Shared start-up of the programs: floating-point mode, banner, command line; the frame of every main.
#include "korvexlib/startup.hpp"

#include <cstdio>
#include <exception>
#include <new>

#include <fmt/core.h>

#include "korvexlib/error.hpp"
#include "korvexlib/files.hpp"
#include "korvexlib/local.hpp"
#include "korvexlib/strings.hpp"

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace local {

void set_flush_to_zero()
{
#if defined(__SSE__) || defined(__x86_64__)
    _mm_setcsr(_mm_getcsr() | 0x8040);
#endif
}

std::string program_startup(int argc, const char* const* argv, std::string_view defaultnml, std::string_view progname,
                            std::string_view progdesc, std::span<const int> numlist)
{
    set_flush_to_zero();
    korvex(progname, progdesc);
    std::string nmlfile(defaultnml);
    files::interpret_program_arguments_with_nml(argc, argv, nmlfile, numlist, progname);
    return nmlfile;
}

int run_program(int argc, char** argv, const ProgramInfo& info,
                const std::function<void(const std::string& nmlfile)>& body)
{
    // A live console: every line reaches a log file or pipe as it is printed, and a run that is stopped loses
    // none; error texts are written at once.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    // Every signal that ends the run removes what the run created, from the first line on.
    files::guardsignals();
    // The outputs of the run are put in place together, once the run has done all its work: a run that fails
    // changes none of them, and says so when it had finished some.
    files::CommitGroup outputs;
    const auto failed = [&outputs](const error::Error& e) {
        error::print(e);
        if (const std::size_t n = outputs.pending(); n > 0)
            std::fputs(fmt::format(" ({} finished file{} of the run {} not put in place: every earlier file is as it "
                                   "was)\n",
                                   n, n == 1 ? "" : "s", n == 1 ? "was" : "were")
                           .c_str(),
                       stderr);
        return e.status();
    };
    try {
        const std::string nmlfile =
            program_startup(argc, argv, info.defaultnml, info.progname, info.progdesc, info.numlist);
        if (nmlfile.find(".nml") == std::string::npos) {
            if (info.nmlcheck == NmlCheck::fatalerror)
                error::fatalerror(info.progname, "JSON input not yet implemented");
            if (info.nmlcheck == NmlCheck::stop) {
                fmt::print("JSON input not yet implemented\n");
                error::stop({}, 1);
            }
        }
        body(nmlfile);
        // The signals that end a run stay held from here on: a run whose files are in place ends with success.
        if (!outputs.commit(true))
            error::fatalerror(info.progname, fmt::format("could not put the files of the run in place: {}; every "
                                                         "earlier file is as it was",
                                                         outputs.problem()));
        return 0;
    } catch (const error::Error& e) {
        return failed(e);
    } catch (const std::bad_alloc&) {
        return failed(error::Error(error::Error::Kind::fatal, std::string(info.progname),
                                   "could not allocate the arrays of the run (out of memory)", 1));
    } catch (const std::exception& e) {
        return failed(error::Error(error::Error::Kind::fatal, std::string(info.progname),
                                   fmt::format("unexpected failure: {}", e.what()), 1));
    } catch (...) {
        return failed(error::Error(error::Error::Kind::fatal, std::string(info.progname), "unexpected failure", 1));
    }
}

std::string datafile(std::string_view name)
{
    const std::string prefix = korvex_getkxdatapathname();
    return korvex_tonativepath(strings::trim(prefix) + strings::filename(name));
}

}  // namespace local
