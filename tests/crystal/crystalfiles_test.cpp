// Reading crystal structure files (the shipped examples and small CIF fixtures), the cell initialiser of
// the dynamical programs, and the crystal data group of result files read back through HDF5.
#include "cells.hpp"

#include "korvexhdflib/crystalfiles.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <hdf5.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include "support/expect_error.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

std::string example(const std::string& name) { return std::string(KX_SOURCE_DIR) + "/examples/crystals/" + name; }

std::string programtext(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A scratch folder per test, removed afterwards.
class CrystalFiles : public ::testing::Test {
protected:

    std::string write(const std::string& name, const std::string& text)
    {
        const fs::path p = dir_ / name;
        std::ofstream(p) << text;
        return p.string();
    }
    static crystal::UNITCELL read(const std::string& path)
    {
        crystal::UNITCELL cell;
        cell.fname = path;
        hdfsupport::crystaldata(cell, false);
        return cell;
    }

    kxtest::TempDir tmp_{"kxcrystal"};
    const fs::path dir_ = tmp_.path();
};

const std::string kCell = R"(data_test
_cell_length_a 5.43(1)
_cell_length_b 5.43
_cell_length_c 5.43
_cell_angle_alpha 90
_cell_angle_beta 90
_cell_angle_gamma 90
)";

TEST_F(CrystalFiles, ShippedExamplesDescribeTheReferenceMaterials)
{
    struct Case {
        const char* file;
        double a;  // nm
        int sg;
        std::vector<int> Z;
        std::vector<double> B;  // nm^2
        std::size_t positions;  // in the cell
    };
    for (const Case& c : {Case{"Ni.cif", 0.3524, 225, {28}, {0.0037}, 4}, Case{"Cu.cif", 0.3615, 225, {29}, {0.00562}, 4},
                          Case{"Al.cif", 0.40495, 225, {13}, {0.00816}, 4},
                          Case{"Ni3Al.cif", 0.3568, 221, {13, 28}, {0.00816, 0.0037}, 4}}) {
        crystal::UNITCELL cell = read(example(c.file));
        EXPECT_NEAR(cell.a, c.a, 1e-12) << c.file;
        EXPECT_NEAR(cell.c, c.a, 1e-12) << c.file;
        EXPECT_DOUBLE_EQ(cell.gamma, 90.0);
        EXPECT_NEAR(cell.vol, c.a * c.a * c.a, 1e-15);
        EXPECT_EQ(cell.SYM_SGnum, c.sg) << c.file;
        ASSERT_EQ(cell.atoms.size(), c.Z.size()) << c.file;
        for (std::size_t i = 0; i < c.Z.size(); ++i) {
            EXPECT_EQ(cell.atoms[i].Z, c.Z[i]) << c.file;
            EXPECT_NEAR(cell.atoms[i].B, c.B[i], 1e-12) << c.file;
            EXPECT_DOUBLE_EQ(cell.atoms[i].occupancy, 1.0);
        }
        symmetry::calcpositions(cell, "v");
        std::size_t total = 0;
        for (const auto& list : cell.apos) total += list.size();
        EXPECT_EQ(total, c.positions) << c.file;
    }
    // The same files as other systems write them read alike: CR LF and lone CR line ends, a UTF-8 byte-order
    // mark, and CIF 2.0 with a matrix and a table among brackets in comments, quoted strings and a text field.
    const std::string deep(40, '[');
    const std::string cif2items = "_u [[0.0123(4) 0 0] [0 0.0123(4) 0] [0 0 0.0123(4)]]\n_t {'a':[1 2] 'b':{'c':?}}\n"
                                  "_s '" + deep + "' # " + deep + "\n_w \"\"\"" + deep + "\n" + deep + "\"\"\"\n_x\n;" +
                                  deep + "\n;\n";
    struct Form {
        std::string name, head, items, eol;  // head before the text, items before the cell, line end
    };
    for (const Form& f : {Form{"crlf", "", "", "\r\n"}, Form{"cr", "", "", "\r"}, Form{"bom", "\xEF\xBB\xBF", "", "\r\n"},
                          Form{"cif2", "\xEF\xBB\xBF#\\#CIF_2.0\n", cif2items, "\n"}}) {
        for (const char* file : {"Ni.cif", "Ni3Al.cif"}) {
            std::string text = programtext(example(file));
            text = f.head + text.insert(text.find("_cell_length_a"), f.items);
            for (std::size_t p = 0; (p = text.find('\n', p)) != std::string::npos; p += f.eol.size()) {
                text.replace(p, 1, f.eol);
            }
            const crystal::UNITCELL lf = read(example(file));
            const crystal::UNITCELL other = read(write(f.name + file, text));
            EXPECT_EQ(other.a, lf.a) << f.name << " " << file;
            EXPECT_EQ(other.SYM_SGnum, lf.SYM_SGnum) << f.name << " " << file;
            EXPECT_EQ(other.SYM_SGname, lf.SYM_SGname) << f.name << " " << file;
            ASSERT_EQ(other.atoms.size(), lf.atoms.size()) << f.name << " " << file;
            for (std::size_t i = 0; i < lf.atoms.size(); ++i) {
                EXPECT_EQ(other.atoms[i].Z, lf.atoms[i].Z);
                EXPECT_EQ(other.atoms[i].pos, lf.atoms[i].pos);
                EXPECT_EQ(other.atoms[i].B, lf.atoms[i].B);
            }
        }
    }
    // Ni3Al: Al at 1a, Ni at 3c.
    crystal::UNITCELL l12 = read(example("Ni3Al.cif"));
    symmetry::calcpositions(l12, "v");
    EXPECT_EQ(l12.apos[0].size(), 1u);
    EXPECT_EQ(l12.apos[1].size(), 3u);
}

