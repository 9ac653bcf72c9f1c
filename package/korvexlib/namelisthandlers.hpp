// The namelist records of the five programs and their readers. Each reader fills its record from a
// Fortran-style namelist file (group &<program name>); a key left out keeps the default given beside it,
// a key marked "required" must be given. Any fault in the file ends the run with one message naming it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace namelisthandlers {

// Strings hold the trimmed value: the 512-character blank padding is not kept (trailing blanks removed).

// KXHREBSD: cross-correlation strain analysis of an EBSD scan (group &KXHREBSD).
struct HREBSDNameListType {
    int32_t patternwidth = 0;     // required; pattern width nx, pixels
    int32_t patternheight = 0;    // required; pattern height ny, pixels
    int32_t scanwidth = 0;        // required; patterns per scan row
    int32_t scanheight = 0;       // required; scan rows
    int32_t roicount = 21;        // default 21; number of ROIs (20 on a circle + 1 in the middle)
    int32_t roiexponent = 7;      // default 7; ROI window side N = 2^roiexponent (128 pixels)
    int32_t roiradius = 0;        // required; radius of the ROI circle, pixels
    int32_t refx = 0;             // default 0; scan column of the reference pattern, 0-based
    int32_t refy = 0;             // default 0; scan row of the reference pattern, 0-based
    float pixelsize = 0.0f;       // required; detector pixel size, micrometres
    float tiltangle = 70.0f;      // default 70.0; sample tilt, degrees
    float c11 = 0.0f;             // required; elastic constant C11, GPa
    float c12 = 0.0f;             // required; elastic constant C12, GPa
    float c44 = 0.0f;             // required; elastic constant C44, GPa
    float c33 = 0.0f;             // default 0.0; C33, GPa (hexagonal crystals only)
    float c13 = 0.0f;             // default 0.0; C13, GPa (hexagonal crystals only)
    float highpass = 0.05f;       // default 0.05; high-pass parameter of the band-pass filter
    float lowpass = 0.3f;         // default 0.3; low-pass parameter of the band-pass filter
    float pcx = 0.0f;             // required; pattern centre column, pixels
    float pcy = 0.0f;             // required; pattern centre height above the bottom edge, pixels
    float pcl = 0.0f;             // required; pattern-centre (detector) distance L, pixels
    float stepsize = 1.0f;        // default 1.0; scan step, micrometres
    std::string orientationfile;  // default "" (blank: orientations come from the pattern file)
    std::string outputfile = "KXHREBSD.h5";  // default "KXHREBSD.h5"; result file, relative to the data folder
    std::string patternfile;                 // required; experimental pattern file
    std::string patternfiletype = "hdf5";    // default "hdf5"; pattern file type keyword ("hdf5", "binary")
    std::array<std::string, 10> hdf5paths{}; // default all ""; group, group, ..., dataset of the patterns
    std::string crystalstructure = "cub";    // default "cub"; "cub" or "hex" (3 characters, case matters)
    std::string pccorrection = "n";          // default "n"; "y" switches the pattern-centre correction on

    bool operator==(const HREBSDNameListType&) const = default;
};

// KXHREBSDpreview: band-pass filter preview on one pattern (group &KXHREBSDpreview).
struct HREBSDPreviewNameListType {
    int32_t patternwidth = 0;      // required; pattern width nx, pixels
    int32_t patternheight = 0;     // required; pattern height ny, pixels
    int32_t nregionsmin = 1;       // default 1; first region count of the histogram equalisation
    int32_t gridsize = 5;          // default 5; n values per filter list, n x n mosaic tiles
    int32_t patternx = 0;          // default 0; scan column of the selected pattern, 0-based
    int32_t patterny = 0;          // default 0; scan row of the selected pattern, 0-based
    int32_t scanwidth = 0;         // required; patterns per scan row
    int32_t roiexponent = 7;       // default 7; window side N = 2^roiexponent
    float highpassmax = 0.4f;      // default 0.4; upper end of the high-pass range
    float lowpassmax = 0.5f;       // default 0.5; upper end of the low-pass range
    std::string patternimagefile = "undefined";     // default "undefined" (no pattern image)
    std::string previewfile = "HREBSDpreview.tiff"; // default "HREBSDpreview.tiff"; mosaic of filtered patterns
    std::string xcffile = "HREBSDxcf.tiff";         // default "HREBSDxcf.tiff"; mosaic of cross-correlations
    std::string patternfile;                        // required; experimental pattern file
    std::string patternfiletype = "hdf5";           // default "hdf5"; pattern file type keyword
    std::array<std::string, 10> hdf5paths{};        // default all ""; HDF5 path of the patterns

    bool operator==(const HREBSDPreviewNameListType&) const = default;
};

// KXgammaOpenCL: bright-field simulation of a gamma/gamma' microstructure (group &KXgammaOpenCL).
struct GammaOpenCLNameListType {
    float voltage = 200.0f;                  // default 200.0; accelerating voltage, kV
    float mindspacing = 0.1f;                // default 0.1; smallest d-spacing of the reflections, nm
    std::array<float, 3> eulerangles{};      // default 0.0 0.0 0.0; crystal orientation, degrees
    int32_t platformnumber = 1;              // default 1; OpenCL platform, counted from 1
    int32_t devicenumber = 1;                // default 1; OpenCL device, counted from 1
    std::string gammacrystalfile;            // required; crystal structure file of the gamma phase
    std::string gammaprimecrystalfile;       // required; crystal structure file of the gamma' phase
    std::string microstructurefile;          // required; phase-field microstructure, relative to the data folder
    std::string outputfile = "KXgammaOpenCL.h5";  // default "KXgammaOpenCL.h5"; result file

