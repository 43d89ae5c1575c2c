/*
 * Does the shaker engine's work outside the sample loop: loading a voice's constants, turning
 * changed parameters into gains and coefficients, and clearing bad feedback state. At block start
 * render() calls check() before guard(), so a coefficient computed from a NaN frequency is caught
 * before a sample uses it. Both write the Shaker's own fields, which the sample loop then copies,
 * advances and stores back.
 */
#include "shakers/engine.h"

#include "host/host.h"
#include "ugens/guard.h"

namespace shakers {

// NaN and both limits are tested before the cast, which is undefined for a value that does not
// fit. In range, -1.9 gives -1.
int32_t saturatingInt(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// For Base4By40, v = 16 gives 40 × 2 / 16 = 5. The logarithmic rules give 0 at v = 1 and would
// turn negative below it.
double gainFor(GainRule rule, float v) {
    const double n = v;
    switch (rule) {
        case GainRule::None: break;
        case GainRule::Log: return 30.0 * std::log(n) / n;
        case GainRule::Base4By120: return 120.0 * (std::log(n) / std::log(4.0)) / n;
        case GainRule::Base4By40: return 40.0 * (std::log(n) / std::log(4.0)) / n;
        case GainRule::Inverse: return 24.0 / n;
    }
    return 0.0;
}

// The rate must be set beforehand. setParam() also writes the copy, so check() will see no change
// in Objects and the gain has to be set here.
void Shaker::apply(const Voice& v) {
    setParam(Objects, v.objects);
    if (v.initialRule != GainRule::None) gain = static_cast<float>(gainFor(v.initialRule, v.objects));
    else if (v.gain >= 0.0f) gain = v.gain;
    soundDecay = v.soundDecay;
    if (v.systemDecay != 0.0f) systemDecay = v.systemDecay;
    for (int k = 0; k < v.resonators; ++k) {
        res[k].coeff2 = v.coeff2[k];
        if (v.tuning[k] != 0.0f) res[k].tune(v.cosFactor[k], v.tuning[k], rate);
    }
}

// shakeEnergy and soundLevel stay, so a shake in progress goes on exciting the resonators.
void Shaker::zero() {
    for (ShakerResonator& r : res) r.out1 = r.out2 = 0.0f;
    history[0] = history[1] = history[2] = 0.0f;
}

void Shaker::zero(const char* who) {
    host::post("%s: zeroing delay lines", who);
    zero();
}

void Shaker::check(const Voice& v) {
    for (const Watch& w : v.watches) {
        if (w.react == React::End) break;
        float value = param[w.param];
        if (value == copy[w.param]) continue;
        switch (w.react) {
            case React::End:
            case React::CopyOnly: break;
            case React::Objects:
                value = value > 1.0f ? value : 1.0f;  // NaN too becomes 1
                param[Objects] = value;
                if (v.gainRule != GainRule::None) gain = static_cast<float>(gainFor(v.gainRule, value));
                break;
            case React::Tune: res[w.resonator].tune(v.cosFactor[w.resonator], value, rate); break;
            // A value of 0.9 gives 0.9998.
            case React::Damp: systemDecay = static_cast<float>(0.998 + 0.002 * value); break;
            case React::Shake: {
                const float e = static_cast<float>(shakeEnergy + 0.1 * value);
                shakeEnergy = e > 1.0f ? 1.0f : e;
                break;
            }
            case React::Limit:
                value = value > 0.4f ? 0.4f : value >= 0.0f ? value : 0.0f;  // NaN becomes 0
                param[w.param] = value;
                break;
            case React::ScrapeVelocity: param[ScrapeVel] = value; break;
            case React::ScrapePosition: scrapePosition = value; break;
            case React::DropSpread: dropSpread = value; break;
            case React::DropRandomness: dropRandomness = value; break;
        }
        // Stores the value after limiting: 0.7 under Limit leaves 0.4 in both places, so the next
        // block sees no change.
        copy[w.param] = value;
    }
}

void Shaker::guard(int resonators) {
    guard::states(shakeEnergy, soundLevel);
    bool bad = guard::anyBad(history[0], history[1], history[2]);
    for (int k = 0; k < resonators; ++k) {
        ShakerResonator& r = res[k];
        // a tuning from a bad frequency rests until the next one
        if (!std::isfinite(r.coeff1)) r.coeff1 = 0.0f;
        bad |= guard::anyBad(r.out1, r.out2);
    }
    if (bad) {
        zero();  // a bad value in one resonator reaches the sum, and the others through it
        return;
    }
    for (int k = 0; k < resonators; ++k) guard::states(res[k].out1, res[k].out2);
    guard::states(history[0], history[1], history[2]);
    if (!std::isfinite(ratchet)) ratchet = 0.0f;
}

}  // namespace shakers
