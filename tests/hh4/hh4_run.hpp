// Helpers of the KXhh4 tests: the copper screw-dislocation namelist the image tests start from, a run of the
// built program in a temporary folder (waited for, or started in the background), images of the result file's
// stacks, and the perfect-crystal two-beam solution.
#pragma once

#include <fcntl.h>
#include <hdf5.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/h5_read.hpp"
#include "support/program_run.hpp"

#include <cmath>
#include <complex>
#include <string>
#include <vector>

namespace hh4test {

using programrun::Namelist;
using programrun::RunResult;

inline const std::string kProgram = std::string(KX_BINARY_DIR) + "/bin/KXhh4";
inline std::string crystal(const std::string& name) { return std::string(KX_SOURCE_DIR) + "/examples/crystals/" + name; }

// Cu elastic constants (GPa) as a 6 x 6 Voigt list.
inline std::string cubic_constants(double c11, double c12, double c44)
{
    std::string s;
    for (int j = 0; j < 6; ++j)
        for (int i = 0; i < 6; ++i) {
            double v = 0.0;
            if (i < 3 && j < 3) v = i == j ? c11 : c12;
            if (i >= 3 && i == j) v = c44;
            s += std::to_string(v) + (i == 5 && j == 5 ? "" : " ");
        }
    return s;
}
inline const std::string kCuConstants = cubic_constants(168.4, 121.4, 75.4);

// A screw dislocation b = 1/2[101] along U = [101] in Cu, beam and foil normal [001], g = (200) (g.b = 1),
// foil 4 extinction distances thick, 32 x 32 pixels, w = 0, no image files.
inline Namelist screw_namelist()
{
    return {{"nrows", "32"},           {"ncols", "32"},          {"wcount", "1"},
            {"wstart", "0.0"},         {"wfinish", "0.0"},       {"burgers1", "1 0 1"},
            {"burgersden1", "2"},      {"linedirection", "1 0 1"}, {"gvector", "2 0 0"},
            {"beamdirection", "0 0 1"}, {"thickness", "4.0"},    {"elasticconstants", kCuConstants},
            {"crystalfile", "'" + crystal("Cu.cif") + "'"},      {"outputfile", "'hh4.h5'"}};
}

class TempDir : public programrun::TempDir {
public:
    TempDir() : programrun::TempDir("kxhh4") {}
};

// Writes the namelist as KXhh4.nml in dir and runs the program there, results into dir.
inline RunResult run_hh4(const TempDir& dir, const Namelist& nml, const std::string& nmlname = "KXhh4.nml",
                         const std::string& args = "")
{
    programrun::WriteNamelist(dir / nmlname, "KXhh4", nml);
    return programrun::RunProgram(dir.path(), kProgram, args.empty() ? "'" + nmlname + "'" : args,
                                  dir.path().string() + "/");
}

// Starts the program on the namelist file nmlname in dir (results into dir, console into stdout.txt and
// stderr.txt there) without waiting for it; returns its process id, -1 when it cannot be started.
inline pid_t start_hh4(const TempDir& dir, const std::string& nmlname)
{
    const std::string out = dir / "stdout.txt", err = dir / "stderr.txt";
    // The environment with KX_DATAPATH set, made before the fork.
    std::vector<std::string> env = {"KX_DATAPATH=" + dir.path().string() + "/"};
    for (char** v = environ; *v != nullptr; ++v)
        if (std::string(*v).rfind("KX_DATAPATH=", 0) != 0) env.emplace_back(*v);
    std::vector<char*> envp;
    for (std::string& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    // The child: only calls that are safe between fork and exec.
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || chdir(dir.path().c_str()) != 0) _exit(127);
    char* const argv[] = {const_cast<char*>(kProgram.c_str()), const_cast<char*>(nmlname.c_str()), nullptr};
    execve(kProgram.c_str(), argv, envp.data());
    _exit(127);
}

// One image of a (ncols, nrows, wcount) stack: value(k, r), 1-based column and row.
struct Image {
    int ncols = 0, nrows = 0;
    std::vector<float> v;
    float operator()(int k, int r) const { return v[static_cast<std::size_t>((k - 1) + ncols * (r - 1))]; }
};

inline Image image(const kxtest::H5Dataset<float>& stack, int i)
{
    Image im;
    im.ncols = static_cast<int>(stack.dims[2]);
    im.nrows = static_cast<int>(stack.dims[1]);
    const std::size_t n = static_cast<std::size_t>(im.ncols) * im.nrows;
    im.v.assign(stack.values.begin() + static_cast<std::ptrdiff_t>(n * (i - 1)),
                stack.values.begin() + static_cast<std::ptrdiff_t>(n * i));
    return im;
}

// The two-beam propagator of a perfect crystal slab of length zeta (units xi_g/pi) with deviation w and
// absorption ratio A, the mean absorption equal to A: P = e^((i w - A) zeta) [cos(sigma zeta) I +
// sin(sigma zeta)/sigma [[-i w, c], [c, i w]]], c = i - A, sigma = sqrt(w^2 + (1 + i A)^2).
struct Propagator {
    std::complex<double> p11, p12, p21, p22;
};

inline Propagator perfect(double w, double A, double zeta)
{
    using cd = std::complex<double>;
    const cd i(0.0, 1.0), c = i - A;
    const cd sigma = std::sqrt(w * w + (1.0 + i * A) * (1.0 + i * A));
    const cd e = std::exp((i * w - A) * zeta), cs = std::cos(sigma * zeta), sn = std::sin(sigma * zeta) / sigma;
    return {e * (cs - i * w * sn), e * c * sn, e * c * sn, e * (cs + i * w * sn)};
}

// BF and DF of a foil zeta_t long with one fault of phase alpha at depth zeta_f from the top:
// M = P(zeta_t - zeta_f) diag(1, e^(i alpha)) P(zeta_f), (T, S) the first column.
inline std::pair<double, double> faulted(double w, double A, double zt, double zf, double alpha)
{
    const Propagator a = perfect(w, A, zf), b = perfect(w, A, zt - zf);
    const std::complex<double> f = std::polar(1.0, alpha);
    const std::complex<double> T = b.p11 * a.p11 + b.p12 * f * a.p21;
    const std::complex<double> S = b.p21 * a.p11 + b.p22 * f * a.p21;
    return {std::norm(T), std::norm(S)};
}

// The value printed after a console label ("Absorption ratio         ").
inline double console_value(const std::string& out, const std::string& label)
{
    const std::size_t at = out.find(label);
    if (at == std::string::npos) {
        ADD_FAILURE() << "no line " << label;
        return 0.0;
    }
    return std::stod(out.substr(at + label.size()));
}

}  // namespace hh4test
