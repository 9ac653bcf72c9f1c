// make_gamma_microstructure: writes a synthetic gamma/gamma' phase-field microstructure (cuboidal precipitates
// of the four gamma' variants, one cut by an antiphase boundary, in a gamma matrix, with a smooth displacement
// field) for the gamma programs.
//   make_gamma_microstructure <output.h5> [nx ny nz [displacement amplitude in lattice parameters]]
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "tools/GammaMicrostructure.hpp"

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 5 && argc != 6) {
        fmt::print(stderr, "usage: make_gamma_microstructure <output.h5> [nx ny nz [amplitude]]\n");
        return 2;
    }
    int n[3] = {64, 64, 64};
    double amplitude = 0.05;
    if (argc >= 5) {
        for (int i = 0; i < 3; ++i) {
            char* end = nullptr;
            const long v = std::strtol(argv[2 + i], &end, 10);
            if (*end != '\0' || v < 1 || v > 4096) {
                fmt::print(stderr, "make_gamma_microstructure: extent '{}' is not a number from 1 to 4096\n", argv[2 + i]);
                return 2;
            }
            n[i] = static_cast<int>(v);
        }
    }
    if (argc == 6) {
        char* end = nullptr;
        amplitude = std::strtod(argv[5], &end);
        if (*end != '\0') {
            fmt::print(stderr, "make_gamma_microstructure: amplitude '{}' is not a number\n", argv[5]);
            return 2;
        }
    }
    const gammamicro::Field f = gammamicro::Precipitates(n[0], n[1], n[2], amplitude);
    const int status = gammamicro::Write(argv[1], f);
    if (status != 0) {
        fmt::print(stderr, "make_gamma_microstructure: could not write {} (status {}): {}\n", argv[1], status,
                   hdfsupport::hdf_lasterror());
        return 1;
    }
    fmt::print("microstructure {} x {} x {} voxels written to {}\n", n[0], n[1], n[2], argv[1]);
    return 0;
}
