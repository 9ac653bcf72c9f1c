// Namelist values of a program run stored in its HDF5 result file, one dataset per record field, named after
// the field, in the group on top of the stack.
#pragma once

#include "korvexhdflib/hdfsupport.hpp"
#include "korvexlib/namelisthandlers.hpp"

namespace namelisthdfwriters {

// The fields of the &KXgammaSTEM record: "voltage", "mindspacing", "convergence" (single reals),
// "eulerangles" (3 single reals, degrees), "platformnumber", "devicenumber" (32-bit integers) and
// "gammacrystalfile", "gammaprimecrystalfile", "microstructurefile", "outputfile" (one-entry string arrays,
// trailing blanks removed). Returns 0 or the first failed status; every dataset is attempted.
int hdfwritegammastemdcinamelist(hdfsupport::HDFStack& stack, const namelisthandlers::GammaSTEMNameListType& enl);

}  // namespace namelisthdfwriters
