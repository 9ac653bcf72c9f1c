// Shared start-up of the programs: floating-point mode, banner, command line.
#include "korvexlib/startup.hpp"

#include "korvexlib/files.hpp"
#include "korvexlib/local.hpp"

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

}  // namespace local