TEST_F(CrystalFiles, SymmetryLoopAndSiteDefaults)
{
    // Diamond-type Si in origin choice 1 written out by its operations would be long; a P2_1/c cell with
    // its four operations and one general site gives four positions, the same as the database setting.
    const std::string text = R"(data_p21c
_cell_length_a 5.0
_cell_length_b 6.0
_cell_length_c 7.0
_cell_angle_alpha 90
_cell_angle_beta 100.0
_cell_angle_gamma 90
loop_
_space_group_symop_operation_xyz
'x, y, z'
'-x, y+1/2, -z+1/2'
'-x, -y, -z'
'x, -y+1/2, z+1/2'
loop_
_atom_site_label
_atom_site_type_symbol
_atom_site_fract_x
_atom_site_fract_y
_atom_site_fract_z
_atom_site_occupancy
_atom_site_U_iso_or_equiv
Fe1 Fe2+ 0.1 0.2 0.3 0.5 0.01
O1 ? 0.3 0.1 0.4 ? ?
)";
    crystal::UNITCELL cell = read(write("p21c.cif", text));
    EXPECT_EQ(cell.SYM_ops.size(), 4u);
    EXPECT_EQ(cell.SYM_SGnum, 14);  // recognised from the operations
    EXPECT_TRUE(cell.SYM_centrosymmetric);
    ASSERT_EQ(cell.atoms.size(), 2u);
    EXPECT_EQ(cell.atoms[0].Z, 26);  // type symbol with its charge
    EXPECT_EQ(cell.atoms[1].Z, 8);   // unknown type symbol: from the label
    EXPECT_DOUBLE_EQ(cell.atoms[0].occupancy, 0.5);
    EXPECT_DOUBLE_EQ(cell.atoms[1].occupancy, 1.0);  // '?' takes the default
    EXPECT_NEAR(cell.atoms[0].B, 8.0 * std::numbers::pi * std::numbers::pi * 0.01 / 100.0, 1e-15);  // B = 8 pi^2 U
    EXPECT_DOUBLE_EQ(cell.atoms[1].B, crystal::kDefaultDebyeWaller);
    symmetry::calcpositions(cell, "v");
    const crystal::UNITCELL db = testcells::make(0.5, 0.6, 0.7, 90, 100, 90, 14, {{26, 0.1, 0.2, 0.3}});
    ASSERT_EQ(cell.apos[0].size(), 4u);
    for (const Eigen::Vector3d& p : db.apos[0]) {
        bool found = false;
        for (const Eigen::Vector3d& q : cell.apos[0]) found = found || (p - q).norm() < 1e-12;
        EXPECT_TRUE(found) << p.transpose();
    }
}

TEST_F(CrystalFiles, SpaceGroupFromHallSymbolOrNumber)
{
    const std::string atoms = "loop_\n_atom_site_type_symbol\n_atom_site_fract_x\n_atom_site_fract_y\n"
                              "_atom_site_fract_z\nSi 0 0 0\n";
    const crystal::UNITCELL hall = read(write("hall.cif", kCell + "_space_group_name_Hall '-F 4 2 3'\n" + atoms));
    EXPECT_EQ(hall.SYM_SGnum, 225);
    EXPECT_EQ(hall.SYM_ops.size(), 192u);
    const crystal::UNITCELL old = read(write("old.cif", kCell + "_symmetry_Int_Tables_number 221\n" + atoms));
    EXPECT_EQ(old.SYM_SGnum, 221);
    EXPECT_EQ(old.SYM_ops.size(), 48u);
    EXPECT_NEAR(hall.a, 0.543, 1e-12);  // standard uncertainty dropped
}

