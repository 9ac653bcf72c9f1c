// KXhh4 end to end: start-up, the input checks in their order with their messages, the refusals of sizes the
// picture cannot be made with, the legend, result, image and diagnostics files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include <unistd.h>

#include "hh4_run.hpp"

namespace {

namespace fs = std::filesystem;
using hh4test::Namelist;
using hh4test::TempDir;

std::string fatal(const std::string& message)
{
    return "\n ----> Fatal error in routine HHComputeImages " + message + "\n\n";
}

// A message whose "D/" stands for the run's folder d, with d in its place.
std::string in_folder(std::string message, const std::string& d)
{
    for (std::size_t at = message.find("D/"); at != std::string::npos; at = message.find("D/", at + d.size()))
        message.replace(at, 1, d);
    return message;
}

// Width and height of a PNG file from its header.
std::pair<uint32_t, uint32_t> png_size(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    unsigned char h[24] = {};
    in.read(reinterpret_cast<char*>(h), 24);
    auto be = [&](int at) { return uint32_t(h[at]) << 24 | uint32_t(h[at + 1]) << 16 | uint32_t(h[at + 2]) << 8 | h[at + 3]; };
    return {be(16), be(20)};
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// The names in a folder.
std::set<std::string> folder_names(const TempDir& dir)
{
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir.path())) out.insert(e.path().filename().string());
    return out;
}

// Every file of a folder with its content's size and hash (a link with the name it holds), but the console
// captures of a run.
std::map<std::string, std::string> folder_files(const TempDir& dir)
{
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        const std::string name = e.path().filename().string();
        if (name == "stdout.txt" || name == "stderr.txt") continue;
        if (e.is_symlink()) {
            out[name] = "-> " + fs::read_symlink(e.path()).string();
            continue;
        }
        const std::string content = programrun::ReadText(e.path());
        out[name] = std::to_string(content.size()) + " bytes, hash " +
                    std::to_string(std::hash<std::string>{}(content));
    }
    return out;
}

TEST(KXhh4Program, ReadsTheDefaultNamelistAndAnyFileName)
{
    TempDir dir;
    Namelist nml = hh4test::screw_namelist();
    nml["nrows"] = "4";
    nml["ncols"] = "4";
    const auto plain = hh4test::run_hh4(dir, nml, "KXhh4.nml", " ");
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_TRUE(fs::exists(dir / "hh4.h5"));

    const auto other = hh4test::run_hh4(dir, nml, "parameters.txt");
    EXPECT_EQ(other.status, 0) << other.err;
    EXPECT_NE(other.out.find("Two-Beam Head&Humble dislocation simulation program"), std::string::npos);
}

// The refusal of a picture whose deepest image column starts `depth` below the top surface, where the absorption
// ratio parts the Bloch waves by exp(`parting`) (thickness, finishdepth, sep as given, startdepth and sep2 0).
std::string single(const std::string& depth, const std::string& A, const std::string& parting,
                   const std::string& thickness, const std::string& finish, const std::string& sep, const std::string& sep2)
{
    return "the picture cannot be computed in single precision: its image columns start up to " + depth +
           " (units of xi_g/pi) below the top surface, where the absorption ratio " + A +
           " (crystalfile, voltage) parts the two Bloch waves by exp(2 x " + A + " x " + depth + ") = exp(" + parting +
           "), more than the exp(11.5) = 1e5 single precision resolves (thickness = " + thickness +
           ", startdepth = 0, finishdepth = " + finish + ", sep = " + sep + ", sep2 = " + sep2 + ")";
}

// The message with the figure after "|Ug| = " replaced by '#'.
std::string ug_masked(std::string message)
{
    const std::string label = "|Ug| = ";
    const std::size_t at = message.find(label);
    if (at == std::string::npos) return message;
    const std::size_t from = at + label.size();
    return message.replace(from, message.find(' ', from) - from, "#");
}

