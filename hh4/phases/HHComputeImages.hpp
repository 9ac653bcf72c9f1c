// Two-beam bright-field and dark-field images of up to four dislocations and three planar faults, in the
// phases of HHComputeImages: input checks and defect geometry, elastic field and picture geometry, the
// column integration of every image row for every w, and the legend, result and image files.
//
// Row frame of the images: the lateral position x of an image row runs along -e_x (e_x || BM x U), the
// depth zeta along -BM, both in units of xi_g/pi; X = x / BM(2). The dislocations lie in the row frame at
//   dislocation 1: (-a, -S2 pi/2)    dislocation 2: (a, S2 pi/2)          (a = SL pi/2)
//   dislocation 3: (b, S2 pi/2 - S3 pi)   dislocation 4: (-b, -(S2 pi/2 - S3 pi))   (b = a + SL2 pi)
// (lateral, depth), symmetric about the origin. Fault 2 (plane FP2) joins dislocations 1 and 2 through the
// origin, fault 1 (plane FP1) joins 2 and 3, fault 3 (plane FP1) joins 4 and 1; a row crosses a fault only
// when it lies between the cores that fault joins. Crossing fault k multiplies the diffracted amplitudes by
// e^(i alpha), alpha = 2 pi g.R_k: R_k is the displacement of the crystal below the fault relative to the crystal
// above it, which for a fault ending on two partials is minus the Burgers vector of the partial at smaller x.
// Extinction distance: XIGEE is kept in Angstrom, so that the core radius 5 pi / XIGEE (units of xi_g/pi)
// outside which rows are kept is 5 Angstrom; the console shows the extinction distance in nm.
#pragma once

#include <array>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "korvexlib/crystal.hpp"
#include "korvexlib/files.hpp"
#include "korvexlib/hhmod.hpp"
#include "korvexlib/namelisthandlers.hpp"