    bool operator==(const GammaOpenCLNameListType&) const = default;
};

// KXgammaSTEM: STEM-DCI simulation of a gamma/gamma' microstructure (group &KXgammaSTEM).
struct GammaSTEMNameListType {
    float voltage = 200.0f;                  // default 200.0; accelerating voltage, kV
    float mindspacing = 0.1f;                // default 0.1; smallest d-spacing of the reflections, nm
    std::array<float, 3> eulerangles{};      // default 0.0 0.0 0.0; crystal orientation, degrees
    float convergence = 10.0f;               // default 10.0; probe convergence semi-angle, mrad
    int32_t platformnumber = 1;              // default 1; OpenCL platform, counted from 1
    int32_t devicenumber = 1;                // default 1; OpenCL device, counted from 1
    std::string gammacrystalfile;            // required; crystal structure file of the gamma phase
    std::string gammaprimecrystalfile;       // required; crystal structure file of the gamma' phase
    std::string microstructurefile;          // required; phase-field microstructure, relative to the data folder
    std::string outputfile = "KXgammaSTEM.h5";   // default "KXgammaSTEM.h5"; result file

    bool operator==(const GammaSTEMNameListType&) const = default;
};

// KXhh4: two-beam images of up to four dislocations and three faults (group &KXhh4).
struct HH4NameListType {
    int32_t nrows = 160;                      // default 160; image rows
    int32_t ncols = 256;                      // default 256; image columns (depth shifts)
    int32_t wcount = 1;                       // default 1; number of w values and images
    int32_t diagnostics = 0;                  // default 0; 1 writes the diagnostics file
    std::array<int32_t, 3> burgers1{};        // required; Burgers vector 1, numerators
    int32_t burgersden1 = 1;                  // default 1
    std::array<int32_t, 3> burgers2{};        // default 0 0 0
    int32_t burgersden2 = 1;                  // default 1
    std::array<int32_t, 3> burgers3{};        // default 0 0 0
    int32_t burgersden3 = 1;                  // default 1
    std::array<int32_t, 3> burgers4{};        // default 0 0 0
    int32_t burgersden4 = 1;                  // default 1
    std::array<int32_t, 3> linedirection{};   // required; dislocation line direction U
    std::array<int32_t, 3> gvector{};         // required; diffraction vector g
    std::array<int32_t, 3> beamdirection{};   // required; beam direction BM
    std::array<int32_t, 3> foilnormal{};      // default 0 0 0 (the beam direction)
    std::array<int32_t, 3> faultplane1{};     // default 0 0 0 (no fault)
    std::array<int32_t, 3> faultplane2{};     // default 0 0 0
    std::array<int32_t, 3> faultplane3{};     // default 0 0 0
    std::array<int32_t, 3> faultshift1{};     // default 0 0 0
    int32_t shiftden1 = 1;                    // default 1
    std::array<int32_t, 3> faultshift2{};     // default 0 0 0
    int32_t shiftden2 = 1;                    // default 1
    std::array<int32_t, 3> faultshift3{};     // default 0 0 0
    int32_t shiftden3 = 1;                    // default 1
    float voltage = 200.0f;                   // default 200.0; accelerating voltage, kV
    float thickness = 0.0f;                   // required; foil thickness
    float startdepth = 0.0f;                  // default 0.0; start of the depth window
    float finishdepth = 0.0f;                 // default 0.0 (0 with startdepth 0: the thickness)
    float wstart = 0.0f;                      // default 0.0; first deviation parameter w
    float wfinish = 0.0f;                     // default 0.0; last w
    float sep = 0.0f;                         // default 0.0; separation parameter of dislocation 2
    float sep2 = 0.0f;                        // default 0.0; separation parameter of dislocation 3
    float fap1 = 0.0f;                        // default 0.0; position parameter of fault 1
    float fap3 = 0.0f;                        // default 0.0; position parameter of fault 3
    std::array<float, 36> elasticconstants{}; // required; 6 x 6 Voigt constants, first index fastest
    std::string crystalfile;                  // required; crystal structure file
    std::string outputfile = "KXhh4.h5";      // default "KXhh4.h5"; result file
    std::string imageprefix = "undefined";    // default "undefined" (no image files)
    std::string imagetype = "tiff";           // default "tiff"; image file extension

    bool operator==(const HH4NameListType&) const = default;
};

// The readers: fill the record from the namelist file, or end the run (exit 1) with a message naming the
// file, the line and the key at fault.
void gethrebsdnamelist(const std::string& nmlfile, HREBSDNameListType& enl);
void gethrebsdpreviewnamelist(const std::string& nmlfile, HREBSDPreviewNameListType& enl);
void getkxgammaopenclnamelist(const std::string& nmlfile, GammaOpenCLNameListType& enl);
void getkxgammastemnamelist(const std::string& nmlfile, GammaSTEMNameListType& enl);
void getkxhh4namelist(const std::string& nmlfile, HH4NameListType& enl);

}  // namespace namelisthandlers
