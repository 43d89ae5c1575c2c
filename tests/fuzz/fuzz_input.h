// The byte format a fuzz input is read in, shared by the fuzzer, which reads
// it, and the seed writer, which writes it. Bytes past the end read as 0.
//
//   input     := creation ops...
//   creation  := rate-byte refuse-byte argument...   (one argument per creation parameter)
//   op        := kind-byte operands                   (kind-byte % kOpKinds picks the op)
//   float     := byte < kTableBytes: kFloatTable[byte % table size] (edge values, small integers)
//              | byte >= kTableBytes: 4 bytes of raw bits
//   symbol    := byte                                 (kSymbols[byte % count])
//   list      := length-byte atom...                  (< 128: length % 16; < 240: length; else 2 bytes % 4096)
//   atom      := 255 symbol | float
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace fuzz {

enum Op : std::uint8_t {
    Message,     // method-byte arguments
    InletFloat,  // inlet-byte float
    Bang,
    Blocks,      // count-byte, then a source per signal inlet
    Restart,     // block size, rate, layout byte
    Refuse,      // passing-byte count-byte: the next op runs with refused allocations
    ArrayChange, // what-byte name operands
    Recreate,    // deletes the object and creates a new one (creation as above)
    kOpKinds,
};

// Where a block's signal comes from.
enum Source : std::uint8_t { Silence, Constant, Noise, ScaledNoise, Impulse, Ramp, EdgeCycle, RawFloats, kSources };

enum ArrayOp : std::uint8_t { Define, Resize, Delete, Rename, Unreadable, kArrayOps };

inline float bitsToFloat(std::uint32_t u) {
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

// Edge values first, then the small integers -16 ... 127.
inline const std::vector<float>& floatTable() {
    static const std::vector<float> table = [] {
        const float inf = std::numeric_limits<float>::infinity();
        std::vector<float> t = {
            0.0f, -0.0f, 1.0f, -1.0f, 0.5f, -0.5f, 0.25f, 0.1f, 0.3f, 0.7f, 0.999f, 1.0001f, 1.5f, 2.5f,
            200.0f, 255.0f, 256.0f, 440.0f, 1000.0f, 1023.0f, 1024.0f, 1025.0f, 2000.0f, 4096.0f, 8192.0f,
            10000.0f, 20000.0f, 22050.0f, 44100.0f, 65536.0f, 100000.0f, 768000.0f, 1e6f, 1e9f, -1e9f,
            -100.0f, -1000.0f, -0.001f, 1e-4f, 1e-6f, 1e-10f, 16777217.0f, 2147483648.0f, -2147483648.0f,
            4294967296.0f, 1e38f, -1e38f, std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
            inf, -inf, std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
            bitsToFloat(0x7fa00001u),                     // a signalling NaN with a payload
            std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::denorm_min(), 1e-40f,
            -1e-40f, std::numeric_limits<float>::min(), 0.9999999f, 1e-30f, 3.14159265f, 6.2831853f,
        };
        for (int i = -16; i <= 127; ++i) t.push_back(float(i));
        return t;
    }();
    return table;
}

constexpr std::uint8_t kTableBytes = 0xF0;  // bytes below this pick from the table

inline const std::vector<std::string>& symbolTable() {
    static const std::vector<std::string> table = {
        "t1", "t2", "", "x", "-", "1", "nan", "set", "sine", "off", "t1 t2", std::string(1000, 'z'),
    };
    return table;
}

// Block sizes and rates a DSP restart picks from (or raw ones, 1 ... 8192 and 1 ... 768000).
inline const std::vector<int>& blockTable() {
    static const std::vector<int> table = {64, 1, 2, 3, 4, 7, 8, 16, 32, 63, 65, 100, 127, 128,
                                           256, 512, 1000, 1024, 2048, 4096, 8191, 8192};
    return table;
}
inline const std::vector<float>& rateTable() {
    static const std::vector<float> table = {44100, 1,     2,     100,    1000,   8000,   11025, 22050,
                                             32000, 48000, 88200, 96000,  176400, 192000, 384000, 768000};
    return table;
}

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool done() const { return at_ >= size_; }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint32_t bytes(int count) {
        std::uint32_t v = 0;
        for (int i = 0; i < count; ++i) v = v << 8 | byte();
        return v;
    }
    // 0 ... n-1.
    int below(int n) { return n <= 1 ? 0 : n <= 256 ? byte() % n : int(bytes(2) % unsigned(n)); }
    float floatFrom(std::uint8_t b) {
        if (b < kTableBytes) return floatTable()[b % floatTable().size()];
        return bitsToFloat(bytes(4));
    }
    float number() { return floatFrom(byte()); }
    const std::string& symbol() { return symbolTable()[byte() % symbolTable().size()]; }
    int listLength() {
        const std::uint8_t b = byte();
        return b < 128 ? b % 16 : b < 240 ? b : int(bytes(2) % 4096);
    }
    int blockSize() {
        const std::uint8_t b = byte();
        if (b < 224) return blockTable()[b % blockTable().size()];
        return 1 + int(bytes(2) % 8192);
    }
    float rate() {
        const std::uint8_t b = byte();
        if (b < 224) return rateTable()[b % rateTable().size()];
        return float(1 + bytes(3) % 768000);
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Writes inputs in the same format (for the seed corpus).
class Writer {
public:
    std::vector<std::uint8_t> bytes;
    Writer& byte(int b) {
        bytes.push_back(std::uint8_t(b));
        return *this;
    }
    Writer& number(float v) {
        const auto& t = floatTable();
        for (std::size_t i = 0; i < t.size() && i < kTableBytes; ++i)
            if (std::memcmp(&t[i], &v, sizeof v) == 0) return byte(int(i));
        std::uint32_t u;
        std::memcpy(&u, &v, sizeof u);
        byte(kTableBytes);
        for (int s = 24; s >= 0; s -= 8) byte(int(u >> s & 0xff));
        return *this;
    }
    Writer& symbol(const std::string& s) {
        const auto& t = symbolTable();
        for (std::size_t i = 0; i < t.size(); ++i)
            if (t[i] == s) return byte(int(i));
        return byte(0);
    }
    Writer& op(Op o) { return byte(o); }
    // A block size or rate from the tables (the first entry where absent).
    Writer& blockSize(int n) {
        const auto& t = blockTable();
        for (std::size_t i = 0; i < t.size(); ++i)
            if (t[i] == n) return byte(int(i));
        return byte(224).byte((n - 1) >> 8 & 0xff).byte((n - 1) & 0xff);
    }
    Writer& rate(float r) {
        const auto& t = rateTable();
        for (std::size_t i = 0; i < t.size(); ++i)
            if (t[i] == r) return byte(int(i));
        const auto u = std::uint32_t(r) - 1;
        return byte(224).byte(u >> 16 & 0xff).byte(u >> 8 & 0xff).byte(u & 0xff);
    }
};

}  // namespace fuzz
