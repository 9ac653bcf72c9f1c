// Prepares a preview input: the first pattern of an h5ebsd file divided by its static background,
// written as a raw float32 pattern file ("binary" type). Prints the pattern's width and height.
#include "tools/StaticBackground.hpp"

#include <fmt/core.h>

int main(int argc, char** argv)
{
    if (argc != 3) {
        fmt::print(stderr, "usage: {} <h5ebsd file> <output float32 file>\n", argv[0]);
        return 2;
    }
    int nx = 0, ny = 0;
    std::string why;
    const std::vector<float> p = fixture::DivideByStaticBackground(argv[1], nx, ny, why);
    if (p.empty()) {
        fmt::print(stderr, "{}\n", why);
        return 1;
    }
    if (!fixture::WriteFloat32Binary(argv[2], p)) {
        fmt::print(stderr, "cannot write {}\n", argv[2]);
        return 1;
    }
    fmt::print("{} x {} pattern divided by its static background written to {}\n", nx, ny, argv[2]);
    return 0;
}
