// The binding layer: declares a plain C++ class to the host from a short
// description. A class's own code never sees Pd; this header does not either.
// The description is turned into host calls by a backend (the real Pd, or the
// in-process twin the tests use), which is the only code that knows the host.
//
//   Class<Plucked>("plucked~")
//       .signalInlet()
//       .onFloat<&Plucked::amplitude>()       // a field: the float is stored there
//       .onBang<&Plucked::bang>()             // a member function: it is called
//       .method<&Plucked::frequency>("freq");
//
// The object's constructor is T::create(Ports&, args...), its creation
// arguments are taken from create's parameters (float, or const char* for a
// symbol), its dsp method is T::dsp(Dsp&) and its free routine T::destroy(),
// each bound only where T has one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#include "host/cpu.h"
#include "host/host.h"

namespace zpd {

using Word = std::intptr_t;
using PerformRoutine = Word* (*)(Word*);
using AnyFunction = void (*)();
// The host's float: what its atoms, float arguments and signal vectors hold.
// A class sees float only; the binding converts at the boundary.
using Float = host::Float;

// The host's object header, which precedes every class's fields in its record:
// 48 bytes, or 56 on Windows, where the header's bit-field is laid out as
// Microsoft's compiler does (mingw and Pd for Windows alike).
#ifdef _WIN32
constexpr std::size_t kHeaderBytes = 56;
#else
constexpr std::size_t kHeaderBytes = 48;
#endif

// Host symbols begin with their name.
struct SymbolHandle {
    const char* name;
};

// A message atom as the host lays it out.
struct Atom {
    enum Type : int { None = 0, Float = 1, Symbol = 2 };
    Type type;
    union {
        zpd::Float f;
        const SymbolHandle* s;
        void* p;
    } w;
    // The float of a float atom, as a class computes with it.
    float number() const { return float(w.f); }
};

// What a constructor creates on its object, in the order it calls these.
class Ports {
public:
    virtual void signalInlet() = 0;
    // A control inlet that delivers a float as `selector` with that float.
    virtual void forwardingInlet(const char* selector) = 0;
    virtual void signalOutlet() = 0;
    virtual host::Outlet messageOutlet(const char* type) = 0;  // "float" or "list"

protected:
    ~Ports() = default;
};

// The most signal inlets and outlets together a class has.
constexpr int kMaxSignals = 16;

// A signal as the host hands it to the dsp method: `channels` vectors of
// `length` samples one after another (one channel in a host without
// multichannel cords).
struct Signal {
    Float* vector;
    int length;
    float sampleRate;
    int channels;
};

// The host's DSP chain, to which perform routines are appended.
class Chain {
public:
    virtual void add(PerformRoutine routine, int count, Word* words) = 0;

protected:
    ~Chain() = default;
};

namespace detail {
template <class P> Word toWord(P p) {
    if constexpr (std::is_pointer_v<P>) return reinterpret_cast<Word>(p);
    else return static_cast<Word>(p);
}
template <class P> P fromWord(Word w) {
    if constexpr (std::is_pointer_v<P>) return reinterpret_cast<P>(w);
    else return static_cast<P>(w);
}

// Turns the word list of a registered perform routine back into a typed call.
template <auto F> struct Perform;
template <class T, class... P, void (T::*F)(P...)> struct Perform<F> {
    static_assert(((std::is_pointer_v<P> || std::is_integral_v<P>) && ...),
                  "perform routine parameters must be vectors or integers");
    template <std::size_t... I> static Word* call(Word* w, std::index_sequence<I...>) {
        (fromWord<T*>(w[1])->*F)(fromWord<P>(w[2 + I])...);
        return w + sizeof...(P) + 2;
    }
    static Word* run(Word* w) { return call(w, std::index_sequence_for<P...>{}); }
};
}  // namespace detail

// Handed to T::dsp: the object's signals (inputs left to right, then outputs)
// as float vectors.
class Dsp {
public:
    Dsp(Chain& chain, float* const* vectors, int length, float sampleRate, const char* className)
        : chain_(chain), vectors_(vectors), length_(length), sampleRate_(sampleRate), className_(className) {}
    float* vector(int i) const { return vectors_[i]; }
    int length() const { return length_; }
    float sampleRate() const { return sampleRate_; }

