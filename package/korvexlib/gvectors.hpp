// Reflection lists of the dynamical programs: the list node, the owner of a list's nodes, and the Bethe
// thresholds that decide which reflections of a cell take part in a many-beam calculation for a given beam.
//
// Bethe criterion. For a reflection g with excitation error s_g (1/nm) and Fourier coefficient U_g (1/nm^2)
// the dimensionless deviation  w_g = |s_g| / (lambda |U_g|) = |s_g| xi_g  (xi_g the extinction distance)
// measures how far g is from its Bragg condition in units of its own coupling strength. Then:
//   - the transmitted beam (0 0 0) is always kept, strong;
//   - a reflection with |U_g| < |U_0| / c3 (structurally absent or negligible) is left out;
//   - a reflection with |s_g| > sgdbdiff (1/nm) is left out, whatever its strength;
//   - w_g <= c1: kept, strong;  c1 < w_g <= c2: kept, weak;  w_g > c2: left out.
// The defaults (c1, c2, c3, sgdbdiff) = (8.0, 50.0, 100.0, 1.0) keep, at 200 kV, the strong fundamental fcc
// reflections (U_g about 10 1/nm^2) out to the |s_g| limit of 1 1/nm and the ten times weaker L1_2 superlattice
// reflections out to about 0.14 1/nm; such reflections are strong within about 0.2 and 0.02 1/nm.
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <deque>

namespace gvectors {

// Thresholds of the Bethe criterion (see the header comment).
struct BetheParameterType {
    float c1 = 8.0f;        // strong-beam limit on w_g
    float c2 = 50.0f;       // weak-beam limit on w_g
    float c3 = 100.0f;      // reflections with |U_g| below |U_0| / c3 are left out
    float sgdbdiff = 1.0f;  // largest |s_g| of any kept reflection, 1/nm
};

// Fills the record with the library's standard thresholds (the values above); unless silent, prints them.
void set_bethe_parameters(BetheParameterType& bethe, bool silent = true);

// One node of a reflection list. A list is a head node, whose only used field is `next`, followed by its
// members linked through `next`; strong and weak members are also chained through `nexts` and `nextw`.
struct ReflectionListNode {
    std::array<int32_t, 3> hkl{};          // Miller indices h, k, l
    bool strong = false;                   // treated as a strong beam
    bool weak = false;                     // treated as a weak beam
    int32_t variant = 0;                   // variant class 0..3 (set by the gamma programs)
    ReflectionListNode* next = nullptr;    // next member of the list
    ReflectionListNode* nexts = nullptr;   // next strong member
    ReflectionListNode* nextw = nullptr;   // next weak member
    // Filled by the list builder:
    double sg = 0.0;                       // excitation error for the builder's beam, 1/nm
    std::complex<double> Ucg{};            // Fourier coefficient U_g + i U'_g of the builder's cell, 1/nm^2
    double xg = 0.0;                       // extinction distance 1 / (lambda |U_g|), nm
    double w = 0.0;                        // Bethe deviation |s_g| xi_g (0 for the transmitted beam)
};

// A reflection list with the storage of its members: `head.next` leads to the first member. The members'
// addresses stay fixed for the owner's lifetime (other lists may re-link them), so the owner is not copied.
struct ReflectionList {
    ReflectionListNode head;
    std::deque<ReflectionListNode> nodes;

    ReflectionList() = default;
    ReflectionList(const ReflectionList&) = delete;
    ReflectionList& operator=(const ReflectionList&) = delete;
    ReflectionList(ReflectionList&&) = default;
    ReflectionList& operator=(ReflectionList&&) = default;

    // Appends a member holding hkl after the current last member and returns it.
    ReflectionListNode& append(const std::array<int32_t, 3>& hkl);
    // Empties the list.
    void clear();
};

}  // namespace gvectors
