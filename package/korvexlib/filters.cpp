// filters module: Hann window, Gaussian-edged band-pass masks and their application in Fourier space,
// and the FFTW clean-up that retires every band-pass plan still alive.
#include "korvexlib/filters.hpp"

#include "korvexlib/error.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace filters {

namespace {

// Count of FFTW clean-ups so far. bandpassplans copies it into each holder, and valid() compares
// against it. Because it starts at 0, a plan made before any clean-up matches until the first
// fftw_cleanup.
std::uint64_t generation = 0;

// Holders whose plan is still alive; fftw_cleanup destroys these plans before FFTW forgets them.
// Never destroyed, so that holders with static storage can still unregister at process end.
std::vector<plan*>& liveplans()
{
    static auto* live = new std::vector<plan*>;
    return *live;
}

// Signed frequency of 0-based index k on an axis of n points, in FFTW's unshifted order.
int signedfrequency(int k, int n) { return k <= n / 2 ? k : k - n; }

}  // namespace

void hannwindow(int32_t n, float* hann)
{
    // The check comes before anything is written, so a bad n leaves hann untouched.
    if (n < 1) error::fatalerror("hannwindow", fmt::format("window side n = {} must be 1 or more", n));
    std::vector<double> w(static_cast<size_t>(n), 1.0);
    // For n = 1, n - 1 would be 0 in the divisor, so the single weight stays 1. For n = 3 the
    // weights are 0, 1, 0.
    if (n > 1)
        for (int k = 0; k < n; ++k) w[k] = 0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * k / (n - 1)));
    // The first index i runs fastest. The size_t cast keeps n * j from overflowing int on large
    // windows.
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) hann[i + static_cast<size_t>(n) * j] = static_cast<float>(w[i] * w[j]);
}

std::uint64_t fftw_generation() { return generation; }

plan::~plan() { reset(); }

// Both conditions are needed. reset and fftw_cleanup clear handle_, and the generation check
// separately rejects a holder whose recorded generation no longer matches the counter.
bool plan::valid() const { return handle_ != nullptr && generation_ == generation; }

void plan::reset()
{
    // A holder already retired by fftw_cleanup has a null handle and is no longer listed, so its
    // destructor does nothing. Erase-remove drops every entry equal to this.
    if (handle_ != nullptr) {
        fftw_destroy_plan(handle_);
        handle_ = nullptr;
        auto& live = liveplans();
        live.erase(std::remove(live.begin(), live.end(), this), live.end());
    }
}

void fftw_cleanup()
{
    // handle_ is cleared directly instead of calling reset, because reset would erase from the
    // vector this loop is walking.
    for (plan* p : liveplans()) {
        fftw_destroy_plan(p->handle_);
        p->handle_ = nullptr;
    }
    liveplans().clear();
    // made_ stays true while the generation moves on. applybandpassfilter therefore reports these
    // holders as outdated, not as never made.
    ++generation;
    ::fftw_cleanup();
}

namespace {

void check_extents(const char* routine, int32_t n1, int32_t n2)
{
    if (n1 < 1 || n2 < 1)
        error::fatalerror(routine, fmt::format("window extents ({}, {}) must be 1 or more", n1, n2));
}

}  // namespace

void bandpassmasks(const std::array<int32_t, 2>& dims, float highpass, float lowpass, float* hpmask, float* lpmask)
{
    const int32_t n1 = dims[0], n2 = dims[1];
    // The error names init_bandpassfilter even when bandpassmasks is called on its own.
    check_extents("init_bandpassfilter", n1, n2);
    // isfinite is tested first because NaN fails every comparison and would otherwise pass the `<
    // 0` test.
    if (!std::isfinite(highpass) || highpass < 0.0f)
        error::fatalerror("init_bandpassfilter",
                          fmt::format("high-pass parameter {} must be 0 (no high-pass) or positive", highpass));
    if (!std::isfinite(lowpass) || lowpass <= 0.0f)
        error::fatalerror("init_bandpassfilter", fmt::format("low-pass parameter {} must be positive", lowpass));

    // highpass = 0 gives hp2 = 0, which is why the mask line tests highpass > 0 instead of
    // dividing. For highpass = 0.05, hp2 = 0.005.
    const double hp2 = 2.0 * static_cast<double>(highpass) * highpass;
    const double lp2 = 2.0 * static_cast<double>(lowpass) * lowpass;
    for (int k2 = 0; k2 < n2; ++k2) {
        // For n2 = 4, k2 = 0, 1, 2, 3 gives frequencies 0, 1, 2, -1, so r2 = 0, 0.25, 0.5, -0.25.
        const double r2 = static_cast<double>(signedfrequency(k2, n2)) / n2;
        for (int k1 = 0; k1 < n1; ++k1) {
            const double r1 = static_cast<double>(signedfrequency(k1, n1)) / n1;
            const double rho2 = r1 * r1 + r2 * r2;
            const size_t e = k1 + static_cast<size_t>(n1) * k2;
            hpmask[e] = highpass > 0.0f ? static_cast<float>(1.0 - std::exp(-rho2 / hp2)) : 1.0f;
            // For example, lowpass = 0.5 gives lp2 = 0.5. At an axis Nyquist point rho2 = 0.25, so
            // lpmask = exp(-0.5), about 0.61.
            lpmask[e] = static_cast<float>(std::exp(-rho2 / lp2));
        }
    }
}

