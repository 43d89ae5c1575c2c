#!/usr/bin/env python3
"""The cost of a multichannel object against one object per channel, in Pd
0.55: instructions per channel per sample in Pd's DSP, counted by callgrind
over two seconds of audio (44.1 kHz, 64-sample blocks), each less the same
patch without the objects (sources, [snake~] and summing stay).

    bench/pd-multichannel.py BUILD_DIR [CHANNELS]
"""
import os
import re
import subprocess
import sys
import tempfile

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
channels = int(sys.argv[2]) if len(sys.argv) > 2 else 8
pd = os.path.join(build, "hosts/pd/usr/bin/puredata")
seconds = 2
cases = [("absmax~", "absmax~", 2), ("dcblock~", "dcblock~", 1), ("gQ~ 5 banks", "gQ~ 5", 1),
         ("munger~ defaults", "munger~", 1)]


def patch(obj, inputs, multi, with_object):
    """CHANNELS [noise~] per input; one multichannel object (or one object per
    channel) summed into one [env~]."""
    lines = ["#N canvas 0 0 600 400 12;", "#X obj 10 10 loadbang;", "#X msg 10 40 \\; pd dsp 1;",
             f"#X obj 10 70 delay {seconds * 1000};", "#X msg 10 100 \\; pd quit;", "#X obj 10 130 env~ 16384;"]
    links = ["0 0 1 0", "0 0 2 0", "2 0 3 0"]
    count = 4

    def add(text):
        nonlocal count
        count += 1
        lines.append(f"#X obj 10 {160 + 30 * count} {text};")
        return count

    sources = [[add("noise~") for _ in range(channels)] for _ in range(inputs)]
    if multi:
        gathered = []
        for j in range(inputs):
            g = add(f"snake~ in {channels}")
            gathered.append(g)
            for c, s in enumerate(sources[j]):
                links.append(f"{s} 0 {g} {c}")
        last = add(obj) if with_object else gathered[0]
        if with_object:
            for j, g in enumerate(gathered):
                links.append(f"{g} 0 {last} {j}")
        split = add(f"snake~ out {channels}")
        links.append(f"{last} 0 {split} 0")
        for c in range(channels):
            links.append(f"{split} {c} 4 0")
    else:
        for c in range(channels):
            if with_object:
                o = add(obj)
                for j in range(inputs):
                    links.append(f"{sources[j][c]} 0 {o} {j}")
                links.append(f"{o} 0 4 0")
            else:
                links.append(f"{sources[0][c]} 0 4 0")
    return "\n".join(lines + [f"#X connect {l};" for l in links]) + "\n"


def instructions(text):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "p.pd")
        open(path, "w").write(text)
        out = os.path.join(d, "cg.out")
        subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", pd, "-nogui", "-noaudio",
                        "-nomidi", "-nrt", "-batch", "-noprefs", "-nostdpath", "-path",
                        os.path.join(build, "zembrati"), "-lib", "zembrati", path],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        report = subprocess.run(["callgrind_annotate", out], capture_output=True, text=True).stdout
        return int(re.search(r"([\d,]+) \(.*\)\s+PROGRAM TOTALS|([\d,]+)\s+PROGRAM TOTALS", report).group(0).split()[0]
                   .replace(",", ""))


samples = seconds * 44100 * channels
print(f"{'object':<18} {'multichannel':>13} {'per object':>11}   (instructions per channel per sample, {channels} channels)")
for name, obj, inputs in cases:
    multi = (instructions(patch(obj, inputs, True, True)) - instructions(patch(obj, inputs, True, False))) / samples
    single = (instructions(patch(obj, inputs, False, True)) - instructions(patch(obj, inputs, False, False))) / samples
    print(f"{name:<18} {multi:13.1f} {single:11.1f}")
