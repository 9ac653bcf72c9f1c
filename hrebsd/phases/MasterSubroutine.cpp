// MasterSubroutine: the HREBSD analysis of a scan as a short sequence of phases: set-up (reference pattern,
// ROIs, stiffness), the pattern loop (ROI shifts, fit, strain and rotation) and the result file.
#include "hrebsd/phases/MasterSubroutine.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "korvexlib/error.hpp"
#include "korvexlib/filters.hpp"
#include "korvexlib/io.hpp"
#include "korvexlib/local.hpp"
#include "korvexlib/parallel.hpp"
#include "korvexlib/startup.hpp"

namespace kxhrebsd {

void MasterSubroutine(const HREBSDNameListType& enl, int32_t numangles, const std::vector<double>& eulerangles,
                      std::string_view /*progname*/, std::string_view /*nmlfile*/)
{
    HREBSDResults results = AllocateResults(numangles);
    // Patterns are analysed on all processors (OMP_NUM_THREADS limits them), with results and console lines
    // as one thread gives them.
    const int threads = std::max(1, std::min<int>(parallel::default_threads(), std::max(numangles, 1)));
    FitCounts counts;
    std::string problem;
    {
        HREBSDWork work;
        SetUpAnalysis(enl, numangles, work, threads);
        counts = AnalyseAllPatterns(enl, work, eulerangles, results, threads);
        problem = WriteResultFile(enl, work, results, eulerangles);
    }
    // The work's transforms are gone; FFTW's accumulated state goes with them.
    filters::fftw_cleanup();

    if (counts.evaluationlimit > 0)
        io::print(
            "\n{} of {} patterns: the fit stopped at the evaluation limit; their strain and rotation may be "
            "inaccurate\n",
            counts.evaluationlimit, numangles);
    // The shifts enter the misfit with the ROI vectors from the pattern centre; the pattern-centre correction adds
    // the scan step over the detector pixel size to them, so with it those two are suspects too.
    if (counts.misfitnotfinite > 0)
        io::print(
            "\n{} of {} patterns: the misfit of the fit is not finite; their strain and rotation are "
            "meaningless (check the pattern centre pcx = {}, pcy = {}, pcl = {}{})\n",
            counts.misfitnotfinite, numangles, enl.pcx, enl.pcy, enl.pcl,
            enl.pccorrection == "y" ? fmt::format(", and the scan step and detector pixel size of the pattern-centre "
                                                  "correction, stepsize = {}, pixelsize = {}",
                                                  enl.stepsize, enl.pixelsize)
                                    : std::string());

    if (!problem.empty()) error::stop(fmt::format("Result file {} {}", local::datafile(enl.outputfile), problem));
}

}  // namespace kxhrebsd
