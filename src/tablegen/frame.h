// The table generators' frame: a 32768-entry table from the host allocator,
// its length and index offset from the creation arguments or messages, and
// the way out, one (index, value) list per entry.
//
// The six list generators share ListFrame (the numbers of the last list, the
// rescale flag) and differ only in their fill routine; gen25 keeps its own
// smaller record and uses the table helpers below directly.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/host.h"
#include "pd/class.h"

namespace tablegen {

constexpr int32_t kCapacity = 32768;
constexpr std::size_t kTableBytes = kCapacity * sizeof(float);
constexpr int32_t kMaxValues = 64;
constexpr int32_t kDefaultSize = 512;

// trunc(): toward zero; beyond int32 it saturates, and NaN gives 0.
int32_t whole(double x);
// A size from a creation argument (0: the default) or from "size"; at most kCapacity.
int32_t sizeArgument(float a);
int32_t sizeMessage(float a);

// The table with entries 0 … size − 1 cleared, or nullptr after reporting `failure`.
float* allocateTable(int32_t size, const char* failure);
void releaseTable(float* table);
// Divides entries 0 … size − 1 by their largest magnitude. A table whose peak
// is 0 (all zeros, or nothing but NaN) is left as it is.
void normalise(float* table, int32_t size);
// One list (k + size × offset, table[k]) per entry, k = 0 … size − 1, nothing else.
void send(host::Outlet outlet, const float* table, int32_t size, int32_t offset);

// Fills entries of `table` (writes only to 0 … size − 1) from the list v[0 … n − 1];
// size is at least 1 and n at most kMaxValues.
using Fill = void (*)(float* table, int32_t size, const float* v, int32_t n);

struct ListFrame {
    host::Outlet outlet;
    int32_t listCount;
    int32_t size;
    int32_t offset;
    float values[kMaxValues];
    float* table;
    int32_t rescale;

    void create(zpd::Ports& ports, float sizeArg, float offsetArg, const char* credit);
    // Stores the floats of a list by position; atoms past the 64th are dropped.
    void store(int argc, const zpd::Atom* argv);
    // Fill, rescaling if on, sending. A frame without a table does nothing.
    void compute(Fill fill);
    void setSize(float s);
    void setOffset(float o);
    void setRescale(float r);
    void destroy();
};

// What distinguishes one list generator from another.
struct ListKind {
    const char* name;
    const char* help;
    const char* credit;
    Fill fill;
};

template <const ListKind& K> struct ListGenerator {
    ListFrame frame;

    void create(zpd::Ports& ports, float size, float offset) { frame.create(ports, size, offset, K.credit); }
    void bang() { frame.compute(K.fill); }
    void list(int argc, const zpd::Atom* argv) {
        frame.store(argc, argv);
        frame.compute(K.fill);
    }
    void setSize(float s) { frame.setSize(s); }
    void setOffset(float o) { frame.setOffset(o); }
    void setRescale(float r) { frame.setRescale(r); }
    void destroy() { frame.destroy(); }

    static void setup() {
        using G = ListGenerator;
        zpd::Class<G>(K.name)
            .template onBang<&G::bang>()
            .template method<&G::setSize>("size")
            .template method<&G::setOffset>("offset")
            .template method<&G::setRescale>("rescale")
            .template method<&G::list>("list")
            .help(K.help);
    }
};

}  // namespace tablegen
