// make_sample_tables: writes src/ugens/sample_tables.cpp, the sample tables compiled into
// the library.
//
//   sine    2048 values, 1e6 * sin(2*pi*(i+1)/2048), computed by that rule.
//   body    twelve 721-value impulse responses of a plucked instrument's wooden body,
//           720 values in use, the 721st 0.
//   stick   a 256-value mallet strike on a damped wooden bar, last non-zero value at 222.
//   bell    a 2048-value strike of a small bright bell, 2047 values in use.
//
// The recorded tables are synthesised, nominally at 22050 Hz. Each is a sum of decaying
// resonances with random amplitudes and phases, that is a Gaussian process: a short
// broadband click for the first contact, the resonances of the struck object under a rise
// envelope, and a faint noise floor. The bodies differ in size (mode frequencies), wood
// (damping) and microphone distance (rise time); the stick is a free bar with four split
// modes, trimmed with a short fade; the bell has nine inharmonic partials split into
// beating doublets, still ringing when the recording ends.
//
// Some values of each table are fixed: the first four (body) or six (stick, bell) values
// relative to the peak, and the peak itself (raw value, index, sign; positive for the
// stick and the bell). A draw of the process is conditioned on them exactly, together
// with a small random difference between the peak's two neighbours so that the waveform
// turns there. The Gaussian conditional adds a smooth sum of the same resonances, so the
// fixed values blend into the rest. The draw is scaled to the recorded peak and kept only
// if no other value comes within 2 % of it; otherwise the next draw is taken. The unused
// last value of each table is 0.
//
// Random numbers: splitmix64, seed kSeed below, one stream per table; Gaussians are sums
// of twelve uniforms. The output depends only on this file and the maths library (exp,
// sin, cos, pow, log, sqrt). Build it without fused multiply-adds (-ffp-contract=off, as
// tools/CMakeLists.txt does).
//
// Run:  make_sample_tables <output.cpp>
// or    cmake --build <build dir> --target regenerate_sample_tables
// The test sample_tables_up_to_date checks that the checked-in file is this program's output.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::uint64_t kSeed = 0x5A3B1E7AB1E5ull;
constexpr double kRate = 22050.0;
constexpr double kPi = 3.14159265358979323846;
constexpr double kMargin = 0.98;  // every other value stays below this share of the peak

struct Random {
    std::uint64_t state;
    explicit Random(std::uint64_t stream) : state(kSeed ^ (stream * 0x9E3779B97F4A7C15ull)) {}
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
    double range(double lo, double hi) { return lo + (hi - lo) * uniform(); }
    double gauss() {
        double sum = 0.0;
        for (int i = 0; i < 12; ++i) sum += uniform();
        return sum - 6.0;
    }
};

// One decaying resonance: sigma * rise(n) * exp(-n/decay) * (a cos + b sin)(2 pi f n).
struct Resonance {
    double hertz, decay, rise, sigma;
};

double envelope(const Resonance& r, int n) {
    double attack = r.rise > 0.0 ? 1.0 - std::exp(-(n + 1.0) / r.rise) : 1.0;
    return r.sigma * attack * std::exp(-n / r.decay);
}

// A linear condition on the values: sum of weight * x[index] == target (in units of the peak).
struct Condition {
    int index[2];
    double weight[2];
    int terms;
    double target;
};

// The recorded facts a table must reproduce.
struct Facts {
    const char* name;
    int total;                 // values in the table
    std::vector<double> lead;  // first values relative to the peak
    int peakIndex, sign;
    float peak;                // raw peak absolute value
};

struct Model {
    int used = 0;                // values in use
    std::vector<Resonance> parts;
    std::vector<double> noise;   // noise standard deviation per sample
    std::vector<double> window;  // overall gain per sample (trims the stick)
};

// Basis functions of the model, evaluated once: cos and sin column per resonance.
struct Basis {
    int used = 0, count = 0;
    std::vector<double> values;  // [2*count][used]
    double at(int column, int n) const { return values[static_cast<size_t>(column) * used + n]; }
};

