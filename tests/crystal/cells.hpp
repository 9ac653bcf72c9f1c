// Small cells built in code for the crystal tests: a lattice, a space group from spglib's database
// and a list of sites, with the beam set up when a voltage is given.
#pragma once

#include "korvexlib/crystal.hpp"
#include "korvexlib/diffraction.hpp"
#include "korvexlib/symmetry.hpp"

#include <string>
#include <vector>

namespace testcells {

struct Site {
    int Z;
    double x, y, z;
    double Bnm2 = 0.0;
    double occupancy = 1.0;
};

// a, b, c in nm, angles in degrees; voltage in kV (0: no beam quantities).
inline crystal::UNITCELL make(double a, double b, double c, double alpha, double beta, double gamma, int itnumber,
                              const std::vector<Site>& sites, double voltage = 0.0)
{
    crystal::UNITCELL cell;
    cell.fname = "test cell";
    cell.a = a;
    cell.b = b;
    cell.c = c;
    cell.alpha = alpha;
    cell.beta = beta;
    cell.gamma = gamma;
    crystal::calcmatrices(cell);
    symmetry::getdatabasesymmetry(cell, symmetry::standardhallnumber(itnumber));
    for (const Site& s : sites) {
        crystal::AtomSite site;
        site.Z = s.Z;
        site.pos = {s.x, s.y, s.z};
        site.B = s.Bnm2;
        site.occupancy = s.occupancy;
        cell.atoms.push_back(site);
    }
    symmetry::calcpositions(cell, "v");
    if (voltage > 0.0) {
        cell.voltage = voltage;
        diffraction::ReflectionRecord rlp;
        diffraction::calcwavelength(cell, rlp, 3, false);
    }
    return cell;
}

inline crystal::UNITCELL cubic(double a, int itnumber, const std::vector<Site>& sites, double voltage = 0.0)
{
    return make(a, a, a, 90.0, 90.0, 90.0, itnumber, sites, voltage);
}

}  // namespace testcells