// Each refused input: its namelist changes, the message, and the exit status 1. Where two faults are present
// the first check in the program's order reports.
TEST(KXhh4Program, InputChecksInOrder)
{
    struct Case {
        const char* what;
        Namelist changes;
        std::string message;
    };
    const std::string magnesium = "Mg.cif";
    const std::uint64_t physical =
        static_cast<std::uint64_t>(sysconf(_SC_PHYS_PAGES)) * static_cast<std::uint64_t>(sysconf(_SC_PAGE_SIZE));
    const std::vector<Case> cases = {
        {"nrows", {{"nrows", "1"}}, "nrows must be at least 2 for a picture (nrows = 1)"},
        {"ncols", {{"ncols", "0"}}, "ncols must be at least 2 for a picture (ncols = 0)"},
        {"wcount", {{"wcount", "1000"}}, "wcount must not exceed 999, the three digits of the file names (wcount = 1000)"},
        // 2 x 12000 x 12000 x 999 x 4 bytes of stacks, one 24000 x 12000 image, 12000 x 16 + 12001 x 8 bytes of rows
        {"memory", {{"nrows", "12000"}, {"ncols", "12000"}, {"wcount", "999"}},
         "the images need 1151136288008 bytes (BF and DF, 2 x ncols x nrows x wcount x 4 bytes, with ncols = 12000, "
         "nrows = 12000, wcount = 999), more than the " + std::to_string(physical) +
             " bytes of this machine's physical memory"},
        {"centering", {{"gvector", "1 0 0"}}, "This reflection is absent due to lattice centering."},
        // |Ug| (# in the message) is rounding noise or zero; |g| is 1/c for (001) of Mg and 2000/a for (2000) of
        // Cu's cell.
        {"screw axis", {{"gvector", "0 0 1"}, {"crystalfile", "'" + magnesium + "'"}},
         "This reflection is absent due to glide or screw symmetry elements.\n |Ug| = # nm^-2 of gvector = 0 0 1 "
         "(|g| = 1.91902 nm^-1) is below the absence threshold 1e-06 nm^-2"},
        {"high order in P1", {{"gvector", "2000 0 0"}, {"crystalfile", "'P1.cif'"}},
         "This reflection is absent due to glide or screw symmetry elements.\n |Ug| = # nm^-2 of gvector = 2000 0 0 "
         "(|g| = 5532.5 nm^-1) is below the absence threshold 1e-06 nm^-2"},
        {"transmitted beam", {{"gvector", "0 0 0"}},
         "gvector must not be the zero vector: g = 0 is the transmitted beam, not a reflection (gvector = 0 0 0)"},
        {"depth window", {{"startdepth", "5.0"}, {"finishdepth", "5.0"}}, "START after FINISH"},
        {"no foil, default window", {{"thickness", "0.0"}}, "START after FINISH"},
        {"no foil", {{"thickness", "0.0"}, {"startdepth", "0.0"}, {"finishdepth", "1.0"}},
         "thickness must be above 0 (thickness = 0)"},
        {"negative foil", {{"thickness", "-4.0"}, {"startdepth", "-4.0"}, {"finishdepth", "-1.0"}},
         "thickness must be above 0 (thickness = -4)"},
        {"depth before line", {{"startdepth", "2.0"}, {"linedirection", "0 0 1"}}, "START after FINISH"},
        {"line along beam", {{"linedirection", "0 0 2"}}, " Beam parallel to line direction "},
        {"no line", {{"linedirection", "0 0 0"}}, " Beam parallel to line direction "},
        {"line off the fault plane", {{"faultplane1", "1 1 1"}}, " Line direction not in fault planes "},
        {"line off fault plane 3", {{"faultplane3", "1 1 1"}}, " Line direction not in fault planes "},
        // U . FP = 2^32 and 2^63, whose squares wrap to 0 in 64-bit integers.
        {"line off the fault plane by 2^32", {{"linedirection", "2147483647 1 1"}, {"faultplane2", "2 2 0"}},
         " Line direction not in fault planes "},
        {"line off the fault plane by 2^63",
         {{"linedirection", "-2147483648 -2147483648 1"}, {"faultplane1", "-2147483648 -2147483648 0"}},
         " Line direction not in fault planes "},
        {"frame beyond single precision",
         {{"linedirection", "2147483647 2147483647 1"}, {"beamdirection", "2147483647 1 2147483647"}},
         "linedirection = 2147483647 2147483647 1, beamdirection = 2147483647 1 2147483647: the frame vectors BM x U "
         "and U x (BM x U) of these indices are too long for single precision (squared lengths 6.3802944e+37 and inf)"},
        {"line in the surface", {{"linedirection", "1 0 0"}}, " Line direction parallel to surface "},
        {"foil normal", {{"foilnormal", "2 0 -1"}}, " Foil normal and beam not acute "},
        {"foil thickness", {{"thickness", "3000.0"}},
         "the foil is too thick for the column integration: the columns reach depths -9425 to 9719 (units of "
         "xi_g/pi), the limits are -8050 and 10000; thickness = 3000"},
        {"foil thickness beyond single precision", {{"thickness", "1e30"}},
         "the foil is too thick for the column integration: thickness = 1e+30 takes the columns' depths beyond "
         "single precision, the limits are -8050 and 10000 (units of xi_g/pi)"},
        {"window beyond single precision", {{"finishdepth", "1e38"}},
         "finishdepth = 1e+38 takes the columns' depths beyond single precision, the limits of the column integration "
         "are -8050 and 10000 (units of xi_g/pi); thickness = 4"},
        {"window high above the foil", {{"startdepth", "-1e6"}},
         "startdepth = -1000000 takes the columns beyond the depths of the column integration: they reach depths 0 to "
         "3239780 (units of xi_g/pi), the limits are -8050 and 10000; thickness = 4"},
        {"separation beyond the depths", {{"faultplane2", "1 -1 -1"}, {"sep", "1e6"}},
         "sep = 1000000 takes the columns beyond the depths of the column integration: they reach depths -1282562 to "
         "1362722 (units of xi_g/pi), the limits are -8050 and 10000; thickness = 4"},
        {"window and separation", {{"faultplane2", "1 -1 -1"}, {"sep", "1e6"}, {"startdepth", "-1e6"}},
         "startdepth = -1000000 and sep = 1000000 take the columns beyond the depths of the column integration: they "
         "reach depths 1282550 to 6.61e+11 (units of xi_g/pi), the limits are -8050 and 10000; thickness = 4"},
        {"separation far beyond the depths", {{"faultplane2", "1 -1 -1"}, {"sep", "1e38"}},
         "sep = 1e+38 takes the columns beyond the depths of the column integration: they reach depths -1.28e+38 to "
         "1.36e+38 (units of xi_g/pi), the limits are -8050 and 10000; thickness = 4"},
        {"thick foil", {{"thickness", "100.0"}}, single("314.2", "0.053177655", "33.4", "100", "0", "0", "0")},
        {"deep window", {{"finishdepth", "50.0"}}, single("157.1", "0.053177655", "16.7", "4", "50", "0", "0")},
        {"wide separation", {{"faultplane2", "1 -1 -1"}, {"sep", "-90.0"}},
         single("243.4", "0.053177655", "25.9", "4", "0", "-90", "0")},
        {"voltage", {{"voltage", "1e-10"}}, single("12.57", "59102.445", "1.49e+06", "4", "0", "0", "0")},
        {"crystal in nm", {{"crystalfile", "'Cu_nm.cif'"}}, single("12.57", "0.712066", "17.9", "4", "0", "0", "0")},
        {"w beyond the integration", {{"wcount", "2"}, {"wfinish", "1e10"}},
         "w = 10000000000 lies beyond |w| = 1000, the largest the column integration is run for: its steps grow "
         "with |w| (wstart = 0, wfinish = 10000000000)"},
        {"w whose integration would take hours", {{"wcount", "2"}, {"wfinish", "1e5"}},
         "w = 100000 lies beyond |w| = 1000, the largest the column integration is run for: its steps grow with |w| "
         "(wstart = 0, wfinish = 100000)"},
        // |g| |b| = 2 x 1e6 (minutes of work), and 2 x 1000 with g.b = 0, all of it g.(b x u).
        {"g.b whose integration would take minutes", {{"burgers3", "1000000 0 0"}},
         "dislocation 3: |g| |b| = 2e+06 (gvector = 2 0 0, burgers3 = 1000000 0 0, burgersden3 = 1; g.b = 2e+06) lies "
         "beyond 1000, the largest the column integration is run for: its steps grow with g.b and g.(b x u) as they "
         "do with w (about 2 pi |g.b| steps per image row)"},
        {"g.(b x u) beyond the bound", {{"burgers2", "0 1000 0"}},
         "dislocation 2: |g| |b| = 2000 (gvector = 2 0 0, burgers2 = 0 1000 0, burgersden2 = 1; g.b = 0) lies beyond "
         "1000, the largest the column integration is run for: its steps grow with g.b and g.(b x u) as they do with w "
         "(about 2 pi |g.b| steps per image row)"},
    };
    TempDir dir;
    std::ofstream(dir / magnesium) << "data_Mg\n_cell_length_a 3.209\n_cell_length_b 3.209\n_cell_length_c 5.211\n"
                                      "_cell_angle_alpha 90\n_cell_angle_beta 90\n_cell_angle_gamma 120\n"
                                      "_space_group_IT_number 194\nloop_\n_atom_site_label\n_atom_site_type_symbol\n"
                                      "_atom_site_fract_x\n_atom_site_fract_y\n_atom_site_fract_z\n"
                                      "Mg Mg 0.333333 0.666667 0.25\n";
    // Copper's cell without its symmetry: triclinic P1, one atom.
    std::ofstream(dir / "P1.cif") << "data_P1\n_cell_length_a 3.615\n_cell_length_b 3.615\n_cell_length_c 3.615\n"
                                     "_cell_angle_alpha 90\n_cell_angle_beta 90\n_cell_angle_gamma 90\n"
                                     "_space_group_IT_number 1\nloop_\n_atom_site_label\n_atom_site_type_symbol\n"
                                     "_atom_site_fract_x\n_atom_site_fract_y\n_atom_site_fract_z\nCu Cu 0 0 0\n";
    // Copper with its lattice parameter in nm where the file wants Angstrom.
    std::ofstream(dir / "Cu_nm.cif") << "data_Cu\n_cell_length_a 0.3615\n_cell_length_b 0.3615\n_cell_length_c 0.3615\n"
                                        "_cell_angle_alpha 90\n_cell_angle_beta 90\n_cell_angle_gamma 90\n"
                                        "_space_group_IT_number 225\nloop_\n_atom_site_label\n_atom_site_type_symbol\n"
                                        "_atom_site_fract_x\n_atom_site_fract_y\n_atom_site_fract_z\n"
                                        "_atom_site_B_iso_or_equiv\nCu Cu 0 0 0 0.562\n";
    for (const Case& c : cases) {
        Namelist nml = hh4test::screw_namelist();
        nml["imageprefix"] = "'img'";
        for (const auto& [k, v] : c.changes) nml[k] = v;
        const auto run = hh4test::run_hh4(dir, nml);
        EXPECT_EQ(run.status, 1) << c.what;
        EXPECT_EQ(ug_masked(run.err), fatal(c.message)) << c.what;
        EXPECT_FALSE(fs::exists(dir / "img001.tiff")) << c.what;
        fs::remove(dir / "hh4.h5");
    }
}

