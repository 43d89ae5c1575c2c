// mandolin~ plucked in its first block, as it has always played: scripts
// with the recorded body responses and the digest of the samples each gave,
// for the in-process tests and the tests through Pd alike. The scripts also
// re-pluck, retune and switch the body later on.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace mandolin_fixture {

// Before block `block` (in blocks of the case's size): "bang", "float" (the
// amplitude) or a message with one float.
struct Cue {
    int block;
    std::string selector;
    float value = 0.0f;
};

struct Case {
    const char* name;
    int rate, blockSize, blocks;
    std::vector<Cue> cues;
    uint64_t digest;  // of every sample's 32-bit word, in order
};

// FNV-1a over the words of the samples.
inline uint64_t digest(const std::vector<float>& samples) {
    uint64_t h = 14695981039346656037ull;
    for (float x : samples) {
        uint32_t w;
        std::memcpy(&w, &x, sizeof w);
        for (int b = 0; b < 4; ++b) {
            h ^= (w >> (8 * b)) & 0xffu;
            h *= 1099511628211ull;
        }
    }
    return h;
}

inline const std::vector<Case>& pluckedFirst() {
    static const std::vector<Case> cases = {
        {"the defaults: a short click", 44100, 64, 1400, {{0, "bang"}}, 0x3b006422cd9cf4acull},
        {"ringing, re-plucked at a new pitch",
         44100,
         64,
         2100,
         {{0, "stringDamping", 0.99f}, {0, "bodySize", 1.0f}, {0, "bang"}, {700, "freq", 330.0f}, {700, "bang"}},
         0xa1a1bfe11d7e67adull},
        {"the body held on its first sample",
         44100,
         64,
         1400,
         {{0, "stringDamping", 0.99f}, {0, "bodySize", 0.0f}, {0, "bang"}},
         0x4b5468c065499c2bull},
        {"another body, slower, lower, louder",
         44100,
         64,
         2100,
         {{0, "stringDamping", 0.995f},
          {0, "bodySize", 0.75f},
          {0, "setmic", 5.0f},
          {0, "freq", 220.0f},
          {0, "pluckPos", 0.2f},
          {0, "float", 0.8f},
          {0, "bang"},
          {900, "detuning", 1.0f},
          {900, "setmic", 9.0f},
          {900, "bang"}},
         0xe3f5be01e907190full},
        {"48 kHz in blocks of 16",
         48000,
         16,
         6000,
         {{0, "stringDamping", 0.98f}, {0, "bodySize", 1.5f}, {0, "setmic", 11.0f}, {0, "bang"}},
         0x97916f1f70072341ull},
    };
    return cases;
}

}  // namespace mandolin_fixture
