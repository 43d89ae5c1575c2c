// dcblock~ in-process: the recursion against a plain reference, the decay of
// a step, state across blocks and chains, silence and bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "instrument_testing.h"

namespace {

using namespace itest;

class DcBlockTest : public MemoryCheckedTest {};

// The filter as written: y = x - x1 + 0.99 y1, the product and sum in double.
std::vector<float> reference(const std::vector<float>& x) {
    std::vector<float> y;
    float x1 = 0, y1 = 0;
    for (float v : x) {
        const double sum = double(v - x1) + 0.99 * double(y1);
        x1 = v;
        y1 = float(sum);
        y.push_back(y1);
    }
    return y;
}

std::vector<float> render(sim::Object& o, const std::vector<float>& x, int block) {
    std::vector<float> y;
    for (std::size_t at = 0; at < x.size(); at += block) {
        const std::vector<float> in(x.begin() + long(at), x.begin() + long(std::min(x.size(), at + block)));
        const auto out = o.process({in})[0];
        y.insert(y.end(), out.begin(), out.begin() + long(in.size()));
    }
    return y;
}

// A sine riding on a DC offset that jumps, with a few large values.
std::vector<float> testSignal(std::size_t n) {
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = 0.5f * std::sin(0.05f * float(i)) + (i < n / 2 ? 0.7f : -2.0f);
    x[n / 3] = 1e6f;
    x[n / 3 + 1] = -3e5f;
    return x;
}

TEST_F(DcBlockTest, PortsNoConsoleNoMemory) {
    const MemoryWatch watch;
    auto o = sim::create("dcblock~");
    EXPECT_EQ(o->inletCount(), 1);
    EXPECT_TRUE(o->inletIsSignal(0));
    EXPECT_EQ(o->outletCount(), 1);
    EXPECT_TRUE(o->outletIsSignal(0));
    EXPECT_TRUE(testhost::consoleTexts().empty());
    EXPECT_EQ(watch.held(), 0u);
    EXPECT_FALSE(o->sendFloat(0, 1.0f)) << "no float method";
}

TEST_F(DcBlockTest, StepFromRestDecaysByTheFixedPole) {
    auto o = sim::create("dcblock~");
    o->dsp(8);
    const auto y = o->process({std::vector<float>(8, 1.0f)})[0];
    // by hand: 1, 0.99, 0.99^2, ...
    const double want[] = {1.0, 0.99, 0.9801, 0.970299, 0.96059601, 0.9509900499, 0.941480149401, 0.93206534790699};
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(y[i], want[i], 2e-7) << i;
    EXPECT_EQ(y[1], float(0.99));

    auto quiet = sim::create("dcblock~");
    quiet->dsp(8);
    EXPECT_TRUE(allZero(quiet->process()[0])) << "0 from rest gives 0";
}

// In every buffer layout and block size the object gives the reference's
// samples: the state carries from block to block, and the input sample is
// read before the output overwrites it.
TEST_F(DcBlockTest, SamplesMatchTheRecursionAsWritten) {
    const auto x = testSignal(3000);
    const auto want = reference(x);
    for (int block : {1, 3, 64, 100, 1024})
        for (auto layout : {sim::Buffers::Separate, sim::Buffers::InPlace}) {
            auto o = sim::create("dcblock~");
            o->dsp(block, 44100, layout);
            EXPECT_TRUE(sameSamples(render(*o, x, block), want)) << "block " << block << " layout " << int(layout);
        }
}

TEST_F(DcBlockTest, RebuildingTheChainKeepsTheState) {
    const auto x = testSignal(640);
    auto o = sim::create("dcblock~");
    o->dsp(64);
    auto y = render(*o, std::vector<float>(x.begin(), x.begin() + 320), 64);
    o->dsp(32, 96000);
    const auto rest = render(*o, std::vector<float>(x.begin() + 320, x.end()), 32);
    y.insert(y.end(), rest.begin(), rest.end());
    EXPECT_TRUE(sameSamples(y, reference(x)));
}

// Fed silence, the output falls to exact 0 (not the smallest denormal,
// where the plain recursion settles for good); a NaN or infinity in the
// input is gone one block after it has left the input, and no value makes
// the output anything but finite from then on.
TEST_F(DcBlockTest, SilenceAndBadInputLeaveNoResidue) {
    auto o = sim::create("dcblock~");
    o->dsp(64);
    o->process({std::vector<float>(64, 1.0f)});
    bool silent = false;
    for (int b = 0; b < 400 && !silent; ++b) {
        const auto y = o->process()[0];
        ASSERT_TRUE(noDenormals(y)) << "block " << b;
        silent = allZero(y);
    }
    EXPECT_TRUE(silent);
    for (float bad : badValues({1e38f, 3e38f})) {
        SCOPED_TRACE(bad);
        auto p = sim::create("dcblock~");
        p->dsp(64);
        std::vector<float> in(64, 0.25f);
        in[63] = bad;
        p->process({in});
        p->process({std::vector<float>(64, 0.25f)});
        const auto y = p->process({std::vector<float>(64, 0.25f)})[0];
        EXPECT_TRUE(allFinite(y));
        if (!std::isfinite(bad)) {
            EXPECT_TRUE(quieterThan(y, 0, 1.0)) << "restarted from rest";
        }
    }
}

}  // namespace
