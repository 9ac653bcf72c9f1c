// Reflection lists of a crystal for one incident beam: every reflection with d-spacing >= dmin that the
// Bethe thresholds keep (gvectors.hpp), the transmitted beam first.
#pragma once

#include "korvexlib/crystal.hpp"
#include "korvexlib/gvectors.hpp"

#include <array>
#include <cstdint>
#include <functional>

namespace initializers {

// Optional filter of the list builder: a reflection is offered to the Bethe criterion only when it returns
// true (the transmitted beam is always kept). Used to build reduced beam sets, such as a two-beam case.
using ReflectionFilter = std::function<bool(const std::array<int32_t, 3>& hkl)>;

// Builds listroot's list for the cell: the transmitted beam (0 0 0) first, then every reflection g with
// d = 1/|g| >= dmin (nm) that the Bethe criterion keeps, ordered by increasing |g|, then by decreasing h, k, l.
// k: the incident wave vector in reciprocal components of the cell (1/nm, length 1/lambda); FN: the foil
// normal in Cartesian components (any length; reciprocal components of a cubic cell are parallel to them).
// Each member gets its excitation error, Fourier coefficient (from the cell's table), extinction distance and
// Bethe deviation, its strong or weak flag, and the strong and weak chains are linked. nref receives the
// member count. The cell must be initialised (wavelength and Fourier-coefficient table); a cut-off that is not
// positive or a zero wave vector ends the run with a message.
void initialize_reflectionlist(const crystal::UNITCELL& cell, gvectors::ReflectionList& listroot,
                               const gvectors::BetheParameterType& BetheParameters, const std::array<float, 3>& FN,
                               const std::array<float, 3>& k, float dmin, int32_t& nref,
                               const ReflectionFilter& keep = {});

}  // namespace initializers
