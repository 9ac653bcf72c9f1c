// MasterSubroutine: the HREBSD analysis of a scan as a short sequence of phases: set-up (reference pattern,
// ROIs, stiffness), the pattern loop (ROI shifts, fit, strain and rotation) and the result file.
#include "hrebsd/phases/MasterSubroutine.hpp"

#include <fmt/format.h>

#include "korvexlib/error.hpp"
#include "korvexlib/local.hpp"
#include "korvexlib/startup.hpp"

namespace kxhrebsd {

void MasterSubroutine(const HREBSDNameListType& enl, int32_t numangles, const std::vector<double>& eulerangles,
                      std::string_view /*progname*/, std::string_view /*nmlfile*/)
{
    HREBSDResults results = AllocateResults(numangles);
    HREBSDWork work;
    SetUpAnalysis(enl, numangles, work);

    int32_t atlimit = 0;
    for (int32_t i = 1; i <= numangles; ++i)
        if (AnalysePattern(enl, work, i, eulerangles, results)) ++atlimit;

    const int failures = WriteResultFile(enl, work, results, eulerangles);
    work.inp.reset();
    work.outp.reset();
    filters::fftw_cleanup();

    if (atlimit > 0)
        fmt::print("\n{} of {} patterns: the fit stopped at the evaluation limit; their strain and rotation may be "
                   "inaccurate\n", atlimit, numangles);

    if (failures > 0)
        error::stop(fmt::format("Result file {} is incomplete: {} of 13 HDF5 calls failed",
                                local::datafile(enl.outputfile),
                                failures));
}

}  // namespace kxhrebsd