Basis evaluate(const Model& m) {
    Basis b;
    b.used = m.used;
    b.count = static_cast<int>(m.parts.size());
    b.values.resize(static_cast<size_t>(2 * b.count) * b.used);
    for (int k = 0; k < b.count; ++k) {
        const Resonance& r = m.parts[k];
        double w = 2.0 * kPi * r.hertz / kRate;
        for (int n = 0; n < b.used; ++n) {
            double e = envelope(r, n) * m.window[n];
            b.values[static_cast<size_t>(2 * k) * b.used + n] = e * std::cos(w * n);
            b.values[static_cast<size_t>(2 * k + 1) * b.used + n] = e * std::sin(w * n);
        }
    }
    return b;
}

double covariance(const Model& m, const Basis& b, int i, int j) {
    double sum = 0.0;
    for (int c = 0; c < 2 * b.count; ++c) sum += b.at(c, i) * b.at(c, j);
    if (i == j) sum += m.noise[i] * m.noise[i] * m.window[i] * m.window[i];
    return sum;
}

double deviation(const Model& m, const Basis& b, int n) { return std::sqrt(covariance(m, b, n, n)); }

// Scales every component so that the loudest point of the process has this deviation.
void scaleTo(Model& m, double target) {
    Basis b = evaluate(m);
    double top = 0.0;
    for (int n = 0; n < m.used; ++n) top = std::fmax(top, deviation(m, b, n));
    double g = target / top;
    for (Resonance& r : m.parts) r.sigma *= g;
    for (double& s : m.noise) s *= g;
}

// Gaussian elimination with partial pivoting; a is n x n, row-major.
bool solve(std::vector<double> a, std::vector<double>& x, int n) {
    for (int col = 0; col < n; ++col) {
        int pivot = col;
        for (int r = col + 1; r < n; ++r)
            if (std::fabs(a[r * n + col]) > std::fabs(a[pivot * n + col])) pivot = r;
        if (a[pivot * n + col] == 0.0) return false;
        if (pivot != col) {
            for (int c = 0; c < n; ++c) std::swap(a[col * n + c], a[pivot * n + c]);
            std::swap(x[col], x[pivot]);
        }
        for (int r = col + 1; r < n; ++r) {
            double f = a[r * n + col] / a[col * n + col];
            for (int c = col; c < n; ++c) a[r * n + c] -= f * a[col * n + c];
            x[r] -= f * x[col];
        }
    }
    for (int r = n - 1; r >= 0; --r) {
        double s = x[r];
        for (int c = r + 1; c < n; ++c) s -= a[r * n + c] * x[c];
        x[r] = s / a[r * n + r];
    }
    return true;
}

double covariance(const Model& m, const Basis& b, const Condition& c, int n) {
    double sum = 0.0;
    for (int t = 0; t < c.terms; ++t) sum += c.weight[t] * covariance(m, b, c.index[t], n);
    return sum;
}

double apply(const Condition& c, const std::vector<double>& x) {
    double sum = 0.0;
    for (int t = 0; t < c.terms; ++t) sum += c.weight[t] * x[c.index[t]];
    return sum;
}

// One draw of the process, conditioned exactly on the conditions.
std::vector<double> draw(const Model& m, const Basis& b, const std::vector<Condition>& conditions,
                         Random& random) {
    std::vector<double> coeff(2 * b.count);
    for (double& c : coeff) c = random.gauss();
    std::vector<double> x(m.used, 0.0);
    for (int n = 0; n < m.used; ++n) {
        double s = m.noise[n] * m.window[n] * random.gauss();
        for (int c = 0; c < 2 * b.count; ++c) s += coeff[c] * b.at(c, n);
        x[n] = s;
    }
    int k = static_cast<int>(conditions.size());
    std::vector<double> gram(k * k), miss(k);
    for (int i = 0; i < k; ++i) {
        miss[i] = conditions[i].target - apply(conditions[i], x);
        for (int j = 0; j < k; ++j) {
            double sum = 0.0;
            for (int t = 0; t < conditions[j].terms; ++t)
                sum += conditions[j].weight[t] * covariance(m, b, conditions[i], conditions[j].index[t]);
            gram[i * k + j] = sum;
        }
    }
    if (!solve(gram, miss, k)) {
        std::fprintf(stderr, "make_sample_tables: conditions are singular\n");
        std::exit(1);
    }
    for (int n = 0; n < m.used; ++n)
        for (int i = 0; i < k; ++i) x[n] += miss[i] * covariance(m, b, conditions[i], n);
    return x;
}

