// Start-up of the HREBSD analysis: refusal of records the analysis cannot handle (ROI count, window size,
// ROI windows leaving the pattern, reference position, scan size) and the scan's orientations, read as
// quaternions and turned back into Euler angles.
#include "hrebsd/phases/MasterSubroutine.hpp"

#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "korvexhdflib/hdfsupport.hpp"
#include "korvexhdflib/patternmod.hpp"
#include "korvexlib/error.hpp"
#include "korvexlib/rotations.hpp"

namespace kxhrebsd {

namespace {

[[noreturn]] void refuse(const std::string& message) { error::fatalerror("KXHREBSD", message); }

}  // namespace

void CheckHREBSDNameList(const HREBSDNameListType& enl)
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
