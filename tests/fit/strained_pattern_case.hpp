// A synthetic strained pattern with a known answer: the 21 ROI vectors of a pattern (20 on a circle around the
// middle, one in the middle), a deformation gradient F with ~1e-3 strain and rotation scaled so that the sample
// surface is traction-free, and the exact shifts that F implies on the detector.
#pragma once

#include <array>
#include <cmath>
#include <vector>

#include <Eigen/Dense>

#include "korvexlib/rotations.hpp"
#include "tools/TractionFree.hpp"

namespace fitcase {

using fixture::cubic_stiffness;
using fixture::sample_stiffness;
using fixture::sigma33;

struct StrainedPattern {
    std::vector<double> r, q;                  // 3 x 21, first index fastest
    std::array<double, 3> euler{};             // Bunge, radians
    std::array<double, 36> C{};                // 6 x 6 Voigt stiffness, GPa, column-major
    Eigen::Matrix3d Q = Eigen::Matrix3d::Identity();  // sample tilt
    Eigen::Matrix3d F = Eigen::Matrix3d::Identity();  // the deformation gradient the shifts come from
};

// ROI vectors (x right, y up, z = L) of the 21-ROI layout, formed in single precision as the analysis does.
inline std::vector<double> roi_vectors(int nx, int ny, int radius, float pcx, float pcy, float pcl) {
    const int n = 21, cx = nx / 2, cy = ny / 2;
    std::vector<double> r(3 * n);
    for (int k = 1; k <= n; ++k) {
        int x = cx, y = cy;
        if (k < n) {
            const double t = 2.0 * k * 3.141592653589793 / (n - 1);
            x = static_cast<int>(std::floor(cx + radius * std::cos(t)));
            y = static_cast<int>(std::floor(cy + radius * std::sin(t)));
        }
        r[3 * (k - 1) + 0] = static_cast<float>(static_cast<float>(x) - pcx);
        r[3 * (k - 1) + 1] = static_cast<float>((static_cast<float>(ny) - pcy) - static_cast<float>(y));
        r[3 * (k - 1) + 2] = pcl;
    }
    return r;
}

// Shifts q = L p / p3 - r with p = F r: where F moves each ROI on the detector.
inline std::vector<double> exact_shifts(const std::vector<double>& r, const Eigen::Matrix3d& F) {
    std::vector<double> q(r.size());
    for (size_t k = 0; k < r.size() / 3; ++k) {
        const Eigen::Vector3d rk(r[3 * k], r[3 * k + 1], r[3 * k + 2]);
        const Eigen::Vector3d p = F * rk;
        for (int j = 0; j < 3; ++j) q[3 * k + j] = rk(2) * p(j) / p(2) - rk(j);
        q[3 * k + 2] = 0.0;  // exactly 0 in theory; measured shifts carry no z component
    }
    return q;
}

// Detector views of the 21-ROI layout: the frame (nx x ny), the ROI circle radius around its middle and the
// pattern centre (pcx, pcy above the bottom edge, distance pcl), all in pixels.
struct View {
    int nx, ny, radius;
    float pcx, pcy, pcl;
};
// Wide: ROI circle radius 200 at a pattern-centre distance of 250 on a 480 x 480 frame.
inline constexpr View kWideView = {480, 480, 200, 240.0f, 240.0f, 250.0f};
// Narrow: radius 150 at distance 500, the ROIs within 17 degrees of the pattern centre.
inline constexpr View kNarrowView = {480, 480, 150, 240.0f, 240.0f, 500.0f};
// A common EBSD geometry: 800 x 600 frame, distance 0.65 of the width, pattern centre above the middle.
inline constexpr View kRealisticView = {800, 600, 200, 410.0f, 380.0f, 520.0f};

// Nickel-like cubic crystal at a general orientation, 70 degree tilt, F = c (I + a H) with c chosen so that
// sigma33 = 0 (sigma33 is affine in c: c A - (S31 + S32 + S33)); H has strain and rotation ~1e-3 and is not
// symmetric, a scales it.
inline StrainedPattern make_strained_pattern(const View& v, double a = 1.0) {
    StrainedPattern t;
    t.euler = {0.3, 0.7, 1.1};
    t.C = cubic_stiffness(246.5, 147.3, 124.7);
    t.Q = rotations::eu2om_d({0.0, -70.0 * 3.141592653589793 / 180.0, 0.0});
    t.r = roi_vectors(v.nx, v.ny, v.radius, v.pcx, v.pcy, v.pcl);

    Eigen::Matrix3d H;
    H << 1.2e-3, -0.9e-3, 0.4e-3,
         1.1e-3, -0.6e-3, 1.3e-3,
         -0.2e-3, -0.5e-3, 0.8e-3;
    const Eigen::Matrix3d F0 = Eigen::Matrix3d::Identity() + a * H;
    const Eigen::Matrix<double, 6, 6> S = sample_stiffness(t.C, rotations::eu2om_d(t.euler));
    t.F = fixture::traction_free(F0, S, t.Q);
    t.q = exact_shifts(t.r, t.F);
    return t;
}

// A 480 x 480 frame with the pattern centre in the middle, ROI circle `radius` at distance pcl.
inline StrainedPattern make_strained_pattern(int radius = 200, float pcl = 250.0f) {
    return make_strained_pattern(View{480, 480, radius, 240.0f, 240.0f, pcl});
}

}  // namespace fitcase
