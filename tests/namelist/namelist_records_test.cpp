// The five programs' namelist records read from complete example files, and the defaults of omitted keys.
#include <array>
#include <string>

#include <gtest/gtest.h>

#include "korvexlib/namelisthandlers.hpp"
#include "tempfiles.hpp"

namespace {

using namespace namelisthandlers;

// A complete file with every HREBSD key, read and compared with a record built by hand.
TEST_F(NamelistFiles, FullHREBSDNamelistFillsEveryField)
{
    // The line before &KXHREBSD is free text and is skipped; values use d and E exponents, keys
    // are split over lines in any grouping, and strings hold blanks and slashes that stay part of
    // the value.
    const std::string file = write("KXHREBSD.nml", R"(KXHREBSD run on the Ni scan
&KXHREBSD
! pattern and scan sizes
 patternwidth = 60, patternheight = 48
 scanwidth = 3
 scanheight = 2
 roicount = 21, roiexponent = 4, roiradius = 12
 refx = 1, refy = 0
 pixelsize = 59.2, tiltangle = 69.5
 c11 = 246.5, c12 = 147.3, c44 = 124.7, c33 = 1.5d2, c13 = 2.5E1
 highpass = 0.05, lowpass = 0.35
 pcx = 30.25, pcy = 20.5, pcl = 5.5d1
 stepsize = 0.5
 orientationfile = 'Ni scan.ang'
 outputfile = 'results/Ni strain.h5'
 patternfile = 'ebsd/ni_small_patterns.h5'
 patternfiletype = 'hdf5'
 hdf5paths = 'Scan 1', 'EBSD', 'Data', 'patterns', 'e5', 'e6', 'e7', 'e8', 'e9', 'e10'
 crystalstructure = 'hex', pccorrection = 'y'
/
)");
    // Built from a default record; the comparison below is the record's own operator==, so any
    // field left unset here must match what the read gives.
    HREBSDNameListType e;
    e.patternwidth = 60;
    e.patternheight = 48;
    e.scanwidth = 3;
    e.scanheight = 2;
    e.roicount = 21;
    e.roiexponent = 4;
    e.roiradius = 12;
    e.refx = 1;
    e.refy = 0;
    e.pixelsize = 59.2f;
    e.tiltangle = 69.5f;
    e.c11 = 246.5f;
    e.c12 = 147.3f;
    e.c44 = 124.7f;
    // c33 = 1.5d2 and c13 = 2.5E1 in the file: d and E exponents alike, 1.5 x 10^2 = 150 and 2.5 x
    // 10^1 = 25; pcl = 5.5d1 gives 55 the same way.
    e.c33 = 150.0f;
    e.c13 = 25.0f;
    e.highpass = 0.05f;
    e.lowpass = 0.35f;
    e.pcx = 30.25f;
    e.pcy = 20.5f;
    e.pcl = 55.0f;
    e.stepsize = 0.5f;
    e.orientationfile = "Ni scan.ang";
    e.outputfile = "results/Ni strain.h5";
    e.patternfile = "ebsd/ni_small_patterns.h5";
    e.patternfiletype = "hdf5";
    e.hdf5paths = {"Scan 1", "EBSD", "Data", "patterns", "e5", "e6", "e7", "e8", "e9", "e10"};
    e.crystalstructure = "hex";
    e.pccorrection = "y";

    HREBSDNameListType r;
    gethrebsdnamelist(file, r);
    // Single fields first, so a failure names the field; the record's operator== only yields true
    // or false.
    EXPECT_EQ(r.hdf5paths, e.hdf5paths);
    // Exact equality requires the read to give the same float as the literal 59.2f.
    EXPECT_EQ(r.pixelsize, 59.2f);
    EXPECT_EQ(r.outputfile, "results/Ni strain.h5");
    EXPECT_TRUE(r == e);
}

// Omitted keys get the reader's defaults even where the record passed in held other values, so a
// record reused across reads carries nothing over.
TEST_F(NamelistFiles, OmittedKeysTakeTheirDefaultsNotTheCallersValues)
{
    // Lower-case group name, only the required keys, and the closing '/' at the end of the last
    // value line.
    const std::string file = write("min.nml", R"(&kxhrebsd
 patternwidth = 60, patternheight = 60, scanwidth = 3, scanheight = 3, roiradius = 12
 pixelsize = 50.0, c11 = 246.5, c12 = 147.3, c44 = 124.7, pcx = 30, pcy = 30, pcl = 60
 patternfile = 'p.h5' /)");
    HREBSDNameListType r;
    // Values unlike the defaults, set before the read, to show the read replaces them.
    r.roicount = 7;
    r.pccorrection = "y";
    r.hdf5paths[3] = "stale";
    gethrebsdnamelist(file, r);
    EXPECT_EQ(r.roicount, 21);  // the analysis is built for 21 ROIs
    EXPECT_EQ(r.roiexponent, 7);
    EXPECT_EQ(r.tiltangle, 70.0f);
    EXPECT_EQ(r.pccorrection, "n");
    EXPECT_EQ(r.crystalstructure, "cub");
    EXPECT_EQ(r.patternfiletype, "hdf5");
    EXPECT_EQ(r.orientationfile, "");
    // Every element empty, the one set to "stale" included.
    EXPECT_EQ(r.hdf5paths, (std::array<std::string, 10>{}));
    EXPECT_EQ(r.pcx, 30.0f);  // an integer constant is a valid real

    // A &KXhh4 group with its required keys only; 36*1.0 supplies all 36 elastic constants of the
    // 6 x 6 matrix with one repeat count.
    HH4NameListType h;
    getkxhh4namelist(write("hh4min.nml", R"(&KXhh4
 burgers1 = 1 1 0, linedirection = 1 -1 0, gvector = 2 0 0, beamdirection = 0 0 1
 thickness = 4.0, elasticconstants = 36*1.0, crystalfile = 'Cu.cif'
/)"),
                     h);
    EXPECT_EQ(h.burgersden1, 1);  // a denominator, never 0 by default
    EXPECT_EQ(h.foilnormal, (std::array<int32_t, 3>{0, 0, 0}));  // zero: the beam direction
    EXPECT_EQ(h.imageprefix, "undefined");
    // wcount and imageprefix also have defaults other than zero or empty.
    EXPECT_EQ(h.wcount, 1);
}

TEST_F(NamelistFiles, PreviewRecordRoundTrip)
{
    // Element assignments in either order, hdf5paths(2) before hdf5paths(1); the index is 1-based,
    // so hdf5paths(1) lands in element 0. xcffile is in double quotes, read the same as single
    // ones.
    const std::string file = write("KXHREBSDpreview.nml", R"(&KXHREBSDpreview
 patternwidth = 640, patternheight = 480, nregionsmin = 2, gridsize = 7
 patternx = 4, patterny = 5, scanwidth = 10, roiexponent = 6
 highpassmax = 0.25, lowpassmax = 0.45
 patternimagefile = 'pattern.png', previewfile = 'prev.tiff', xcffile = "xcf.png"
 patternfile = 'scan.data', patternfiletype = 'binary'
 hdf5paths(2) = 'EBSD', hdf5paths(1) = 'Scan 2'
/)");
    HREBSDPreviewNameListType e;
    e.patternwidth = 640;
    e.patternheight = 480;
    e.nregionsmin = 2;
    e.gridsize = 7;
    e.patternx = 4;
    e.patterny = 5;
    e.scanwidth = 10;
    e.roiexponent = 6;
    e.highpassmax = 0.25f;
    e.lowpassmax = 0.45f;
    e.patternimagefile = "pattern.png";
    e.previewfile = "prev.tiff";
    e.xcffile = "xcf.png";
    e.patternfile = "scan.data";
    e.patternfiletype = "binary";
    e.hdf5paths[0] = "Scan 2";
    e.hdf5paths[1] = "EBSD";
    HREBSDPreviewNameListType r;
    gethrebsdpreviewnamelist(file, r);
    EXPECT_TRUE(r == e);
}

TEST_F(NamelistFiles, GammaRecordsRoundTrip)
{
    // Both gamma records are read and compared whole; 5.0d-2 must give the same float as the
    // literal 0.05f, and the three Euler angles are separated only by blanks.
    GammaOpenCLNameListType eo;
    eo.voltage = 120.0f;
    eo.mindspacing = 0.05f;
    eo.eulerangles = {10.0f, 20.5f, -30.25f};
    eo.platformnumber = 2;
    eo.devicenumber = 3;
    eo.gammacrystalfile = "Ni.cif";
    eo.gammaprimecrystalfile = "Ni3Al.cif";
    eo.microstructurefile = "pf/micro 1.data";
    eo.outputfile = "bf.h5";
    GammaOpenCLNameListType ro;
    getkxgammaopenclnamelist(write("KXgammaOpenCL.nml", R"(&KXgammaOpenCL
 voltage = 120.0, mindspacing = 5.0d-2, eulerangles = 10.0 20.5 -30.25
 platformnumber = 2, devicenumber = 3
 gammacrystalfile = 'Ni.cif', gammaprimecrystalfile = 'Ni3Al.cif'
 microstructurefile = 'pf/micro 1.data', outputfile = 'bf.h5'
/)"),
                             ro);
    EXPECT_TRUE(ro == eo);

    GammaSTEMNameListType es;
    es.voltage = 300.0f;
    es.mindspacing = 0.08f;
    es.eulerangles = {0.0f, 45.0f, 90.0f};
    es.convergence = 12.5f;
    es.platformnumber = 1;
    es.devicenumber = 2;
    es.gammacrystalfile = "gamma.cif";
    es.gammaprimecrystalfile = "gammaprime.cif";
    es.microstructurefile = "micro.data";
    es.outputfile = "stem.h5";
    GammaSTEMNameListType rs;
    // Group name and a key in capitals, and the integer 300 given for the real voltage, all
    // accepted.
    getkxgammastemnamelist(write("KXgammaSTEM.nml", R"(&KXGAMMASTEM
 VOLTAGE = 300, mindspacing = 0.08, eulerangles = 0 45 90, convergence = 12.5
 platformnumber = 1, devicenumber = 2, gammacrystalfile = 'gamma.cif'
 gammaprimecrystalfile = 'gammaprime.cif', microstructurefile = 'micro.data', outputfile = 'stem.h5'
/)"),
                           rs);
    EXPECT_TRUE(rs == es);
}

TEST_F(NamelistFiles, HH4RecordRoundTrip)
{
    // The expected record built by hand; burgers4 = 3*1 in the file must give {1, 1, 1}.
    HH4NameListType e;
    e.nrows = 60;
    e.ncols = 128;
    e.wcount = 3;
    e.diagnostics = 1;
    e.burgers1 = {1, -1, 0};
    e.burgersden1 = 2;
    e.burgers2 = {1, 0, -1};
    e.burgersden2 = 6;
    e.burgers3 = {0, 1, -1};
    e.burgersden3 = 3;
    e.burgers4 = {1, 1, 1};
    e.burgersden4 = 4;
    e.linedirection = {1, 1, 2};
    e.gvector = {2, 0, -2};
    e.beamdirection = {1, 1, 1};
    e.foilnormal = {1, 1, 0};
    e.faultplane1 = {1, 1, -1};
    e.faultplane2 = {-1, 1, 1};
    e.faultplane3 = {1, -1, 1};
    e.faultshift1 = {1, 1, -1};
    e.shiftden1 = 3;
    e.faultshift2 = {-1, 1, 1};
    e.shiftden2 = 6;
    e.faultshift3 = {1, -1, 1};
    e.shiftden3 = 2;
    e.voltage = 100.0f;
    e.thickness = 4.5f;
    e.startdepth = 1.0f;
    e.finishdepth = 3.5f;
    e.wstart = -0.5f;
    e.wfinish = 0.5f;
    e.sep = 0.1f;
    e.sep2 = -0.2f;
    e.fap1 = 0.3f;
    e.fap3 = 0.7f;
    // Voigt 6 x 6, first index fastest: C11 C12 C12 at (1..3, 1), C44 on the diagonal of rows 4 to 6.
    e.elasticconstants = {};
    for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 3; ++i) {
            e.elasticconstants[static_cast<std::size_t>(i + 6 * j)] = i == j ? 168.4f : 121.4f;
        }
        e.elasticconstants[static_cast<std::size_t>(3 + j + 6 * (3 + j))] = 75.4f;
    }
    e.crystalfile = "Cu.cif";
    e.outputfile = "hh.h5";
    e.imageprefix = "img";
    e.imagetype = "png";

    // The elastic constants span six lines as one list of 36 values; each line holds six, with
    // repeat counts filling the zeros, so the fourth line, 3*0.0 75.4 2*0.0, puts 75.4 at element
    // 22, index 21.
    const std::string file = write("KXhh4.nml", R"(&KXhh4
 nrows = 60, ncols = 128, wcount = 3, diagnostics = 1
 burgers1 = 1 -1 0, burgersden1 = 2, burgers2 = 1 0 -1, burgersden2 = 6
 burgers3 = 0 1 -1, burgersden3 = 3, burgers4 = 3*1, burgersden4 = 4
 linedirection = 1 1 2, gvector = 2 0 -2, beamdirection = 1 1 1, foilnormal = 1 1 0
 faultplane1 = 1 1 -1, faultplane2 = -1 1 1, faultplane3 = 1 -1 1
 faultshift1 = 1 1 -1, shiftden1 = 3, faultshift2 = -1 1 1, shiftden2 = 6, faultshift3 = 1 -1 1, shiftden3 = 2
 voltage = 100.0, thickness = 4.5, startdepth = 1.0, finishdepth = 3.5
 wstart = -0.5, wfinish = 0.5, sep = 0.1, sep2 = -0.2, fap1 = 0.3, fap3 = 0.7
 elasticconstants = 168.4 121.4 121.4 3*0.0
                    121.4 168.4 121.4 3*0.0
                    121.4 121.4 168.4 3*0.0
                    3*0.0 75.4 2*0.0
                    4*0.0 75.4 0.0
                    5*0.0 75.4
 crystalfile = 'Cu.cif', outputfile = 'hh.h5', imageprefix = 'img', imagetype = 'png'
/)");
    HH4NameListType r;
    getkxhh4namelist(file, r);
    // The array first, for a per-element diff before the whole-record comparison.
    EXPECT_EQ(r.elasticconstants, e.elasticconstants);
    EXPECT_TRUE(r == e);
}

}  // namespace
