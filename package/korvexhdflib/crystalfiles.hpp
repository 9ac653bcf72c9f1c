// Crystal structure files: reading a CIF into a UNITCELL (cell, space group, atom sites), the cell
// initialiser of the dynamical programs (positions, wavelength, Fourier-coefficient table), and the
// crystal data group written into result files.
#pragma once

#include "korvexhdflib/hdfsupport.hpp"
#include "korvexlib/crystal.hpp"
#include "korvexlib/diffraction.hpp"

#include <string_view>

namespace hdfsupport {

// Fills the cell from the first data block of the CIF named by cell.fname (the name as given, trailing
// blanks removed; no data-folder prefix): lattice parameters (Angstrom in the file, nm in the
// cell), metric and structure matrices, the space group and the atom sites. The space group comes from
// the symmetry-operation loop (_space_group_symop_operation_xyz or _symmetry_equiv_pos_as_xyz) or, when
// the file has none, from the Hall symbol (_space_group_name_Hall) or the International Tables number
// (_space_group_IT_number, _symmetry_Int_Tables_number) through spglib's database, standard setting; a
// number alone is refused for the groups tabulated with two origins, where the coordinates depend on it.
// Atom sites: _atom_site_type_symbol (an element symbol, alone or with a charge or number: "Cu2+", "O1"; a site
// without one reads its _atom_site_label alike: "Cu1", "O1W") gives Z; _atom_site_fract_x/y/z;
// _atom_site_occupancy (default 1); _atom_site_B_iso_or_equiv or _atom_site_U_iso_or_equiv (B = 8 pi^2 U),
// default crystal::kDefaultDebyeWaller when neither is given.
// The file is read alike with LF, CR LF or CR line ends and with a UTF-8 byte-order mark. A missing file or
// item, an item that is not a number, and values that describe no crystal end the run with a message naming
// the file and the item: an IT number that is not a whole number 1 to 230, an IT number, Hall or Hermann-Mauguin
// symbol that names another group than the operations or the other items given beside it, a length not
// positive, an angle not strictly between 0 and 180 degrees, angles that give no volume, an operation that does
// not map the cell's metric onto itself within the rounding (or three standard uncertainties, at most 1 % of a
// length and 1 degree) of the parameters, a coordinate beyond 1e6, a type symbol or label that goes on past its
// element, CIF 2.0 list or table values nested deeper than 32 levels or too large for the CIF library to store,
// and files with more data names, values or data blocks than the library parses in seconds (1000, 50000, 1000).
// The space group's symbol is the file's Hermann-Mauguin symbol where it is given beside a number and names the
// group, else spglib's.
// Verbose prints a summary of the structure.
void crystaldata(crystal::UNITCELL& cell, bool verbose = false);

// Writes the crystal data as the group "CrystalData" of the object on top of the stack, which is on top
// again afterwards: "CrystalFileName" (string), "LatticeParameters" (6 doubles: a, b, c in nm; alpha,
// beta, gamma in degrees), "SpaceGroupNumber", "SpaceGroupSetting" (spglib Hall number, 0 if none),
// "SpaceGroupSymbol" (string), "Natomtypes", "Atomtypes" (Z per site), "AtomData" (5 x sites, first index
// fastest: x, y, z, occupancy, B in nm^2; h5py shape (sites, 5)). Returns 0 or the first failed status.
int savedatahdf(const crystal::UNITCELL& cell, HDFStack& stack);

}  // namespace hdfsupport

namespace initializershdf {

// Sets up a crystal phase for the dynamical programs: a fresh cell read from xtalname, its voltage
// (kV) and wavelength, all equivalent atom positions, and the Fourier-coefficient table of every
// reflection, differences included, of the lists with d-spacing >= dmin (nm). rlp's method code "WK"
// is used (set when empty); dyn receives U_0 and dmin, rlp the quantities of (0 0 0). verbose != 0 prints the structure and wavelength.
void initialize_cell(crystal::UNITCELL& cell, diffraction::DYNTYPE& dyn, diffraction::ReflectionRecord& rlp,
                     std::string_view xtalname, float dmin, float voltage, int verbose = 0);

}  // namespace initializershdf