void bandpassplans(const std::array<int32_t, 2>& dims, fftw_complex* inp, fftw_complex* outp, plan& planf,
                   plan& planb)
{
    const int32_t n1 = dims[0], n2 = dims[1];
    check_extents("init_bandpassfilter", n1, n2);
    // FFTW is row-major (last extent fastest): our second index is its first dimension.
    auto make = [&](plan& p, int sign) {
        // Destroying and unregistering any earlier plan first keeps a re-made holder from
        // appearing twice in the live list.
        p.reset();
        p.handle_ = fftw_plan_dft_2d(n2, n1, inp, outp, sign, FFTW_ESTIMATE);
        if (p.handle_ == nullptr)
            error::fatalerror("init_bandpassfilter", fmt::format("FFTW could not plan a {} x {} transform", n1, n2));
        // These fields are exactly what applybandpassfilter's checks compare against its own
        // arguments.
        p.generation_ = generation;
        p.made_ = true;
        p.sign_ = sign;
        p.n1_ = n1;
        p.n2_ = n2;
        p.in_ = inp;
        p.out_ = outp;
        // Registration lets fftw_cleanup destroy this plan while the holder still exists.
        liveplans().push_back(&p);
    };
    // If the backward plan cannot be made, the forward plan is already registered.
    make(planf, FFTW_FORWARD);
    make(planb, FFTW_BACKWARD);
}

void init_bandpassfilter(const std::array<int32_t, 2>& dims, float highpass, float lowpass, float* hpmask,
                         float* lpmask, fftw_complex* inp, fftw_complex* outp, plan& planf, plan& planb)
{
    // The masks are checked first, so bad parameters stop the run before any plan is made.
    bandpassmasks(dims, highpass, lowpass, hpmask, lpmask);
    bandpassplans(dims, inp, outp, planf, planb);
}

std::vector<double> applybandpassfilter(const double* window, const std::array<int32_t, 2>& dims,
                                        const double* hpmask, const double* lpmask, fftw_complex* inp,
                                        fftw_complex* outp, const plan& planf, const plan& planb)
{
    // Negative extents give an empty vector instead of a huge size_t product. The overload then
    // rejects them, because a made plan always records extents of 1 or more.
    std::vector<double> filtered(static_cast<size_t>(std::max(dims[0], 0)) * std::max(dims[1], 0));
    applybandpassfilter(window, dims, hpmask, lpmask, inp, outp, planf, planb, filtered.data());
    return filtered;
}

void applybandpassfilter(const double* window, const std::array<int32_t, 2>& dims, const double* hpmask,
                         const double* lpmask, fftw_complex* inp, fftw_complex* outp, const plan& planf,
                         const plan& planb, double* filtered)
{
    const int32_t n1 = dims[0], n2 = dims[1];
    // A plan made before the last FFTW clean-up is undefined: refuse it instead of executing it.
    auto check = [&](const plan& p, const char* name, int sign) {
        // Checking made_ before valid() separates a holder that was never made from one outdated
        // by a clean-up.
        if (!p.made_)
            error::fatalerror("applybandpassfilter",
                              fmt::format("band-pass plan {} was never made; call init_bandpassfilter first", name));
        if (!p.valid())
            error::fatalerror("applybandpassfilter",
                              fmt::format("band-pass plan {} was made before an FFTW clean-up (every "
                                          "CrossCorrelateROI call ends with one) and may not be executed; call "
                                          "init_bandpassfilter again after each cross-correlation",
                                          name));
        if (p.sign_ != sign)
            error::fatalerror("applybandpassfilter", fmt::format("band-pass plan {} has the wrong direction", name));
        // Addresses are compared, not contents: a plan is bound to the very arrays it was made on.
        if (p.n1_ != n1 || p.n2_ != n2 || p.in_ != inp || p.out_ != outp)
            error::fatalerror("applybandpassfilter",
                              fmt::format("band-pass plan {} was made for {} x {} arrays other than the ones "
                                          "passed ({} x {})",
                                          name, p.n1_, p.n2_, n1, n2));
    };
    check(planf, "planf", FFTW_FORWARD);
    check(planb, "planb", FFTW_BACKWARD);

    const size_t n = static_cast<size_t>(n1) * n2;
    for (size_t e = 0; e < n; ++e) {
        // The window enters as the real part, with the imaginary part zeroed.
        inp[e][0] = window[e];
        inp[e][1] = 0.0;
    }
    fftw_execute(planf.handle_);
    for (size_t e = 0; e < n; ++e) {
        // The masks share the unshifted frequency order of outp, so element e of each lines up
        // with coefficient e.
        const double m = hpmask[e] * lpmask[e];
        // The product is written back into inp because planb reads inp.
        inp[e][0] = outp[e][0] * m;
        inp[e][1] = outp[e][1] * m;
    }
    fftw_execute(planb.handle_);
    // FFTW leaves transforms unnormalised, so forward then backward multiplies by n1 * n2. For a
    // constant window of 1 with no high-pass, every output is n before this division and 1 after
    // it.
    const double scale = static_cast<double>(n);
    for (size_t e = 0; e < n; ++e) filtered[e] = outp[e][0] / scale;
}

}  // namespace filters