TEST(KXhh4Program, FaultPlaneThreeNotice)
{
    const std::string notice = "Fault planes 1 and 3 not identical in input; identity 3=1 imposed\n";
    struct Case {
        const char* fp3;
        int count;
    };
    TempDir dir;
    for (const Case& c : {Case{"0 0 0", 0}, Case{"1 1 -1", 0}, Case{"-1 -1 1", 1}}) {
        Namelist nml = hh4test::screw_namelist();
        nml["nrows"] = "4";
        nml["ncols"] = "4";
        nml["faultplane1"] = "1 1 -1";
        nml["faultplane3"] = c.fp3;
        const auto run = hh4test::run_hh4(dir, nml);
        EXPECT_EQ(run.status, 0) << run.err;
        int n = 0;
        for (std::size_t at = run.out.find(notice); at != std::string::npos; at = run.out.find(notice, at + 1)) ++n;
        EXPECT_EQ(n, c.count) << "faultplane3 " << c.fp3;
    }
}

TEST(KXhh4Program, ElasticityFailureEndsTheRunWithItsReason)
{
    TempDir dir;
    Namelist nml = hh4test::screw_namelist();
    nml["elasticconstants"] = hh4test::cubic_constants(168.4, 121.4, -75.4);
    const auto run = hh4test::run_hh4(dir, nml);
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(run.err, " ancalc: the elastic constants are not positive definite\n");
    EXPECT_FALSE(fs::exists(dir / "hh4.h5"));
}

