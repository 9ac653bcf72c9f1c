// Start-up of the HREBSD analysis: refusal of records the analysis cannot handle (ROI count, window size,
// ROI windows leaving the pattern, reference position, scan size, pattern-centre distance, sample tilt, filter widths,
// stiffness, and files: a raw pattern file of the wrong length, a result file that would replace an input (the namelist
// file included) or cannot be created; and a scan whose results do not fit in memory) and the scan's orientations,
// read as quaternions and turned back into Euler angles.
#include "hrebsd/phases/MasterSubroutine.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "korvexhdflib/hdfsupport.hpp"
#include "korvexhdflib/patternmod.hpp"
#include "korvexlib/error.hpp"
#include "korvexlib/files.hpp"
#include "korvexlib/local.hpp"
#include "korvexlib/rotations.hpp"
#include "korvexlib/startup.hpp"
#include "korvexlib/strings.hpp"

namespace kxhrebsd {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void refuse(const std::string& message) { error::fatalerror("KXHREBSD", message); }

// The real-valued fields: the pattern-centre distance, the band-pass filter widths, the scan geometry of the
// pattern-centre correction, and a stiffness that describes a stable crystal.
void CheckRealFields(const HREBSDNameListType& enl, int32_t N)
{
    if (!(enl.pcl > 0.0f) || !std::isfinite(enl.pcl))
        refuse(fmt::format("pcl = {}: the pattern-centre distance L must be a positive number of pixels", enl.pcl));

    // The sample tilt is an angle about the detector's horizontal axis.
    if (!std::isfinite(enl.tiltangle) || std::fabs(enl.tiltangle) > 90.0f)
        refuse(fmt::format("tiltangle = {}: the sample tilt must lie between -90 and 90 degrees", enl.tiltangle));

    // The filter widths are Gaussian widths in cycles per pixel; a window's frequencies run from 1/N to 0.71.
    // Above 100 the high-pass ramp is the same for every width (and vanishes in single precision for the
    // widths far beyond); below 1/(10 N) the low-pass leaves nothing but the mean of the window.
    if (!std::isfinite(enl.highpass) || enl.highpass < 0.0f || enl.highpass > 100.0f)
        refuse(fmt::format("highpass = {}: the high-pass width must lie between 0 (no high-pass) and 100 cycles per "
                           "pixel",
                           enl.highpass));
    const double lowest = 0.1 / N;
    if (!std::isfinite(enl.lowpass) || !(enl.lowpass >= lowest))
        refuse(fmt::format("lowpass = {}: the low-pass width must be at least 1/(10 N) = {} cycles per pixel for ROI "
                           "windows of N = {} pixels, or the filter leaves nothing of them but their mean",
                           enl.lowpass, lowest, N));

    // The correction moves the pattern centre by the scan step in detector pixels.
    if (enl.pccorrection == "y" && (!(enl.pixelsize > 0.0f) || !(enl.stepsize > 0.0f) ||
                                    !std::isfinite(enl.pixelsize) || !std::isfinite(enl.stepsize)))
        refuse(fmt::format("pixelsize = {}, stepsize = {}: the pattern-centre correction (pccorrection = 'y') needs "
                           "a positive detector pixel size and scan step",
                           enl.pixelsize, enl.stepsize));

    if (enl.crystalstructure != "cub" && enl.crystalstructure != "hex")
        refuse(fmt::format("crystalstructure = '{}': the known structures are 'cub' and 'hex' (lower case)",
                           enl.crystalstructure));
    // A stable crystal has a positive definite stiffness (the Born criteria); any other gives a fit without
    // a physical solution. The matrix is the one the analysis builds.
    const std::array<float, 36> C = BuildStiffness(enl);
    Eigen::Matrix<double, 6, 6> Cd;
    for (int j = 0; j < 6; ++j)
        for (int i = 0; i < 6; ++i) Cd(i, j) = C[i + 6 * j];
    const bool finite = Cd.allFinite();
    if (!finite || Cd.llt().info() != Eigen::Success) {
        if (enl.crystalstructure == "cub")
            refuse(fmt::format("c11 = {}, c12 = {}, c44 = {}: the stiffness of a cubic crystal must be positive "
                               "definite (c11 > |c12|, c11 + 2 c12 > 0, c44 > 0)",
                               enl.c11, enl.c12, enl.c44));
        refuse(fmt::format("c11 = {}, c12 = {}, c13 = {}, c33 = {}, c44 = {}: the stiffness of a hexagonal crystal "
                           "must be positive definite (c11 > |c12|, c33 (c11 + c12) > 2 c13^2, c44 > 0)",
                           enl.c11, enl.c12, enl.c13, enl.c33, enl.c44));
    }
}

// The files of the run: a raw pattern file must hold exactly the scan's patterns, and the result file must
// replace neither input and must be writable now, not only after the whole analysis.
void CheckFiles(const HREBSDNameListType& enl, const std::string& nmlfile)
{
    // The raw float32 format carries no sizes: its length is all that can be checked against the record. A
    // scan without points reads no pattern, whatever the file holds.
    // Every file as the readers open it.
    const std::string patternfile = strings::filename(enl.patternfile);
    std::error_code ec;
    if (enl.patternfiletype == "binary" && int64_t{enl.scanwidth} * enl.scanheight > 0 &&
        fs::is_regular_file(patternfile, ec)) {
        const std::uintmax_t size = fs::file_size(patternfile, ec);
        const std::uintmax_t expected = static_cast<std::uintmax_t>(enl.patternwidth) * enl.patternheight *
                                        static_cast<std::uintmax_t>(enl.scanwidth) * enl.scanheight * 4u;
        if (!ec && size != expected)
            refuse(fmt::format("patternfile {} holds {} bytes, but patternwidth x patternheight x scanwidth x "
                               "scanheight x 4 = {} x {} x {} x {} x 4 = {} bytes",
                               enl.patternfile, size, enl.patternwidth, enl.patternheight, enl.scanwidth,
                               enl.scanheight, expected));
    }

    // An HDF5 pattern file names its pattern count: a scan of more points than the file holds is refused now,
    // before its orientations are read and its arrays sized. A file that cannot be opened here is reported
    // when its patterns are read.
    if (enl.patternfiletype == "hdf5" && int64_t{enl.scanwidth} * enl.scanheight > 0) {
        int status = 0, handle = 0;
        hdfsupport::h5open_korvex(status);
        int64_t held = -1;
        if (patternmod::openexppatternfile(enl.patternfile, enl.patternwidth * enl.patternheight,
                                           enl.patternfiletype, handle, enl.hdf5paths) == patternmod::PATTERN_OK) {
            held = patternmod::exppatterncount(handle);
            patternmod::closeexppatternfile(handle);
        }
        hdfsupport::h5close_korvex(status);
        const int64_t points = int64_t{enl.scanwidth} * enl.scanheight;
        if (held >= 0 && held < points)
            refuse(fmt::format("patternfile {} holds {} patterns, but the scan of scanwidth x scanheight = {} x {} "
                               "points needs {}",
                               enl.patternfile, held, enl.scanwidth, enl.scanheight, points));
    }

    const std::string result = local::datafile(enl.outputfile);
    // The inputs as the readers open them.
    for (const auto& [field, input] : {std::pair<const char*, std::string>{"patternfile", patternfile},
                                       {"orientationfile", strings::filename(enl.orientationfile)},
                                       {"namelist file", nmlfile}})
        if (!input.empty() && files::samefile(result, input))
            refuse(fmt::format("outputfile = '{}': the result file {} is the {} {}, which it would replace",
                               enl.outputfile, result, field, input));

    // A long run must not end with nothing saved: the result file, written beside its place and renamed into
    // it, must be possible now, not only after the whole analysis. Nothing is changed by the check.
    if (const std::string why = files::outputproblem(result); !why.empty())
        refuse(fmt::format("outputfile = '{}': the result file {} {}", enl.outputfile, result, why));
}

// Memory before allocation: every scan point holds its orientation (as read and as Euler angles), its ROI shifts,
// strain, rotation and misfit, and their single-precision copies for the result file, all at once at the end of
// the run. A scan whose points cannot all be held is refused before its orientations are read.
void CheckScanMemory(const HREBSDNameListType& enl)
{
    constexpr std::uint64_t doubles = 3 + 3 * kHREBSDROICount + 9 + 9 + 1;     // Euler angles, shifts, tensors, misfit
    constexpr std::uint64_t floats = 4 + 3 + 3 * kHREBSDROICount + 9 + 9 + 1;  // quaternion and the file's copies
    constexpr std::uint64_t perpoint = doubles * sizeof(double) + floats * sizeof(float) + sizeof(PatternOutcome);
    // Both factors fit 32 bits (the scan count was checked), so the product fits 64.
    const std::uint64_t points =
        static_cast<std::uint64_t>(std::max<int64_t>(int64_t{enl.scanwidth} * enl.scanheight, 0));
    const std::uint64_t need = points * perpoint, memory = local::physicalmemory();
    if (memory > 0 && need > memory)
        refuse(
            fmt::format("scanwidth x scanheight = {} x {}: the results of {} scan points need {} bytes ({} per "
                        "point), more than the {} bytes of this machine's physical memory",
                        enl.scanwidth, enl.scanheight, points, need, perpoint, memory));
}

}  // namespace

