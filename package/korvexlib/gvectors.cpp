// Bethe thresholds and the reflection-list owner.
#include "korvexlib/gvectors.hpp"

#include <fmt/format.h>

#include "korvexlib/io.hpp"

namespace gvectors {

void set_bethe_parameters(BetheParameterType& bethe, bool silent)
{
    // Assigning a default record discards any earlier changes to the thresholds.
    bethe = BetheParameterType{};
    if (!silent) {
        io::message(fmt::format(" Bethe parameters: c1 = {}, c2 = {}, c3 = {}, sgdbdiff = {}", bethe.c1, bethe.c2,
                                bethe.c3, bethe.sgdbdiff));
    }
}

ReflectionListNode& ReflectionList::append(const std::array<int32_t, 3>& hkl)
{
    // With no members yet, the head is the predecessor, so the first member becomes head.next. A
    // deque's emplace_back keeps earlier elements' addresses, so existing next pointers stay
    // valid.
    ReflectionListNode* last = &head;
    if (!nodes.empty()) last = &nodes.back();
    nodes.emplace_back();
    nodes.back().hkl = hkl;
    last->next = &nodes.back();
    return nodes.back();
}

void ReflectionList::clear()
{
    nodes.clear();
    // Resetting the head keeps head.next from pointing into the freed nodes.
    head = ReflectionListNode{};
}

}  // namespace gvectors