// Values at the edges of what describes a crystal are read: a number beside the operations it names, a
// hexagonal group on its cell, lattice parameters equal within the digits they are written with or their standard
// uncertainties, type symbols with a charge or a number, labels that begin with their element, coordinates outside
// the cell, and a file as large as crystal structure files are. The group's symbol is the file's where it names the
// group, else the symmetry library's.
TEST_F(CrystalFiles, ConsistentValuesAtTheEdgesAreRead)
{
    auto cell = [](double a, double b, double c, const char* gamma) {
        return fmt::format("data_x\n_cell_length_a {}\n_cell_length_b {}\n_cell_length_c {}\n_cell_angle_alpha 90\n"
                           "_cell_angle_beta 90\n_cell_angle_gamma {}\n", a, b, c, gamma);
    };
    const std::string sites = "loop_\n_atom_site_type_symbol\n_atom_site_fract_x\n_atom_site_fract_y\n"
                              "_atom_site_fract_z\nO1 1.25 -0.75 0\nCu2+ 0.5 0.5 0.5\nO2- 0.1 0.2 0.3\n";
    const std::string p21n = "loop_\n_space_group_symop_operation_xyz\n'x,y,z'\n'-x+1/2,y+1/2,-z+1/2'\n'-x,-y,-z'\n"
                             "'x+1/2,-y+1/2,z+1/2'\n";
    // A crystal structure file as refinement programs write it: hundreds of data names, loops of operations, atom
    // sites, displacements and geometry, and a loop of 5000 reflections.
    std::string full = "_space_group_IT_number 14\n_space_group_name_H-M_alt 'P 1 21/n 1'\n" + p21n + sites;
    for (int i = 0; i < 400; ++i) full += fmt::format("_refine_item_{} {}\n", i, 0.001 * i);
    full += "loop_\n_atom_site_aniso_label\n_atom_site_aniso_U_11\n_atom_site_aniso_U_22\n_atom_site_aniso_U_33\n";
    for (int i = 0; i < 200; ++i) full += fmt::format("C{} 0.0{} 0.0{} 0.0{}\n", i, i % 9 + 1, i % 7 + 1, i % 5 + 1);
    full += "loop_\n_geom_angle_atom_site_label_1\n_geom_angle_atom_site_label_2\n_geom_angle_atom_site_label_3\n"
            "_geom_angle\n";
    for (int i = 0; i < 1000; ++i) {
        full += fmt::format("C{} C{} C{} {}.{}(2)\n", i % 200, (i + 1) % 200, i % 17, 100 + i % 20, i % 10);
    }
    full += "loop_\n_refln_index_h\n_refln_index_k\n_refln_index_l\n_refln_F_squared_meas\n"
            "_refln_F_squared_sigma\n";
    for (int i = 0; i < 5000; ++i) {
        full += fmt::format("{} {} {} {}.{} {}\n", i % 21 - 10, i % 13 - 6, i % 9, i % 977, i % 7, i % 5 + 1);
    }
    struct Case {
        std::string name, text;
        int sg;
        std::string symbol;  // printed and written
    };
    const Case cases[] = {
        {"p21c.cif", cell(5, 6, 7, "90") + "_space_group_IT_number 14\nloop_\n_space_group_symop_operation_xyz\n"
                                         "'x,y,z'\n'-x,y+1/2,-z+1/2'\n'-x,-y,-z'\n'x,-y+1/2,z+1/2'\n" + sites,
         14, "P2_1/c"},
        {"hexagonal.cif", cell(3.21, 3.21, 5.21, "120") + "_space_group_IT_number 194\n" + sites, 194, "P6_3/mmc"},
        {"rounded.cif", cell(5.431, 5.4312, 5.4312, "90") + "_space_group_name_Hall '-F 4 2 3'\n" + sites, 225,
         "Fm-3m"},
        // A refined angle within three standard uncertainties of the right angle its group keeps.
        {"refined.cif", cell(5, 6, 7, "90.02(1)") + "_space_group_IT_number 14\n" + sites, 14, "P2_1/c"},
        // The file's own symbol beside a number and operations of that group, in a setting of its own.
        {"p21n.cif", cell(5, 6, 7, "90") + "_space_group_IT_number 14\n_symmetry_space_group_name_H-M 'P 21/n'\n" +
                         p21n + sites, 14, "P 21/n"},
        {"full.cif", cell(5, 6, 7, "90.02(1)") + full, 14, "P 1 21/n 1"},
        // The number alone with a symbol of its standard setting, short or full.
        {"p21cshort.cif", cell(5, 6, 7, "90") + "_space_group_IT_number 14\n_space_group_name_H-M_alt 'P 21/c'\n" +
                              sites, 14, "P2_1/c"},
        {"p21cfull.cif", cell(5, 6, 7, "90") + "_space_group_IT_number 14\n_space_group_name_H-M_alt 'P 1 21/c 1'\n" +
                             sites, 14, "P2_1/c"},
        // Sites without type symbols: elements from their labels.
        {"labels.cif", cell(5, 6, 7, "90") + "_space_group_IT_number 14\nloop_\n_atom_site_label\n_atom_site_fract_x\n"
                                             "_atom_site_fract_y\n_atom_site_fract_z\n"
                                             "O1W 1.25 -0.75 0\nCu1a 0.5 0.5 0.5\nO2 0.1 0.2 0.3\n",
         14, "P2_1/c"},
    };
    for (const Case& c : cases) {
        const crystal::UNITCELL cell = read(write(c.name, c.text));
        EXPECT_EQ(cell.SYM_SGnum, c.sg) << c.name;
        EXPECT_EQ(cell.SYM_SGname, c.symbol) << c.name;
        ASSERT_EQ(cell.atoms.size(), 3u) << c.name;
        EXPECT_EQ(cell.atoms[0].Z, 8);
        EXPECT_EQ(cell.atoms[1].Z, 29);
        EXPECT_EQ(cell.atoms[2].Z, 8);
        EXPECT_EQ(cell.atoms[0].pos, Eigen::Vector3d(1.25, -0.75, 0.0));
    }
}

