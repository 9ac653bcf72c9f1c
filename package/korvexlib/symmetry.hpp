// Space-group symmetry of a UNITCELL: operations from their text form ("-x+1/2, y, -z") or from
// spglib's database, the equivalent positions of the atom sites, and the lattice-centring test.
#pragma once

#include "korvexlib/crystal.hpp"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace symmetry {

// Parses one operation in the "x, y, z" form of crystallographic files ("-y+1/2, x-y, z+0.25"):
// signed x, y, z terms and constant fractions or decimals per component. Returns false, with the reason
// in `why`, for anything else. The translation is reduced to [0, 1).
bool parsesymop(std::string_view text, crystal::SymOp& op, std::string& why);

// The operation as "x,y,z"-style text ("-y,x-y,z+0.5"), for messages.
std::string optext(const crystal::SymOp& op);

// Most operations a list may hold. A space group has at most 48 point operations, and a conventional cell at
// most 4 centring translations (F): 192 operations. A supercell setting multiplies the translations; 1536
// admits an F cell doubled along all three axes, beyond any setting in use, and keeps the group test (which
// grows with the square of the count) to a fraction of a second.
inline constexpr std::size_t kMaxGroupOperations = 1536;

// True when the operations form a space group modulo lattice translations: the identity is among them, no
// operation is listed twice, and every product of two is in the list. Otherwise false, with the first fault
// (1-based operation numbers in list order) in `why`.
bool checkgroup(const std::vector<crystal::SymOp>& ops, std::string& why);

// Hall number (1..530) of the standard setting of space group `itnumber` (1..230): spglib's first
// setting of that group (unique axis b, cell choice 1, origin choice 1, hexagonal axes). 0 when out of range.
int standardhallnumber(int itnumber);

// Hall number whose Hall symbol equals `hallsymbol` (blanks and case ignored); 0 when none.
int hallnumberfromsymbol(std::string_view hallsymbol);

// Number (1..230) of the space group a Hermann-Mauguin symbol names in any setting spglib tabulates, full or
// short ("P 1 21/n 1", "P 21/n", "F m -3 m"; blanks, underscores, quotes and case ignored, as is an origin or axes
// choice after ':'); 0 when the symbol is none of these (older spellings such as "Fm3m" or "Cmca" among them).
int itnumberfromhmsymbol(std::string_view hmsymbol);

// True when the Hermann-Mauguin symbol names a setting of space group `itnumber` other than its standard one
// ("P 1 21/n 1" of 14, whose standard setting is "P 1 21/c 1"); false for the group's own short symbol, a name of
// the standard setting, or a symbol spglib does not tabulate.
bool hmsymbolnamesanothersetting(std::string_view hmsymbol, int itnumber);

// Fills the cell's operations, number, symbol and centrosymmetry from spglib's database entry.
void getdatabasesymmetry(crystal::UNITCELL& cell, int hallnumber);

// Completes the space-group information of a cell whose operations were given explicitly: the
// centrosymmetry flag and, when SYM_SGnum is 0, the number and symbol spglib recognises.
void identifyspacegroup(crystal::UNITCELL& cell);

// All equivalent positions of every atom site, reduced to [0, 1) with duplicates merged, into cell.apos.
// `sw` "v" is the only switch (the positions of the conventional cell); another ends the run.
void calcpositions(crystal::UNITCELL& cell, std::string_view sw = "v");

// The pure translations among the cell's operations (lattice centring vectors, in [0, 1)).
std::vector<Eigen::Vector3d> centringvectors(const crystal::UNITCELL& cell);

// False when the lattice centring forbids reflection g (g.t not an integer for a centring vector t).
bool isgallowed(const crystal::UNITCELL& cell, const std::array<int, 3>& g);

}  // namespace symmetry
