// terrain~: a wave-terrain reader. A named array holds equal rows one after
// another; the left signal picks a position along a row, the right one a
// position across the rows, and the output blends the two nearest rows.
#include <cstdint>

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
        d.add<&Terrain::perform>(this, d.vector(0), d.vector(1), d.vector(2), d.length());
    }

    void perform(const float* xs, const float* ys, float* out, int n) {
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
        const int64_t length = a.length, span = int64_t(rowLength) * (rows - 1);
        for (int i = 0; i < n; ++i) {
            float y = ys[i];
            if (!(y >= 0.0f)) y = 0.0f;  // NaN too
            else if (y > 1.0f) y = 1.0f;
            const float p = xs[i] * float(rowLength);
            int64_t c = p > 0.0f ? (p >= float(rowLength) ? rowLength - 1 : int64_t(p)) : 0;  // NaN: 0
            if (c >= length) c = length - 1;
            if (c + span >= length) {
                for (int j = i; j < n; ++j) out[j] = 0.0f;
                return;
            }
            const int32_t e = rowPair(y, rows, rowStep);
            const float f = y * float(rows - 1) - float(e);
            const int64_t at = c + int64_t(e) * rowLength;
            out[i] = (1.0f - f) * a.at(at) + f * a.at(at + rowLength);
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