// Draws until the pinned peak is the clear maximum, then returns the raw values.
std::vector<float> realise(const Model& m, const Facts& f, std::uint64_t stream) {
    const int lead = static_cast<int>(f.lead.size());
    std::vector<Condition> conditions;
    for (int i = 0; i < lead; ++i) conditions.push_back({{i, 0}, {1.0, 0.0}, 1, f.lead[i]});
    if (f.peakIndex >= lead) conditions.push_back({{f.peakIndex, 0}, {1.0, 0.0}, 1, double(f.sign)});
    // The waveform turns at the peak: its neighbours differ only a little.
    const bool turns = f.peakIndex - 1 >= lead && f.peakIndex + 1 < m.used;
    if (turns) conditions.push_back({{f.peakIndex + 1, f.peakIndex - 1}, {1.0, -1.0}, 2, 0.0});

    Basis b = evaluate(m);
    Random random(stream);
    for (int attempt = 1; attempt <= 100000; ++attempt) {
        if (turns) conditions.back().target = 0.05 * random.gauss();
        std::vector<double> x = draw(m, b, conditions, random);
        int worst = f.peakIndex == 0 ? 1 : 0;
        for (int n = 0; n < m.used; ++n)
            if (n != f.peakIndex && std::fabs(x[n]) > std::fabs(x[worst])) worst = n;
        if (std::fabs(x[worst]) >= kMargin) continue;
        std::vector<float> out(f.total, 0.0f);
        for (int n = 0; n < m.used; ++n) out[n] = static_cast<float>(x[n] * static_cast<double>(f.peak));
        for (int i = 0; i < lead; ++i) out[i] = static_cast<float>(f.lead[i] * static_cast<double>(f.peak));
        out[f.peakIndex] = f.sign > 0 ? f.peak : -f.peak;
        std::fprintf(stderr, "%s: draw %d, next largest %.3f at %d\n", f.name, attempt,
                     std::fabs(x[worst]), worst);
        return out;
    }
    std::fprintf(stderr, "make_sample_tables: no draw found for %s\n", f.name);
    std::exit(1);
}

// A short broadband click of the given deviation: strongly damped resonances spread up to
// the top of the band.
void addClick(Model& m, Random& random, double level, double shortest, double longest, double rise) {
    Model click;
    click.used = m.used;
    click.window = m.window;
    click.noise.assign(m.used, 0.0);
    for (int k = 0; k < 12; ++k)
        click.parts.push_back(
            {random.range(300.0, 10800.0), random.range(shortest, longest), rise, random.range(0.5, 1.0)});
    scaleTo(click, level);
    m.parts.insert(m.parts.end(), click.parts.begin(), click.parts.end());
}

double largest(const std::vector<double>& v) {
    double top = 0.0;
    for (double x : v) top = std::fmax(top, std::fabs(x));
    return top;
}

// ---- body responses ----

struct Body {
    float peak;
    int at, sign;
    double lead[4];
    double size;  // frequency scale: larger bodies ring lower
    double q;     // wood: quality factor of the modes
    double rise;  // microphone distance: rise time of the modes, samples
};

