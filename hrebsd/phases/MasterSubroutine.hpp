// The HREBSD analysis of a scan in its phases: start-up checks of the namelist record, the set-up that
// stays fixed for the run (reference pattern, ROI layout, stiffness matrix), the per-pattern ROI shift
// measurement and fit, the strain and lattice rotation of a pattern, and the HDF5 result file.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <Eigen/Dense>

#include "hrebsd/WindowCorrelation.hpp"
#include "korvexlib/namelisthandlers.hpp"

using namelisthandlers::HREBSDNameListType;

namespace kxhrebsd {

// The number of ROIs the analysis is built for: 20 on a circle and one at the middle.
inline constexpr int32_t kHREBSDROICount = 21;

// ROI places on the pattern: centre k (1-based) at column x_k = centres[k-1] and row y_k = centres[n+k-1]
// (an n x 2 array, first index fastest); its vector from the pattern centre (x right, y up, z = L) in
// column k of the 3 x n array `vectors`.
struct ROILayout {
    int32_t n = 0;
    std::vector<int32_t> centres;
    std::vector<float> vectors;
    int32_t x(int32_t k) const { return centres[k - 1]; }
    int32_t y(int32_t k) const { return centres[n + k - 1]; }
};

// The results of the scan, filled pattern by pattern and written to the result file; first index fastest.
struct HREBSDResults {
    int32_t numangles = 0;
    std::vector<double> shifts;    // 3 x 21 x numangles
    std::vector<double> minf;      // numangles
    std::vector<double> strain;    // 3 x 3 x numangles
    std::vector<double> rotation;  // 3 x 3 x numangles
};

// Seconds spent in each stage of the pattern loop (summed over the patterns analysed).
struct StageTimes {
    double reading = 0, filtering = 0, correlation = 0, refinement = 0, fit = 0, other = 0;
};

// The working arrays of one thread of the pattern loop: the pattern being analysed and its windows, the
// correlation array, the shifts, and the thread's own transforms (plans are made once, on the main thread).
struct PatternWork {
    explicit PatternWork(int32_t N) : correlation(N) {}
    std::vector<float> pattern;   // npix, as read (row after row, top row first)
    std::vector<float> patimage;  // ny x nx, normalised
    std::vector<float> patroi, patprep;  // N x N: the ROI window, then Hann-weighted and filtered
    std::vector<double> xcf;             // (2N-1) x (2N-1)
    std::vector<float> roishifts;        // 3 x n, the current pattern's shifts
    windowcorrelation::Workspace correlation;
};

// Everything the set-up builds and the pattern loop uses. Images are indexed (row, column), first index
// fastest, row 1 at the top. The run-wide part is only read while patterns are analysed; each worker thread
// has its own PatternWork.
struct HREBSDWork {
    int32_t nx = 0, ny = 0, npix = 0;  // pattern width, height, pixels
    int32_t N = 0, h = 0;              // ROI window side and half side
    std::int64_t timer = 0;            // run timer, read once for "Duration"

    std::vector<float> refpattern;  // npix, as read
    std::vector<float> refimage;    // ny x nx, normalised
    std::vector<float> hann;        // N x N
    windowcorrelation::BandPass bandpass;  // the run's filter pair (highpass, lowpass)
    // Per ROI, the spectrum of the reference pattern's window, Hann-weighted and filtered: the same for every
    // pattern of the scan.
    std::vector<std::vector<double>> refspectra;

    ROILayout rois;
    std::array<float, 36> stiffness{};  // 6 x 6, GPa, Voigt order 11 22 33 23 13 12
    Eigen::Matrix3d Q = Eigen::Matrix3d::Identity();  // sample-tilt rotation

