// The shared shift-measurement step: plans and masks made once give the filtered windows bit for bit as a
// band-pass set-up made anew for every window; a reference spectrum kept for many windows, and work done on
// several threads at once, give the same correlation and sub-pixel peak as a fresh call for each window.
#include "hrebsd/CrossCorrelateROI.hpp"
#include "hrebsd/RefinePeakPosition.hpp"
#include "hrebsd/WindowCorrelation.hpp"
#include "korvexlib/filters.hpp"

#include <gtest/gtest.h>

#include "support/expect_error.hpp"

#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace wc = windowcorrelation;

namespace {

// A band pattern window (sum of random plane waves), moved by (d1, d2) pixels.
std::vector<float> bands(int n, double d1, double d2, unsigned seed = 11)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    double k1[10], k2[10], ph[10];
    for (int b = 0; b < 10; ++b) {
        const double angle = 2 * M_PI * u(rng), freq = 0.2 + 0.6 * u(rng);
        k1[b] = freq * std::cos(angle);
        k2[b] = freq * std::sin(angle);
        ph[b] = 2 * M_PI * u(rng);
    }
    std::vector<float> w(n * n);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            double s = 0;
            for (int b = 0; b < 10; ++b) s += std::cos(k1[b] * (i - d1) + k2[b] * (j - d2) + ph[b]);
            w[i + n * j] = static_cast<float>(s);
        }
    return w;
}

bool same_bits(const void* a, const void* b, size_t bytes) { return std::memcmp(a, b, bytes) == 0; }

// The step as a caller would write it with a band-pass set-up made anew for the window: Hann weight in
// single precision, filter in double, result rounded to single precision.
std::vector<float> fresh_prepare(int n, float hp, float lp, const std::vector<float>& hann, const std::vector<float>& w)
{
    std::vector<float> hpmask(n * n), lpmask(n * n), out(n * n);
    fftw_complex* inp = fftw_alloc_complex(n * n);
    fftw_complex* outp = fftw_alloc_complex(n * n);
    std::vector<double> windowed(n * n);
    {
        filters::plan planf, planb;
        filters::init_bandpassfilter({n, n}, hp, lp, hpmask.data(), lpmask.data(), inp, outp, planf, planb);
        const std::vector<double> hpd(hpmask.begin(), hpmask.end()), lpd(lpmask.begin(), lpmask.end());
        for (int e = 0; e < n * n; ++e) windowed[e] = static_cast<double>(w[e] * hann[e]);
        const std::vector<double> f =
            filters::applybandpassfilter(windowed.data(), {n, n}, hpd.data(), lpd.data(), inp, outp, planf, planb);
        for (int e = 0; e < n * n; ++e) out[e] = static_cast<float>(f[e]);
    }
    fftw_free(inp);
    fftw_free(outp);
    return out;
}

struct Measured {
    std::vector<double> xcf;
    std::array<int32_t, 2> peak{};
    std::array<float, 2> subpix{};
};

// CrossCorrelateROI on the widened windows, the 5 x 5 block and the refinement, each call on its own.
Measured fresh_measure(int n, const std::vector<float>& ref, const std::vector<float>& pat)
{
    const int m = 2 * n - 1;
    Measured r;
    r.xcf.resize(m * m);
    const std::vector<double> a(ref.begin(), ref.end()), b(pat.begin(), pat.end());
    CrossCorrelateROI({n, n}, a.data(), b.data(), r.xcf.data(), r.peak);
    std::array<float, 25> z;
    ExtractPeakBlock(r.xcf.data(), m, r.peak, z.data());
    std::array<float, 5> coarse;
    std::array<float, 401> fine;
    MakeRefinementGrids(coarse, fine);
    RefinePeakPosition(r.peak, z.data(), m, 0.01f, 5, coarse.data(), 401, fine.data(), r.subpix);
    return r;
}

}  // namespace

