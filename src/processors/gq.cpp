/*
 * Runs a stereo pair through a chain of second-order filter sections and reports the chain's gain
 * at a frequency. Messages write settings into the current bank, and perform turns them into
 * coefficients when it next runs, while updateBank computes its bank at once. perform copies
 * coefficients and delay states of the running banks into a vector array, filters there with one
 * lane per channel, and stores the states back at the end of the block.
 */
#include "processors/gq.h"

#include <cmath>

#include "host/host.h"
#include "ugens/guard.h"

namespace {

constexpr double kTwoPi = 6.283185307;

// Two channels side by side in one vector (the upper lanes stay 0): each lane
// computes exactly what the plain float recursion computes for its channel.
typedef float Lanes __attribute__((vector_size(16)));

struct Section {
    Lanes a1, a2, b0, b1, b2, w1, w2;
};

Lanes both(float v) { return Lanes{v, v, 0.0f, 0.0f}; }

}  // namespace

// Leaves the section passing its input unchanged: b0 is 1, the other coefficients 0. lastBoost
// equals boost, so it is the centre and the bandwidth that make changed() true.
void EqBank::reset() {
    centre = 440.0f;
    bandwidth = 0.1f;
    boost = 1.0f;
    b0 = 1.0f;
    b1 = b2 = a1 = a2 = 0.0f;
    state1[0] = state1[1] = state2[0] = state2[1] = 0.0f;
    // unlike the defaults, so that the first block computes the current bank
    lastCentre = 232.0f;
    lastBandwidth = 0.13f;
    lastBoost = 1.0f;
}

// At v = 1, h is 0, so b0 = 1, b1 = -a1 and b2 = -a2: numerator and denominator are the same
// polynomial and the section is flat. Both formulas for a agree at v = 1, so a boost moving
// through 1 makes no jump.
void EqBank::compute(float fc, float v, float r, float fs) {
    const double h = double(v) - 1.0;
    // fc * r is the width in Hz: 440 at 0.1 gives 44.
    const double t = std::tan(kTwoPi * fc * r / (2.0 * fs));
    const double d = -std::cos(kTwoPi * fc / fs);
    const double a = v <= 1.0f ? (t - v) / (v + t) : (t - 1.0) / (1.0 + t);
    b0 = float(1.0 + (1.0 + a) * h * 0.5);
    b1 = float(d * (1.0 - a));
    b2 = float(h * (a + 1.0) * -0.5 - a);
    a1 = float(-d * (1.0 - a));
    a2 = float(a);
    centre = fc;
    boost = v;
    bandwidth = r;
}

// Numerator and denominator are both taken times e^(2jw), which cancels in the quotient. a1 and a2
// are subtracted here because the recursion in perform adds them.
double EqBank::magnitude(double w) const {
    const double c1 = std::cos(w), s1 = std::sin(w), c2 = std::cos(2.0 * w), s2 = std::sin(2.0 * w);
    const double numRe = b1 * c1 + b0 * c2 + b2, numIm = b1 * s1 + b0 * s2;
    const double denRe = c2 - a2 - a1 * c1, denIm = s2 - a1 * s1;
    return std::sqrt((numRe * numRe + numIm * numIm) / (denRe * denRe + denIm * denIm));
}

void GraphicEq::create(zpd::Ports& ports, float count, float coefficient) {
    ports.signalOutlet();
    ports.signalOutlet();
    responseOutlet = ports.messageOutlet("float");
    settingsOutlet = ports.messageOutlet("list");
    ports.signalInlet();
    ports.forwardingInlet("bw");
    ports.forwardingInlet("bt");
    ports.forwardingInlet("rf");
    sampleRate = host::sampleRate();
    host::post("gQ: initial coeff =  %f banks", coefficient);
    // the count is truncated; below 1 (NaN too) it is 1, above the tables 20
    if (count >= 1.0f && count < float(kBanks + 1)) {
        bankCount = int32_t(count);
        host::post("gQ: using %d banks", bankCount);
    } else {
        bankCount = count >= 1.0f ? kBanks : 1;
        host::post("gQ: number of banks set to %d", bankCount);
    }
    currentBank = 0;
    for (EqBank& b : banks) b.reset();
    banks[0].compute(440.0f, 1.0f, 0.1f, sampleRate);
}

void GraphicEq::dsp(zpd::Dsp& d) {
    sampleRate = d.sampleRate();
    d.add<&GraphicEq::perform>(this, d.vector(0), d.vector(1), d.vector(2), d.vector(3), d.length());
}

