// An in-process host for the library's classes: creates objects by class
// name through the same class descriptions Pd gets, sends them messages as
// Pd would dispatch them, and runs their dsp and perform routines on buffers
// laid out as Pd may lay them out (separate, or shared between inputs and outputs).
#pragma once
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "host_test.h"
#include "pd/class.h"

namespace sim {

// A message argument: a float or a symbol.
using Arg = std::variant<float, std::string>;

enum class Buffers {
    Separate,  // every signal has its own memory
    InPlace,   // output k shares the memory of input k
    Crossed,   // output k shares the memory of input (inputs - 1 - k)
};

class Object {
public:
    ~Object();
    Object(const Object&) = delete;

    std::string className() const { return desc_->name; }
    int inletCount() const { return static_cast<int>(inlets_.size()); }
    int outletCount() const { return static_cast<int>(outlets_.size()); }
    bool inletIsSignal(int i) const { return inlets_[i].signal; }
    bool outletIsSignal(int i) const { return outlets_[i].signal; }
    const std::string& inletSelector(int i) const { return inlets_[i].selector; }
    int signalInlets() const;
    int signalOutlets() const;
    bool hasMethod(const std::string& selector) const;

    // A float at inlet `inlet`: the float method at the first inlet, the
    // inlet's selector at a forwarding inlet, the scalar of a signal inlet.
    // Returns false where Pd would complain ("no method for 'float'").
    bool sendFloat(int inlet, float value);
    bool sendBang();
    // A message at the first inlet; a missing float arrives as 0.
    bool send(const std::string& selector, const std::vector<Arg>& args = {});

    // Builds the chain as Pd does on "; pd dsp 1" (may be called again).
    // `channels` gives each signal inlet's channel count, as a multichannel
    // cord brings it (missing ones: 1).
    void dsp(int blockSize = 64, float sampleRate = 44100.0f, Buffers layout = Buffers::Separate,
             const std::vector<int>& channels = {});
    // The channel count of each signal outlet since the last dsp().
    int outputChannels() const { return outputChannels_; }
    // Runs one block. `inputs` holds one vector per signal inlet, its
    // channels one after another (missing or short ones read as the inlet's
    // scalar, 0 by default); returns one vector per signal outlet, likewise.
    std::vector<std::vector<float>> process(const std::vector<std::vector<float>>& inputs = {});
    // Runs the registered perform routines once on the buffers as they are
    // (no copying in or out): what Pd does per block, for benchmarks.
    void tick();
    // Runs `blocks` blocks with no input and returns outlet `outlet` concatenated.
    std::vector<float> run(int blocks, int outlet = 0);

    template <class T> T& as() { return *zpd::objectOf<T>(record_); }
    void* record() const { return record_; }

    // Message outlets in creation order (handles for testhost::outletEvents()).
    std::vector<host::Outlet> messageOutlets() const;

private:
    friend std::unique_ptr<Object> create(const std::string&, const std::vector<Arg>&);
    friend class SimPorts;
    friend class SimChain;
    friend void* zpd::backend::construct(zpd::ClassDesc&, const void*);
    Object() = default;

    struct Inlet {
        bool signal;
        std::string selector;
        float scalar = 0;
    };
    struct Outlet {
        bool signal;
        std::string type;
        int token = 0;
    };
    struct Routine {
        zpd::PerformRoutine routine;
        std::vector<zpd::Word> words;
    };

    zpd::ClassDesc* desc_ = nullptr;
    void* record_ = nullptr;
    std::vector<Inlet> inlets_;
    std::vector<Outlet> outlets_;
    std::vector<std::unique_ptr<int>> outletTokens_;
    std::vector<Routine> chain_;
    std::vector<std::vector<host::Float>> memory_;  // the host's signal vectors
    std::vector<host::Float*> inVectors_, outVectors_;
    std::vector<int> inChannels_;
    int outputChannels_ = 1;
    int blockSize_ = 64;
};

// Registers every class of the library in order (once).
void ensureClasses();
// Class names in registration order.
std::vector<std::string> classNames();
const zpd::ClassDesc* describe(const std::string& className);
// nullptr when the class is unknown.
std::unique_ptr<Object> create(const std::string& className, const std::vector<Arg>& args = {});

}  // namespace sim
