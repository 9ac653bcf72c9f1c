// Dynamical matrices of a many-beam calculation over the members of a reflection list.
//
// The "Struc" form, the one form the library builds, in 1/nm (dpsi/dz = i A psi, z the depth in nm):
//   A(i, j) = pi lambda U_{g_i - g_j}                 i != j   (coupling; |.| = pi / xi_{g_i - g_j})
//   A(i, i) = 2 pi s_{g_i} + pi lambda U_0             (excitation error and mean inner potential)
// with U the cell's complex Fourier coefficients (absorption in their imaginary parts, 1/nm^2), lambda the
// cell's wavelength (1/lambda stands for the normal component of the wave vector, which keeps A Hermitian
// without absorption) and s_g the excitation error that the list builder stored in the node (so matrices of
// two phases built over the same nodes share their excitation errors).
#pragma once

#include "korvexlib/crystal.hpp"
#include "korvexlib/diffraction.hpp"
#include "korvexlib/gvectors.hpp"

#include <complex>
#include <cstdint>
#include <string_view>
#include <vector>

namespace mbmodule {

// Fills DynMat (nn x nn complex, first index fastest, sized by the caller or resized here) with the dynamical
// matrix of the nn members that follow listroot in the form `dmformat` ("Struc" is the one known; any other
// ends the run with a message). rlp is used as work space for reflections outside the cell's table. rlr is the
// caller's node pointer, used for the walk and left on the last member; nn = 0 gives an empty matrix. Walking
// fewer than nn members ends the run with a message. `bethe` is accepted for call compatibility (0: every
// member counts as a full beam).
void getdynmat(const crystal::UNITCELL& cell, const gvectors::ReflectionListNode& listroot,
               const gvectors::ReflectionListNode*& rlr, diffraction::ReflectionRecord& rlp,
               std::vector<std::complex<double>>& DynMat, int32_t nn, int bethe = 0,
               std::string_view dmformat = "Struc");

// The same for the nn members that follow listroot along the next links, without strong or weak flags.
void getdynmatmaster(const crystal::UNITCELL& cell, const gvectors::ReflectionListNode& listroot,
                     std::vector<std::complex<double>>& DynMat, int32_t nn);

}  // namespace mbmodule
