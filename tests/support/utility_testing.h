// What the signal utilities' tests share: whole signals fed through an
// object block by block, in each buffer layout Pd may choose.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "sim.h"

namespace utest {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr sim::Buffers kLayouts[] = {sim::Buffers::Separate, sim::Buffers::InPlace, sim::Buffers::Crossed};

// Each input cut into blocks of `blockSize` (short ones padded with 0); every
// outlet as long as the longest input. The chain is built here at that block size.
inline std::vector<std::vector<float>> runWhole(sim::Object& o, const std::vector<std::vector<float>>& inputs,
                                                int blockSize, sim::Buffers layout = sim::Buffers::Separate) {
    o.dsp(blockSize, 44100.0f, layout);
    std::size_t length = 0;
    for (const auto& in : inputs) length = in.size() > length ? in.size() : length;
    std::vector<std::vector<float>> all(o.signalOutlets());
    for (std::size_t at = 0; at < length; at += std::size_t(blockSize)) {
        std::vector<std::vector<float>> block(inputs.size());
        for (std::size_t j = 0; j < inputs.size(); ++j)
            for (int i = 0; i < blockSize; ++i)
                block[j].push_back(at + i < inputs[j].size() ? inputs[j][at + i] : 0.0f);
        const auto out = o.process(block);
        for (std::size_t k = 0; k < out.size(); ++k) all[k].insert(all[k].end(), out[k].begin(), out[k].end());
    }
    for (auto& outlet : all) outlet.resize(length);
    return all;
}

// `amplitude * sin(2 pi i / period) + offset`, i below `count`.
inline std::vector<float> wave(std::size_t count, float period, float amplitude, float offset = 0.0f) {
    std::vector<float> v(count);
    for (std::size_t i = 0; i < count; ++i)
        v[i] = amplitude * std::sin(6.2831853f * float(i) / period) + offset;
    return v;
}

// The same bits (NaN equal to NaN), or where they first differ.
inline ::testing::AssertionResult sameBits(const std::vector<float>& got, const std::vector<float>& want) {
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << "lengths " << got.size() << " and " << want.size();
    for (std::size_t i = 0; i < got.size(); ++i) {
        const bool same = got[i] == want[i] || (got[i] != got[i] && want[i] != want[i]);
        const bool nan = got[i] != got[i];
        if (!same || (!nan && std::signbit(got[i]) != std::signbit(want[i])))
            return ::testing::AssertionFailure() << "sample " << i << ": " << got[i] << " instead of " << want[i];
    }
    return ::testing::AssertionSuccess();
}

}  // namespace utest
