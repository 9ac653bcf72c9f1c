// Hann window and band-pass filter: analytic sums and eigen-responses, and the refusal of plans that an
// FFTW clean-up (at the end of every cross-correlation) has made unusable.
#include "korvexlib/filters.hpp"
#include "hrebsd/CrossCorrelateROI.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>
#include "support/expect_error.hpp"

namespace {

using Dims = std::array<int32_t, 2>;

// The work arrays and masks of one band-pass set-up, as a caller holds them.
struct Bandpass {
    int n;
    std::vector<float> hp, lp;
    fftw_complex *inp, *outp;
    filters::plan planf, planb;
    explicit Bandpass(int side) : n(side), hp(side * side), lp(side * side)
    {
        inp = fftw_alloc_complex(side * side);
        outp = fftw_alloc_complex(side * side);
    }
    ~Bandpass()
    {
        fftw_free(inp);
        fftw_free(outp);
    }
    void init(float highpass, float lowpass)
    {
        filters::init_bandpassfilter(Dims{n, n}, highpass, lowpass, hp.data(), lp.data(), inp, outp, planf, planb);
    }
    std::vector<double> apply(const std::vector<double>& w)
    {
        const std::vector<double> hpd(hp.begin(), hp.end()), lpd(lp.begin(), lp.end());
        return filters::applybandpassfilter(w.data(), Dims{n, n}, hpd.data(), lpd.data(), inp, outp, planf, planb);
    }
};

}  // namespace

TEST(HannWindow, SeparableWithZeroEdgesAndKnownSum)
{
    for (int n : {3, 8, 64}) {
        SCOPED_TRACE(n);
        std::vector<float> h(n * n, -1.0f);
        filters::hannwindow(n, h.data());
        double sum = 0;
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const float v = h[i + n * j];
                sum += v;
                EXPECT_EQ(v, h[(n - 1 - i) + n * j]);  // symmetric
                EXPECT_EQ(v, h[j + n * i]);            // same along both axes
                if (i == 0 || j == 0) {
                    EXPECT_EQ(v, 0.0f);
                }
            }
        // The 1-D weights sum to (n - 1) / 2 for n >= 3.
        EXPECT_NEAR(sum, 0.25 * (n - 1) * (n - 1), 1e-5 * n * n);
    }
    std::vector<float> h7(49);
    filters::hannwindow(7, h7.data());
    EXPECT_EQ(h7[3 + 7 * 3], 1.0f);
    float one = 0;
    filters::hannwindow(1, &one);
    EXPECT_EQ(one, 1.0f);
}

// A pure cosine at frequency (f1, f2) is scaled by the masks' value there: hp * lp at rho = |f| / N.
TEST(BandPassFilter, ScalesEachFrequencyByItsMask)
{
    const int n = 32;
    Bandpass bp(n);
    const float highpass = 0.05f, lowpass = 0.2f;
    bp.init(highpass, lowpass);
    const int freqs[][2] = {{0, 0}, {1, 0}, {0, 3}, {2, 5}, {8, 8}, {16, 0}, {16, 16}};
    for (const auto& f : freqs) {
        std::vector<double> w(n * n);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) w[i + n * j] = std::cos(2 * std::numbers::pi * (f[0] * i + f[1] * j) / n);
        const double rho2 = (double(f[0]) * f[0] + double(f[1]) * f[1]) / (n * n);
        const double gain = static_cast<double>(static_cast<float>(1 - std::exp(-rho2 / (2.0 * highpass * highpass)))) *
                            static_cast<float>(std::exp(-rho2 / (2.0 * lowpass * lowpass)));
        const std::vector<double> out = bp.apply(w);
        for (int e = 0; e < n * n; ++e) ASSERT_NEAR(out[e], gain * w[e], 1e-12) << "frequency " << f[0] << "," << f[1];
    }
}

TEST(BandPassFilter, HighPassRemovesConstantLowPassKeepsSmooth)
{
    const int n = 64;
    Bandpass bp(n);
    const std::vector<double> flat(n * n, 3.5);
    for (float highpass : {0.001f, 0.05f, 0.5f}) {
        bp.init(highpass, 0.3f);
        for (double v : bp.apply(flat)) ASSERT_NEAR(v, 0.0, 1e-12) << "highpass " << highpass;
    }
    bp.init(0.0f, 0.3f);  // no high-pass: the mean survives
    for (double v : bp.apply(flat)) ASSERT_NEAR(v, 3.5, 1e-12);

    std::vector<double> smooth(n * n);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) smooth[i + n * j] = std::exp(-((i - 31.5) * (i - 31.5) + (j - 31.5) * (j - 31.5)) / 200.0);
    bp.init(0.0f, 1.0f);
    const std::vector<double> out = bp.apply(smooth);
    for (int e = 0; e < n * n; ++e) ASSERT_NEAR(out[e], smooth[e], 1e-3);
}

// A cross-correlation leaves the filter's plans usable (it makes and destroys only its own); an FFTW
// clean-up outdates them, and an outdated plan is refused rather than executed.
TEST(BandPassFilterErrors, PlanOutdatedByCleanUpIsRefused)
{
    const int n = 8;
    Bandpass bp(n);
    std::vector<double> w(n * n, 1.0);
    w[9] = 4.0;
    bp.init(0.1f, 0.3f);
    const std::vector<double> before = bp.apply(w);
    std::vector<double> xcf(15 * 15);
    std::array<int32_t, 2> peak{};
    CrossCorrelateROI(Dims{n, n}, w.data(), w.data(), xcf.data(), peak);
    ASSERT_TRUE(bp.planf.valid());
    EXPECT_EQ(bp.apply(w), before);
    filters::fftw_cleanup();
    EXPECT_FALSE(bp.planf.valid());
    EXPECT_ERROR(bp.apply(w), 1, "applybandpassfilter.*made before an FFTW clean-up");
    bp.init(0.1f, 0.3f);  // made anew: usable again
    EXPECT_TRUE(bp.planf.valid());
    EXPECT_EQ(bp.apply(w).size(), static_cast<size_t>(n * n));
}

TEST(BandPassFilterErrors, MisuseEndsTheRun)
{
    const int n = 8;
    const std::vector<double> w(n * n, 1.0);
    {
        Bandpass bp(n);
        EXPECT_ERROR(bp.apply(w), 1, "planf was never made");
    }
    {
        Bandpass bp(n), other(n);
        other.init(0.1f, 0.3f);
        const std::vector<double> m(n * n, 1.0);
        EXPECT_ERROR(filters::applybandpassfilter(w.data(), Dims{n, n}, m.data(), m.data(), bp.inp, bp.outp,
                                                  other.planf, other.planb),
                     1, "arrays other than");
    }
    struct Bad {
        float highpass, lowpass;
        const char* message;
    };
    for (const Bad& b : {Bad{-0.1f, 0.3f, "high-pass parameter -0.1"}, Bad{0.1f, 0.0f, "low-pass parameter 0 "},
                         Bad{NAN, 0.3f, "high-pass parameter nan"}}) {
        Bandpass bp(n);
        EXPECT_ERROR(bp.init(b.highpass, b.lowpass), 1, b.message);
    }
    std::vector<float> h(4);
    EXPECT_ERROR(filters::hannwindow(0, h.data()), 1, "hannwindow.*n = 0");
}
