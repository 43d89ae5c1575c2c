/*
 * Turns a stored list of numbers into a table and sends it out entry by entry. Storing a list
 * comes first; compute then runs the fill routine, scales the peak to 1 if rescaling is on, and
 * sends. The table pointer left by create, null on failure, is what the later methods test before
 * acting.
 */
#include "tablegen/frame.h"

#include <cmath>

namespace tablegen {

int32_t whole(double x) {
    // The limit is one below INT32_MIN because truncation brings -2147483648.5 back into range;
    // the negated test also catches NaN.
    if (!(x > -2147483649.0)) return x < 0.0 ? INT32_MIN : 0;  // NaN: 0
    if (!(x < 2147483648.0)) return INT32_MAX;
    return static_cast<int32_t>(x);
}

int32_t sizeMessage(float a) {
    const int32_t s = whole(a);
    return s > kCapacity ? kCapacity : s;
}

int32_t sizeArgument(float a) { return a != 0.0f ? sizeMessage(a) : kDefaultSize; }

float* allocateTable(int32_t size, const char* failure) {
    // Takes full capacity whatever the size, so a later size message needs no new block.
    auto* table = static_cast<float*>(host::allocate(kTableBytes));
    if (!table) {
        host::error("%s", failure);
        return nullptr;
    }
    for (int32_t k = 0; k < size; ++k) table[k] = 0.0f;
    return table;
}

void releaseTable(float* table) {
    if (table) host::release(table, kTableBytes);
}

void normalise(float* table, int32_t size) {
    float peak = 0.0f;
    for (int32_t k = 0; k < size; ++k) {
        const float m = std::fabs(table[k]);
        if (m > peak) peak = m;
    }
    if (peak == 0.0f) return;
    for (int32_t k = 0; k < size; ++k) table[k] /= peak;
}

void send(host::Outlet outlet, const float* table, int32_t size, int32_t offset) {
    // In 64 bits: a large offset must not wrap the index around.
    const int64_t base = int64_t(size) * int64_t(offset);
    for (int32_t k = 0; k < size; ++k) {
        // Size 512 with offset 2 gives indices 1024 to 1535.
        const float entry[2] = {static_cast<float>(base + k), table[k]};
        host::outletList(outlet, 2, entry);
    }
}

void ListFrame::create(zpd::Ports& ports, float sizeArg, float offsetArg, const char* credit) {
    offset = whole(offsetArg);
    for (float& v : values) v = 0.0f;
    rescale = 1;
    size = sizeArgument(sizeArg);
    table = allocateTable(size, "memory allocation error\n");
    if (!table) return;
    outlet = ports.messageOutlet("float");
    host::post("%s", credit);
}

void ListFrame::store(int argc, const zpd::Atom* argv) {
    if (!table) return;
    const int count = argc < kMaxValues ? argc : kMaxValues;
    // A non-float atom keeps its position's earlier value yet still counts: after 1 2 3, the list
    // 4 x 6 leaves 4 2 6.
    for (int k = 0; k < count; ++k)
        if (argv[k].type == zpd::Atom::Float) values[k] = argv[k].number();
    listCount = count;
}

void ListFrame::compute(Fill fill) {
    // Zero and negative sizes pass through sizeMessage and stop here, since a fill needs at least
    // one entry.
    if (!table || size <= 0) return;
    fill(table, size, values, listCount);
    if (rescale == 1) normalise(table, size);
    send(outlet, table, size, offset);
}

void ListFrame::setSize(float s) {
    if (table) size = sizeMessage(s);
}

void ListFrame::setOffset(float o) {
    if (table) offset = whole(o);
}

void ListFrame::setRescale(float r) {
    if (table) rescale = r >= 1.0f ? 1 : 0;
}

void ListFrame::destroy() { releaseTable(table); }

}  // namespace tablegen