// Three w values with images: console lines, legends (kept in the result file, removed from disk), the
// image stacks, the side-by-side images.
TEST(KXhh4Program, LegendsResultFileAndImages)
{
    TempDir dir;
    Namelist nml = hh4test::screw_namelist();
    nml["nrows"] = "12";
    nml["ncols"] = "10";
    nml["wcount"] = "3";
    nml["wstart"] = "-1.0";
    nml["wfinish"] = "1.0";
    nml["burgersden2"] = "0";
    nml["imageprefix"] = "'img'";
    nml["imagetype"] = "'png'";
    const auto run = hh4test::run_hh4(dir, nml);
    ASSERT_EQ(run.status, 0) << run.err;

    const std::string d = dir.path().string() + "/";
    for (const char* w : {"-1", "0", "1"})
        EXPECT_NE(run.out.find(std::string(" starting image computation for w ") + w + "\n"), std::string::npos) << w;
    for (int i = 1; i <= 3; ++i) {
        // The legend goes to a file of the run's own beside the place of legend_00i.txt, named on the console
        // and gone at the end.
        const std::string legend = d + "legend_00" + std::to_string(i) + ".txt";
        const std::string line = "  --> writing image legend to " + d + ".legend_00" + std::to_string(i) + ".txt.";
        const std::size_t at = run.out.find(line);
        ASSERT_NE(at, std::string::npos) << run.out;
        const std::string written = run.out.substr(at + 30, run.out.find('\n', at) - at - 30);
        EXPECT_EQ(written.size(), legend.size() + 8) << written;
        EXPECT_FALSE(fs::exists(written));
        EXPECT_FALSE(fs::exists(legend));
        const std::string image = d + "img00" + std::to_string(i) + ".png";
        EXPECT_NE(run.out.find(" BF/DF images written to " + image + "\n"), std::string::npos);
        EXPECT_EQ(png_size(image), std::make_pair(20u, 12u));
    }
    const std::size_t hdf = run.out.find("\n\n Writing HDF5 outfile file \n");
    const std::size_t clean =
        run.out.find("\n\n Cleaning up legend files (they have been added to the HDF5 output file)\n\n");
    EXPECT_NE(hdf, std::string::npos);
    EXPECT_NE(clean, std::string::npos);
    EXPECT_LT(hdf, clean);
    EXPECT_LT(run.out.find("legend_003.txt"), hdf);
    EXPECT_LT(clean, run.out.find("img001.png"));

    // Extinction distance printed in nm: 10 times less than the legend's XIGEE.
    const std::string file = d + "hh4.h5";
    const std::vector<std::string> legend = kxtest::h5_read_strings(file, "/KXData/Legends/legend_001");
    ASSERT_EQ(legend.size(), 6u);
    EXPECT_EQ(legend[1], "  1 0 1/2B     0.0000 Q1  1 0 1U     2 0 0G     0 0 1BM    0 0 0FN -1.000W    1.000BACK");
    EXPECT_EQ(legend[2].substr(0, 22), "  0 0 0/1B2    0.0000 ");
    EXPECT_EQ(legend[4], "  0 0 0/1B4    0.0000 Q4  PIEZO=0 IND=0");
    EXPECT_EQ(legend[5], "  G.B=    1.0000  G.(B X U)=    0.0000");
    EXPECT_EQ(legend[0].substr(0, 18), "    HH   TWO-BEAM ");
    const double xigee = std::stod(legend[3].substr(legend[3].find(" FAP3 ") + 6, 8));
    EXPECT_NEAR(hh4test::console_value(run.out, " Extinction distance [nm] "), xigee / 10.0, 0.06);
    EXPECT_NE(legend[3].find(" 5.0 DELTA "), std::string::npos);

    const auto bf = kxtest::h5_read<float>(file, "/KXData/BF");
    EXPECT_EQ(bf.dims, (std::vector<hsize_t>{3, 12, 10}));
    EXPECT_EQ(kxtest::h5_read<float>(file, "/KXData/DF").dims, (std::vector<hsize_t>{3, 12, 10}));
    EXPECT_EQ(kxtest::h5_read_strings(file, "/KXheader/KXhh4/ProgramName"), std::vector<std::string>{"KXhh4"});
    EXPECT_FALSE(kxtest::h5_read_strings(file, "/NMLfiles/KXhh4NML").empty());
    // Unscaled intensities: the plain column of the first row is the perfect crystal's transmitted intensity,
    // well above the 8-bit range's scale of 1.
    float largest = 0.0f;
    for (float v : bf.values) largest = std::max(largest, v);
    EXPECT_LT(largest, 50.0f);
    EXPECT_GT(largest, 0.0f);
}