namespace kxhh4 {

using namelisthandlers::HH4NameListType;
using Vec3 = std::array<float, 3>;
using Mat3 = std::array<Vec3, 3>;  // three rows

// The defect geometry of the run (single precision, frame vectors in the dislocation frame DC or the
// picture frame DCX).
struct HHGeometry {
    // Working copies of the record's integer vectors and the denominators after their 0-to-1 default.
    std::array<int32_t, 4> burgersden{1, 1, 1, 1};
    std::array<int32_t, 3> shiftden{1, 1, 1};
    // The fault phases of shifts with large indices: 2 pi (g . R_k) / d_k taken from the exact integer g . R_k,
    // reduced modulo the denominator, where single precision would lose the phase (|g . R_k| above 1024 |d_k|:
    // its rounding alone is then some 1e-4 of a cycle); else the single-precision phase of the row loop stands.
    std::array<bool, 3> exactphase{false, false, false};
    std::array<double, 3> faultphase{0.0, 0.0, 0.0};
    // Cartesian vectors: direct ones in units of a, reciprocal ones in units of 1/a.
    Vec3 Uc{}, BMc{}, FNc{}, gc{}, FP1c{}, FP2c{}, FP3c{};
    std::array<Vec3, 4> Bc{};
    std::array<Vec3, 3> SHc{};
    float GB = 0, GBU = 0;       // g.b and g.(b x u) of dislocation 1
    float xg = 0;                // extinction distance, nm
    float XIGEE = 0;             // extinction distance, Angstrom (10 x xg)
    float ANO = 0;               // absorption ratio xi_g / xi'_g
    float START = 0, FINISH = 0; // depth window
    Mat3 DC{}, DCX{};
    std::array<Vec3, 4> BD{};    // Burgers vectors in DC, divided by their denominators
    Vec3 BM{}, GD{}, FN{}, FNX{}, FP{}, FP3{}, FPX{}, FP1X{}, FP3X{};
    float cosBMFN = 0;           // cosine between beam and foil normal
    Vec3 P2{}, P3{};             // separation vectors
    float SL = 0, S2 = 0, SL2 = 0, S3 = 0;
    float THBM = 0;              // foil thickness along the beam
};

// Picture geometry of the run: lateral pixel step, column depth step, core radii, start depth, w values.
struct HHPicture {
    float q1 = 0, q2 = 0, X = 0, E = 0, r = 0, dz = 0, WL = 0, s = 0, WW = 0, c1 = 0, c2 = 0;
    double zbase = 0, zthick = 0;
    float ref1 = 0, ref2 = 0;
    std::vector<float> w;  // the w values
};

// The diagnostics file "HHdiagnostics.txt", open while the set-up writes it: written under a temporary name
// beside it and put in place with the run's other outputs, so that a run that fails leaves an earlier one as
// it was. close() ends the run when the file could not be written completely.
struct HHDiagnostics {
    std::unique_ptr<files::StagedFile> staged;
    std::unique_ptr<std::ofstream> file;
    bool open() const { return file && file->is_open(); }
    void record(const std::string& text) { *file << text << '\n'; }
    void close();
};

// Images and legend files of the run.
struct HHImages {
    int32_t ncols = 0, nrows = 0, wcount = 0;
    std::vector<float> BF, DF;              // ncols x nrows x wcount, first index fastest
    // The legend file of each w value written so far: a file of this run's own beside the place of
    // "legend_NNN.txt" (files::StagedFile, never put in place), removed once the result file holds it and on
    // every failure or stop; legendnames holds their full paths.
    std::vector<std::unique_ptr<files::StagedFile>> legends;
    std::vector<std::string> legendnames;
    float& bf(int32_t k, int32_t r, int32_t i) { return BF[idx(k, r, i)]; }
    float& df(int32_t k, int32_t r, int32_t i) { return DF[idx(k, r, i)]; }
    std::size_t idx(int32_t k, int32_t r, int32_t i) const
    {
        return static_cast<std::size_t>(k - 1) +
               static_cast<std::size_t>(ncols) * (static_cast<std::size_t>(r - 1) +
                                                  static_cast<std::size_t>(nrows) * static_cast<std::size_t>(i - 1));
    }
};

// Refusals of sizes the picture cannot be made with: nrows or ncols below 2, wcount above 999.
void HHCheckSizes(const HH4NameListType& enl);

// The files the run writes besides the result file: the diagnostics file in the current directory, the legend
// file of w index i ("legend_" + three digits + ".txt") and the image file of w index i (imageprefix, three
// digits, ".", imagetype), both under the data folder.
inline constexpr const char* kDiagnosticsFile = "HHdiagnostics.txt";
std::string HHLegendName(int32_t i);
std::string HHImageName(const HH4NameListType& enl, int32_t i);

// Refusals, before any work, of output files that would replace an input (the namelist file, the crystal file)
// or another output of the run, of output files that cannot be written (an image also in a format the image
// writer does not know) and of a data folder that takes no legend file, each with the reason.
void HHCheckOutputFiles(const HH4NameListType& enl, std::string_view nmlfile);

// Storage of the run.
HHImages HHAllocate(const HH4NameListType& enl);

// Opens "HHdiagnostics.txt" in the current directory (as a staged file) when the record asks for it
// (diagnostics = 1).
HHDiagnostics HHOpenDiagnostics(const HH4NameListType& enl);

// Crystal, two-beam quantities of g, input checks and the frames. Failed checks end the run.
HHGeometry HHDefectGeometry(const HH4NameListType& enl);

// The constants R(1..3) and Q(1..3) of a dislocation with Burgers vector d (frame DC) for the diffraction
// vector GD, from the coefficient block of the elastic set-up.
void HHDislocationConstants(const hhmod::HHElasticCoefficients& coef, const Vec3& GD, const Vec3& d,
                            std::array<float, 3>& R, std::array<float, 3>& Q);

// The elastic set-up: ancalc, the constants of the four dislocations and the fixed positions of the column
// record, THBM, the picture geometry, the diagnostics records and the w list.
HHPicture HHElasticSetup(const HH4NameListType& enl, HHGeometry& geom, hhmod::HHColumnState& hh, HHDiagnostics& diag);

// The lateral position of image row r after the move out of the core bands; ends the run when the row cannot
// be moved meaningfully.
float HHRowPosition(int32_t r, int32_t nrows, float s, float a, float b, float c1, float c2);

// One image row of w index i: integrates the row's long column (A and B passes) and fills BF(., r, i) and
// DF(., r, i).
void HHImageRow(const HH4NameListType& enl, const HHGeometry& geom, const HHPicture& pic, hhmod::HHColumnState& hh,
                int32_t r, int32_t i, HHImages& img);

// All images of w index i: the record's per-w reset, the reference integrations and every row.
void HHImagesForW(const HH4NameListType& enl, const HHGeometry& geom, const HHPicture& pic, hhmod::HHColumnState& hh,
                  int32_t i, HHImages& img);

// The six legend records of w index i, and the legend file written with them (added to img.legends).
std::vector<std::string> HHLegendRecords(const HH4NameListType& enl, const HHGeometry& geom, const HHPicture& pic,
                                         float w);
void HHWriteLegend(const HH4NameListType& enl, const HHGeometry& geom, const HHPicture& pic, int32_t i,
                   HHImages& img);

// The result file (end time stamp taken here), the removal of the legend files and the side-by-side images.
// Returns the number of image files that could not be written (each reported; the others are still made).
int HHWriteOutputs(const HH4NameListType& enl, HHImages& img, const std::string& tstart, std::string_view progname,
                   std::string_view nmlfile);

// The whole run.
void HHComputeImages(const HH4NameListType& enl, std::string_view progname, std::string_view nmlfile);

}  // namespace kxhh4
