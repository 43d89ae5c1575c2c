// terrain~: a wave-terrain reader. A named array holds equal rows one after
// another; the left signal picks a position along a row, the right one a
// position across the rows, and the output blends the two nearest rows.
#include <cstdint>

#include "host/cpu.h"
#include "pd/class.h"
#include "utilities/whole.h"

namespace {

constexpr int32_t kMaxRows = 32;

int32_t rowLengthOf(float s) {
    const int32_t v = utility::wholePart(s);
    return v < 1 ? 1 : v;
}

int32_t rowCountOf(float f) { return utility::limited(utility::wholePart(f), 2, kMaxRows); }

// The lower row of the pair that y falls in: one less than the first k from 1
// with y <= k * step. As k * step grows with k, the search starts from where
// y lies and moves to that first k; where rounding leaves (rows - 1) * step
// just below y, the last pair is taken.
int32_t rowPair(float y, int32_t rows, float step) {
    int32_t k = int32_t(y * float(rows - 1));  // y is within 0 ... 1 here
    if (k < 1) k = 1;
    if (k > rows - 1) k = rows - 1;
    while (k > 1 && y <= float(k - 1) * step) --k;
    while (k < rows && !(y <= float(k) * step)) ++k;
    return k < rows ? k - 1 : rows - 2;
}

// W samples side by side (the baseline copy 4, the x86-64-v3 one 8).
template <int W> struct Lanes;
template <> struct Lanes<4> {
    using F = float __attribute__((vector_size(16)));
    using I = int32_t __attribute__((vector_size(16)));
};
template <> struct Lanes<8> {
    using F = float __attribute__((vector_size(32)));
    using I = int32_t __attribute__((vector_size(32)));
};

struct Terrain {
    host::Symbol name;
    host::Array array;
    int32_t size;    // samples per row
    int32_t frames;  // rows
    float step;      // 1 / (frames - 1)

    void create(zpd::Ports& ports, const char* arrayName, float rowLength, float rows) {
        ports.signalOutlet();
        ports.signalInlet();
        name = host::symbol(arrayName);
        frames = 2;
        size = rowLength == 0.0f ? 512 : rowLengthOf(rowLength);
        if (rows != 0.0f) frames = rowCountOf(rows);
        step = 1.0f / float(frames - 1);
    }

    void lookUp() {
        array = host::findArray(name);
        if (!array) host::error("terrain~: no buffer~ %s (error %d)", host::symbolName(name), 0);
    }

    void set(const char* arrayName) {
        name = host::symbol(arrayName);
        lookUp();
    }
    void setSize(float s) { size = rowLengthOf(s); }
    void setFrames(float f) {
        frames = rowCountOf(f);
        step = 1.0f / float(frames - 1);
    }

    void dsp(zpd::Dsp& d) {
        lookUp();
        d.addFastest<&Terrain::perform, &Terrain::performV3>(this, d.vector(0), d.vector(1), d.vector(2),
                                                              d.length());
    }

    void perform(const float* xs, const float* ys, float* out, int n) { render<4>(xs, ys, out, n); }
    ZEMBRATI_V3 void performV3(const float* xs, const float* ys, float* out, int n) { render<8>(xs, ys, out, n); }

    // The block in stretches of kStretch samples. A first pass finds, W
    // samples at a time, the position along the row of each sample and its
    // place across the rows; the second reads the two rows and blends them.
    static constexpr int kStretch = 64;
    template <int W> [[gnu::always_inline]] void render(const float* xs, const float* ys, float* out, int n) {
        // The array may have been resized, renamed or deleted since it was
        // found: it is read only while its name still gives it, and only
        // within the length it has now.
        host::ArraySamples a{};
        if (!array || host::findArray(name) != array || !host::arraySamples(array, &a)) {
            for (int i = 0; i < n; ++i) out[i] = 0.0f;
            return;
        }
        const int32_t rowLength = size, rows = frames;
        const float rowStep = step;
        // A sample at position c along the row reads up to c + span: the
        // first that would read past the array silences itself and the rest
        // of the block. c is at most rowLength - 1, so below `limit` it fits.
        const int64_t room = int64_t(a.length) - int64_t(rowLength) * (rows - 1);
        if (room <= 0) {
            for (int i = 0; i < n; ++i) out[i] = 0.0f;
            return;
        }
        const int32_t limit = room < rowLength ? int32_t(room) : rowLength;
        const host::ArraySamples next = a.shifted(rowLength);
        using F = typename Lanes<W>::F;
        using I = typename Lanes<W>::I;
        const float length = float(rowLength);
        for (int i = 0; i < n; i += kStretch) {
            const int m = n - i < kStretch ? n - i : kStretch;
            const float* x = xs + i;
            const float* y = ys + i;
            float xb[kStretch], yb[kStretch];
            if (m % W != 0) {  // a short block: its tail padded with 0
                for (int j = 0; j < kStretch; ++j) {
                    xb[j] = j < m ? x[j] : 0.0f;
                    yb[j] = j < m ? y[j] : 0.0f;
                }
                x = xb;
                y = yb;
            }
            int32_t along[kStretch];
            float across[kStretch];
            I past{};
            for (int j = 0; j < m; j += W) {
                F v, w;
                __builtin_memcpy(&v, x + j, sizeof v);
                __builtin_memcpy(&w, y + j, sizeof w);
                const F p = v * length;
                const I over = p >= length, inside = (p > 0.0f) & ~over;  // NaN: neither
                I c = __builtin_convertvector(inside ? p : F{}, I);
                c = over ? I{} + (rowLength - 1) : c;
                past |= c >= limit;
                w = w >= 0.0f ? (w > 1.0f ? F{} + 1.0f : w) : F{};  // NaN: 0
                __builtin_memcpy(along + j, &c, sizeof c);
                __builtin_memcpy(across + j, &w, sizeof w);
            }
            int end = m;
            bool silent = false;
            for (int k = 0; k < W; ++k) silent |= past[k] != 0;
            if (silent) {
                end = 0;
                while (along[end] < limit) ++end;
            }
            float* o = out + i;
            if (rows == 2) {
                // the lower row is row 0 for every y, and the blend is y itself
                for (int j = 0; j < end; ++j) {
                    const float f = across[j];
                    o[j] = (1.0f - f) * a.at(along[j]) + f * next.at(along[j]);
                }
            } else {
                for (int j = 0; j < end; ++j) {
                    const int32_t e = rowPair(across[j], rows, rowStep);
                    const float f = across[j] * float(rows - 1) - float(e);
                    const int64_t at = along[j] + int64_t(e) * rowLength;
                    o[j] = (1.0f - f) * a.at(at) + f * next.at(at);
                }
            }
            if (end < m) {
                for (int j = i + end; j < n; ++j) out[j] = 0.0f;
                return;
            }
        }
    }
};

}  // namespace

void terrain_setup() {
    zpd::Class<Terrain>("terrain~")
        .signalInlet()
        .perChannel()
        .method<&Terrain::set>("set")
        .method<&Terrain::setSize>("size")
        .method<&Terrain::setFrames>("frames")
        .help("help-terrain~.pd");
}