void CheckHREBSDNameList(const HREBSDNameListType& enl, const std::string& nmlfile)
{
    if (enl.roicount != kHREBSDROICount)
        refuse(fmt::format("roicount = {}: the analysis is built for 21 ROIs (20 on a circle and one at the middle)",
                           enl.roicount));
    // A 2 x 2 window is zero under the Hann window, and the 5 x 5 block around the correlation peak needs a
    // correlation array of at least 7 x 7: the smallest useful window side is 4.
    if (enl.roiexponent < 2)
        refuse(fmt::format("roiexponent = {}: the ROI window side 2^roiexponent must be at least 4 (roiexponent >= 2)",
                           enl.roiexponent));
    if (enl.patternwidth < 1 || enl.patternheight < 1)
        refuse(fmt::format("patternwidth = {}, patternheight = {}: a pattern needs at least one pixel each way",
                           enl.patternwidth, enl.patternheight));
    // The pattern record is 4 x patternwidth x patternheight bytes, a 32-bit length.
    if (int64_t{enl.patternwidth} * enl.patternheight > std::numeric_limits<int32_t>::max() / 4)
        refuse(fmt::format("patternwidth x patternheight = {} x {}: a pattern record of 4 x {} bytes exceeds 32 bits",
                           enl.patternwidth, enl.patternheight, int64_t{enl.patternwidth} * enl.patternheight));
    if (enl.roiexponent > 30 || (int64_t{1} << enl.roiexponent) > enl.patternwidth ||
        (int64_t{1} << enl.roiexponent) > enl.patternheight)
        refuse(fmt::format("roiexponent = {}: ROI windows of 2^{} pixels a side are larger than the {} x {} pattern "
                           "(patternwidth x patternheight)",
                           enl.roiexponent, enl.roiexponent, enl.patternwidth, enl.patternheight));

    // Every ROI window must lie inside the pattern: h + 1 <= x_k <= nx - h + 1, the same for the rows.
    const int32_t N = int32_t{1} << enl.roiexponent, h = N / 2;
    // With radius 0 every circle ROI is the middle one, and the fit has one direction to work with.
    if (enl.roiradius < 1)
        refuse(fmt::format("roiradius = {}: the ROI circle needs a radius of at least 1 pixel", enl.roiradius));
    if (std::abs(int64_t{enl.roiradius}) > int64_t{enl.patternwidth} + enl.patternheight)
        refuse(fmt::format("roiradius = {}: the ROI circle is larger than the {} x {} pattern (patternwidth x "
                           "patternheight)",
                           enl.roiradius, enl.patternwidth, enl.patternheight));
    const ROILayout rois = PlaceROIs(enl.patternwidth, enl.patternheight, enl.roicount, enl.roiradius, enl.pcx,
                                     enl.pcy, enl.pcl);
    for (int32_t k = 1; k <= rois.n; ++k) {
        const int32_t x = rois.x(k), y = rois.y(k);
        if (x < h + 1 || x > enl.patternwidth - h + 1 || y < h + 1 || y > enl.patternheight - h + 1)
            refuse(fmt::format("roiradius = {}: the window of ROI {} (rows {} to {}, columns {} to {}) leaves the "
                               "{} x {} pattern (patternwidth x patternheight); with roiexponent = {} (N = {}) the "
                               "ROI centres must lie in columns {} to {} and rows {} to {}",
                               enl.roiradius, k, y - h, y + h - 1, x - h, x + h - 1, enl.patternwidth,
                               enl.patternheight, enl.roiexponent, N, h + 1, enl.patternwidth - h + 1, h + 1,
                               enl.patternheight - h + 1));
    }

    if (enl.scanwidth < 0 || enl.scanheight < 0)
        refuse(fmt::format("scanwidth = {}, scanheight = {}: a scan size cannot be negative", enl.scanwidth,
                           enl.scanheight));
    // The pattern count scanwidth x scanheight is a 32-bit integer.
    if (int64_t{enl.scanwidth} * enl.scanheight > std::numeric_limits<int32_t>::max())
        refuse(fmt::format("scanwidth x scanheight = {} x {}: more scan points than a 32-bit count holds",
                           enl.scanwidth, enl.scanheight));
    // The reference must be a point of the scan (a scan without points analyses nothing against it).
    if (int64_t{enl.scanwidth} * enl.scanheight > 0) {
        if (enl.refx < 0 || enl.refx >= enl.scanwidth)
            refuse(fmt::format("refx = {}: the reference column lies outside the scan's columns 0 to {}", enl.refx,
                               enl.scanwidth - 1));
        if (enl.refy < 0 || enl.refy >= enl.scanheight)
            refuse(fmt::format("refy = {}: the reference row lies outside the scan's rows 0 to {}", enl.refy,
                               enl.scanheight - 1));
    }

    CheckRealFields(enl, N);
    CheckFiles(enl, nmlfile);
    CheckScanMemory(enl);
}