TEST(KXhh4Program, NoWValueGivesAnEmptyResult)
{
    TempDir dir;
    Namelist nml = hh4test::screw_namelist();
    nml["wcount"] = "0";
    nml["imageprefix"] = "'img'";
    nml["diagnostics"] = "1";
    const auto run = hh4test::run_hh4(dir, nml);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.find("starting image computation"), std::string::npos);
    EXPECT_EQ(kxtest::h5_read<float>(dir / "hh4.h5", "/KXData/BF").dims, (std::vector<hsize_t>{0, 32, 32}));
    EXPECT_FALSE(fs::exists(dir / "img001.tiff"));
    EXPECT_EQ(lines(programrun::ReadText(dir.path() / "HHdiagnostics.txt")).size(), 48u);
}

// A zero denominator stands in the legend as given and counts as 1 in g.b.
TEST(KXhh4Program, ZeroBurgersDenominatorCountsAsOne)
{
    TempDir dir;
    Namelist nml = hh4test::screw_namelist();
    nml["nrows"] = "4";
    nml["ncols"] = "4";
    nml["burgersden1"] = "0";
    const auto run = hh4test::run_hh4(dir, nml);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> legend = kxtest::h5_read_strings(dir / "hh4.h5", "/KXData/Legends/legend_001");
    ASSERT_EQ(legend.size(), 6u);
    EXPECT_EQ(legend[1].substr(0, 10), "  1 0 1/0B");
    EXPECT_EQ(legend[5], "  G.B=    2.0000  G.(B X U)=    0.0000");
}