// Peak, index, sign and leading values are the recorded facts; size, wood and distance
// were chosen per body.
const Body kBodies[12] = {
    {440795.906f, 2, -1, {0.03053, -0.33412, -1.00000, -0.87739}, 1.00, 9.9, 0.8},
    {227050.781f, 12, +1, {-0.00874, -0.11358, -0.26169, -0.59086}, 1.10, 12.6, 4.0},
    {375274.656f, 17, +1, {-0.01334, -0.04196, -0.03440, 0.00797}, 0.90, 13.5, 6.0},
    {315612.781f, 17, +1, {-0.01470, -0.00764, -0.10752, -0.27954}, 1.20, 11.2, 6.0},
    {317016.594f, 47, -1, {0.02667, -0.18069, -0.25809, -0.27079}, 0.80, 15.8, 16.0},
    {434570.313f, 18, +1, {0.00990, -0.13518, -0.32760, -0.44972}, 1.05, 10.8, 6.0},
    {72601.320f, 65, +1, {-0.00967, -0.14334, -0.31021, -0.33838}, 0.75, 18.0, 22.0},
    {44219.969f, 37, -1, {-0.02484, -0.17184, -0.29607, -0.39337}, 0.95, 14.4, 13.0},
    {106231.688f, 41, -1, {0.01149, -0.17064, -0.44729, -0.42488}, 0.85, 16.2, 14.0},
    {118499.758f, 66, +1, {0.05949, -0.02060, -0.15838, -0.12284}, 0.70, 18.9, 22.0},
    {67932.125f, 43, -1, {-0.08131, -0.23810, -0.32390, -0.40970}, 0.90, 13.5, 15.0},
    {116394.047f, 9, +1, {0.06030, -0.21998, -0.47745, -0.40194}, 1.15, 9.0, 3.0},
};

std::vector<float> makeBody(int index) {
    const Body& shape = kBodies[index];
    std::string name = "body " + std::to_string(index);
    Facts facts{name.c_str(), 721, {shape.lead, shape.lead + 4}, shape.at, shape.sign, shape.peak};
    Random random(100 + index);
    Model m;
    m.used = 720;
    m.window.assign(m.used, 1.0);
    m.noise.assign(m.used, 0.004);
    // The low air, top and back modes carry the response; many weaker plate modes above.
    const double air = 260.0 / shape.size;
    const double strong[3][2] = {{1.0, 1.0}, {1.9, 0.8}, {2.6, 0.6}};
    for (const auto& s : strong)
        m.parts.push_back({air * s[0] * random.range(0.95, 1.05), 0.0, shape.rise, s[1]});
    for (int k = 0; k < 40; ++k) {
        double hertz = std::exp(random.range(std::log(2.0 * air), std::log(9000.0)));
        double level = 0.35 * std::pow(hertz / (2.0 * air), -0.5) * random.range(0.4, 1.0);
        m.parts.push_back({hertz, 0.0, shape.rise, level});
    }
    for (Resonance& r : m.parts) r.decay = shape.q * random.range(0.6, 1.5) * kRate / (kPi * r.hertz);
    scaleTo(m, 0.35);
    addClick(m, random, 0.8 * largest(facts.lead), 1.0, 3.0, 0.0);
    return realise(m, facts, 1000 + index);  // value 720 stays 0
}

// ---- stick strike ----

std::vector<float> makeStick() {
    Facts facts{"stick", 256, {-0.00897, 0.04150, -0.09799, 0.16353, 0.43847, -0.58843}, 23, +1, 384613.03f};
    const int last = 222;
    Random random(200);
    Model m;
    m.used = 255;
    m.window.assign(m.used, 0.0);
    for (int n = 0; n <= last; ++n) {
        // The recording was trimmed after 223 samples with a short fade.
        double t = (last + 1.0 - n) / 48.0;
        m.window[n] = t >= 1.0 ? 1.0 : std::sin(0.5 * kPi * t);
    }
    m.noise.assign(m.used, 0.003);
    // A free wooden bar: modes 1 : 2.76 : 5.40 : 8.93, each split slightly by the mount.
    const double fundamental = 720.0;
    const double ratios[4] = {1.0, 2.756, 5.404, 8.933};
    const double levels[4] = {1.0, 0.7, 0.45, 0.3};
    for (int k = 0; k < 4; ++k)
        for (int d = 0; d < 2; ++d) {
            double hertz = fundamental * ratios[k] * random.range(0.985, 1.015);
            double decay = random.range(14.0, 22.0) * kRate / (kPi * hertz) + 20.0;
            m.parts.push_back({hertz, decay, 6.0, levels[k] * random.range(0.7, 1.0)});
        }
    scaleTo(m, 0.3);
    addClick(m, random, 0.5, 2.0, 5.0, 3.0);
    std::vector<float> v = realise(m, facts, 2000);
    if (v[last] == 0.0f) {
        std::fprintf(stderr, "make_sample_tables: stick ends early\n");
        std::exit(1);
    }
    return v;
}

