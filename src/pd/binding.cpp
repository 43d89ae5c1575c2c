// The binding layer's host-independent part: what every object's dsp and free
// routines do around the class's own. Where the host's float is float, the
// class gets the host's vectors as they are; where it is wider, the class
// works on float copies kept with the object, filled before its routines and
// copied back after them.
#include <cstddef>
#include <type_traits>

#include "pd/class.h"

namespace zpd {

namespace {
constexpr bool kConverts = !std::is_same_v<Float, float>;

BindingState& stateOf(ClassDesc& desc, void* record) {
    return *reinterpret_cast<BindingState*>(static_cast<char*>(record) + desc.bindingOffset);
}

void releaseScratch(BindingState& b) {
    if (b.scratch) host::releaseSignals(b.scratch, b.scratchBytes);
    b.scratch = nullptr;
    b.scratchBytes = 0;
}

// Words: count, length, then count pairs (from, to). The host's vectors and
// the float copies never share memory.
template <class From, class To> __attribute__((always_inline)) inline Word* copyAll(Word* w) {
    const int count = int(w[1]), n = int(w[2]);
    for (int k = 0; k < count; ++k) {
        const From* __restrict from = reinterpret_cast<const From*>(w[3 + 2 * k]);
        To* __restrict to = reinterpret_cast<To*>(w[4 + 2 * k]);
        for (int i = 0; i < n; ++i) to[i] = To(from[i]);
    }
    return w + 3 + 2 * count;
}
template <class From, class To> Word* copyVectors(Word* w) { return copyAll<From, To>(w); }
template <class From, class To> ZEMBRATI_V3 Word* copyVectorsV3(Word* w) { return copyAll<From, To>(w); }
template <class From, class To> PerformRoutine copier() {
    return cpu::useV3() ? &copyVectorsV3<From, To> : &copyVectors<From, To>;
}

// Words: count, length, then count vectors.
Word* zeroVectors(Word* w) {
    const int count = int(w[1]), n = int(w[2]);
    for (int k = 0; k < count; ++k) {
        Float* v = reinterpret_cast<Float*>(w[3 + k]);
        for (int i = 0; i < n; ++i) v[i] = 0;
    }
    return w + 3 + count;
}

constexpr int kMaxSignals = 16;

// Appends a routine taking (count, length, then per signal `perSignal` words).
void addOverSignals(Chain& chain, PerformRoutine routine, int count, int length, const Word* words, int perSignal) {
    if (count <= 0) return;
    Word all[2 + 2 * kMaxSignals];
    all[0] = count;
    all[1] = length;
    for (int i = 0; i < count * perSignal; ++i) all[2 + i] = words[i];
    chain.add(routine, 2 + count * perSignal, all);
}
}  // namespace

void buildDsp(ClassDesc& desc, void* record, const Signal* signals, int inputs, int outputs, Chain& chain) {
    if (inputs + outputs > kMaxSignals) outputs = kMaxSignals - inputs;
    const int count = inputs + outputs;
    const int n = count > 0 ? signals[0].length : 0;
    const float sr = count > 0 ? signals[0].sampleRate : host::sampleRate();
    float* vectors[kMaxSignals];
    if constexpr (!kConverts) {
        for (int i = 0; i < count; ++i) vectors[i] = reinterpret_cast<float*>(signals[i].vector);
        Dsp d(chain, vectors, count, n, sr);
        desc.dsp(record, d);
    } else {
        BindingState& b = stateOf(desc, record);
        const std::size_t bytes = std::size_t(count) * std::size_t(n) * sizeof(float);
        if (b.scratchBytes != bytes) {
            releaseScratch(b);
            if (bytes) {
                b.scratch = static_cast<float*>(host::allocateSignals(bytes));
                if (b.scratch) b.scratchBytes = bytes;
            }
        }
        Word words[2 * kMaxSignals];
        if (bytes && !b.scratch) {
            host::error("%s: out of memory for its signals", desc.name);
            for (int k = 0; k < outputs; ++k) words[k] = reinterpret_cast<Word>(signals[inputs + k].vector);
            addOverSignals(chain, &zeroVectors, outputs, n, words, 1);
            return;
        }
        for (int i = 0; i < count; ++i) vectors[i] = b.scratch + std::size_t(i) * std::size_t(n);
        for (int i = 0; i < inputs; ++i) {
            words[2 * i] = reinterpret_cast<Word>(signals[i].vector);
            words[2 * i + 1] = reinterpret_cast<Word>(vectors[i]);
        }
        addOverSignals(chain, copier<Float, float>(), inputs, n, words, 2);
        Dsp d(chain, vectors, count, n, sr);
        desc.dsp(record, d);
        for (int k = 0; k < outputs; ++k) {
            words[2 * k] = reinterpret_cast<Word>(vectors[inputs + k]);
            words[2 * k + 1] = reinterpret_cast<Word>(signals[inputs + k].vector);
        }
        addOverSignals(chain, copier<float, Float>(), outputs, n, words, 2);
    }
}

void destroyRecord(ClassDesc& desc, void* record) {
    if (desc.destroy) desc.destroy(record);
    releaseScratch(stateOf(desc, record));
}

}  // namespace zpd