// Outputs that would replace an input or another output of the run are refused at start-up, naming both
// files, with every file of the folder as it was: through a link too, and for every w value's files.
TEST(KXhh4Program, OutputThatWouldReplaceAnInputOrAnotherOutputIsRefused)
{
    struct Case {
        const char* what;
        Namelist changes;
        std::string cif;      // the crystal file's name in the folder
        std::string message;  // D stands for the folder
    };
    const std::vector<Case> cases = {
        {"namelist", {{"outputfile", "'KXhh4.nml'"}}, "Cu.cif",
         "outputfile = 'KXhh4.nml': the result file D/KXhh4.nml is the namelist file KXhh4.nml, which it would "
         "replace"},
        {"crystal", {{"outputfile", "'Cu.cif'"}}, "Cu.cif",
         "outputfile = 'Cu.cif': the result file D/Cu.cif is the crystal file D/Cu.cif, which it would replace"},
        {"link to the crystal", {{"outputfile", "'cif.link'"}}, "Cu.cif",
         "outputfile = 'cif.link': the result file D/cif.link is the crystal file D/Cu.cif, which it would replace"},
        {"image", {{"outputfile", "'img001.tiff'"}, {"imageprefix", "'img'"}, {"imagetype", "'tiff'"}}, "Cu.cif",
         "outputfile = 'img001.tiff', imageprefix = 'img', imagetype = 'tiff': the result file D/img001.tiff is "
         "also the image file D/img001.tiff (w value 1), and one would replace the other"},
        {"diagnostics", {{"outputfile", "'HHdiagnostics.txt'"}, {"diagnostics", "1"}}, "Cu.cif",
         "outputfile = 'HHdiagnostics.txt', diagnostics = 1: the result file D/HHdiagnostics.txt is also the "
         "diagnostics file HHdiagnostics.txt, and one would replace the other"},
        {"diagnostics over the crystal", {{"diagnostics", "1"}}, "HHdiagnostics.txt",
         "diagnostics = 1: the diagnostics file HHdiagnostics.txt is the crystal file D/HHdiagnostics.txt, which it "
         "would replace"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string d = dir.path().string();
        fs::copy_file(hh4test::crystal("Cu.cif"), dir / c.cif);
        fs::create_symlink(dir / c.cif, dir / "cif.link");
        Namelist nml = hh4test::screw_namelist();
        nml["nrows"] = "4";
        nml["ncols"] = "4";
        nml["crystalfile"] = "'" + (dir / c.cif) + "'";
        for (const auto& [k, v] : c.changes) nml[k] = v;
        programrun::WriteNamelist(dir / "KXhh4.nml", "KXhh4", nml);
        const auto before = folder_files(dir);

        const auto run = programrun::RunProgram(dir.path(), hh4test::kProgram, "KXhh4.nml", d + "/");
        EXPECT_EQ(run.status, 1) << c.what;
        EXPECT_EQ(run.err, fatal(in_folder(c.message, d))) << c.what;
        EXPECT_EQ(run.out.find("starting image computation"), std::string::npos) << c.what;
        EXPECT_EQ(folder_files(dir), before) << c.what;
    }
}

// Output files that cannot be written are refused at start-up with the reason, before the first w value.
TEST(KXhh4Program, UnwritableOutputIsRefusedBeforeTheWork)
{
    struct Case {
        const char* what;
        Namelist changes;
        std::string message;  // D stands for the folder
    };
    const std::vector<Case> cases = {
        {"missing folder", {{"outputfile", "'missing/hh4.h5'"}},
         "outputfile = 'missing/hh4.h5': the result file D/missing/hh4.h5 cannot be created: its folder D/missing "
         "does not exist"},
        {"folder", {{"outputfile", "'outdir'"}}, "outputfile = 'outdir': the result file D/outdir is a folder"},
        {"dangling link", {{"outputfile", "'gone.h5'"}},
         "outputfile = 'gone.h5': the result file D/gone.h5 is a symbolic link to no file"},
        {"image folder", {{"imageprefix", "'nodir/img'"}, {"imagetype", "'png'"}},
         "imageprefix = 'nodir/img', imagetype = 'png': the image file D/nodir/img001.png (w value 1) cannot be "
         "created: its folder D/nodir does not exist"},
        {"image type", {{"imageprefix", "'img'"}, {"imagetype", "'jpg'"}},
         "imageprefix = 'img', imagetype = 'jpg': the image file D/img001.jpg (w value 1) has the extension "
         "'.jpg', which names no image format the writer knows (known extensions: .png, .tif, .tiff)"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string d = dir.path().string();
        fs::create_directory(dir / "outdir");
        fs::create_symlink(dir / "nowhere.h5", dir / "gone.h5");
        Namelist nml = hh4test::screw_namelist();
        nml["nrows"] = "4";
        nml["ncols"] = "4";
        for (const auto& [k, v] : c.changes) nml[k] = v;
        const auto run = hh4test::run_hh4(dir, nml);
        EXPECT_EQ(run.status, 1) << c.what;
        EXPECT_EQ(run.err, fatal(in_folder(c.message, d))) << c.what;
        EXPECT_EQ(run.out.find("starting image computation"), std::string::npos) << c.what;
        EXPECT_FALSE(fs::exists(dir / "legend_001.txt")) << c.what;
        EXPECT_FALSE(fs::exists(dir / "nowhere.h5")) << c.what;
        EXPECT_TRUE(fs::is_empty(dir / "outdir")) << c.what;
    }
}

// A disk that fills up just before the result file is complete (one block short of the file a normal run
// writes, so that the last writes fail, those of the file's closing): the failed write is reported, the
// legends kept, status 1; no crash, and the console up to the failure is complete. An earlier result of that
// name is left byte for byte as it was; without one no result file is left; no temporary or legend file stays.
TEST(KXhh4Program, FullDiskReportsTheFailedWriteAndKeepsTheEarlierResult)
{
    const Namelist nml = hh4test::screw_namelist();
    TempDir full;
    ASSERT_EQ(hh4test::run_hh4(full, nml).status, 0);
    const auto blocks = static_cast<int>((fs::file_size(full / "hh4.h5") - 1) / 512);

    for (const bool earlier : {false, true}) {
        TempDir dir;
        programrun::WriteNamelist(dir / "KXhh4.nml", "KXhh4", nml);
        if (earlier) std::ofstream(dir / "hh4.h5") << "earlier result";
        const auto run = programrun::RunProgramOnFullDisk(dir.path(), hh4test::kProgram, "KXhh4.nml",
                                                          dir.path().string() + "/", blocks);
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_NE(run.out.find("Writing HDF5 outfile file"), std::string::npos) << run.out;
        EXPECT_NE(run.err.find("Fatal error in routine writehh4_hdffile the result file " + (dir / "hh4.h5") +
                               " could not be written (close the file)"),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find("Cleaning up legend files"), std::string::npos);
        std::set<std::string> left = {"KXhh4.nml", "status.txt", "stdout.txt", "stderr.txt"};
        if (earlier) left.insert("hh4.h5");
        EXPECT_EQ(folder_names(dir), left) << "earlier result " << earlier;
        if (earlier) {
            EXPECT_EQ(programrun::ReadText(dir / "hh4.h5"), "earlier result");
        }
    }
}

// A run stopped by SIGTERM while it writes its result file leaves an earlier result of that name as it was and
// no temporary or legend file, and ends by the signal. A namelist of a million comment lines, whose text the result
// file keeps, makes the write last some tenths of a second; the run is stopped as soon as a file of the
// result's name (the target itself, or its temporary beside it) is being written.
TEST(KXhh4Program, StoppedRunKeepsTheEarlierResult)
{
    TempDir dir;
    Namelist nml = hh4test::screw_namelist();
    nml["nrows"] = "4";
    nml["ncols"] = "4";
    programrun::WriteNamelist(dir / "KXhh4.nml", "KXhh4", nml);
    {
        const std::string text = programrun::ReadText(dir / "KXhh4.nml");
        std::string padding;
        for (int i = 0; i < 1000000; ++i) padding += "!\n";
        std::ofstream(dir / "KXhh4.nml") << "&KXhh4\n" << padding << text.substr(text.find('\n') + 1);
    }
    const std::string earlier = "earlier result";
    std::ofstream(dir / "hh4.h5") << earlier;

    const pid_t pid = hh4test::start_hh4(dir, "KXhh4.nml");
    ASSERT_GT(pid, 0);
    const auto being_written = [&] {
        std::error_code ec;
        if (fs::file_size(dir / "hh4.h5", ec) != earlier.size()) return true;
        for (const auto& e : fs::directory_iterator(dir.path(), ec))
            if (e.path().filename().string().rfind(".hh4.h5.", 0) == 0 && e.file_size(ec) > 0 && !ec) return true;
        return false;
    };
    int status = 0;
    bool stopped = false, ended = false;
    for (int polls = 0; polls < 120000 && !ended; ++polls) {  // a guard of about two minutes against a hanging run
        ended = waitpid(pid, &status, WNOHANG) == pid;
        if (!ended && being_written()) {
            kill(pid, SIGTERM);
            stopped = true;
            break;
        }
        usleep(1000);
    }
    if (!stopped && !ended) kill(pid, SIGKILL);
    if (!ended) waitpid(pid, &status, 0);
    EXPECT_TRUE(stopped) << programrun::ReadText(dir / "stdout.txt") << programrun::ReadText(dir / "stderr.txt");
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(programrun::ReadText(dir / "hh4.h5"), earlier);
    EXPECT_EQ(folder_names(dir),
              (std::set<std::string>{"KXhh4.nml", "hh4.h5", "stdout.txt", "stderr.txt"}));
}

TEST(KXhh4Program, NoImageFilesWhenPrefixUndefined)
{
    TempDir dir;
    Namelist nml = hh4test::screw_namelist();
    nml["nrows"] = "4";
    nml["ncols"] = "4";
    const auto run = hh4test::run_hh4(dir, nml);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.find("BF/DF images"), std::string::npos);
    EXPECT_EQ(run.out.find("HHComputeImages:"), std::string::npos);
}

// The legend files belong to the run that writes them: two runs started together in one data folder (a w sweep
// split in two, with their own result files and images) both succeed, each result holding its own legends; a
// user's legend_001.txt and a legend_002.txt that is a link are left as they were, and no file of a run stays.
TEST(KXhh4Program, LegendFilesBelongToTheRun)
{
    TempDir dir;
    const std::string d = dir.path().string();
    { std::ofstream(dir / "legend_001.txt") << "a user's notes"; }
    { std::ofstream(dir / "target.txt") << "the link's target"; }
    fs::create_symlink("target.txt", dir / "legend_002.txt");
    const struct {
        const char* name;
        const char* wstart;
        const char* wfinish;
        std::vector<std::string> w;  // the legends' w values, as written
    } runs[] = {{"a", "0.0", "1.0", {"  0.000W", "  1.000W"}}, {"b", "0.5", "2.0", {"  0.500W", "  2.000W"}}};
    for (const auto& run : runs) {
        Namelist nml = hh4test::screw_namelist();
        nml["nrows"] = "16";
        nml["ncols"] = "16";
        nml["wcount"] = "2";
        nml["wstart"] = run.wstart;
        nml["wfinish"] = run.wfinish;
        nml["outputfile"] = std::string("'") + run.name + ".h5'";
        nml["imageprefix"] = std::string("'") + run.name + "'";
        nml["imagetype"] = "'png'";
        programrun::WriteNamelist(dir / (std::string(run.name) + ".nml"), "KXhh4", nml);
    }
    const auto before = folder_files(dir);
    for (int trial = 0; trial < 5; ++trial) {
        const std::string one = "KX_DATAPATH='" + d + "/' '" + hh4test::kProgram + "' ";
        const std::string cmd = "cd '" + d + "' && { " + one + "a.nml > a.out 2>&1; echo $? > a.status; } & { cd '" +
                                d + "' && " + one + "b.nml > b.out 2>&1; echo $? > b.status; } & wait";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        for (const auto& run : runs) {
            const std::string name = run.name;
            EXPECT_EQ(programrun::ReadText(dir / (name + ".status")), "0\n")
                << trial << " " << name << ": " << programrun::ReadText(dir / (name + ".out"));
            for (int i = 1; i <= 2; ++i) {
                const auto legend = kxtest::h5_read_strings(dir / (name + ".h5"), "/KXData/Legends/legend_00" +
                                                                                      std::to_string(i));
                ASSERT_EQ(legend.size(), 6u) << name;
                EXPECT_NE(legend[1].find("FN" + run.w[static_cast<std::size_t>(i - 1)]), std::string::npos)
                    << trial << " " << name << " " << legend[1];
            }
        }
        auto after = folder_files(dir);
        for (const char* made : {"a.h5", "b.h5", "a001.png", "a002.png", "b001.png", "b002.png", "a.out", "b.out",
                                 "a.status", "b.status"})
            after.erase(made);
        EXPECT_EQ(after, before) << trial;
    }
}

// A signal that arrives while the outputs of a run are put in place (delivered at the first, a middle and the last
// of the renames) gives every output its earlier file back before it ends the run: a run ended by a signal has
// changed nothing. Needs strace (it delivers the signal at the exact system call).
TEST(KXhh4Program, SignalWhileTheOutputsArePutInPlaceChangesNothing)
{
    if (std::system("strace -f -o /dev/null true > /dev/null 2>&1") != 0) GTEST_SKIP() << "strace cannot trace here";
    TempDir dir;
    const std::string d = dir.path().string();
    Namelist nml = hh4test::screw_namelist();
    nml["nrows"] = "8";
    nml["ncols"] = "8";
    nml["wcount"] = "2";
    nml["wfinish"] = "1.0";
    nml["imageprefix"] = "'img'";
    nml["imagetype"] = "'png'";
    nml["diagnostics"] = "1";
    ASSERT_EQ(hh4test::run_hh4(dir, nml).status, 0);
    const auto before = folder_files(dir);
    for (int when : {1, 2, 4}) {  // the result, two images and the diagnostics: four renames
        const std::string cmd = "cd '" + d + "' && KX_DATAPATH='" + d + "/' strace -f -o /dev/null -e inject=renameat2:" +
                                "signal=TERM:when=" + std::to_string(when) + " '" + hh4test::kProgram +
                                "' KXhh4.nml > stdout.txt 2> stderr.txt; echo $? > status.txt";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        EXPECT_EQ(programrun::ReadText(dir / "status.txt"), std::to_string(128 + SIGTERM) + "\n") << when;
        auto after = folder_files(dir);
        after.erase("status.txt");
        auto expected = before;
        expected.erase("status.txt");
        EXPECT_EQ(after, expected) << "signal at rename " << when;
    }
}

// The longest names a folder takes are written, for the result file and the images: their temporaries' names
// are cut short to fit.
TEST(KXhh4Program, LongestNamesAreWritten)
{
    TempDir dir;
    Namelist nml = hh4test::screw_namelist();
    nml["nrows"] = "4";
    nml["ncols"] = "4";
    const std::string result = std::string(252, 'r') + ".h5", prefix(248, 'i');
    nml["outputfile"] = "'" + result + "'";
    nml["imageprefix"] = "'" + prefix + "'";
    nml["imagetype"] = "'png'";
    const auto run = hh4test::run_hh4(dir, nml);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::exists(dir / result));
    EXPECT_EQ(png_size(dir / (prefix + "001.png")), std::make_pair(8u, 4u));
    std::set<std::string> names = folder_names(dir);
    for (const char* console : {"stdout.txt", "stderr.txt", "status.txt"}) names.erase(console);
    EXPECT_EQ(names, (std::set<std::string>{"KXhh4.nml", result, prefix + "001.png"}));
}