// ---- bell strike ----

std::vector<float> makeBell() {
    Facts facts{"bell", 2048, {0.12009, -0.27263, 0.34072, -0.01263, 0.02413, -0.01609}, 220, +1, 326293.94f};
    Random random(300);
    Model m;
    m.used = 2047;
    m.window.assign(m.used, 1.0);
    m.noise.assign(m.used, 0.0015);
    // Inharmonic partials of a small thick bell, each a beating doublet; higher ones die sooner.
    const double fundamental = 880.0;
    const double ratios[9] = {1.0, 1.63, 2.39, 2.94, 3.58, 4.71, 5.52, 6.83, 8.27};
    const double levels[9] = {1.0, 0.75, 0.9, 0.6, 0.55, 0.45, 0.35, 0.3, 0.22};
    for (int k = 0; k < 9; ++k)
        for (int d = 0; d < 2; ++d) {
            double hertz = fundamental * ratios[k] * (1.0 + (d ? 1.0 : -1.0) * random.range(0.001, 0.004));
            double decay = random.range(1500.0, 2500.0) / std::pow(ratios[k], 0.7);
            m.parts.push_back({hertz, decay, 70.0, levels[k] * random.range(0.7, 1.0)});
        }
    scaleTo(m, 0.4);
    addClick(m, random, 0.3, 0.8, 1.6, 0.0);
    std::vector<float> v = realise(m, facts, 3000);
    if (v[2046] == 0.0f) {
        std::fprintf(stderr, "make_sample_tables: bell ends early\n");
        std::exit(1);
    }
    return v;  // value 2047 is not in use and stays 0
}

// ---- output ----

std::vector<float> makeSine() {
    std::vector<float> v(2048);
    for (int i = 0; i < 2048; ++i) v[i] = static_cast<float>(1e6 * std::sin(2.0 * kPi * (i + 1) / 2048.0));
    return v;
}

std::string literal(float f) {
    if (f == 0.0f) return "0.0f";
    char text[40];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(f));
    std::string s = text;
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s + "f";
}

void writeValues(std::FILE* out, const std::vector<float>& v, const char* indent) {
    for (size_t i = 0; i < v.size(); i += 8) {
        std::fputs(indent, out);
        for (size_t j = i; j < i + 8 && j < v.size(); ++j)
            std::fprintf(out, "%s%s,", j == i ? "" : " ", literal(v[j]).c_str());
        std::fputs("\n", out);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sample_tables <output.cpp>\n");
        return 2;
    }
    std::vector<float> sine = makeSine();
    std::vector<std::vector<float>> bodies;
    for (int k = 0; k < 12; ++k) bodies.push_back(makeBody(k));
    std::vector<float> stick = makeStick();
    std::vector<float> bell = makeBell();

    std::FILE* out = std::fopen(argv[1], "w");
    if (!out) {
        std::fprintf(stderr, "make_sample_tables: cannot write %s\n", argv[1]);
        return 1;
    }
    std::fputs("// Generated by tools/make_sample_tables.cpp; do not edit.\n"
               "#include \"ugens/sample_tables.h\"\n\n"
               "namespace tables {\n\n", out);
    std::fputs("const float sine[kSineCount] = {\n", out);
    writeValues(out, sine, "    ");
    std::fputs("};\n\nconst float body[kBodyCount][kBodyLength] = {\n", out);
    for (int k = 0; k < 12; ++k) {
        std::fprintf(out, "    {  // body %d\n", k);
        writeValues(out, bodies[k], "        ");
        std::fputs("    },\n", out);
    }
    std::fputs("};\n\nconst float stick[kStickLength] = {\n", out);
    writeValues(out, stick, "    ");
    std::fputs("};\n\nconst float bell[kBellLength] = {\n", out);
    writeValues(out, bell, "    ");
    std::fputs("};\n\n}  // namespace tables\n", out);
    if (std::fclose(out) != 0) {
        std::fprintf(stderr, "make_sample_tables: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
