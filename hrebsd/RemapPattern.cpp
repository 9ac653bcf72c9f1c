// Pattern remapping: every output pixel is looked up, by bicubic Catmull-Rom interpolation, at the input position
// onto which a 3 x 3 matrix maps its direction seen from the projection centre.
#include "hrebsd/RemapPattern.hpp"

#include <cmath>
#include <limits>

double CubicConvolution(const std::array<double, 4>& samples, double t) {
    const double p1 = samples[0], p2 = samples[1], p3 = samples[2], p4 = samples[3];
    // Horner form of the Catmull-Rom cubic; the bracket order is part of the result's rounding.
    return p2 + (0.5 * t) * ((p3 - p1) + t * ((2.0 * p1 - 5.0 * p2 + 4.0 * p3 - p4) + t * (3.0 * (p2 - p3) + p4 - p1)));
}

double BicubicInterpolate(const double* patch, double tx, double ty) {
    std::array<double, 4> v{};
    for (int r = 0; r < 4; ++r) {
        v[r] = CubicConvolution({patch[r], patch[r + 4], patch[r + 8], patch[r + 12]}, tx);
    }
    return CubicConvolution(v, ty);
}

void RemapPattern(int32_t ncols, int32_t nrows, const Eigen::Matrix3d& mat, const std::array<double, 3>& centre,
                  const double* inpat, double* outpat) {
    if (nrows < 1) return;
    const double cx = centre[0], cy = centre[1], L = centre[2];
    const auto in = [&](int32_t row, int32_t col) {  // 1-based (row, column)
        return inpat[(row - 1) + static_cast<std::ptrdiff_t>(nrows) * (col - 1)];
    };
    constexpr double imin = static_cast<double>(std::numeric_limits<int32_t>::min());
    constexpr double imax = static_cast<double>(std::numeric_limits<int32_t>::max());
    for (int32_t i = 1; i <= nrows; ++i) {
        for (int32_t j = 1; j <= ncols; ++j) {
            double& out = outpat[(i - 1) + static_cast<std::ptrdiff_t>(nrows) * (j - 1)];
            // Direction of the pixel from the projection centre, v upwards against the row index.
            const double u = j - cx, v = cy - i;
            const double s = L / (mat(2, 0) * u + mat(2, 1) * v + mat(2, 2) * L);
            const double X = cx + s * (mat(0, 0) * u + mat(0, 1) * v + mat(0, 2) * L);
            const double Y = cy - s * (mat(1, 0) * u + mat(1, 1) * v + mat(1, 2) * L);
            if (!std::isfinite(X) || !std::isfinite(Y)) {
                out = 0.0;
                continue;
            }
            const double fX = std::floor(X), fY = std::floor(Y);
            if (fX < imin || fX > imax || fY < imin || fY > imax) {
                out = 0.0;
                continue;
            }
            const auto ix = static_cast<int32_t>(fX), iy = static_cast<int32_t>(fY);
            // The 4 x 4 neighbourhood rows iy-1..iy+2, columns ix-1..ix+2 must lie inside the input.
            if (ix < 2 || iy < 2 || ix > ncols - 2 || iy > nrows - 2) {
                out = 0.0;
                continue;
            }
            double patch[16];
            for (int c = 0; c < 4; ++c) {
                for (int r = 0; r < 4; ++r) patch[r + 4 * c] = in(iy - 1 + r, ix - 1 + c);
            }
            out = BicubicInterpolate(patch, X - ix, Y - iy);
        }
    }
}
