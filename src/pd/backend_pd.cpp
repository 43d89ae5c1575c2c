// The binding layer's Pd side: turns class descriptions into Pd classes.
#include <m_pd.h>
extern "C" {
#include <m_imp.h>
}

#include <cstddef>

#include "pd/class.h"

namespace zpd {

// class.h restates Pd's layouts without including its headers, and pointers are cast between the
// two forms below. A mismatch stops the build here instead of shifting record fields, atoms or
// perform words at run time.
static_assert(sizeof(t_object) == kHeaderBytes, "the header size the records are laid out with");
static_assert(sizeof(t_int) == sizeof(Word) && sizeof(t_floatarg) == sizeof(Float) &&
              sizeof(t_sample) == sizeof(Float) && sizeof(t_float) == sizeof(Float));
static_assert(sizeof(t_atom) == sizeof(Atom) && offsetof(t_atom, a_w) == offsetof(Atom, w));
static_assert(int(A_FLOAT) == int(Atom::Float) && int(A_SYMBOL) == int(Atom::Symbol));
static_assert(offsetof(t_symbol, s_name) == offsetof(SymbolHandle, name));

namespace {

// The handlers' signatures in class.h depend on this mapping. A_DEFFLOAT lets a float be left out
// and arrive as 0, while A_GIMME passes selector, count and atoms, the form the list handler
// takes.
t_atomtype pdType(Arg a) {
    switch (a) {
        case Arg::Float: return A_DEFFLOAT;
        case Arg::Symbol: return A_SYMBOL;
        case Arg::List: return A_GIMME;
    }
    return A_NULL;
}

class PdPorts final : public Ports {
public:
    explicit PdPorts(t_object* object) : object_(object) {}
    void signalInlet() override { inlet_new(object_, &object_->ob_pd, &s_signal, &s_signal); }
    void forwardingInlet(const char* selector) override {
        // A float arriving here reaches the object as a `selector` message, so the class must bind
        // a method under the same name.
        inlet_new(object_, &object_->ob_pd, &s_float, gensym(selector));
    }
    void signalOutlet() override { outlet_new(object_, &s_signal); }
    host::Outlet messageOutlet(const char* type) override { return outlet_new(object_, gensym(type)); }

private:
    t_object* object_;
};

class PdChain final : public Chain {
public:
    void add(PerformRoutine routine, int count, Word* words) override {
        // Pd copies the words into its chain, so callers may pass arrays on their stack. The
        // routine finds the first word at w[1], after its own address.
        dsp_addv(reinterpret_cast<t_perfroutine>(routine), count, reinterpret_cast<t_int*>(words));
    }
};

// Multichannel cords (Pd 0.54 and later): a class that declares it takes
// them sets each output's channel count itself. Looked up in the running Pd,
// so that one binary loads in Pds without them too.
constexpr int kClassMultichannel = 0x10;
using SetMultiout = void (*)(t_signal** signal, int channels);
// Looked up once; null means a Pd without multichannel cords, and both registration and
// dispatchDsp go by this one answer.
SetMultiout setMultiout() {
    static const SetMultiout found = reinterpret_cast<SetMultiout>(host::hostFunction("signal_setmultiout"));
    return found;
}
// The head of a signal in those Pds: the channel count follows the rate.
struct MultichannelSignalHead {
    int length;
    t_sample* vector;
    t_float sampleRate;
    int channels;
};

void dispatchDsp(ClassDesc& desc, t_object* object, t_signal** sp) {
    int inputs = obj_nsiginlets(object), outputs = obj_nsigoutlets(object);
    // Inputs take precedence in the fixed arrays: 12 inputs and 6 outputs would leave 16 - 12 = 4
    // outputs.
    if (inputs > kMaxSignals) inputs = kMaxSignals;
    if (inputs + outputs > kMaxSignals) outputs = kMaxSignals - inputs;
    int channels[kMaxSignals];
    for (int i = 0; i < inputs + outputs; ++i) channels[i] = 1;
    if (SetMultiout multiout = setMultiout()) {
        for (int i = 0; i < inputs; ++i) {
            const int c = reinterpret_cast<const MultichannelSignalHead*>(sp[i])->channels;
            channels[i] = c > 0 ? c : 1;
        }
        // Inputs of 2 and 5 channels give 5 for a perChannel class and 1 for any other. The count
        // is set even when it is 1, because the class was registered as setting its own outputs.
        const int out = outputChannels(desc, channels, inputs);
        for (int k = 0; k < outputs; ++k) {
            multiout(&sp[inputs + k], out);
            channels[inputs + k] = out;
        }
    }
    Signal signals[kMaxSignals];
    // Must follow the multiout calls, which take each output's slot by address and settle its
    // vector; one read earlier could be stale.
    for (int i = 0; i < inputs + outputs; ++i)
        signals[i] = {sp[i]->s_vec, sp[i]->s_n, float(sp[i]->s_sr), channels[i]};
    PdChain chain;
    buildDsp(desc, object, signals, inputs, outputs, chain);
}

// One dsp entry serves every class: it finds the description by the record's class.
struct ClassTable {
    t_class* handle;
    ClassDesc* desc;
};
ClassTable gClasses[64];
int gClassCount = 0;

// An object's ob_pd is its class pointer, which identifies the description. On null the callers do
// nothing.
ClassDesc* describe(t_object* object) {
    for (int i = 0; i < gClassCount; ++i)
        if (gClasses[i].handle == object->ob_pd) return gClasses[i].desc;
    return nullptr;
}

void dspMethod(t_object* object, t_signal** sp) {
    if (ClassDesc* desc = describe(object)) dispatchDsp(*desc, object, sp);
}

// Releases only what the class and the binding hold; Pd frees the record itself afterwards.
void freeMethod(t_object* object) {
    if (ClassDesc* desc = describe(object)) destroyRecord(*desc, object);
}
}  // namespace

void* backend::construct(ClassDesc& desc, const void* args) {
    // Needs the handle that registerClass stores. The ports are created after pd_new has set up
    // the header they attach to.
    auto* object = reinterpret_cast<t_object*>(pd_new(static_cast<t_class*>(desc.handle)));
    PdPorts ports(object);
    desc.build(object, ports, args);
    return object;
}

void backend::registerClass(ClassDesc& desc) {
    t_atomtype a[3] = {A_NULL, A_NULL, A_NULL};
    for (int i = 0; i < desc.ctorArgCount; ++i) a[i] = pdType(desc.ctorArgs[i]);
    // Pd stops reading argument types at the first A_NULL, so unused slots end the list.
    // recordBytes spans header, binding state and fields, all in one allocation.
    t_class* c = class_new(gensym(desc.name), reinterpret_cast<t_newmethod>(desc.constructor),
                           reinterpret_cast<t_method>(&freeMethod), desc.recordBytes,
                           desc.dsp && setMultiout() ? kClassMultichannel : CLASS_DEFAULT,
                           a[0], a[1], a[2], A_NULL);
    desc.handle = c;
    // Keeping the address is sound because each description is a static member of its Class<T>.
    if (gClassCount < 64) gClasses[gClassCount++] = {c, &desc};
    // This binding makes Pd count the first inlet as a signal inlet, so it becomes signal 0 in
    // dispatchDsp.
    if (desc.signalFirstInlet) class_addmethod(c, reinterpret_cast<t_method>(nullfn), &s_signal, A_NULL);
    // A_CANT keeps patches from sending "dsp" as a message, since its argument is a raw signal
    // array.
    if (desc.dsp) class_addmethod(c, reinterpret_cast<t_method>(&dspMethod), gensym("dsp"), A_CANT, A_NULL);
    if (desc.floatMethod) class_doaddfloat(c, reinterpret_cast<t_method>(desc.floatMethod));
    if (desc.bangMethod) class_addbang(c, reinterpret_cast<t_method>(desc.bangMethod));
    for (int m = 0; m < desc.methodCount; ++m) {
        const MethodDesc& md = desc.methods[m];
        t_atomtype t[4] = {A_NULL, A_NULL, A_NULL, A_NULL};
        for (int i = 0; i < md.argCount; ++i) t[i] = pdType(md.args[i]);
        class_addmethod(c, reinterpret_cast<t_method>(md.function), gensym(md.selector), t[0], t[1], t[2],
                        t[3], A_NULL);
    }
    if (desc.help) class_sethelpsymbol(c, gensym(desc.help));
}

}  // namespace zpd
