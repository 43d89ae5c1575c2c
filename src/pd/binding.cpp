// The binding layer's host-independent part: what every object's dsp and free
// routines do around the class's own. Where the host's float is float, the
// class gets the host's vectors as they are; where it is wider, the class
// works on float copies kept with the object, filled before its routines and
// copied back after them.
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "pd/class.h"

namespace zpd {

namespace {
constexpr bool kConverts = !std::is_same_v<Float, float>;


void releaseScratch(BindingState& b) {
    if (b.scratch) host::releaseSignals(b.scratch, b.scratchBytes);
    b.scratch = nullptr;
    b.scratchBytes = 0;
}

// Words: count, then count triples (from, to, samples). The host's vectors
// and the float copies never share memory.
template <class From, class To> __attribute__((always_inline)) inline Word* copyAll(Word* w) {
    const int count = int(w[1]);
    for (int k = 0; k < count; ++k) {
        const From* __restrict from = reinterpret_cast<const From*>(w[2 + 3 * k]);
        To* __restrict to = reinterpret_cast<To*>(w[3 + 3 * k]);
        const int n = int(w[4 + 3 * k]);
        for (int i = 0; i < n; ++i) to[i] = To(from[i]);
    }
    return w + 2 + 3 * count;
}
template <class From, class To> Word* copyVectors(Word* w) { return copyAll<From, To>(w); }
template <class From, class To> ZEMBRATI_V3 Word* copyVectorsV3(Word* w) { return copyAll<From, To>(w); }
template <class From, class To> PerformRoutine copier() {
    return cpu::useSecond(nullptr) ? &copyVectorsV3<From, To> : &copyVectors<From, To>;
}

// Words: count, then count pairs (vector, samples).
Word* zeroVectors(Word* w) {
    const int count = int(w[1]);
    for (int k = 0; k < count; ++k) {
        Float* v = reinterpret_cast<Float*>(w[2 + 2 * k]);
        const int n = int(w[3 + 2 * k]);
        for (int i = 0; i < n; ++i) v[i] = 0;
    }
    return w + 2 + 2 * count;
}

// Appends a routine taking (count, then per signal `perSignal` words).
void addOverSignals(Chain& chain, PerformRoutine routine, int count, const Word* words, int perSignal) {
    if (count <= 0) return;
    Word all[1 + 3 * kMaxSignals];
    all[0] = count;
    for (int i = 0; i < count * perSignal; ++i) all[1 + i] = words[i];
    chain.add(routine, 1 + count * perSignal, all);
}

char* copyRecord(const ClassDesc& desc, BindingState& b, int c) {
    return b.copies + std::size_t(c) * copyStride(desc.recordBytes);
}

void destroyCopy(ClassDesc& desc, void* copy) {
    host::Quiet quiet;
    if (desc.destroy) desc.destroy(copy);
}

// Makes the object `channels` records in all: itself and its copies. Copies
// that stay keep their state; new ones start as copies of the object, made
// channels of their own.
bool keepCopies(ClassDesc& desc, void* record, int channels) {
    BindingState& b = bindingOf(record);
    const int wanted = channels - 1;
    if (wanted == b.copyCount) return true;
    const std::size_t stride = copyStride(desc.recordBytes);
    char* copies = nullptr;
    if (wanted > 0) {
        copies = static_cast<char*>(host::allocateSignals(std::size_t(wanted) * stride));
        if (!copies) return false;
    }
    const int kept = wanted < b.copyCount ? wanted : b.copyCount;
    for (int c = 0; c < kept; ++c)
        std::memcpy(copies + std::size_t(c) * stride, copyRecord(desc, b, c), desc.recordBytes);
    for (int c = kept; c < b.copyCount; ++c) destroyCopy(desc, copyRecord(desc, b, c));
    for (int c = kept; c < wanted; ++c) {
        char* copy = copies + std::size_t(c) * stride;
        std::memcpy(copy, record, desc.recordBytes);
        bindingOf(copy) = BindingState{};
        if (desc.separate) desc.separate(copy);
    }
    if (b.copies) host::releaseSignals(b.copies, std::size_t(b.copyCount) * stride);
    b.copies = copies;
    b.copyCount = wanted;
    return true;
}

// The float vectors the class works on: the host's own, or copies of the
// `widths[i]` channels of each signal that the class reads or writes, kept
// with the object; false when the copies cannot be had.
bool floatVectors(void* record, const Signal* signals, const int* widths, int count, int n, float** views) {
    if constexpr (!kConverts) {
        for (int i = 0; i < count; ++i) views[i] = reinterpret_cast<float*>(signals[i].vector);
    } else {
        std::size_t samples = 0;
        for (int i = 0; i < count; ++i) samples += std::size_t(widths[i]) * std::size_t(n);
        BindingState& b = bindingOf(record);
        const std::size_t bytes = samples * sizeof(float);
        if (b.scratchBytes != bytes) {
            releaseScratch(b);
            if (bytes) {
                b.scratch = static_cast<float*>(host::allocateSignals(bytes));
                if (b.scratch) b.scratchBytes = bytes;
            }
        }
        if (bytes && !b.scratch) return false;
        float* next = b.scratch;
        for (int i = 0; i < count; ++i) {
            views[i] = next;
            next += std::size_t(widths[i]) * std::size_t(n);
        }
    }
    return true;
}

// Where the host's float is wider, appends the copy of `count` signals from
// the host's vectors to their float vectors (`in`), or back.
void addCopies(Chain& chain, const Signal* signals, const int* widths, float* const* views, int count, int n,
               bool in) {
    if constexpr (kConverts) {
        Word words[3 * kMaxSignals];
        for (int k = 0; k < count; ++k) {
            const Word host = reinterpret_cast<Word>(signals[k].vector), view = reinterpret_cast<Word>(views[k]);
            words[3 * k] = in ? host : view;
            words[3 * k + 1] = in ? view : host;
            words[3 * k + 2] = Word(widths[k]) * n;
        }
        addOverSignals(chain, in ? copier<Float, float>() : copier<float, Float>(), count, words, 3);
    }
}

// Silence on the outputs, for an object without the memory it needs.
void addSilence(Chain& chain, const Signal* outputs, int count, int n) {
    Word words[2 * kMaxSignals];
    for (int k = 0; k < count; ++k) {
        words[2 * k] = reinterpret_cast<Word>(outputs[k].vector);
        words[2 * k + 1] = Word(outputs[k].channels) * n;
    }
    addOverSignals(chain, &zeroVectors, count, words, 2);
}
}  // namespace

int outputChannels(const ClassDesc& desc, const int* inputChannels, int inputs) {
    int widest = 1;
    if (desc.perChannel)
        for (int i = 0; i < inputs; ++i)
            if (inputChannels[i] > widest) widest = inputChannels[i];
    return widest;
}

void buildDsp(ClassDesc& desc, void* record, const Signal* signals, int inputs, int outputs, Chain& chain) {
    if (inputs > kMaxSignals) inputs = kMaxSignals;
    if (inputs + outputs > kMaxSignals) outputs = kMaxSignals - inputs;
    const int count = inputs + outputs;
    const int n = count > 0 ? signals[0].length : 0;
    const float sr = count > 0 ? signals[0].sampleRate : host::sampleRate();
    int widths[kMaxSignals];
    for (int i = 0; i < count; ++i) widths[i] = signals[i].channels;
    const int channels = outputChannels(desc, widths, inputs);
    // The class reads the first `channels` channels of an input.
    for (int i = 0; i < inputs; ++i)
        if (widths[i] > channels) widths[i] = channels;
    float* views[kMaxSignals];
    if (!floatVectors(record, signals, widths, count, n, views)) {
        host::error("%s: out of memory for its signals", desc.name);
        return addSilence(chain, signals + inputs, outputs, n);
    }
    if (!keepCopies(desc, record, channels)) {
        host::error("%s: out of memory for %d channels", desc.name, channels);
        return addSilence(chain, signals + inputs, outputs, n);
    }
    addCopies(chain, signals, widths, views, inputs, n, true);
    BindingState& b = bindingOf(record);
    for (int c = 0; c < channels; ++c) {
        // Channel c of every signal; a narrower input repeats its channels.
        float* vectors[kMaxSignals];
        for (int i = 0; i < inputs; ++i) vectors[i] = views[i] + std::size_t(c % widths[i]) * std::size_t(n);
        for (int k = 0; k < outputs; ++k) vectors[inputs + k] = views[inputs + k] + std::size_t(c) * std::size_t(n);
        Dsp d(chain, vectors, n, sr, desc.name);
        if (c == 0) {
            desc.dsp(record, d);
        } else {
            host::Quiet quiet;
            desc.dsp(copyRecord(desc, b, c - 1), d);
        }
    }
    addCopies(chain, signals + inputs, widths + inputs, views + inputs, outputs, n, false);
}

void destroyRecord(ClassDesc& desc, void* record) {
    keepCopies(desc, record, 1);  // the channel copies go
    if (desc.destroy) desc.destroy(record);
    releaseScratch(bindingOf(record));
}

}  // namespace zpd
