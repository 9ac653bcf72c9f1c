// The gamma' reflection list, its four variant classes (fundamental, and the superlattice reflections of the
// three ordering directions) and the sorted list that fixes the order of every matrix row and column.
#include "gamma/phases/HostSetup.hpp"

#include <cmath>
#include <cstdlib>
#include <numbers>

#include "korvexlib/crystal.hpp"
#include "korvexlib/io.hpp"
#include "korvexlib/quaternions.hpp"

namespace kxgamma {

namespace {

// +1 for an even index, -1 for an odd one (parity of the absolute value).
int paritysign(int32_t i) { return (std::abs(i) % 2 == 0) ? 1 : -1; }

// The three parity signs sum to +3 or -3 only when h, k and l are all even or all odd. For
// example, (1,1,1) gives -3 and (2,0,0) gives +3, so both are true, while (1,0,0) gives -1+1+1 =
// 1, so it is false.
bool fundamentalsum(int32_t h, int32_t k, int32_t l)
{
    const int sum = paritysign(h) + paritysign(k) + paritysign(l);
    return sum == 3 || sum == -3;
}

}  // namespace

bool IsFCCFundamental(int32_t h, int32_t k, int32_t l) { return fundamentalsum(h, k, l); }

// Adding (1,0,0) flips the parity of h, (0,1,0) flips k, and (1,1,0) flips h and k together. A
// mixed-index reflection therefore becomes unmixed under trial 1 when h has the odd parity, trial
// 2 when k does, and trial 3 when l does, and variant is set to 1, 2 or 3 to match. Example
// (0,0,1): (±1,0,1) and (0,±1,1) stay mixed, but (1,1,1) does not, so variant is 3. A fundamental
// reflection matches no trial and keeps its variant.
void ClassifyReflectionVariant(gvectors::ReflectionListNode& node)
{
    static constexpr int32_t trial[3][3] = {{1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    const auto& g = node.hkl;
    for (int j = 0; j < 3; ++j) {
        const int32_t* t = trial[j];
        if (IsFCCFundamental(g[0] + t[0], g[1] + t[1], g[2] + t[2]) ||
            IsFCCFundamental(g[0] - t[0], g[1] - t[1], g[2] - t[2])) {
            node.variant = j + 1;
            return;
        }
    }
}

// Walks the first count nodes after head, marks each one strong and not weak, and chains them
// through nexts in list order. The count-th node's nexts is null even when the list goes on. A
// shorter list ends the walk at its null next.
void SetAllBeamsStrong(gvectors::ReflectionListNode& head, int32_t count)
{
    if (count < 1) return;
    gvectors::ReflectionListNode* node = head.next;
    gvectors::ReflectionListNode* first = node;
    for (int32_t i = 0; i < count && node != nullptr; ++i) {
        node->strong = true;
        node->weak = false;
        node->nexts = (i + 1 < count) ? node->next : nullptr;
        node = node->next;
    }
    if (first != nullptr) first->nextw = nullptr;
}

// Relinks the first n nodes into four chains, one per variant 0..3 and each headed by classheads,
// keeping list order within a chain, and counts them. Because next pointers are rewritten,
// refl.list.head.next afterwards leads only through its first node's class chain.
void ClassifyVariants(GammaPrimeReflections& refl)
{
    std::array<gvectors::ReflectionListNode*, 4> last{};
    refl.classcounts = {0, 0, 0, 0};
    for (auto& h : refl.classheads) h = gvectors::ReflectionListNode{};
    gvectors::ReflectionListNode* node = refl.list.head.next;
    for (int32_t i = 0; i < refl.n && node != nullptr; ++i) {
        // The successor is saved first, because appending the node to its class chain overwrites
        // node->next.
        gvectors::ReflectionListNode* following = node->next;
        node->variant = 0;
        if (!IsFCCFundamental(node->hkl[0], node->hkl[1], node->hkl[2])) ClassifyReflectionVariant(*node);
        const int c = node->variant;
        (last[c] ? last[c]->next : refl.classheads[c].next) = node;
        last[c] = node;
        ++refl.classcounts[c];
        node = following;
    }
    for (auto* l : last) {
        if (l) l->next = nullptr;
    }
    io::writevalueintlong("--> number of fundamental reflections = ", refl.classcounts[0], "(I3)");
    io::writevalueintlong("--> number of (1 0 0) + fundamental fcc type reflections = ", refl.classcounts[1], "(I3)");
    io::writevalueintlong("--> number of (0 1 0) + fundamental fcc type reflections = ", refl.classcounts[2], "(I3)");
    io::writevalueintlong("--> number of (1 1 0) + fundamental fcc type reflections = ", refl.classcounts[3], "(I3)");
}

// Joins the class chains behind sortedhead in the order 0, 1, 2, 3, so fundamentals come first and
// variants 1 to 3 follow, and copies the resulting indices into refl.hkl. It needs the heads and
// counts left by ClassifyVariants.
void SortReflectionList(GammaPrimeReflections& refl)
{
    refl.sortedhead = gvectors::ReflectionListNode{};
    gvectors::ReflectionListNode* tail = &refl.sortedhead;
    for (int c = 0; c < 4; ++c) {
        if (refl.classheads[c].next == nullptr) continue;
        tail->next = refl.classheads[c].next;
        // The tail is reached by stepping exactly classcounts[c] nodes, which matches the length
        // of each class chain.
        for (int32_t i = 0; i < refl.classcounts[c]; ++i) tail = tail->next;
    }
    tail->next = nullptr;
    refl.hkl.clear();
    for (const gvectors::ReflectionListNode* node = refl.sortedhead.next; node != nullptr; node = node->next) {
        refl.hkl.push_back(node->hkl);
    }
}

// SortReflectionList needs the class chains built by ClassifyVariants, and SetAllBeamsStrong walks
// the sorted chain, so these three calls must run in this order.
void GammaPrimeReflectionList(const CrystalPhases& phases, const IncidentBeam& beam, float mindspacing,
                              const gvectors::BetheParameterType& bethe, GammaPrimeReflections& refl,
                              const initializers::ReflectionFilter& keep)
{
    // The gamma phase's own list is built for its count only.
    {
        gvectors::ReflectionList gammalist;
        int32_t ngamma = 0;
        initializers::initialize_reflectionlist(phases.gammacell, gammalist, bethe, beam.krgamma, beam.krgamma,
                                                mindspacing, ngamma);
        io::message("--> Finished initializing reflection list for gamma phase");
        io::writevalueintlong("--> Number of reflections in gamma phase = ", ngamma, "(I3)");
    }
    initializers::initialize_reflectionlist(phases.gammaprimecell, refl.list, bethe, beam.kr, beam.kr, mindspacing,
                                            refl.n, keep);
    io::message("--> Finished initializing reflection list for gamma prime phase");
    io::writevalueintlong("--> Number of reflections in gamma prime phase = ", refl.n, "(I3)");
    ClassifyVariants(refl);
    SortReflectionList(refl);
    SetAllBeamsStrong(refl.sortedhead, refl.n);
}

}  // namespace kxgamma

namespace kxgamma {

// Adds each reflection of newlist whose indices unionlist lacks, counts the additions in
// unioncount, then clears newlist. An empty union instead takes newlist whole, with newcount as
// the count and no duplicate check. Every new node is compared with every union node.
void MergeReflectionList(gvectors::ReflectionList& unionlist, gvectors::ReflectionList& newlist, int32_t& unioncount,
                         int32_t newcount)
{
    if (unioncount == 0) {
        unionlist = std::move(newlist);
        newlist = gvectors::ReflectionList{};
        unioncount = newcount;
        return;
    }
    for (const gvectors::ReflectionListNode* node = newlist.head.next; node != nullptr; node = node->next) {
        bool found = false;
        for (const gvectors::ReflectionListNode* u = unionlist.head.next; u != nullptr; u = u->next) {
            if (std::abs(node->hkl[0] - u->hkl[0]) + std::abs(node->hkl[1] - u->hkl[1]) +
                    std::abs(node->hkl[2] - u->hkl[2]) == 0) {
                found = true;
                break;
            }
        }
        if (!found) {
            unionlist.append(node->hkl);
            ++unioncount;
        }
    }
    newlist.clear();
}

// Rounds n up to a multiple of 16: 317 x 0.0625 = 19.8125, whose ceiling is 20, giving 320. An n
// of 16 stays 16 and an n of 0 gives 0.
int32_t PaddedOrder(int32_t n)
{
    return static_cast<int32_t>(16.0f * std::ceil(static_cast<float>(n) * 0.0625f));
}

void GammaPrimeUnionList(const CrystalPhases& phases, const IncidentBeam& beam, float mindspacing, float convergence,
                         const gvectors::BetheParameterType& bethe, GammaPrimeReflections& refl,
                         const initializers::ReflectionFilter& keep)
{
    const double t = std::tan(static_cast<double>(convergence) / 1000.0);
    const std::array<float, 4> qc = quaternions::quat_conjg(beam.q);
    const std::array<float, 3> k0 = quaternions::quat_lp(qc, {0.0f, 0.0f, 1.0f});
    refl.list.clear();
    refl.n = 0;
    for (int r = 1; r <= 3; ++r) {
        for (int a = 0; a <= 7; ++a) {
            const double phi = a * std::numbers::pi / 4.0;
            const std::array<float, 3> offset{static_cast<float>((r / 3.0) * std::cos(phi)),
                                              static_cast<float>((r / 3.0) * std::sin(phi)), 0.0f};
            const std::array<float, 3> o = quaternions::quat_lp(qc, offset);
            std::array<float, 3> k{};
            for (int i = 0; i < 3; ++i) k[i] = static_cast<float>(k0[i] + t * o[i]);
            crystal::normvecsingle(phases.gammaprimecell, k, "c");
            for (float& c : k) c = static_cast<float>(static_cast<double>(c) / phases.gammacell.mLambda);
            // Reciprocal components in the gamma' cell, so that the wave vector keeps its length 1/lambda in
            // the metric of the list's cell (the gamma cell's components would be a_gamma / a_gamma' short).
            std::array<float, 3> kr{};
            crystal::transspacesingle(phases.gammaprimecell, k, kr, "c", "r");
            gvectors::ReflectionList list;
            int32_t count = 0;
            initializers::initialize_reflectionlist(phases.gammaprimecell, list, bethe, k0, kr, mindspacing, count,
                                                    keep);
            MergeReflectionList(refl.list, list, refl.n, count);
        }
    }
    io::message("--> Finished initializing reflection list for gamma prime phase");
    io::writevalueintlong("--> Number of reflections in gamma prime phase = ", refl.n, "(I3)");
    ClassifyVariants(refl);
}

}  // namespace kxgamma