TEST_F(CrystalFiles, FaultyFilesEndTheRunNamingFileAndItem)
{
    const std::string sg = "_space_group_IT_number 225\n";
    const std::string atoms = "loop_\n_atom_site_type_symbol\n_atom_site_fract_x\n_atom_site_fract_y\n"
                              "_atom_site_fract_z\nSi 0 0 0\n";
    auto without = [](std::string text, const std::string& line) {
        text.erase(text.find(line), line.size() + 1);
        return text;
    };
    const std::string labelled =
        "loop_\n_atom_site_label\n_atom_site_fract_x\n_atom_site_fract_y\n_atom_site_fract_z\n";
    const std::string inversion = "loop_\n_space_group_symop_operation_xyz\n'x,y,z'\n'-x,-y,-z'\n";
    auto many = [](const char* line, int n) {  // n lines numbered from 0
        std::string text;
        for (int i = 0; i < n; ++i) text += fmt::format(fmt::runtime(line), i);
        return text;
    };
    struct Case {
        std::string name, text, regex;
    };
    const std::vector<Case> cases = {
        {"nob.cif", without(kCell, "_cell_length_b 5.43") + sg + atoms, "nob.cif.*missing item _cell_length_b"},
        {"nosg.cif", kCell + atoms, "nosg.cif.*missing item _space_group_symop_operation_xyz"},
        {"badsg.cif", kCell + "_space_group_IT_number 300\n" + atoms, "badsg.cif.*300 is not a space group number"},
        {"noatoms.cif", kCell + sg, "noatoms.cif.*missing item _atom_site_fract_x"},
        {"element.cif", kCell + sg + without(atoms, "Si 0 0 0") + "Qx 0 0 0\n", "element.cif.*unknown element \"Qx\""},
        {"noz.cif", kCell + sg + "loop_\n_atom_site_type_symbol\n_atom_site_fract_x\n_atom_site_fract_y\nSi 0 0\n",
         "noz.cif.*missing item _atom_site_fract_z"},
        {"symop.cif", kCell + "loop_\n_symmetry_equiv_pos_as_xyz\n'x,y'\n" + atoms, "symop.cif.*bad symmetry operation"},
        // Operations that do not form a group (the symmetry library would read past its tables).
        {"twice.cif", kCell + "loop_\n_symmetry_equiv_pos_as_xyz\n'x,y,z'\n'x,y,z'\n" + atoms,
         "twice.cif.*do not form a group: operations 1 and 2 are the same \\(x,y,z\\)"},
        {"noidentity.cif", kCell + "loop_\n_space_group_symop_operation_xyz\n'x+1/2,y+1/2,z'\n" + atoms,
         "noidentity.cif.*do not form a group: the identity x,y,z is not among them"},
        {"notclosed.cif", kCell + "loop_\n_space_group_symop_operation_xyz\n'x,y,z'\n'-x,-y,z+1/4'\n" + atoms,
         "notclosed.cif.*do not form a group: the product of operations 2 .* and 2 .* is x,y,z\\+0.5, which is "
         "not in the list"},
        {"lattice.cif", kCell + "loop_\n_space_group_symop_operation_xyz\n'x,y,z'\n'x+1,y,z-1'\n" + atoms,
         "lattice.cif.*operations 1 and 2 are the same"},
        {"occ.cif", kCell + sg + "loop_\n_atom_site_type_symbol\n_atom_site_fract_x\n_atom_site_fract_y\n"
                                 "_atom_site_fract_z\n_atom_site_occupancy\nSi 0 0 0 1.5\n",
         "occ.cif.*_atom_site_occupancy \"1.5\""},
        {"notcif.cif", "data_x\nloop_\n_a\n_b\n1 2 3\n'unterminated\n", "notcif.cif.*not a readable CIF"},
        {"text.cif", without(kCell, "_cell_length_a 5.43(1)") + "_cell_length_a big\n" + sg + atoms,
         "text.cif.*_cell_length_a is not a number"},
        {"origin.cif", kCell + "_space_group_IT_number 227\n" + atoms, "origin.cif.*227 has two origin choices"},
        {"badb.cif", kCell + sg + "loop_\n_atom_site_type_symbol\n_atom_site_fract_x\n_atom_site_fract_y\n"
                                  "_atom_site_fract_z\n_atom_site_B_iso_or_equiv\nSi 0 0 0 0,816\n",
         "badb.cif.*_atom_site_B_iso_or_equiv \"0,816\" is not a number"},
        {"symbol.cif", kCell + sg + without(atoms, "Si 0 0 0") + "No 0 0 0\n", "symbol.cif.*unknown element \"No\""},
        // Values that read as numbers but are not finite.
        {"huge.cif", without(kCell, "_cell_length_c 5.43") + "_cell_length_c 1e400\n" + sg + atoms,
         "huge.cif.*item _cell_length_c is inf, not a finite number"},
        {"nanx.cif", kCell + sg + without(atoms, "Si 0 0 0") + "Si 0 nan 0\n",
         "nanx.cif.*atom site 1 \\(Si\\): _atom_site_fract_y \"nan\" is not a finite number"},
        {"nanocc.cif", kCell + sg + "loop_\n_atom_site_type_symbol\n_atom_site_fract_x\n_atom_site_fract_y\n"
                                    "_atom_site_fract_z\n_atom_site_occupancy\nSi 0 0 0 1\nSi 0.5 0.5 0.5 nan\n",
         "nanocc.cif.*atom site 2 \\(Si\\): _atom_site_occupancy \"nan\""},
        {"infu.cif", kCell + sg + "loop_\n_atom_site_type_symbol\n_atom_site_fract_x\n_atom_site_fract_y\n"
                                  "_atom_site_fract_z\n_atom_site_U_iso_or_equiv\nSi 0 0 0 inf\n",
         "infu.cif.*atom site 1 \\(Si\\): _atom_site_U_iso_or_equiv \"inf\" is not a finite number"},
        // Values that read as numbers but describe no crystal.
        {"itfraction.cif", kCell + "_space_group_IT_number 2.5\n" + atoms,
         "itfraction.cif.*_space_group_IT_number 2.5 is not a space group number \\(1 to 230\\)"},
        {"itbyops.cif", kCell + sg + "loop_\n_space_group_symop_operation_xyz\n'x,y,z'\n'-x,-y,-z'\n" + atoms,
         "itbyops.cif.*_space_group_IT_number 225 is not the space group of the 2 symmetry operations given, which "
         "form space group 2 \\(P-1\\)"},
        {"threefold.cif", kCell + "loop_\n_space_group_symop_operation_xyz\n'x,y,z'\n'-y,x-y,z'\n'-x+y,-x,z'\n" + atoms,
         "threefold.cif.*the cell \\(a, b, c = 5.43\\(1\\), 5.43, 5.43 Angstrom, alpha, beta, gamma = 90, 90, 90 "
         "degrees\\) does not have the symmetry of operation 2 \\(-y,x-y,z\\) of _space_group_symop_operation_xyz"},
        {"hexhall.cif", kCell + "_space_group_name_Hall '-P 6 2'\n" + atoms,
         "hexhall.cif.*does not have the symmetry of operation [0-9]+ .* of space group 191 \\(P6/mmm\\) from "
         "_space_group_name_Hall"},
        {"tetragonal.cif", without(kCell, "_cell_length_b 5.43") + "_cell_length_b 5.55\n_space_group_IT_number 123\n" +
                               atoms,
         "tetragonal.cif.*operation .* \\(-y,x,z\\) of space group 123 \\(P4/mmm\\) in its standard setting"},
        {"gamma.cif", without(kCell, "_cell_angle_gamma 90") + "_cell_angle_gamma -90\n_space_group_IT_number 2\n" +
                          atoms,
         "gamma.cif.*item _cell_angle_gamma is -90, not an angle between 0 and 180 degrees"},
        {"flat.cif", without(without(without(kCell, "_cell_angle_alpha 90"), "_cell_angle_beta 90"),
                             "_cell_angle_gamma 90") +
                         "_cell_angle_alpha 170\n_cell_angle_beta 100\n_cell_angle_gamma 90\n_space_group_IT_number 2\n" +
                         atoms,
         "flat.cif.*the cell angles _cell_angle_alpha, _cell_angle_beta, _cell_angle_gamma = 170, 100, 90 degrees "
         "give no cell volume"},
        {"negative.cif", without(kCell, "_cell_length_b 5.43") + "_cell_length_b -5.43\n" + sg + atoms,
         "negative.cif.*item _cell_length_b is -5.43, not a positive length"},
        {"underflow.cif", without(kCell, "_cell_length_a 5.43(1)") + "_cell_length_a 1e-200\n_space_group_IT_number 1\n" +
                              atoms,
         "underflow.cif.*the cell \\(a, b, c = 1e-200, .*\\) has a metric beyond double precision"},
        {"far.cif", kCell + sg + without(atoms, "Si 0 0 0") + "Si 0 1e30 0\n",
         "far.cif.*atom site 1 \\(Si\\): _atom_site_fract_y \"1e30\" is beyond 1e6 cells"},
        {"cucucu.cif", kCell + sg + without(atoms, "Si 0 0 0") + "CuCuCu 0 0 0\n",
         "cucucu.cif.*atom site 1: _atom_site_type_symbol \"CuCuCu\" is not an element symbol"},
        // A site without a type symbol takes its element from its label by the same rule, and is named by it.
        {"wat.cif", kCell + sg + labelled + "Wat 0 0 0\n",
         "wat.cif.*atom site 1: _atom_site_label \"Wat\" is not an element symbol .*; give the site's element in "
         "_atom_site_type_symbol"},
        {"deuterium.cif", kCell + sg + labelled + "D1 0 0 0\n",
         "deuterium.cif.*atom site 1: unknown element \"D1\" in _atom_site_label; give the site's element in "
         "_atom_site_type_symbol"},
        // Lattice parameters whose rounding spans cells of another symmetry than their operations'.
        {"tenfold.cif", without(kCell, "_cell_length_a 5.43(1)") + "_cell_length_a 1e1\n" + sg + atoms,
         "tenfold.cif.*the cell \\(a, b, c = 1e1, 5.43, 5.43 Angstrom, .*\\) does not have the symmetry of operation "
         ".* of space group 225 \\(Fm-3m\\) in its standard setting"},
        {"hundred.cif", without(kCell, "_cell_angle_gamma 90") + "_cell_angle_gamma 1e2\n_space_group_IT_number 194\n" +
                            atoms,
         "hundred.cif.*gamma = 90, 90, 1e2 degrees\\) does not have the symmetry of operation .* of space group 194"},
        // Items that name another space group than the crystal's.
        {"hallbyit.cif", kCell + "_space_group_IT_number 2\n_space_group_name_Hall '-F 4 2 3'\n" + atoms,
         "hallbyit.cif.*_space_group_IT_number 2 is not the space group of _space_group_name_Hall \"-F 4 2 3\", which "
         "is space group 225 \\(Fm-3m\\)"},
        {"hmbyops.cif", kCell + "_space_group_IT_number 2\n_space_group_name_H-M_alt 'F m -3 m'\n" + inversion + atoms,
         "hmbyops.cif.*_space_group_name_H-M_alt \"F m -3 m\" \\(space group 225\\) is not the space group of the 2 "
         "symmetry operations given, which form space group 2 \\(P-1\\)"},
        {"hallbyops.cif", kCell + "_space_group_name_Hall '-F 4 2 3'\n" + inversion + atoms,
         "hallbyops.cif.*_space_group_name_Hall \"-F 4 2 3\" \\(space group 225\\) is not the space group of the 2 "
         "symmetry operations given"},
        {"hmbyit.cif", kCell + sg + "_symmetry_space_group_name_H-M 'P -1'\n" + atoms,
         "hmbyit.cif.*_symmetry_space_group_name_H-M \"P -1\" \\(space group 2\\) is not the space group of "
         "_space_group_IT_number 225 \\(Fm-3m\\)"},
        // The number alone stands for the standard setting (P 1 21/c 1); coordinates of another setting read with
        // its operations would be wrong without any sign of it.
        {"settingbyit.cif",
         "data_x\n_cell_length_a 5\n_cell_length_b 6\n_cell_length_c 7\n_cell_angle_alpha 90\n_cell_angle_beta 100\n"
         "_cell_angle_gamma 90\n_space_group_IT_number 14\n_space_group_name_H-M_alt 'P 1 21/n 1'\n" + atoms,
         "settingbyit.cif.*_space_group_name_H-M_alt \"P 1 21/n 1\" names a setting of space group 14 other than its "
         "standard setting P 1 2_1/c 1, for which _space_group_IT_number alone stands"},
        // Files the CIF library would take minutes to parse: its time grows with the square of the number of
        // data names (CIF 2.0 lists given as items alike), and with the number of values and data blocks.
        {"names.cif", kCell + sg + atoms + many("_name_{} 1\n", 1000),
         "names.cif\": 1011 data names, more than the 1000 a crystal structure file may hold"},
        {"lists.cif", "#\\#CIF_2.0\n" + kCell + sg + atoms + many("_list_{} [1 2]\n", 1000),
         "lists.cif\": 1011 data names, more than the 1000"},
        {"values.cif", kCell + sg + atoms + "loop_\n_value\n" + many("{}\n", 50000),
         "values.cif\": 50011 values, more than the 50000 a crystal structure file may hold"},
        {"blocks.cif", kCell + sg + atoms + many("data_b{}\n", 1000),
         "blocks.cif\": 1001 data blocks and save frames, more than the 1000"},
        // CIF 2.0 lists and tables beyond what the CIF library parses and stores (its parse never ended).
        {"nested.cif", "#\\#CIF_2.0\n" + kCell + sg + "_list " + std::string(65, '[') + std::string(65, ']') + "\n" + atoms,
         "nested.cif\", line 10: lists or tables nested 65 deep, more than the 32 levels"},
        {"longlist.cif", "#\\#CIF_2.0\n" + kCell + sg + "loop_\n_id\n_list\n1 [" + std::string(100, '1') + " 2]\n" +
                             "2 [" + fmt::format("{}", fmt::join(std::vector<int>(100, 7), " ")) + "]\n" + atoms,
         "longlist.cif.*item _list holds a list value of 1812 bytes as the CIF library stores it, more than the 512"},
    };
    for (const Case& c : cases) {
        const std::string path = write(c.name, c.text);
        EXPECT_ERROR(read(path), 1, c.regex) << c.name;
    }
    EXPECT_ERROR(read((dir_ / "absent.cif").string()), 1,
                "cannot open crystal structure file \".*absent.cif\"");
}