TEST(KXhh4Program, DiagnosticsFileOnlyWhenAskedFor)
{
    for (const char* sw : {"0", "1", "2"}) {
        TempDir dir;
        Namelist nml = hh4test::screw_namelist();
        nml["nrows"] = "4";
        nml["ncols"] = "4";
        nml["diagnostics"] = sw;
        const auto run = hh4test::run_hh4(dir, nml);
        EXPECT_EQ(run.status, 0) << run.err;
        const fs::path diag = dir.path() / "HHdiagnostics.txt";
        EXPECT_EQ(fs::exists(diag), std::string(sw) == "1") << sw;
        if (!fs::exists(diag)) continue;
        const std::vector<std::string> rec = lines(programrun::ReadText(diag));
        ASSERT_EQ(rec.size(), 48u);
        EXPECT_EQ(rec[10].substr(0, 5), "  H  ");
        EXPECT_EQ(rec[14].substr(0, 10), " H-ANCALC ");
        EXPECT_EQ(rec[18], "1 DC-KOORDINATEN ");
        EXPECT_EQ(rec[22], "  DCX-KOORDINATEN ");
        EXPECT_EQ(rec[26], "  KOORDINATEN DER BURGERSVEKTOREN UND FAULTPLANES");
        EXPECT_EQ(rec[31], "0 ERSTER SEPARATIONSVEKTOR ");
        EXPECT_EQ(rec[33], "0 ZWEITER SEPARATIONSVEKTOR ");
        EXPECT_EQ(rec[37], "  CN-KONSTANTEN ");
        // The dislocation frame: e_x = BM x U / |BM x U| = (0, 1, 0) for BM = [001], U = [101].
        EXPECT_EQ(rec[19], "   0.00000000  1.00000000  0.00000000");
    }
}

}  // namespace
