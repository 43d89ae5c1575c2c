/* Test-only Pd objects that move signals in and out of a patch exactly:
 *   [zcapture~ FILE]  appends every input sample, as raw 32-bit floats, to FILE
 *                     (in Pd64 too: the library's samples are floats there)
 *   [zsource~ FILE]   plays the raw 32-bit floats of FILE once, then zeros
 *   [zmessages FILE]  appends every message as a line: the selector, then
 *                     each float in C's exact hex form ("%a") or 'symbol
 * (tabwrite~ and soundfiler cannot carry NaN, infinities or huge values.)
 * Loading them sets the float mode Debian's Pd runs in, flush-to-zero and
 * denormals-are-zero, so that captures compare across hosts: Pd for Windows
 * runs without. */
#include <m_pd.h>
#include <stdio.h>
#include <stdlib.h>
#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

/* These stay null until ztest_setup fills them; the constructors pass them to pd_new. */
static t_class *capture_class, *source_class;

/* Pd treats a pointer to the object as a pointer to its t_object, so x_obj has to come first.
   CLASS_MAINSIGNALIN needs x_f as the place for a plain float sent to the signal inlet. */
typedef struct {
    t_object x_obj;
    t_float x_f;
    FILE *x_file;
} t_capture;

static t_int *capture_perform(t_int *w) {
    t_capture *x = (t_capture *)w[1];
    t_sample *in = (t_sample *)w[2];
    int n = (int)w[3];
    if (x->x_file) {
        float block[64];
        for (int i = 0; i < n; i += 64) {
            int m = n - i < 64 ? n - i : 64;
            for (int k = 0; k < m; ++k) block[k] = (float)in[i + k];
            fwrite(block, sizeof(float), m, x->x_file);
        }
        fflush(x->x_file);
    }
    return w + 4;
}

static void capture_dsp(t_capture *x, t_signal **sp) {
    dsp_add(capture_perform, 3, x, sp[0]->s_vec, (t_int)sp[0]->s_n);
}

/* Opening with "wb" empties an existing file. If it fails, the object is still created and its
   perform routine skips the writing. */
static void *capture_new(t_symbol *file) {
    t_capture *x = (t_capture *)pd_new(capture_class);
    x->x_file = fopen(file->s_name, "wb");
    if (!x->x_file) pd_error(x, "zcapture~: cannot open %s", file->s_name);
    return x;
}

static void capture_free(t_capture *x) {
    if (x->x_file) fclose(x->x_file);
}

typedef struct {
    t_object x_obj;
    float *x_data;
    /* The position belongs to the object and not to the DSP chain, so a rebuilt chain goes on
       where the last one stopped. */
    long x_count, x_position;
} t_source;

static t_int *source_perform(t_int *w) {
    t_source *x = (t_source *)w[1];
    t_sample *out = (t_sample *)w[2];
    int n = (int)w[3];
    for (int i = 0; i < n; ++i)
        out[i] = x->x_position < x->x_count ? x->x_data[x->x_position++] : 0;
    return w + 4;
}

/* This class has no signal inlet, so sp[0] is the outlet's vector here, where in capture_dsp it is
   the input. */
static void source_dsp(t_source *x, t_signal **sp) {
    dsp_add(source_perform, 3, x, sp[0]->s_vec, (t_int)sp[0]->s_n);
}

static void *source_new(t_symbol *file) {
    t_source *x = (t_source *)pd_new(source_class);
    FILE *f = fopen(file->s_name, "rb");
    /* The outlet is made before the file is checked, so the patch's wires still connect when it
       cannot be opened. The object then plays zeros, as pd_new leaves the count at 0. */
    outlet_new(&x->x_obj, &s_signal);
    if (!f) {
        pd_error(x, "zsource~: cannot open %s", file->s_name);
        return x;
    }
    fseek(f, 0, SEEK_END);
    /* Integer division drops an incomplete last float: 10 bytes give 2 samples. */
    x->x_count = ftell(f) / (long)sizeof(float);
    fseek(f, 0, SEEK_SET);
    /* An empty file still asks for one float, so malloc is never called with size 0. A short read
       below sets the count to 0, which gives silence rather than partial data. */
    x->x_data = (float *)malloc((x->x_count ? x->x_count : 1) * sizeof(float));
    if (fread(x->x_data, sizeof(float), x->x_count, f) != (size_t)x->x_count) x->x_count = 0;
    fclose(f);
    return x;
}

static void source_free(t_source *x) { free(x->x_data); }

static t_class *messages_class;

typedef struct {
    t_object x_obj;
    FILE *x_file;
} t_messages;

/* The other message handlers end up here, so this sets the line format: a list of 0.5 and foo
   becomes "list 0x1p-1 'foo". An atom that is neither float nor symbol is written as a question
   mark. */
static void messages_anything(t_messages *x, t_symbol *s, int argc, t_atom *argv) {
    if (!x->x_file) return;
    fputs(s->s_name, x->x_file);
    for (int i = 0; i < argc; ++i) {
        if (argv[i].a_type == A_FLOAT) fprintf(x->x_file, " %a", (double)argv[i].a_w.w_float);
        else if (argv[i].a_type == A_SYMBOL) fprintf(x->x_file, " '%s", argv[i].a_w.w_symbol->s_name);
        else fputs(" ?", x->x_file);
    }
    fputc('\n', x->x_file);
    fflush(x->x_file);
}

static void messages_bang(t_messages *x) { messages_anything(x, &s_bang, 0, 0); }
static void messages_float(t_messages *x, t_float f) {
    t_atom a;
    SETFLOAT(&a, f);
    messages_anything(x, &s_float, 1, &a);
}
static void messages_list(t_messages *x, t_symbol *s, int argc, t_atom *argv) {
    messages_anything(x, &s_list, argc, argv);
}

static void *messages_new(t_symbol *file) {
    t_messages *x = (t_messages *)pd_new(messages_class);
    x->x_file = fopen(file->s_name, "w");
    if (!x->x_file) pd_error(x, "zmessages: cannot open %s", file->s_name);
    return x;
}

static void messages_free(t_messages *x) {
    if (x->x_file) fclose(x->x_file);
}

#ifdef _WIN32
__declspec(dllexport)
#endif
void ztest_setup(void) {
#if defined(__x86_64__)
    _mm_setcsr(_mm_getcsr() | 0x8040);
#endif
    capture_class = class_new(gensym("zcapture~"), (t_newmethod)capture_new, (t_method)capture_free,
                              sizeof(t_capture), 0, A_SYMBOL, 0);
    CLASS_MAINSIGNALIN(capture_class, t_capture, x_f);
    class_addmethod(capture_class, (t_method)capture_dsp, gensym("dsp"), A_CANT, 0);
    source_class = class_new(gensym("zsource~"), (t_newmethod)source_new, (t_method)source_free,
                             sizeof(t_source), 0, A_SYMBOL, 0);
    class_addmethod(source_class, (t_method)source_dsp, gensym("dsp"), A_CANT, 0);
    messages_class = class_new(gensym("zmessages"), (t_newmethod)messages_new, (t_method)messages_free,
                               sizeof(t_messages), 0, A_SYMBOL, 0);
    class_addbang(messages_class, messages_bang);
    class_addfloat(messages_class, messages_float);
    class_addlist(messages_class, messages_list);
    class_addanything(messages_class, messages_anything);
}
