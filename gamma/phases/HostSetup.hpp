// The host set-up shared by KXgammaOpenCL and KXgammaSTEM: crystal phases and incident beam, the gamma'
// reflection list with its variant classes and sorted list, the dynamical matrices and variant phase factors,
// and the phase-field microstructure. GammaHostSetup holds everything the device stage uploads.
//
// Physical model, units and slice thickness: see the header of gamma/kernels/gamma.cl.
#pragma once

#include "korvexlib/crystal.hpp"
#include "korvexlib/diffraction.hpp"
#include "korvexlib/gvectors.hpp"
#include "korvexlib/initializers.hpp"
#include "korvexlib/namelisthandlers.hpp"

#include <array>
#include <complex>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kxgamma {

// Foil thickness that one voxel of the microstructure stands for along the beam, nm: one voxel is one slice.
inline constexpr double kSliceThickness = 0.5;

// The zero-order Fourier coefficient as the per-slice diagonal term exp(i (pi/2)(2 s_g + U0)) of the STEM-DCI
// programs needs it: lambda U_0 of the gamma' cell in 1/nm (the table entry (0 0 0), 1/nm^2, times the
// wavelength), each part rounded to single precision. With s_g in 1/nm that term is exactly the diagonal of the
// slice exp(kSliceThickness i A) of the "Struc" matrix A.
std::complex<float> SliceU0(const crystal::UNITCELL& gammaprimecell);

// Number of planes of the bright-field amplitude stack. With fewer reflections the planes beyond n stay zero.
inline constexpr int32_t kStackPlanes = 25;

// The two phases, each with its cell, dynamical record and reflection record.
struct CrystalPhases {
    crystal::UNITCELL gammacell, gammaprimecell;
    diffraction::DYNTYPE gammadyn, gammaprimedyn;
    diffraction::ReflectionRecord gammarlp, gammaprimerlp;
};

// The incident beam.
struct IncidentBeam {
    std::array<float, 3> eulerrad{};     // Euler angles, radians
    std::array<float, 4> q{};            // orientation quaternion
    std::array<float, 3> k0{};           // unit beam direction, Cartesian crystal frame
    std::array<float, 3> krgamma{};      // k0 / lambda in reciprocal components of the gamma cell
    std::array<float, 3> kr{};           // k0 / lambda in reciprocal components of the gamma' cell (length
                                         // 1/lambda in the gamma' metric): wave vector and foil normal of the
                                         // gamma' reflection list of KXgammaOpenCL
};

// The gamma' reflection list, its four variant classes and the sorted list (class 0, then 1, 2, 3).
struct GammaPrimeReflections {
    gvectors::ReflectionList list;                        // owns the nodes
    int32_t n = 0;                                        // number of reflections
    std::array<gvectors::ReflectionListNode, 4> classheads;  // class sub-list heads (re-linked members)
    std::array<int32_t, 4> classcounts{};                 // c0 .. c3
    gvectors::ReflectionListNode sortedhead;              // head of the sorted list
    std::vector<std::array<int32_t, 3>> hkl;              // Miller indices in sorted order (reflection i at i-1)
};

// Dynamical matrices (n x n, first index fastest, element (i, j) at (j-1) n + (i-1)), i times the "Struc"
// form in 1/nm, and the phase factors of the four variants (n x n x 4, slab v at (v-1) n^2).
struct DynamicalMatrices {
    int32_t n = 0;
    std::vector<std::complex<double>> A_g;                  // i x block-diagonal gamma matrix over the classes
    std::vector<std::complex<double>> A_gp;                 // i x gamma' matrix over the sorted list
    std::vector<std::complex<double>> VariantPhaseFactors;  // exp(-2 pi i (g_i - g_j) . t_v); slab 4 all ones
};

// The phase-field microstructure: order parameters of the four variants and the displacement per voxel.
// Arrays are first index fastest: eta_v(x, y, z) at (z-1) nx ny + (y-1) nx + (x-1); DF(c, x, y, z) at
// ((z-1) nx ny + (y-1) nx + (x-1)) 3 + (c-1). Displacements are in units of the cubic lattice parameter.
struct Microstructure {
    int32_t nx = 0, ny = 0, nz = 0;
    std::array<std::vector<float>, 4> eta;  // eta[0] .. eta[3]: eta1 .. eta4
    std::vector<float> DF;
};

// Incident directions of the STEM-DCI convergence cone: the tilt pairs (i, j) with i^2 + j^2 <= 100.
inline constexpr int32_t kConeDirections = 317;

// What KXgammaSTEM keeps of its matrices instead of A_g and A_gp (Np = n padded to a multiple of 16;
// matrices first index fastest).
struct STEMMatrices {
    int32_t n = 0;
    int32_t Np = 0;
    std::vector<std::complex<float>> A_g_offdiag;           // Np x Np: A_g without its diagonal, rows/columns > n zero
    std::vector<std::complex<double>> A_gp_offdiag;         // n x n: A_gp without its diagonal
    std::vector<std::complex<float>> VariantPhaseFactors;   // n x n x 4, single precision
    std::vector<std::complex<float>> A_gp_offdiag_single;   // Np x Np, zero: filled by the excitation-error phase
    std::vector<std::complex<float>> A_gp_variant;          // Np x Np, zero: the variant work matrix of the device phase
    float tc = 0.0f;                                        // tan(convergence / 1000)
};

