// The binding backend of the in-process host (see sim.h).
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "registry.h"
#include "sim.h"

namespace sim {

namespace {
// Function-local storage, built on first use, so a registration works however early in start-up it
// comes. Entries stay in registration order, which is the order classNames() reports.
std::vector<zpd::ClassDesc*>& registry() {
    static std::vector<zpd::ClassDesc*> classes;
    return classes;
}

// Gives equal names the same pointer, so handles can be compared by address. Map nodes do not move
// when others are added, so a returned handle stays valid. The characters sit in their own heap
// array, and moving its unique_ptr into `names` leaves the array where `handle` already points.
const zpd::SymbolHandle* intern(const std::string& name) {
    static std::map<std::string, std::unique_ptr<char[]>> names;
    static std::map<std::string, zpd::SymbolHandle> symbols;
    auto it = symbols.find(name);
    if (it != symbols.end()) return &it->second;
    auto text = std::make_unique<char[]>(name.size() + 1);
    std::memcpy(text.get(), name.c_str(), name.size() + 1);
    zpd::SymbolHandle handle{text.get()};
    names[name] = std::move(text);
    return &(symbols[name] = handle);
}

// A missing argument or one of another type reads as 0, so a short message still fills every float
// parameter: {3} sent to an "ff" handler arrives as 3 and 0.
float floatAt(const std::vector<Arg>& args, size_t i) {
    if (i < args.size())
        if (const float* f = std::get_if<float>(&args[i])) return *f;
    return 0.0f;
}

// The symbol counterpart of floatAt: a missing or non-string argument becomes the interned empty
// name, not a null handle.
const zpd::SymbolHandle* symbolAt(const std::vector<Arg>& args, size_t i) {
    if (i < args.size())
        if (const std::string* s = std::get_if<std::string>(&args[i])) return intern(*s);
    return intern("");
}

// The argument pattern of a method or constructor, e.g. "ff" or "sff" or "l".
std::string pattern(const zpd::Arg* kinds, int count) {
    // Any kind other than Float or Symbol becomes 'l', so {Symbol, Float, Float} gives "sff". The
    // result selects the signature to cast to in callHandler and create.
    std::string p;
    for (int i = 0; i < count; ++i)
        p += kinds[i] == zpd::Arg::Float ? 'f' : kinds[i] == zpd::Arg::Symbol ? 's' : 'l';
    return p;
}

using zpd::AnyFunction;
using zpd::SymbolHandle;
using F = zpd::Float;  // the host's float, as handlers take it

// Descriptors hold handlers as one untyped function pointer. Calling through a type other than the
// handler's real one is undefined behaviour, so the descriptor's argument kinds must match the
// handler's parameters exactly.
template <class F> F cast(AnyFunction f) { return reinterpret_cast<F>(f); }

// Calls a handler the way Pd does: the record, symbols first, then floats.
void callHandler(AnyFunction fn, const std::string& kinds, void* rec, const std::vector<Arg>& a) {
    // Each supported pattern needs its own branch because the signature must be known at compile
    // time. A new handler shape needs a new branch here, otherwise it ends in the logic_error
    // below. Arguments beyond the pattern are ignored.
    if (kinds.empty()) cast<void (*)(void*)>(fn)(rec);
    else if (kinds == "f") cast<void (*)(void*, F)>(fn)(rec, floatAt(a, 0));
    else if (kinds == "ff") cast<void (*)(void*, F, F)>(fn)(rec, floatAt(a, 0), floatAt(a, 1));
    else if (kinds == "fff") cast<void (*)(void*, F, F, F)>(fn)(rec, floatAt(a, 0), floatAt(a, 1), floatAt(a, 2));
    else if (kinds == "ffff")
        cast<void (*)(void*, F, F, F, F)>(fn)(rec, floatAt(a, 0), floatAt(a, 1), floatAt(a, 2), floatAt(a, 3));
    else if (kinds == "s") cast<void (*)(void*, const SymbolHandle*)>(fn)(rec, symbolAt(a, 0));
    else if (kinds == "l") {
        // A list handler takes every argument, whatever the count. The atoms live only for the
        // duration of this call, so a handler that wants to keep them has to copy them.
        std::vector<zpd::Atom> atoms(a.size());
        for (size_t i = 0; i < a.size(); ++i) {
            if (const float* f = std::get_if<float>(&a[i])) {
                atoms[i].type = zpd::Atom::Float;
                atoms[i].w.f = *f;
            } else {
                atoms[i].type = zpd::Atom::Symbol;
                atoms[i].w.s = intern(std::get<std::string>(a[i]));
            }
        }
        // The selector parameter is always null here, so a list handler driven by the simulator
        // cannot read its selector.
        cast<void (*)(void*, const SymbolHandle*, int, const zpd::Atom*)>(fn)(rec, nullptr, (int)atoms.size(),
                                                                          atoms.data());
    } else
        throw std::logic_error("unsupported handler arguments: " + kinds);
}

// The object create() is making. Constructors have no parameter for it, so zpd::backend::construct
// finds it here; it must be set before a constructor runs.
Object* gBuilding = nullptr;
}  // namespace

// Turns the port requests made while a record is built into entries on the Object, in the order
// they are made. That order fixes the inlet and outlet numbers used afterwards.
class SimPorts final : public zpd::Ports {
public:
    explicit SimPorts(Object& o) : o_(o) {}
    void signalInlet() override { o_.inlets_.push_back({true, ""}); }
    void forwardingInlet(const char* selector) override { o_.inlets_.push_back({false, selector}); }
    void signalOutlet() override { o_.outlets_.push_back({true, "signal"}); }
    host::Outlet messageOutlet(const char* type) override {
        // The address of a heap int serves as the outlet's handle: it is unique among live outlets
        // and does not change when the token vector grows.
        o_.outletTokens_.push_back(std::make_unique<int>(0));
        o_.outlets_.push_back({false, type});
        return o_.outletTokens_.back().get();
    }

private:
    Object& o_;
};

class SimChain final : public zpd::Chain {
public:
    explicit SimChain(Object& o) : o_(o) {}
    void add(zpd::PerformRoutine routine, int count, zpd::Word* words) override {
        // The words are copied, so the chain can run long after add() has returned. With the
        // leading slot, a routine added with 3 words gets 4, its own arguments starting at index
        // 1.
        Object::Routine r{routine, {}};
        r.words.push_back(0);  // the routine's own slot in Pd's chain
        r.words.insert(r.words.end(), words, words + count);
        o_.chain_.push_back(std::move(r));
    }

private:
    Object& o_;
};

// Runs the class setup once per process. The flag is set before the call, so a nested call returns
// at once instead of registering everything twice.
void ensureClasses() {
    static bool done = false;
    if (done) return;
    done = true;
    zembrati::setupClasses();
}

std::vector<std::string> classNames() {
    ensureClasses();
    std::vector<std::string> names;
    for (auto* d : registry()) names.push_back(d->name);
    return names;
}

namespace {
// Returns the first registered class of that name, or null when there is none.
zpd::ClassDesc* find(const std::string& className) {
    ensureClasses();
    for (auto* d : registry())
        if (className == d->name) return d;
    return nullptr;
}
}  // namespace

const zpd::ClassDesc* describe(const std::string& className) { return find(className); }

// Returns null for an unknown class. The constructor's return value is dropped: the record reaches
// the object through zpd::backend::construct, which stores it in record_.
std::unique_ptr<Object> create(const std::string& className, const std::vector<Arg>& args) {
    zpd::ClassDesc* desc = find(className);
    if (!desc) return nullptr;
    std::unique_ptr<Object> object(new Object);
    object->desc_ = desc;
    // The first inlet comes from the descriptor and has to be entered before the constructor runs,
    // so that inlets added through SimPorts are numbered from 1.
    object->inlets_.push_back({desc->signalFirstInlet, ""});
    gBuilding = object.get();
    std::string kinds = pattern(desc->ctorArgs, desc->ctorArgCount);
    AnyFunction ctor = desc->constructor;
    if (kinds.empty()) cast<void* (*)()>(ctor)();
    else if (kinds == "f") cast<void* (*)(F)>(ctor)(floatAt(args, 0));
    else if (kinds == "ff") cast<void* (*)(F, F)>(ctor)(floatAt(args, 0), floatAt(args, 1));
    else if (kinds == "sff")
        cast<void* (*)(const SymbolHandle*, F, F)>(ctor)(symbolAt(args, 0), floatAt(args, 1), floatAt(args, 2));
    else
        throw std::logic_error("unsupported creation arguments: " + kinds);
    gBuilding = nullptr;
    return object;
}

// The record is torn down first, while its memory is still there, and then freed with std::free to
// match the calloc in construct.
Object::~Object() {
    zpd::destroyRecord(*desc_, record_);
    std::free(record_);
}

int Object::signalInlets() const {
    int n = 0;
    for (const auto& i : inlets_) n += i.signal;
    return n;
}

int Object::signalOutlets() const {
    int n = 0;
    for (const auto& o : outlets_) n += o.signal;
    return n;
}

// Searches the method table only. Float and bang handlers held in the descriptor's own fields are
// not found here.
bool Object::hasMethod(const std::string& selector) const {
    for (int m = 0; m < desc_->methodCount; ++m)
        if (selector == desc_->methods[m].selector) return true;
    return false;
}

// Returns whether anything took the value. Inlets past the first either hold it as a scalar, which
// process() uses for samples it is not given, or pass it on as a message with the inlet's
// selector. An inlet number out of range throws from at().
bool Object::sendFloat(int inlet, float value) {
    if (inlet == 0) {
        // As in Pd: without a float method, a class with a list method takes a one-number list.
        if (!desc_->floatMethod) return hasMethod("list") && send("list", {value});
        cast<void (*)(void*, F)>(desc_->floatMethod)(record_, value);
        return true;
    }
    Inlet& in = inlets_.at(inlet);
    if (in.signal) {
        in.scalar = value;
        return true;
    }
    return send(in.selector, {value});
}

bool Object::sendBang() {
    if (!desc_->bangMethod) return false;
    cast<void (*)(void*)>(desc_->bangMethod)(record_);
    return true;
}

// The method table is searched first, so an entry named "float" or "bang" there wins over the
// descriptor's dedicated handler. A "float" message without arguments is not delivered and returns
// false.
bool Object::send(const std::string& selector, const std::vector<Arg>& args) {
    for (int m = 0; m < desc_->methodCount; ++m) {
        const zpd::MethodDesc& md = desc_->methods[m];
        if (selector != md.selector) continue;
        callHandler(md.function, pattern(md.args, md.argCount), record_, args);
        return true;
    }
    if (selector == "float" && !args.empty()) return sendFloat(0, floatAt(args, 0));
    if (selector == "bang") return sendBang();
    return false;
}

void Object::dsp(int blockSize, float sampleRate, Buffers layout, const std::vector<int>& channels) {
    // A class without a dsp handler keeps no chain or vectors, so process() then returns no
    // outputs.
    if (!desc_->dsp) return;
    blockSize_ = blockSize;
    chain_.clear();
    const int ins = signalInlets(), outs = signalOutlets();
    inChannels_.assign(ins, 1);
    // Missing or non-positive channel counts fall back to 1: with two inlets, {2} gives 2 and 1.
    for (int i = 0; i < ins && i < (int)channels.size(); ++i) inChannels_[i] = channels[i] > 0 ? channels[i] : 1;
    // One channel count serves all signal outlets. It is needed before the buffers are sized
    // below.
    outputChannels_ = zpd::outputChannels(*desc_, inChannels_.data(), ins);
    memory_.clear();
    // Inputs come first in memory_, then outputs, so the separate buffer of outlet k is
    // memory_[ins + k].
    for (int i = 0; i < ins; ++i) memory_.emplace_back(std::size_t(blockSize) * inChannels_[i], 0.0f);
    for (int k = 0; k < outs; ++k) memory_.emplace_back(std::size_t(blockSize) * outputChannels_, 0.0f);
    inVectors_.assign(ins, nullptr);
    outVectors_.assign(outs, nullptr);
    for (int i = 0; i < ins; ++i) inVectors_[i] = memory_[i].data();
    for (int k = 0; k < outs; ++k) {
        // Picks the input whose buffer outlet k reuses, -1 for none. With 3 inputs, InPlace pairs
        // outlet 0 with input 0, and Crossed pairs it with input 2.
        int shared = layout == Buffers::InPlace ? k : layout == Buffers::Crossed ? ins - 1 - k : -1;
        // Sharing also needs equal channel counts, because a buffer holds blockSize times channels
        // samples: a 2-channel output of 128 would overrun a 1-channel input of 64. Otherwise the
        // outlet keeps its own buffer.
        const bool fits = shared >= 0 && shared < ins && inChannels_[shared] == outputChannels_;
        outVectors_[k] = fits ? inVectors_[shared] : memory_[ins + k].data();
    }
    std::vector<zpd::Signal> signals;
    for (int i = 0; i < ins; ++i) signals.push_back({inVectors_[i], blockSize, sampleRate, inChannels_[i]});
    for (host::Float* v : outVectors_) signals.push_back({v, blockSize, sampleRate, outputChannels_});
    SimChain chain(*this);
    zpd::buildDsp(*desc_, record_, signals.data(), ins, outs, chain);
}

// Inputs are written afresh for every block, since with shared buffers the previous block's output
// has overwritten them. dsp() must have run first to set up the vectors.
std::vector<std::vector<float>> Object::process(const std::vector<std::vector<float>>& inputs) {
    const int ins = (int)inVectors_.size();
    int signalIndex = 0;
    for (const auto& inlet : inlets_) {
        if (!inlet.signal) continue;
        if (signalIndex == ins) break;
        host::Float* v = inVectors_[signalIndex];
        const int samples = blockSize_ * inChannels_[signalIndex];
        for (int s = 0; s < samples; ++s) {
            // Decided per sample, so an input shorter than the block is completed with the inlet's
            // scalar.
            const bool given = signalIndex < (int)inputs.size() && s < (int)inputs[signalIndex].size();
            v[s] = given ? inputs[signalIndex][s] : inlet.scalar;
        }
        ++signalIndex;
    }
    tick();
    std::vector<std::vector<float>> out;
    const std::size_t samples = std::size_t(blockSize_) * outputChannels_;
    for (host::Float* v : outVectors_) out.emplace_back(v, v + samples);
    return out;
}

void Object::tick() {
    // Only the routines run between the two marks, so the host counts their calls and not those of
    // the code around them.
    testhost::setPerforming(true);
    for (auto& r : chain_) r.routine(r.words.data());
    testhost::setPerforming(false);
}

// Feeds no inputs, so signal inlets carry their scalars. `outlet` counts signal outlets only; 4
// one-channel blocks of 64 give 256 samples.
std::vector<float> Object::run(int blocks, int outlet) {
    std::vector<float> all;
    for (int b = 0; b < blocks; ++b) {
        auto out = process();
        all.insert(all.end(), out[outlet].begin(), out[outlet].end());
    }
    return all;
}

std::vector<host::Outlet> Object::messageOutlets() const {
    std::vector<host::Outlet> handles;
    // Tokens exist for message outlets only, so they need their own index: for signal, message,
    // message the tokens used are 0 and 1.
    size_t token = 0;
    for (const auto& o : outlets_)
        if (!o.signal) handles.push_back(outletTokens_[token++].get());
    return handles;
}

}  // namespace sim

// Keeps a pointer to the descriptor, not a copy, so the descriptor must outlive every lookup.
void zpd::backend::registerClass(ClassDesc& desc) {
    auto& classes = sim::registry();
    desc.handle = &desc;
    classes.push_back(&desc);
}

void* zpd::backend::construct(ClassDesc& desc, const void* args) {
    // Zeroed memory, so fields that build() leaves alone start as zero bytes. The object owns the
    // block from the assignment below and frees it in its destructor.
    void* record = std::calloc(1, desc.recordBytes);
    sim::SimPorts ports(*sim::gBuilding);
    sim::gBuilding->record_ = record;
    desc.build(record, ports, args);
    return record;
}
