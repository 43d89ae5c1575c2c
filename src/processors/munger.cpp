/*
 * Records a signal into a circular buffer and mixes short, faded, repitched pieces of it into a
 * stereo output. For each sample perform records the input, starts a grain in a free voice slot if
 * the interval has run out, then sums the active voices. startGrain fixes a grain's length, pitch,
 * direction, pan, gain and place when it starts, so later messages reach only later grains. The
 * buffer is allocated once per object and its length stays fixed, since destroy releases it by
 * that size.
 */
#include "processors/munger.h"

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <limits>

#include "host/host.h"
#include "host/random.h"
#include "ugens/wrap.h"

namespace {

constexpr float kDefaultMaxDelay = 3000.0f;  // ms
constexpr float kShortestMaxDelay = 100.0f;
// Buffer sizes are counted at 44.1 samples a millisecond whatever the rate.
constexpr double kBufferSamplesPerMs = 44.1;
constexpr float kMinGrainLength = 64.0f;
constexpr double kShortestDelayLength = 1280.0;  // samples
constexpr double kSlowestIncrement = 0.001;
constexpr int32_t kDefaultVoices = 10;
constexpr int32_t kDefaultMaxVoices = 20;

// The three forms of a draw.
double bipolar(int d) { return (d - 16384) * 0.00006103516; }
// A draw of 0 gives about -0.5 here and about -1 in bipolar; 16384 gives 0 in both.
double halfBipolar(int d) { return (d - 16384) * 0.000030517578; }
double unipolar(int d) { return d * 0.000030517578; }

// trunc() kept inside the integer's range; NaN gives 0.
template <class I> I truncated(double x) {
    // For a 64-bit I, hi rounds up to 2^63, one above the largest integer. The test below
    // therefore needs >=: 2^63 itself would not fit the cast.
    constexpr double hi = double(std::numeric_limits<I>::max()), lo = double(std::numeric_limits<I>::min());
    if (!(x == x)) return 0;
    if (x >= hi) return std::numeric_limits<I>::max();
    if (x <= lo) return std::numeric_limits<I>::min();
    return static_cast<I>(x);
}

int32_t limited(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

void Munger::create(zpd::Ports& ports, float maxDelay) {
    // Anything under 100, and NaN, becomes the 3000 ms default rather than 100.
    if (!(maxDelay >= kShortestMaxDelay)) maxDelay = kDefaultMaxDelay;
    host::post("munger: maxdelay = %f milliseconds", maxDelay);
    ports.signalOutlet();
    ports.signalOutlet();
    ports.forwardingInlet("grate_var");
    ports.forwardingInlet("glen");
    ports.forwardingInlet("glen_var");
    ports.forwardingInlet("gpitch");
    ports.forwardingInlet("gpitch_var");
    ports.forwardingInlet("gpan_spread");
    sampleRate = host::sampleRate();
    samplesPerMs = static_cast<float>(sampleRate * 0.001);

    bufferLength = truncated<int32_t>(maxDelay * kBufferSamplesPerMs);
    // 3000 ms gives 132300 samples, a third of which is 44100. startGrain reaches up to two delay
    // lengths behind the write point, and the third part leaves room for the grain's own travel.
    maxGrainSpan = delayLength = bufferLength / 3.0f;
    minGrainLength = kMinGrainLength;
    voices = kDefaultVoices;
    gain = 1.0f;
    rand_gain = 0.0f;

    allocateBuffer();

    semitone = static_cast<float>(std::pow(2.0, 1.0 / 12.0));
    smoothPitch = 1;
    grate = 1.0f;
    triggerCounter = 0;
    power = 1;
    ambidirectional = 0;
    grate_var = 0.0f;
    glen = 1.0f;
    glen_var = 0.0f;
    gpitch = 1.0f;
    gpitch_var = 0.0f;
    gpan_spread = 0.0f;
    position = -1.0f;
    // With the interval and the counter both 0, the first sample processed starts a grain.
    grainInterval = 0.0f;
    maxvoices = kDefaultMaxVoices;

    resetVoices();
    for (float& s : scaleTable) s = 0.0f;
    rampTime = 256.0f;

    // The buffer is already silent: the host's blocks come cleared (Pd's
    // getbytes clears them). Not writing it again leaves the pages of a huge
    // buffer untouched until recording reaches them.
    record = 1;
    writeIndex = 0;
    rng::seed(0);
}

// bufferLength must be set first. On failure buffer stays null, and perform then puts out silence.
void Munger::allocateBuffer() {
    buffer = static_cast<float*>(host::allocate(std::size_t(bufferLength) * sizeof(float)));
    if (!buffer) host::error("munger: out of memory");
}

void Munger::resetVoices() {
    for (MungerVoice& v : voice) {
        // The cleared active flag is what stops every grain; startGrain sets the other values
        // again before a slot plays.
        v = MungerVoice{};
        v.length = 1000;
        v.increment = 1.0;
        v.direction = 1;
        v.leftPan = v.rightPan = 0.5f;
        v.gain = 1.0f;
    }
}

// A copy of another munger~ (a channel of a multichannel cord): the same
// settings, its own silent buffer, recording from its start, no grain playing.
void Munger::separate() {
    allocateBuffer();
    resetVoices();
    writeIndex = 0;
    triggerCounter = 0;
    grainInterval = 0.0f;
}

void Munger::destroy() {
    if (buffer) host::release(buffer, std::size_t(bufferLength) * sizeof(float));
    buffer = nullptr;
}

void Munger::dsp(zpd::Dsp& d) {
    // grate and glen are in ms and converted at each grain, so they follow a new rate. rampTime
    // and delayLength are kept in samples and do not change here.
    sampleRate = d.sampleRate();
    samplesPerMs = static_cast<float>(sampleRate * 0.001);
    d.add<&Munger::perform>(this, d.vector(0), d.vector(1), d.vector(2), d.length());
}

namespace {
// The interpolated read at x, after x is wrapped into the buffer.
inline float readBuffer(const float* buffer, int32_t n, double& x) {
    // Writing the wrapped value back keeps a voice's position inside the buffer however long it
    // plays. At 99.5 in a buffer of 100 cells, the result is half of cell 99 and half of cell 0.
    x = ugen::wrapPosition(x, n);
    const int32_t k = static_cast<int32_t>(x);
    const double f = x - k;
    const int32_t next = k + 1 >= n ? 0 : k + 1;
    return static_cast<float>((1.0 - f) * buffer[k] + f * buffer[next]);
}
}  // namespace

float Munger::read(double& x) const { return readBuffer(buffer, bufferLength, x); }

// Linear fades; the first sample is silent, the last is at one step.
float Munger::envelope(const MungerVoice& v) {
    const int32_t c = v.counter;
    if (c < v.rampLength) return c * v.rampStep;
    if (v.length - c < v.rampLength) return (v.length - c) * v.rampStep;
    return 1.0f;
}

// Draws the pitch before the length, because the increment decides how long the grain may be. The
// draws share one sequence, so changing their order changes every grain that follows.
float Munger::grainLength(MungerVoice& v) {
    double inc;
    if (smoothPitch) {
        inc = bipolar(rng::draw()) * gpitch_var + gpitch;
    } else {
        // gpitch_var sets how far into the table a draw can reach, ten entries for each 1.0. With
        // gpitch_var 1, a draw of 20000 gives index 6; after tempered() that entry is 3 semitones,
        // an increment of about 1.19 times gpitch.
        const int32_t k = limited(truncated<int32_t>(unipolar(rng::draw()) * gpitch_var * 100.0 * 0.1), 0,
                                  kScaleSize - 1);
        inc = std::pow(double(semitone), double(truncated<int32_t>(scaleTable[k]))) * gpitch;
    }
    // Also catches a negative result of a wide variation: backward play comes from direction
    // alone. The increment is a divisor below, so it must not be 0.
    if (inc < kSlowestIncrement) inc = kSlowestIncrement;
    v.increment = inc;

    float length = static_cast<float>((glen + bipolar(rng::draw()) * glen_var) * samplesPerMs);
    if (length > maxGrainSpan) length = maxGrainSpan;
    // Limits the stretch of buffer read, not just the duration. With a span of 44100 and an
    // increment of 2, a length of 30000 would cover 60000 cells and is cut to 22050.
    if (inc * length > maxGrainSpan) length = static_cast<float>(maxGrainSpan / inc);
    // Applied last, so the minimum wins over both upper limits.
    if (length < minGrainLength) length = minGrainLength;
    return length;
}

// Fills in the voice and returns a start that may be negative or past the end; readBuffer wraps it
// at the first read.
double Munger::startGrain(MungerVoice& v) {
    v.length = truncated<int32_t>(grainLength(v));
    if (ambidirectional == 0) v.direction = rng::draw() < 16384 ? -1 : 1;
    else v.direction = ambidirectional == -1 ? -1 : 1;
    // A spread of 0 puts each grain in the middle. The right gain is what the left leaves of 1, so
    // the two add up to 1.
    v.leftPan = static_cast<float>(halfBipolar(rng::draw()) * gpan_spread + 0.5);
    v.rightPan = 1.0f - v.leftPan;
    v.active = 1;
    v.counter = 0;
    v.gain = static_cast<float>(bipolar(rng::draw()) * rand_gain + gain);

    const float length = static_cast<float>(v.length);
    // Fades longer than half the grain are cut to half, so they meet without overlapping: a ramp
    // of 256 on a grain of 400 samples becomes 200.
    float ramp = 2.0f * rampTime > length ? length / 2.0f : rampTime;
    if (ramp <= 0.0f) ramp = 1.0f;
    v.rampLength = ramp;
    v.rampStep = 1.0f / ramp;

    const double w = writeIndex, d = delayLength, p = position, inc = v.increment;
    const bool forward = v.direction == 1;
    const bool randomPlace = position == -1.0f;
    // While recording, the write point moves one cell per sample. A forward grain faster than that
    // gains on it, so it starts a delay length further back, or its own travel further back when
    // the position is set. Slower or backward grains cannot catch up with it.
    if (record == 1) {
        if (randomPlace) {
            const double q = unipolar(rng::draw());
            return forward && inc > 1.0 ? w - d - d * q : w - d * q;
        }
        return forward && inc > 1.0 ? w - p * d - length * inc : w - p * d;
    }
    // The write point stands still, so a forward grain at any speed would run into it and cross
    // from the newest sound to the oldest. Hence the extra delay length.
    if (record == 0) {
        if (randomPlace) {
            const double q = unipolar(rng::draw());
            return forward ? w - d - d * q : w - d * q;
        }
        return forward ? w - d - p * d : w - p * d;
    }
    // Reached when record is neither 0 nor 1, for instance 2.
    return 0.0;
}

void Munger::perform(const float* in, float* left, float* right, int n) {
    if (!power || !buffer) {
        for (int i = 0; i < n; ++i) left[i] = right[i] = 0.0f;
        return;
    }
    // Each block starts again from grate; within a block each variation is added to the rate the
    // last one left.
    float rate = grate;
    // Local copies: the voices' counters are stored in the loop, and the
    // compiler could not otherwise tell them apart from these.
    float* const cells = buffer;
    const int32_t length = bufferLength, slots = maxvoices;
    for (int i = 0; i < n; ++i) {
        if (record) {
            // Wrapped before the write, so between samples writeIndex may equal the buffer length.
            if (writeIndex >= length) writeIndex = 0;
            cells[writeIndex++] = in[i];
        }

        // An interval of k samples puts starts k + 1 samples apart: 1 ms at 44100 Hz is 44.1,
        // truncated to 44, so a grain starts every 45 samples. Zero or a negative interval starts
        // one at each sample.
        if (triggerCounter < truncated<int32_t>(grainInterval)) {
            ++triggerCounter;
        } else {
            triggerCounter = 0;
            for (int32_t j = 0; j < voices; ++j)
                if (!voice[j].active) {
                    voice[j].position = startGrain(voice[j]);
                    break;
                }
            // drawn also when every slot is busy
            rate = static_cast<float>(rate + bipolar(rng::draw()) * grate_var);
            grainInterval = static_cast<float>(double(rate) * samplesPerMs);
        }

        double l = 0.0, r = 0.0;
        // Runs through maxvoices slots and not just voices, so grains already playing when voices
        // is lowered can finish.
        for (int32_t j = 0; j < slots; ++j) {
            MungerVoice& v = voice[j];
            if (!v.active) continue;
            const float s = readBuffer(cells, length, v.position) * envelope(v);
            l += s * v.gain * v.leftPan;
            r += s * v.gain * v.rightPan;
            v.position += v.direction * v.increment;
            if (++v.counter >= v.length) v.active = 0;
        }
        // written after the input sample was read: the vectors may be one memory
        left[i] = static_cast<float>(l);
        right[i] = static_cast<float>(r);
    }
}

// ---- control messages ----------------------------------------------------------

void Munger::setRampTime(float ms) {
    host::post("munger: setting ramp to: %" PRId64 " ms", truncated<int64_t>(ms));
    rampTime = static_cast<float>(double(ms) * samplesPerMs);
    if (rampTime <= 0.0f) rampTime = 1.0f;
}

void Munger::hanning() { host::post("munger: hanning window is busted"); }

void Munger::tempered() {
    // Fills the table with 0, 0, 1, -1, 2, -2 and so on, so a larger gpitch_var reaches further
    // both up and down.
    smoothPitch = 0;
    for (int32_t m = 0; m < kScaleSize / 2; ++m) {
        scaleTable[2 * m] = float(m);
        scaleTable[2 * m + 1] = float(-m);
    }
}

void Munger::smooth() { smoothPitch = 1; }

// With all entries equal, the draw no longer matters: each grain gets the same transposition, cut
// to whole semitones in grainLength.
void Munger::setScale(float semitones) {
    smoothPitch = 0;
    for (float& s : scaleTable) s = semitones;
}

// The argument covers all three parts: 44100 samples give a delay length and a grain span of 14700
// each. The upper limit keeps the three parts within the buffer.
void Munger::applyDelayLength(double samples) {
    if (samples < kShortestDelayLength) samples = kShortestDelayLength;
    if (samples > bufferLength) samples = bufferLength;
    maxGrainSpan = delayLength = static_cast<float>(samples / 3.0);
    host::post("munger: setting delaylength to: %f seconds", samples / sampleRate);
}

void Munger::setDelayLength(float seconds) { applyDelayLength(double(seconds) * sampleRate); }
void Munger::setDelayLengthMs(float ms) { applyDelayLength(double(ms) * samplesPerMs); }

void Munger::setVoices(float count) { voices = limited(truncated<int32_t>(count), 0, maxvoices); }
void Munger::setMaxVoices(float count) { maxvoices = limited(truncated<int32_t>(count), 0, kVoiceSlots); }

void Munger::setMinSize(float samples) {
    float m = samples;
    if (m < kMinGrainLength) m = kMinGrainLength;
    // A size that does not fit falls back to 64 samples, not to the largest that would.
    if (m >= bufferLength) {
        host::post("munger error: minsize too large!");
        m = kMinGrainLength;
    }
    minGrainLength = m;
    host::post("munger: setting min grain size to: %f ms", double(m) / samplesPerMs);
}

void Munger::setPower(float on) {
    power = truncated<int32_t>(on);
    host::post("munger: setting power: %d", power);
}

void Munger::setAmbidirectional(float mode) {
    const int32_t t = truncated<int32_t>(mode);
    ambidirectional = static_cast<int16_t>(t);
    host::post("munger: setting ambidirectional: %d", t);
}

void Munger::setRecord(float on) {
    record = truncated<int32_t>(on);
    host::post("munger: setting record: %d", record);
}

void Munger::setGain(float g) {
    host::post("munger: setting gain to: %f ", g);
    gain = g;
}

void Munger::setRandGain(float g) {
    host::post("munger: setting rand_gain to: %f ", g);
    rand_gain = g;
}

// Exactly -1 selects random places; other negative values become 0, so -0.5 means right at the
// write point.
void Munger::setPosition(float p) {
    float v = p > 1.0f ? 1.0f : p;
    if (v == -1.0f) {
        position = -1.0f;
        host::post("munger: random positioning");
        return;
    }
    position = v < 0.0f ? 0.0f : v;
}

// Selectors bound to a field just store the number: grate is picked up at the next block, the
// others at the next grain.
void munger_setup() {
    zpd::Class<Munger>("munger~")
        .signalInlet()
        .onFloat<&Munger::grate>()
        .method<&Munger::grate_var>("grate_var")
        .method<&Munger::glen>("glen")
        .method<&Munger::glen_var>("glen_var")
        .method<&Munger::gpitch>("gpitch")
        .method<&Munger::gpitch_var>("gpitch_var")
        .method<&Munger::gpan_spread>("gpan_spread")
        .method<&Munger::setRampTime>("ramptime")
        .method<&Munger::hanning>("hanning")
        .method<&Munger::tempered>("tempered")
        .method<&Munger::smooth>("smooth")
        .method<&Munger::setScale>("scale")
        .method<&Munger::setDelayLength>("delaylength")
        .method<&Munger::setDelayLengthMs>("delaylength_ms")
        .method<&Munger::setVoices>("voices")
        .method<&Munger::setMaxVoices>("maxvoices")
        .method<&Munger::setMinSize>("minsize")
        .method<&Munger::setPower>("power")
        .method<&Munger::setAmbidirectional>("ambidirectional")
        .method<&Munger::setRecord>("record")
        .method<&Munger::setGain>("gain")
        .method<&Munger::setRandGain>("rand_gain")
        .method<&Munger::setPosition>("position")
        .perChannel()
        .help("help-munger~.pd");
}