TEST_F(CrystalFiles, InitialisedCellIsReadyForTheDynamicalPrograms)
{
    crystal::UNITCELL cell;
    diffraction::DYNTYPE dyn;
    diffraction::ReflectionRecord rlp;
    initializershdf::initialize_cell(cell, dyn, rlp, example("Ni3Al.cif") + "   ", 0.05f, 200.0f, 0);
    EXPECT_NEAR(cell.mLambda, 0.0025079, 6e-8);
    EXPECT_EQ(cell.apos.size(), 2u);
    EXPECT_EQ(cell.imh, 15);
    EXPECT_EQ(dyn.U0, cell.lut(0, 0, 0));
    EXPECT_GT(dyn.U0.real(), 0.0);
    diffraction::ReflectionRecord r;
    diffraction::calcucg(cell, r, {1, 1, 0});
    EXPECT_NEAR(std::abs(cell.lut(1, 1, 0) - r.Ucg), 0.0, 1e-12);
    // A second phase with the same voltage has the same wavelength.
    crystal::UNITCELL ni;
    initializershdf::initialize_cell(ni, dyn, rlp, example("Ni.cif"), 0.05f, 200.0f, 0);
    EXPECT_EQ(ni.mLambda, cell.mLambda);
    EXPECT_ERROR(initializershdf::initialize_cell(ni, dyn, rlp, (dir_ / "none.cif").string(), 0.05f, 200.0f, 0), 1,
                 "none.cif");
}