    std::vector<std::unique_ptr<PatternWork>> workers;  // one per thread of the pattern loop
};

// Start-up refusals of a record the analysis cannot handle, before any work: ends the run through
// error::fatalerror with a message naming the field and its value. nmlfile is the namelist file the record
// was read from, which the result file must not replace either.
void CheckHREBSDNameList(const HREBSDNameListType& enl, const std::string& nmlfile);

// The scan's Euler angles (radians), 3 x numangles, first index fastest, read through the scan-data reader
// as quaternions and turned back into Euler angles.
std::vector<double> ReadScanEulerAngles(const HREBSDNameListType& enl, int32_t& numangles);

// ROI centres on a circle of radius `radius` around the pattern middle plus one at the middle, and their
// vectors from the pattern centre (pcx, pcy above the bottom edge, pcl).
ROILayout PlaceROIs(int32_t nx, int32_t ny, int32_t n, int32_t radius, float pcx, float pcy, float pcl);

// The 6 x 6 stiffness matrix (first index fastest) of a "cub" or "hex" crystal; any other structure prints
// "Undefined crystal structure for HREBSD" and leaves C33, C13, C23, C31, C32 and C66 at 0.
std::array<float, 36> BuildStiffness(const HREBSDNameListType& enl);

// Reads pattern number p (0-based) into `pattern` (npix values) and, when probe >= 0, also pattern number
// probe into `probebuffer` (to find a file that is too short before any work), through the shared pattern
// read (korvexhdflib/patternread.hpp). A failing open or read prints the pattern file's message and ends
// the run. Calls from several threads take turns (the HDF5 library may be built without thread safety).
void ReadExperimentalPattern(const HREBSDNameListType& enl, int32_t nx, int32_t ny, int32_t p, float* pattern,
                             int32_t probe = -1, float* probebuffer = nullptr);

// Cuts the N x N window of the ROI centred at column x, row y (rows y - N/2 to y + N/2 - 1, columns x - N/2 to
// x + N/2 - 1, 1-based) out of an image of ny rows.
void CutWindow(const float* image, int32_t ny, int32_t N, int32_t x, int32_t y, float* window);

// image(r, c) = linear((r - 1) * nx + c): a pattern as read becomes an (row, column) image.
void PatternToImage(const float* linear, int32_t nx, int32_t ny, float* image);

// The pattern-centre correction of the shift (sx, sy) of ROI k of pattern number p (0-based).
void PatternCentreCorrection(const HREBSDNameListType& enl, int32_t nx, int32_t ny, int32_t p, int32_t xk, int32_t yk,
                             float& sx, float& sy);

// Lattice rotation tensor w and strain tensor e of a deformation gradient F, with the sample tilt Q.
void StrainAndRotation(const Eigen::Matrix3d& F, const Eigen::Matrix3d& Q, Eigen::Matrix3d& w, Eigen::Matrix3d& e);

// The phases of MasterSubroutine.
HREBSDResults AllocateResults(int32_t numangles);
// The run-wide set-up, with the working arrays and transforms of `threads` worker threads (at least one).
void SetUpAnalysis(const HREBSDNameListType& enl, int32_t numangles, HREBSDWork& work, int threads = 1);
// How the fit of one pattern ended, when it needs a word: stopped at the evaluation limit, or with a misfit
// that is not finite in the result file's single precision (the fit cannot move, its F is meaningless).
struct PatternOutcome {
    bool evaluationlimit = false;
    bool misfitnotfinite = false;
};
// The patterns of a scan whose fit needs a word, counted.
struct FitCounts {
    int32_t evaluationlimit = 0;
    int32_t misfitnotfinite = 0;
};
// Analyses pattern i (1-based) with the working arrays of worker `worker`; says on the console and returns
// whether its fit stopped at the evaluation limit or ended with a misfit that is not finite. Patterns may be
// analysed on several threads at once, each with its own worker; the console text goes through io (collected
// per pattern by the pattern loop).
PatternOutcome AnalysePattern(const HREBSDNameListType& enl, HREBSDWork& work, int32_t i,
                              const std::vector<double>& eulerangles, HREBSDResults& results,
                              StageTimes* times = nullptr, int worker = 0);
// All patterns of the scan on `threads` threads (parallel::ordered_for): console lines and results as a
// one-thread run gives them, in pattern order; returns the number of patterns whose fit stopped at the
// evaluation limit and of those whose misfit is not finite.
FitCounts AnalyseAllPatterns(const HREBSDNameListType& enl, HREBSDWork& work, const std::vector<double>& eulerangles,
                             HREBSDResults& results, int threads);
// Writes the result file under a temporary name beside it and renames it into place only when it is complete
// and closed. Returns "" when the result file is in place, else why not, to follow its path ("is incomplete:
// 3 of 15 HDF5 calls failed"): each failed HDF5 call (the closing of the file included) is reported as it
// happens, the incomplete file is removed and an earlier file of the result's name is left as it was.
std::string WriteResultFile(const HREBSDNameListType& enl, const HREBSDWork& work, const HREBSDResults& results,
                            const std::vector<double>& eulerangles);

// The whole analysis of the scan: set-up, pattern loop, result file. Ends the run with a non-zero status
// when the result file could not be put in place complete.
void MasterSubroutine(const HREBSDNameListType& enl, int32_t numangles, const std::vector<double>& eulerangles,
                      std::string_view progname, std::string_view nmlfile);

}  // namespace kxhrebsd