// Everything of the host set-up of KXgammaOpenCL, in the order it is built.
struct GammaHostSetup {
    CrystalPhases phases;
    IncidentBeam beam;
    gvectors::BetheParameterType BetheParameters;
    GammaPrimeReflections reflections;
    DynamicalMatrices matrices;
    Microstructure microstructure;
};

// Everything of the host set-up of KXgammaSTEM, in the order it is built.
struct STEMHostSetup {
    std::string starttime, startdate;      // time stamp taken first, for the result file's header
    CrystalPhases phases;
    IncidentBeam beam;                     // q and k0 (kr and krgamma are not used)
    gvectors::BetheParameterType BetheParameters;
    GammaPrimeReflections reflections;     // the union of the lists of the 24 cone beams
    std::vector<int32_t> millerindices;    // 3 x n: column i holds h, k, l of reflection i of the sorted list
    STEMMatrices matrices;
    Microstructure microstructure;
};

// ---- Phases (one file each) ----

// Both cells from their crystal structure files with the namelist's voltage and d-spacing cut-off; prints
// "--> Finished initializing gamma phase" and "--> Finished initializing gamma prime phase".
void InitializeGammaPhases(const std::string& gammacrystalfile, const std::string& gammaprimecrystalfile,
                           float mindspacing, float voltage, CrystalPhases& phases);

// Orientation quaternion and beam direction k0 (both programs); krgamma and kr for KXgammaOpenCL.
IncidentBeam IncidentBeamDirection(const std::array<float, 3>& eulerangles, const CrystalPhases& phases);

// True when h, k and l are all even or all odd (parities of the absolute values).
bool IsFCCFundamental(int32_t h, int32_t k, int32_t l);
// Sets the variant class 1, 2 or 3 of a superlattice reflection's node.
void ClassifyReflectionVariant(gvectors::ReflectionListNode& node);
// Marks the first count members after head strong and not weak and chains them as strong beams.
void SetAllBeamsStrong(gvectors::ReflectionListNode& head, int32_t count);

// Classes of the n members of the list (class sub-lists, counts printed); then the sorted list and hkl.
void ClassifyVariants(GammaPrimeReflections& refl);
void SortReflectionList(GammaPrimeReflections& refl);

// The gamma and gamma' lists of KXgammaOpenCL with their messages, classes, sorted list and strong chain.
// `keep` restricts the gamma' list to reflections it accepts (a reduced beam set; empty: all).
void GammaPrimeReflectionList(const CrystalPhases& phases, const IncidentBeam& beam, float mindspacing,
                              const gvectors::BetheParameterType& bethe, GammaPrimeReflections& refl,
                              const initializers::ReflectionFilter& keep = {});

// Adds the members of newlist to the union: the first list becomes the union; later members not yet in it
// (equal Miller indices) are appended as new nodes holding their indices. newlist is emptied.
void MergeReflectionList(gvectors::ReflectionList& unionlist, gvectors::ReflectionList& newlist,
                         int32_t& unioncount, int32_t newcount);

// n padded to a multiple of 16: 16 times the single-precision ceiling of n / 16.
int32_t PaddedOrder(int32_t n);

// The union list of KXgammaSTEM over 24 beams on three rings of the convergence cone, with its messages and
// variant classes (the sorted list is built with the matrices). `keep` as for the bright-field list.
void GammaPrimeUnionList(const CrystalPhases& phases, const IncidentBeam& beam, float mindspacing, float convergence,
                         const gvectors::BetheParameterType& bethe, GammaPrimeReflections& refl,
                         const initializers::ReflectionFilter& keep = {});

// The figure that sets the device work of a slice: kSliceThickness times the 1-norm (largest column sum of
// |re| + |im|) of an n x n dynamical matrix (column by column) with the mean of its diagonal taken off, plus the
// single-precision rounding of that shift, which the device sees as part of the norm (a mean inner potential some
// 1e15 times too large leaves a small shifted norm but a rounding of some 1e8). The
// bright-field kernel splits each slice's exponential into that many Taylor sub-steps (rounded up); the
// STEM-DCI kernel squares its Taylor polynomial about log2 of it times. A voxel's matrix mixes the pure
// phases with weights that sum to 1, so its norm is at most the largest of theirs. NaN when the matrix is.
double SliceNorm(std::span<const std::complex<double>> A, int32_t n);

