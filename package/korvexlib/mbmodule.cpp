// Dynamical matrices in the "Struc" form over the members of a reflection list.
#include "korvexlib/mbmodule.hpp"

#include <numbers>

#include <fmt/format.h>

#include "korvexlib/error.hpp"

namespace mbmodule {

namespace {

// Fills DynMat as an nn by nn row-major array, with entry (row j, column i) at j*nn + i. The
// diagonal is 2π·sg + πλ·U(000); the off-diagonal entries are πλ·U(g_i − g_j). U comes from the
// cell's table when it covers the difference and from calcucg otherwise, which overwrites rlp.
// With nn = 0 the result is empty.
void fillstruc(const crystal::UNITCELL& cell, const std::vector<const gvectors::ReflectionListNode*>& members,
               diffraction::ReflectionRecord& rlp, std::vector<std::complex<double>>& DynMat)
{
    const std::size_t nn = members.size();
    DynMat.assign(nn * nn, {});
    const double pl = std::numbers::pi * cell.mLambda;
    const std::complex<double> U0 = cell.lut(0, 0, 0);
    for (std::size_t j = 0; j < nn; ++j) {
        for (std::size_t i = 0; i < nn; ++i) {
            std::complex<double>& a = DynMat[j * nn + i];
            if (i == j) {
                a = 2.0 * std::numbers::pi * members[i]->sg + pl * U0;
                continue;
            }
            // Example: member i (2 0 0) and member j (1 1 1) give the difference 1 −1 −1.
            const int h = members[i]->hkl[0] - members[j]->hkl[0];
            const int k = members[i]->hkl[1] - members[j]->hkl[1];
            const int l = members[i]->hkl[2] - members[j]->hkl[2];
            std::complex<double> U;
            if (cell.inlut(h, k, l)) {
                U = cell.lut(h, k, l);
            } else {
                diffraction::calcucg(cell, rlp, {h, k, l});
                U = rlp.Ucg;
            }
            a = pl * U;
        }
    }
}

// listroot serves as the head: the first member is listroot.next. rlr ends on the nn-th member, or
// stays on listroot when nn is 0. A list shorter than nn ends the run, reporting how many members
// were found.
std::vector<const gvectors::ReflectionListNode*> walk(const gvectors::ReflectionListNode& listroot, int32_t nn,
                                                      const gvectors::ReflectionListNode*& rlr,
                                                      std::string_view routine)
{
    if (nn < 0) error::fatalerror(routine, fmt::format("negative reflection count {}", nn));
    std::vector<const gvectors::ReflectionListNode*> members;
    members.reserve(static_cast<std::size_t>(nn));
    rlr = &listroot;
    for (int32_t i = 0; i < nn; ++i) {
        rlr = rlr->next;
        if (rlr == nullptr) {
            error::fatalerror(routine, fmt::format("the list holds {} reflections, {} were asked for", i, nn));
        }
        members.push_back(rlr);
    }
    return members;
}

// Both the Fourier-coefficient table and a positive wavelength are needed. `!(x > 0.0)` also
// rejects a NaN wavelength.
void requirecell(const crystal::UNITCELL& cell, std::string_view routine)
{
    if (cell.LUT.empty() || !(cell.mLambda > 0.0)) {
        error::fatalerror(routine, fmt::format("the cell of {} has no wavelength or Fourier-coefficient table",
                                               cell.fname));
    }
}

}  // namespace

// Only the "Struc" form is built, and the Bethe argument is not used. The cell is checked only
// when nn > 0, so an empty list works even with an uninitialised cell. rlr and rlp are the
// caller's and are left as fillstruc and walk set them.
void getdynmat(const crystal::UNITCELL& cell, const gvectors::ReflectionListNode& listroot,
               const gvectors::ReflectionListNode*& rlr, diffraction::ReflectionRecord& rlp,
               std::vector<std::complex<double>>& DynMat, int32_t nn, int /*bethe*/, std::string_view dmformat)
{
    if (dmformat != "Struc") {
        error::fatalerror("getdynmat", fmt::format("unknown dynamical-matrix form \"{}\" (known: \"Struc\")",
                                                   dmformat));
    }
    if (nn > 0) requirecell(cell, "getdynmat");
    fillstruc(cell, walk(listroot, nn, rlr, "getdynmat"), rlp, DynMat);
}

// Same matrix as getdynmat, but with a local list pointer and record, so the caller's state is not
// touched.
void getdynmatmaster(const crystal::UNITCELL& cell, const gvectors::ReflectionListNode& listroot,
                     std::vector<std::complex<double>>& DynMat, int32_t nn)
{
    if (nn > 0) requirecell(cell, "getdynmatmaster");
    const gvectors::ReflectionListNode* rlr = nullptr;
    diffraction::ReflectionRecord rlp;
    fillstruc(cell, walk(listroot, nn, rlr, "getdynmatmaster"), rlp, DynMat);
}

}  // namespace mbmodule