std::vector<double> ReadScanEulerAngles(const HREBSDNameListType& enl, int32_t& numangles)
{
    patternmod::EBSDAngleType angles;
    numangles = enl.scanwidth * enl.scanheight;
    const patternmod::ScanDataSource source{enl.orientationfile, enl.patternfile, enl.patternfiletype,
                                            enl.hdf5paths,       enl.scanwidth,   enl.scanheight};

    int status = 0;
    hdfsupport::h5open_korvex(status);
    patternmod::gethrebsddata(source, angles);
    hdfsupport::h5close_korvex(status);

    const int64_t count = int64_t{enl.scanwidth} * enl.scanheight;
    if (count > 0 && static_cast<int64_t>(angles.quaternions.size()) < 4 * count)
        error::fatalerror("KXHREBSD", fmt::format("{} orientations were read, but the scan of {} x {} points needs {}",
                                                  angles.quaternions.size() / 4, enl.scanwidth, enl.scanheight,
                                                  count));
    std::vector<double> eulerangles(3 * static_cast<size_t>(count > 0 ? count : 0));
    for (int64_t i = 0; i < count; ++i) {
        const std::array<float, 4> q = {angles.quaternions[4 * i], angles.quaternions[4 * i + 1],
                                        angles.quaternions[4 * i + 2], angles.quaternions[4 * i + 3]};
        const std::array<float, 3> eu = rotations::qu2eu(q);
        for (int c = 0; c < 3; ++c) eulerangles[3 * i + c] = static_cast<double>(eu[c]);
    }
    return eulerangles;
}

}  // namespace kxhrebsd
