// Elastic electron scattering-factor parameters of the neutral atoms (Weickenmeier-Kohl form) and the
// element symbols, indexed by atomic number Z = 1..98.
#pragma once

#include <array>
#include <string_view>

namespace scatteringtables {

// One row of the Weickenmeier-Kohl table: the dimensionless V and the six widths B_1..B_6 in Angstrom^2.
// The amplitudes follow from Z and V: A_1 = A_2 = A_3 = Z / (8 pi^2 a0 3 (1 + V)), A_4 = A_5 = A_6 = V A_1.
struct WKParameters {
    int Z;
    const char* symbol;
    double V;
    std::array<double, 6> B;
};

inline constexpr int kMaxZ = 98;

// The row of element Z (1..98); any other Z ends the run with a message naming it.
const WKParameters& wk_parameters(int Z);

// The six amplitudes A_i (1/Angstrom) of element Z.
std::array<double, 6> wk_amplitudes(int Z);

// Element symbol of Z ("Ni"), or "" outside 1..98.
std::string_view element_symbol(int Z);

// Atomic number of an element symbol, case-insensitive ("NI", "ni", "Ni"); 0 when unknown.
int atomic_number(std::string_view symbol);

}  // namespace scatteringtables
