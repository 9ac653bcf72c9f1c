// KorvexHDFLib: the HDF5 layer, experimental pattern files and scan orientations, crystal structure
// files, and the rectangular-grid bivariate interpolation.
#pragma once

#include "korvexhdflib/hdfsupport.hpp"
#include "korvexhdflib/patternmod.hpp"
#include "korvexhdflib/crystalfiles.hpp"
#include "korvexhdflib/grid_interpolation.hpp"