// Largest slice norm accepted; the bright-field kernel's time grows with it (one sub-step per unit, some 0.2 s
// each for 37 reflections over 32 x 32 x 100 voxels). Real crystals stay far below: about 0.5 to 2 at 200 kV (Ni,
// Ni3Al, Au, W, Pt, Pb, Th with up to 90 reflections), below 20 at 5 kV, about 70 for Pt or Th at 1 kV with some
// 280 reflections and 240 for Au at 0.1 kV. Cells far too small (a length of 1e-5 Angstrom gives 1e5, a = b = c =
// 1e-4 Angstrom a rounding of 1e6, a tetragonal Ni cell with c = 3e-4 Angstrom about 940) or a wavelength far too
// long would make the bright-field kernel run for minutes to days, and the STEM-DCI kernel round its
// exponential to nothing.
inline constexpr double kMaxSliceNorm = 400.0;

// Ends the run through `routine` naming the cell's crystal structure file and the figure when the slice norm
// of A (a matrix of that cell's phase) is above kMaxSliceNorm or not a number.
void CheckSliceNorm(std::string_view routine, const crystal::UNITCELL& cell, std::span<const std::complex<double>> A,
                    int32_t n);

// Phase factors of the four variants over the sorted list, double precision.
void ComputeVariantPhaseFactors(const gvectors::ReflectionListNode& sortedhead,
                                std::vector<std::complex<double>>& VariantPhaseFactors, int32_t n);

// A_gp, the per-class strong chains, the phase factors, the class blocks of A_g, times i (KXgammaOpenCL).
void GammaDynamicalMatrices(CrystalPhases& phases, GammaPrimeReflections& refl, DynamicalMatrices& mats);

// The class blocks of A_g, the sorted list and Miller-index array, A_gp, the single-precision phase factors and
// the split-off diagonals of KXgammaSTEM.
void STEMDynamicalMatrices(CrystalPhases& phases, GammaPrimeReflections& refl, float convergence,
                           std::vector<int32_t>& millerindices, STEMMatrices& mats);

// Host memory a program allocates per image column (nx x ny) once the microstructure is read, and what it is for,
// weighed with the microstructure against the machine's physical memory before anything is read.
struct ColumnHostMemory {
    std::uint64_t bytes = 0;
    std::string what;  // e.g. "the amplitudes Intensities (nx x ny x 317 x n single-precision values, n = 57)"
};

// Reads the microstructure file (relative to the data folder): order parameters from `opdataset` ("OP" or
// "CPLP") and displacements "DF" of the group "MicrostructureData"; `progname` names the program in the
// fatal error of a missing file. A path that cannot be followed, a file without the group or a dataset, a dataset
// that cannot be read (its type or its compression), fewer than 4 order parameters or 3 displacement components
// per voxel (the first 4 and 3 are taken), extents that disagree or are 0, sizes beyond 64 bits or beyond the
// machine's physical memory (with `columns`), and order parameters or displacements that are not finite end the
// run with a message naming the file, the dataset and the figure or element. Leaves HDF5 open.
void ReadMicrostructure(const std::string& microstructurefile, std::string_view opdataset, std::string_view progname,
                        Microstructure& micro, const ColumnHostMemory& columns = {});

// The whole host set-up of KXgammaOpenCL, in the documented order, from the namelist record.
void GammaOpenCLHostSetup(const namelisthandlers::GammaOpenCLNameListType& enl, GammaHostSetup& host,
                          const initializers::ReflectionFilter& keep = {});

// The widest probe semi-angle (mrad, rounded down to 0.1) that the cone's directions and the union reflection list
// serve with the d-spacing cut-off `mindspacing` (nm); NaN for a cut-off that is not a positive number. A reflection
// enters the list where one ring beam of the cone gives it |sg| <= sgdbdiff (1/nm, the standard thresholds) and has
// |g| <= 1/mindspacing; two directions of a cone of semi-angle theta differ by at most 2 sin(theta) as unit vectors,
// and every direction meets the foil normal (the central beam) at cos >= cos(theta), so in any direction of the cone
// |sg| <= (sgdbdiff + 2 |g| sin(theta)) / cos(theta). The device takes sg from the phase of exp(i pi sg) (0.5 nm
// slice), known modulo 2/nm: at |sg| = 2/nm a beam is propagated as if at the Bragg condition. The bound keeps
// every pair below that: (1 + 2 sin(theta) / mindspacing) / cos(theta) < 2, about 500 x mindspacing mrad.
double STEMConvergenceLimit(float mindspacing);

// Ends the run naming `convergence` and the bound when it is negative, not finite or above
// STEMConvergenceLimit(mindspacing). A cut-off that is not a positive number is left to the list builder.
void CheckSTEMConvergence(float convergence, float mindspacing);

// The whole host set-up of KXgammaSTEM, in the documented order, from the namelist record: the probe's semi-angle
// is checked first (CheckSTEMConvergence).
void GammaSTEMHostSetup(const namelisthandlers::GammaSTEMNameListType& enl, STEMHostSetup& host,
                        const initializers::ReflectionFilter& keep = {});

}  // namespace kxgamma
