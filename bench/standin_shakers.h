// The shakers' stand-ins (standin_shakers.cpp), behind a plain interface so
// that the benchmarks, compiled as the library is, only call them.
#pragma once
#include <memory>

namespace standin {

struct Setting {
    int resonators = 1;      // 1, 3 (two re-tuned) or 5 (all re-tuned); the scraper has 2
    bool scraped = false;    // the scraper
    bool enveloped = false;  // one resonance with zeros, shaken by an envelope (speed: its steps)
    float hz[5] = {3000, 5600, 8100, 8300, 9800};
    float scale[5] = {1, 1, 1, 1, 1};
    float radius = 0.7f;
    float rate = 44100;
    float gain = 1, systemDecay = 0.999f, soundDecay = 0.95f;
    float objects = 32, range = 1024;    // a collision when a draw over 0 .. range falls below objects
    float speed = 0.00015f, ratchetStep = 0.0005f;  // the scraper's
};

struct Shaker {
    virtual ~Shaker() = default;
    virtual void shake(float amount) = 0;  // the scraper: starts a scrape at that position; the envelope: its height
    virtual void process(float* out, int n) = 0;
};

std::unique_ptr<Shaker> make(const Setting& s);

}  // namespace standin
