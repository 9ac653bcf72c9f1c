// KorvexHDFLib: the HDF5 layer, experimental pattern files and scan orientations, crystal structure
// files, the rectangular-grid bivariate interpolation and the namelist writers of the result files.
#pragma once

#include "korvexhdflib/hdfsupport.hpp"
#include "korvexhdflib/patternmod.hpp"
#include "korvexhdflib/crystalfiles.hpp"
#include "korvexhdflib/grid_interpolation.hpp"
#include "korvexhdflib/namelisthdfwriters.hpp"