void GraphicEq::perform(const float* in1, const float* in2, float* out1, float* out2, int n) {
    const int32_t count = bankCount;
    Section work[kBanks];
    for (int32_t k = 0; k < count; ++k) {
        EqBank& b = banks[k];
        guard::states(b.state1[0], b.state1[1], b.state2[0], b.state2[1]);
        work[k] = {both(b.a1),
                   both(b.a2),
                   both(b.b0),
                   both(b.b1),
                   both(b.b2),
                   Lanes{b.state1[0], b.state2[0], 0.0f, 0.0f},
                   Lanes{b.state1[1], b.state2[1], 0.0f, 0.0f}};
    }
    // New coefficients for the current bank; this block still runs on the old ones.
    EqBank& current = banks[currentBank];
    // The setters write to the current bank only, and updateBank computes its own, so no other
    // bank is checked.
    if (current.changed()) {
        current.lastCentre = current.centre;
        current.lastBandwidth = current.bandwidth;
        current.lastBoost = current.boost;
        current.compute(current.centre, current.boost, current.bandwidth, sampleRate);
    }
    for (int i = 0; i < n; ++i) {
        // Both inputs are read before an output is written: Pd may give an
        // output the memory of either input.
        Lanes x = {in1[i], in2[i], 0.0f, 0.0f};
        for (int32_t k = 0; k < count; ++k) {
            Section& s = work[k];
            // w is the value that enters the section's delay line. The section's output replaces x
            // and so becomes the input of the next bank.
            const Lanes w = x + s.a1 * s.w1 + s.a2 * s.w2;
            x = s.b0 * w + s.b1 * s.w1 + s.b2 * s.w2;
            // w2 has to take the old w1 before w1 is overwritten.
            s.w2 = s.w1;
            s.w1 = w;
        }
        out1[i] = x[0];
        out2[i] = x[1];
    }
    for (int32_t k = 0; k < count; ++k) {
        EqBank& b = banks[k];
        // The stored states are grouped by channel, the work array by delay: lane 0 of w1 and w2
        // goes to state1, lane 1 to state2.
        b.state1[0] = work[k].w1[0];
        b.state1[1] = work[k].w2[0];
        b.state2[0] = work[k].w1[1];
        b.state2[1] = work[k].w2[1];
    }
}

// The gains of sections in series multiply. A setting changed since the last block is not in the
// coefficients yet, and these are what magnitude reads.
void GraphicEq::response(float hz) {
    const double w = kTwoPi * hz / sampleRate;
    double product = 1.0;
    for (int32_t k = 0; k < bankCount; ++k)
        if (banks[k].boost != 1.0f) product *= banks[k].magnitude(w);
    host::outletFloat(responseOutlet, float(product));
}

// With 5 banks running, 2.9 selects bank 2, 7 selects bank 4 and -3 selects bank 0.
void GraphicEq::setBank(float bank) {
    // truncated, then limited to the banks that run (NaN selects bank 0)
    currentBank = bank >= 1.0f ? (bank < float(bankCount) ? int32_t(bank) : bankCount - 1) : 0;
    const EqBank& b = banks[currentBank];
    const float settings[3] = {b.centre, b.bandwidth, b.boost};
    host::outletList(settingsOutlet, 3, settings);
    host::post("gQ: bank %d: center frequency %f", currentBank, b.centre);
    host::post("gQ: bank %d: bandwidth %f", currentBank, b.bandwidth);
    host::post("gQ: bank %d: boost %f", currentBank, b.boost);
}

void GraphicEq::updateBank(float bank, float centre, float bandwidth, float boost) {
    if (!(bank >= 0.0f && bank < float(kBanks))) {  // NaN is no bank either
        host::post("gQ: not a valid bank number");
        return;
    }
    banks[int32_t(bank)].compute(centre, boost, bandwidth, sampleRate);
}

void GraphicEq::clear() {
    host::post("gQ: clearing delay lines");
    separate();
}

// Coefficients and settings stay, so the filters carry on from silence.
void GraphicEq::separate() {
    for (EqBank& b : banks) b.state1[0] = b.state1[1] = b.state2[0] = b.state2[1] = 0.0f;
}

void GraphicEq::clearSettings() {
    host::post("gQ: clearing settings and delay lines");
    for (EqBank& b : banks) b.reset();
    banks[currentBank].compute(440.0f, 1.0f, 0.1f, sampleRate);
}

void gQ_setup() {
    zpd::Class<GraphicEq>("gQ~")
        .signalInlet()
        .onFloat<&GraphicEq::setCentre>()
        .method<&GraphicEq::setBandwidth>("bw")
        .method<&GraphicEq::setBoost>("bt")
        .method<&GraphicEq::response>("rf")
        .method<&GraphicEq::setBank>("setbank")
        .method<&GraphicEq::updateBank>("updatebank")
        .method<&GraphicEq::clear>("clear")
        .method<&GraphicEq::clearSettings>("clearsettings")
        .perChannel()
        .help("help-gQ~.pd");
}
