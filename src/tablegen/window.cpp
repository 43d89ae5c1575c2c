// gen25: a periodic raised-cosine window (Hann or Hamming), always
// normalised to a peak of 1.0. A float chooses the kind and sends the table.
#include <cmath>

#include "tablegen/frame.h"

namespace {

constexpr double kTwoPi = 6.283185308;

// The windowType, size and offset persist between messages, and bang recomputes the whole table
// from them. A changed size or offset therefore shows at the next bang or accepted float.
struct Window {
    host::Outlet outlet;
    int32_t windowType;  // 1: Hann, 2: Hamming
    int32_t size;
    int32_t offset;
    float* table;

    void create(zpd::Ports& ports, float sizeArg, float offsetArg) {
        offset = tablegen::whole(offsetArg);
        windowType = 1;
        size = tablegen::sizeArgument(sizeArg);
        table = tablegen::allocateTable(size, "memory allocation error");
        if (!table) return;
        outlet = ports.messageOutlet("float");
        host::post("gen25: Hann and Hamming windows, by the Zembrati authors");
    }

    void bang() {
        if (!table || size <= 0) return;
        const double base = windowType == 2 ? 0.54 : 0.5, depth = windowType == 2 ? 0.46 : 0.5;
        // Dividing by size, not size − 1, makes the window periodic: Hann at size 4 gives 0, 0.5,
        // 1, 0.5, with the closing 0 left to the next period.
        for (int32_t i = 0; i < size; ++i) table[i] = float(base - depth * std::cos(kTwoPi * i / size));
        // An odd size has no entry at the centre: Hann at size 3 gives 0, 0.75, 0.75, scaled here
        // to 0, 1, 1.
        tablegen::normalise(table, size);
        tablegen::send(outlet, table, size, offset);
    }

    // NaN is refused as the values below 1 are.
    void kind(float value) {
        if (!table) return;
        if (value >= 1.0f && value <= 2.0f) {
            // Truncation makes 1.7 select Hann; only 2 itself selects Hamming.
            windowType = tablegen::whole(value);
            host::post("window type set to %d", windowType);
            bang();
            return;
        }
        host::error("don't know about mode %g", value);
        // A refused value still changes the type, to the nearer end of the range, but sends
        // nothing: 5 leaves Hamming for the next bang, 0 leaves Hann.
        windowType = value > 2.0f ? 2 : 1;
    }

    void setSize(float s) {
        if (table) size = tablegen::sizeMessage(s);
    }
    void setOffset(float o) {
        if (table) offset = tablegen::whole(o);
    }
    void destroy() { tablegen::releaseTable(table); }
};

}  // namespace

void gen25_setup() {
    zpd::Class<Window>("gen25")
        .onBang<&Window::bang>()
        .onFloat<&Window::kind>()
        .method<&Window::setSize>("size")
        .method<&Window::setOffset>("offset")
        .help("help-gen25.pd");
}
