// The copper foil the KXhh4 image tests and benchmarks start from: Cu elastic constants (168.4, 121.4, 75.4 GPa),
// a screw dislocation b = 1/2[101] along U = [101], g = (200) (g.b = 1), beam [001], a foil 4 extinction
// distances thick, one image at w = 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "korvexlib/namelisthandlers.hpp"

namespace hh4fixture {

// The screw in Cu imaged on `pixels` x `pixels`, with the crystal read from `crystalfile`.
inline namelisthandlers::HH4NameListType CopperScrew(int32_t pixels, const std::string& crystalfile)
{
    namelisthandlers::HH4NameListType e;
    e.nrows = pixels;
    e.ncols = pixels;
    e.wcount = 1;
    e.wstart = 0.0f;
    e.burgers1 = {1, 0, 1};
    e.burgersden1 = 2;
    e.linedirection = {1, 0, 1};
    e.gvector = {2, 0, 0};
    e.beamdirection = {0, 0, 1};
    e.thickness = 4.0f;
    const double c[3] = {168.4, 121.4, 75.4};
    for (int j = 0; j < 6; ++j)
        for (int i = 0; i < 6; ++i)
            e.elasticconstants[static_cast<std::size_t>(i + 6 * j)] =
                float(i < 3 && j < 3 ? (i == j ? c[0] : c[1]) : (i == j ? c[2] : 0.0));
    e.crystalfile = crystalfile;
    return e;
}

}  // namespace hh4fixture