// Cells whose Fourier-coefficient table took minutes: a 50 Angstrom cell with gamma = 179.99 degrees (a box of
// 8 million entries around the few hundred the lists can reach) and 5,000 sites of one kind (the absorptive
// factor computed anew for each). Each is now set up in about a second, with the coefficients of calcucg, and
// a lookup outside the computed sphere reports the entry absent.
TEST_F(CrystalFiles, LargeTablesAreSetUpWithTheCoefficientsOfCalcucg)
{
    auto cif = [](double a, double gamma, const std::string& sites) {
        return fmt::format("data_x\n_cell_length_a {0}\n_cell_length_b {0}\n_cell_length_c {0}\n_cell_angle_alpha 90\n"
                           "_cell_angle_beta 90\n_cell_angle_gamma {1}\nloop_\n_space_group_symop_operation_xyz\n"
                           "'x,y,z'\nloop_\n_atom_site_type_symbol\n_atom_site_fract_x\n_atom_site_fract_y\n"
                           "_atom_site_fract_z\n{2}",
                           a, gamma, sites);
    };
    std::string many;
    for (int i = 0; i < 5000; ++i) {
        many += fmt::format("Ni {:.5f} {:.5f} {:.5f}\n", (i % 23) / 23.0, (i % 29) / 29.0, (i % 31) / 31.0);
    }
    struct Case {
        std::string name, text;
        float dmin;
        std::array<int, 3> probe;  // an entry of the sphere
    };
    const Case cases[] = {{"oblique.cif", cif(50.0, 179.99, "Ni 0 0 0\n"), 0.1f, {3, -3, 1}},
                          {"sites.cif", cif(3.524, 90.0, many), 0.1f, {1, 1, 1}}};
    for (const Case& c : cases) {
        crystal::UNITCELL cell;
        diffraction::DYNTYPE dyn;
        diffraction::ReflectionRecord rlp;
        initializershdf::initialize_cell(cell, dyn, rlp, write(c.name, c.text), c.dmin, 200.0f, 0);
        for (const std::array<int, 3>& g : {std::array<int, 3>{0, 0, 0}, c.probe}) {
            ASSERT_TRUE(cell.inlut(g[0], g[1], g[2])) << c.name;
            diffraction::ReflectionRecord r;
            diffraction::calcucg(cell, r, g);
            EXPECT_NEAR(std::abs(cell.lut(g[0], g[1], g[2]) - r.Ucg), 0.0, 1e-9 * std::abs(r.Ucg)) << c.name;
        }
        // A corner of the box lies beyond the sphere of twice 1/dmin.
        EXPECT_FALSE(cell.inlut(cell.imh, cell.imk, cell.iml)) << c.name;
    }
}