    // Registers the member perform routine F with its object and arguments.
    template <auto F, class T, class... A> void add(T* self, A... args) {
        Word words[] = {detail::toWord(self), detail::toWord(args)...};
        chain_.add(&detail::Perform<F>::run, static_cast<int>(1 + sizeof...(A)), words);
    }
    // Registers the second copy V3 where this class takes it (host/cpu.h), else Baseline.
    template <auto Baseline, auto V3, class T, class... A> void addFastest(T* self, A... args) {
        if (cpu::useSecond(className_)) add<V3>(self, args...);
        else add<Baseline>(self, args...);
    }

private:
    Chain& chain_;
    float* const* vectors_;
    int length_;
    float sampleRate_;
    const char* className_;
};

enum class Arg : char { Float, Symbol, List };

struct MethodDesc {
    const char* selector;
    AnyFunction function;
    Arg args[4];
    int argCount;
};

struct ClassDesc {
    static constexpr int kMaxMethods = 64;
    const char* name;
    const char* help;  // nullptr: the host's default
    bool signalFirstInlet;
    AnyFunction constructor;
    Arg ctorArgs[3];
    int ctorArgCount;
    void (*build)(void* record, Ports& ports, const void* args);
    void (*dsp)(void* record, Dsp& dsp);  // nullptr: no signals
    void (*destroy)(void* record);        // the class's own, or nullptr
    // A class that transforms its signals runs once per channel of a
    // multichannel cord, each channel on a copy of the object made at "dsp";
    // `separate`, where the class has one, makes such a copy a channel of its
    // own (its own history and buffers, the settings it was copied with).
    // Any other class reads the first channel of each input and has one
    // channel out.
    bool perChannel;
    void (*separate)(void* record);
    AnyFunction floatMethod;
    AnyFunction bangMethod;
    MethodDesc methods[kMaxMethods];
    int methodCount;
    std::size_t recordBytes;
    void* handle;  // the host's class
};

// What the binding keeps in each record, between the host's header and the
// class's fields.
struct BindingState {
    float* scratch;  // float copies of the signals, where the host's floats are not float
    std::size_t scratchBytes;
    char* copies;    // the records of channels 2, 3, ...: copyStride() bytes each
    int copyCount;
};
// A record: the host's header, the binding's state, the class's fields.
constexpr std::size_t kObjectOffset = (kHeaderBytes + sizeof(BindingState) + 15) / 16 * 16;
// Channel copies lie one after another, each aligned as a record is.
constexpr std::size_t copyStride(std::size_t recordBytes) { return (recordBytes + 15) / 16 * 16; }

inline BindingState& bindingOf(void* record) {
    return *reinterpret_cast<BindingState*>(static_cast<char*>(record) + kHeaderBytes);
}

// How many channels each signal outlet carries, given each signal input's.
int outputChannels(const ClassDesc& desc, const int* inputChannels, int inputs);
// The object's dsp: registers its perform routines on the host's chain, once
// per channel, with the signals converted to float and back where the host's
// float is wider. The outputs' channel counts are outputChannels()'s.
void buildDsp(ClassDesc& desc, void* record, const Signal* signals, int inputs, int outputs, Chain& chain);
// The object's free routine: the class's own, then the binding's memory.
void destroyRecord(ClassDesc& desc, void* record);

// Implemented once for Pd and once for the in-process test host.
namespace backend {
void registerClass(ClassDesc& desc);
// Makes a zeroed record, calls desc.build with the object's ports, returns it.
void* construct(ClassDesc& desc, const void* args);
}  // namespace backend

template <class T> T* objectOf(void* record) {
    return reinterpret_cast<T*>(static_cast<char*>(record) + kObjectOffset);
}

// Calls f on the object and on each of its channel copies: a message sets
// every channel. What the copies post or send is not heard.
template <class T, class F> void eachChannel(void* record, F&& f) {
    f(*objectOf<T>(record));
    const BindingState& b = bindingOf(record);
    if (b.copyCount == 0) return;
    host::Quiet quiet;
    constexpr std::size_t stride = copyStride(kObjectOffset + sizeof(T));
    for (int c = 0; c < b.copyCount; ++c) f(*objectOf<T>(b.copies + std::size_t(c) * stride));
}

namespace detail {
// The host-side type of each handler parameter, and its argument kind.
template <class P> struct Param;
template <> struct Param<float> {
    using Raw = Float;
    static constexpr Arg kind = Arg::Float;
    static float get(Raw r) { return float(r); }
};
template <> struct Param<const char*> {
    using Raw = const SymbolHandle*;
    static constexpr Arg kind = Arg::Symbol;
    static const char* get(Raw r) { return r ? r->name : ""; }
};

// A member function taking typed arguments (floats, symbols)...
template <auto F, class T, class... P> struct MemberHandler {
    static void run(void* record, typename Param<P>::Raw... p) {
        eachChannel<T>(record, [&](T& t) { (t.*F)(Param<P>::get(p)...); });
    }
    static constexpr Arg kinds[sizeof...(P) + 1] = {Param<P>::kind..., Arg::Float};
    static constexpr int count = sizeof...(P);
};
// ...or an untyped list of atoms: void T::f(int argc, const Atom* argv).
template <auto F, class T> struct MemberHandler<F, T, int, const Atom*> {
    static void run(void* record, const SymbolHandle*, int argc, const Atom* argv) {
        eachChannel<T>(record, [&](T& t) { (t.*F)(argc, argv); });
    }
    static constexpr Arg kinds[1] = {Arg::List};
    static constexpr int count = 1;
};

template <auto F> struct Handler;
template <class T, class... P, void (T::*F)(P...)> struct Handler<F> : MemberHandler<F, T, P...> {};
// A field bound directly: the handler only stores its float there.
template <class T, float T::*M> struct Handler<M> {
    static void run(void* record, Float value) {
        eachChannel<T>(record, [&](T& t) { t.*M = float(value); });
    }
    static constexpr Arg kinds[1] = {Arg::Float};
    static constexpr int count = 1;
};

template <class F> struct Create;
template <class T, class... P> struct Create<void (T::*)(Ports&, P...)> {
    using Args = std::tuple<P...>;
    static_assert(sizeof...(P) <= 3, "at most three creation arguments");
    static inline ClassDesc* desc = nullptr;
    static void* construct(typename Param<P>::Raw... p) {
        Args args{Param<P>::get(p)...};
        return backend::construct(*desc, &args);
    }
    static void build(void* record, Ports& ports, const void* args) {
        std::apply([&](P... a) { objectOf<T>(record)->create(ports, a...); },
                   *static_cast<const Args*>(args));
    }
    static constexpr Arg kinds[sizeof...(P) + 1] = {Param<P>::kind..., Arg::Float};
    static constexpr int count = sizeof...(P);
};

template <class T> void runDsp(void* record, Dsp& dsp) { objectOf<T>(record)->dsp(dsp); }
template <class T> void runDestroy(void* record) { objectOf<T>(record)->destroy(); }
template <class T, class = void> struct HasDsp : std::false_type {};
template <class T> struct HasDsp<T, std::void_t<decltype(&T::dsp)>> : std::true_type {};
template <class T, class = void> struct HasDestroy : std::false_type {};
template <class T> struct HasDestroy<T, std::void_t<decltype(&T::destroy)>> : std::true_type {};
template <class T> void runSeparate(void* record) { objectOf<T>(record)->separate(); }
template <class T, class = void> struct HasSeparate : std::false_type {};
template <class T> struct HasSeparate<T, std::void_t<decltype(&T::separate)>> : std::true_type {};

template <auto F> AnyFunction erase() { return reinterpret_cast<AnyFunction>(&Handler<F>::run); }
}  // namespace detail

// The declaration of one class; it is handed to the host when the chain ends.
template <class T> class Class {
public:
    explicit Class(const char* name) {
        static_assert(std::is_trivially_copyable_v<T>, "records are zeroed by the host, not constructed");
        static_assert(kHeaderBytes % alignof(T) == 0, "the fields start aligned after the header");
        using C = detail::Create<decltype(&T::create)>;
        desc_ = ClassDesc{};
        desc_.name = name;
        desc_.recordBytes = kObjectOffset + sizeof(T);
        C::desc = &desc_;
        desc_.constructor = reinterpret_cast<AnyFunction>(&C::construct);
        desc_.build = &C::build;
        desc_.ctorArgCount = C::count;
        for (int i = 0; i < C::count; ++i) desc_.ctorArgs[i] = C::kinds[i];
        if constexpr (detail::HasDsp<T>::value) desc_.dsp = &detail::runDsp<T>;
        if constexpr (detail::HasDestroy<T>::value) desc_.destroy = &detail::runDestroy<T>;
        if constexpr (detail::HasSeparate<T>::value) desc_.separate = &detail::runSeparate<T>;
    }
    Class(const Class&) = delete;
    ~Class() { backend::registerClass(desc_); }

    // Binds "signal" to the host's null routine: the first inlet carries audio.
    Class& signalInlet() {
        desc_.signalFirstInlet = true;
        return *this;
    }
    // The class runs once per channel of a multichannel cord (see ClassDesc).
    Class& perChannel() {
        desc_.perChannel = true;
        return *this;
    }
    template <auto F> Class& onFloat() {
        desc_.floatMethod = detail::erase<F>();
        return *this;
    }
    template <auto F> Class& onBang() {
        desc_.bangMethod = detail::erase<F>();
        return *this;
    }
    template <auto F> Class& method(const char* selector) {
        using H = detail::Handler<F>;
        MethodDesc& m = desc_.methods[desc_.methodCount++];
        m.selector = selector;
        m.function = detail::erase<F>();
        m.argCount = H::count;
        for (int i = 0; i < H::count; ++i) m.args[i] = H::kinds[i];
        return *this;
    }
    Class& help(const char* symbol) {
        desc_.help = symbol;
        return *this;
    }

private:
    static inline ClassDesc desc_{};
};

}  // namespace zpd