TEST(WindowCorrelation, PlansAndMasksMadeOnceFilterBitForBit)
{
    for (int n : {16, 64}) {
        SCOPED_TRACE(n);
        std::vector<float> hann(n * n);
        filters::hannwindow(n, hann.data());
        wc::Workspace ws(n);
        const wc::BandPass bp = wc::MakeBandPass(n, 0.05f, 0.1f), other = wc::MakeBandPass(n, 0.0f, 0.3f);
        std::vector<float> prepared(n * n), scratch(n * n);
        for (unsigned seed : {1u, 2u, 3u}) {
            const std::vector<float> w = bands(n, 0.4 * seed, -0.3, seed);
            ws.prepare(bp, hann.data(), w.data(), prepared.data());
            EXPECT_TRUE(same_bits(prepared.data(), fresh_prepare(n, 0.05f, 0.1f, hann, w).data(), 4 * n * n));
            // Another filter pair and a correlation in between change nothing for the next window.
            ws.prepare(other, hann.data(), w.data(), scratch.data());
            EXPECT_TRUE(same_bits(scratch.data(), fresh_prepare(n, 0.0f, 0.3f, hann, w).data(), 4 * n * n));
            std::vector<double> xcf((2 * n - 1) * (2 * n - 1));
            std::array<int32_t, 2> peak{};
            ws.correlate(ws.reference_spectrum(scratch.data()), prepared.data(), xcf.data(), peak);
        }
    }
}

// One reference spectrum for a series of pattern windows, on one thread and on four at once (each with its
// own workspace): the same correlation array, peak and sub-pixel offset as a fresh call for each pair.
TEST(WindowCorrelation, KeptReferenceSpectrumAndThreadsChangeNothing)
{
    const int n = 32, m = 2 * n - 1;
    const std::vector<float> ref = bands(n, 0, 0);
    std::vector<std::vector<float>> pats;
    for (int k = 0; k < 8; ++k) pats.push_back(bands(n, 0.37 * k - 1.2, 0.81 - 0.29 * k));

    auto run = [&](wc::Workspace& ws, const std::vector<double>& spectrum, int k) {
        Measured r;
        r.xcf.resize(m * m);
        ws.correlate(spectrum, pats[k].data(), r.xcf.data(), r.peak);
        r.subpix = ws.refine(r.xcf.data(), r.peak);
        return r;
    };
    auto check = [&](const Measured& got, int k) {
        const Measured want = fresh_measure(n, ref, pats[k]);
        EXPECT_TRUE(same_bits(got.xcf.data(), want.xcf.data(), 8 * m * m)) << "pattern window " << k;
        EXPECT_EQ(got.peak, want.peak) << "pattern window " << k;
        EXPECT_EQ(got.subpix, want.subpix) << "pattern window " << k;
    };

    wc::Workspace serial(n);
    const std::vector<double> spectrum = serial.reference_spectrum(ref.data());
    for (int k = 0; k < 8; ++k) check(run(serial, spectrum, k), k);

    std::vector<std::unique_ptr<wc::Workspace>> spaces;
    for (int t = 0; t < 4; ++t) spaces.push_back(std::make_unique<wc::Workspace>(n));
    std::vector<Measured> results(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int rep = 0; rep < 5; ++rep)
                for (int k = t; k < 8; k += 4) results[k] = run(*spaces[t], spectrum, k);
        });
    for (auto& th : threads) th.join();
    for (int k = 0; k < 8; ++k) check(results[k], k);
}

// FFTW's plans are undefined after a clean-up: a correlation object made before one refuses to run
// instead of executing them, and leaves them alone when it goes.
TEST(WindowCorrelation, PlansOutdatedByCleanUpAreRefused)
{
    const int n = 8;
    const std::vector<float> w = bands(n, 0.0, 0.0);
    std::vector<double> spectrum, xcf((2 * n - 1) * (2 * n - 1));
    std::array<int32_t, 2> peak{};
    {
#if defined(__SANITIZE_ADDRESS__)
        // This object's plans outlive the clean-up, after which FFTW allows neither executing nor destroying
        // them: their memory stays with FFTW for the rest of the process, which the leak check is told.
        __lsan::ScopedDisabler plans_kept_by_fftw;
#endif
        wc::CorrelationWork work(n);
        spectrum.resize(2 * work.spectrum_size());
        work.reference_spectrum(w.data(), spectrum.data());
        work.correlate(spectrum.data(), w.data(), xcf.data(), peak);
        EXPECT_EQ(peak, (std::array<int32_t, 2>{n, n}));
        filters::fftw_cleanup();
        EXPECT_ERROR(work.correlate(spectrum.data(), w.data(), xcf.data(), peak), 1,
                     "CrossCorrelateROI.*made before an FFTW clean-up");
        EXPECT_ERROR(work.reference_spectrum(w.data(), spectrum.data()), 1, "made before an FFTW clean-up");
    }
    wc::CorrelationWork fresh(n);  // made anew: usable again
    fresh.correlate(spectrum.data(), w.data(), xcf.data(), peak);
    EXPECT_EQ(peak, (std::array<int32_t, 2>{n, n}));
}