// Reads a dataset of doubles or ints and its dims through the HDF5 C API.
template <typename T>
std::vector<T> readdataset(hid_t file, const char* path, hid_t type, std::vector<hsize_t>& dims)
{
    const hid_t ds = H5Dopen2(file, path, H5P_DEFAULT);
    EXPECT_GE(ds, 0) << path;
    const hid_t space = H5Dget_space(ds);
    dims.assign(static_cast<std::size_t>(H5Sget_simple_extent_ndims(space)), 0);
    H5Sget_simple_extent_dims(space, dims.data(), nullptr);
    std::vector<T> data(static_cast<std::size_t>(H5Sget_simple_extent_npoints(space)));
    EXPECT_GE(H5Dread(ds, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, data.data()), 0);
    H5Sclose(space);
    H5Dclose(ds);
    return data;
}

TEST_F(CrystalFiles, CrystalDataGroupReadsBack)
{
    const crystal::UNITCELL cell = read(example("Ni3Al.cif"));
    const std::string path = (dir_ / "xtal.h5").string();
    int status = 0;
    hdfsupport::h5open_korvex(status);
    hdfsupport::HDFStack stack;
    ASSERT_EQ(hdfsupport::hdf_createfile(path, stack), 0);
    EXPECT_EQ(hdfsupport::savedatahdf(cell, stack), 0);
    EXPECT_EQ(stack.size(), 1u);  // the file is on top again
    EXPECT_NE(hdfsupport::savedatahdf(cell, stack), 0);  // the group exists: reported, not hidden
    EXPECT_EQ(stack.size(), 1u);
    hdfsupport::hdf_pop(stack, true);

    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    ASSERT_GE(file, 0);
    std::vector<hsize_t> dims;
    const auto lattice = readdataset<double>(file, "CrystalData/LatticeParameters", H5T_NATIVE_DOUBLE, dims);
    EXPECT_EQ(dims, (std::vector<hsize_t>{6}));
    EXPECT_EQ(lattice, (std::vector<double>{0.3568, 0.3568, 0.3568, 90, 90, 90}));
    const auto atoms = readdataset<double>(file, "CrystalData/AtomData", H5T_NATIVE_DOUBLE, dims);
    EXPECT_EQ(dims, (std::vector<hsize_t>{2, 5}));  // (sites, 5) slowest first
    const std::vector<double> want{0, 0, 0, 1, 0.00816, 0, 0.5, 0.5, 1, 0.0037};
    ASSERT_EQ(atoms.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(atoms[i], want[i], 1e-15) << i;
    const auto types = readdataset<int>(file, "CrystalData/Atomtypes", H5T_NATIVE_INT, dims);
    EXPECT_EQ(types, (std::vector<int>{13, 28}));
    const auto sg = readdataset<int>(file, "CrystalData/SpaceGroupNumber", H5T_NATIVE_INT, dims);
    EXPECT_EQ(sg, (std::vector<int>{221}));

    // The file name as a variable-length string.
    const hid_t ds = H5Dopen2(file, "CrystalData/CrystalFileName", H5P_DEFAULT);
    ASSERT_GE(ds, 0);
    const hid_t strtype = H5Tcopy(H5T_C_S1);
    H5Tset_size(strtype, H5T_VARIABLE);
    char* name = nullptr;
    ASSERT_GE(H5Dread(ds, strtype, H5S_ALL, H5S_ALL, H5P_DEFAULT, &name), 0);
    EXPECT_EQ(std::string(name), example("Ni3Al.cif"));
    H5free_memory(name);
    H5Tclose(strtype);
    H5Dclose(ds);
    H5Fclose(file);
}

}  // namespace
