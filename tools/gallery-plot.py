#!/usr/bin/env python3
"""The gallery's pictures, as SVG drawn at the size they are shown, so that
their labels read as written; each is written as the <svg> element the
gallery page holds:

  gallery-plot.py spectrogram RAW.png WAV OUT.html  a sound's spectrogram (sox's raw
                                                    picture) with time and frequency axes
  gallery-plot.py waves PHRASE.pd CHANNELS.wav OUT.html
                                                    the outlets' waveforms over the window
                                                    the phrase names ("The gallery draws
                                                    A to B ms of the outlets~ ..., left to
                                                    right: name, name, ...")
  gallery-plot.py tables PHRASE.pd OUT.html TABLE.txt...
                                                    a table generator's tables, each named
                                                    by the message that made it
"""
import base64
import math
import re
import struct
import sys
import wave

WIDTH, HEIGHT = 480, 160  # the plot area
LEFT, RIGHT, BOTTOM = 56, 24, 44
FONT = 'font-family="sans-serif" font-size="13" fill="#222"'
COLOURS = ["#c0392b", "#2471a3", "#239b56", "#9a7d0a", "#7d3c98"]


def pd_text(text):
    """A Pd comment's text as shown: its escapes undone."""
    return re.sub(r"\\([,;$])", r"\1", re.sub(r" \\([,;])", r"\1", text))


def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def nice_step(span, count):
    """A round step giving about `count` ticks over `span`."""
    raw = span / max(count, 1)
    power = 10 ** math.floor(math.log10(raw))
    for m in (1, 2, 2.5, 5, 10):
        if m * power >= raw:
            return m * power
    return 10 * power


def ticks(low, high, count):
    step = nice_step(high - low, count)
    first = math.ceil(low / step - 1e-9)
    values = []
    k = first
    while k * step <= high + 1e-9 * step:
        values.append(k * step)
        k += 1
    return values


def label(v):
    text = ("%.3f" % v).rstrip("0").rstrip(".")
    return "−" + text[1:] if text.startswith("-") else ("0" if text == "-0" else text)


class Svg:
    def __init__(self, top):
        self.top = top
        self.parts = []

    def x(self, fraction):
        return LEFT + fraction * WIDTH

    def y(self, fraction):
        return self.top + (1 - fraction) * HEIGHT

    def add(self, part):
        self.parts.append(part)

    def axes(self, xs, x_range, x_title, ys, y_range, y_title):
        (x0, x1), (y0, y1) = x_range, y_range
        self.add('<rect x="%d" y="%d" width="%d" height="%d" fill="none" stroke="#555"/>'
                 % (LEFT, self.top, WIDTH, HEIGHT))
        for v in xs:
            px = self.x((v - x0) / (x1 - x0))
            self.add('<line x1="%.1f" y1="%d" x2="%.1f" y2="%d" stroke="#555"/>'
                     % (px, self.top + HEIGHT, px, self.top + HEIGHT + 4))
            self.add('<text x="%.1f" y="%d" text-anchor="middle" %s>%s</text>'
                     % (px, self.top + HEIGHT + 17, FONT, label(v)))
        for v in ys:
            py = self.y((v - y0) / (y1 - y0))
            self.add('<line x1="%d" y1="%.1f" x2="%d" y2="%.1f" stroke="#555"/>' % (LEFT - 4, py, LEFT, py))
            self.add('<text x="%d" y="%.1f" text-anchor="end" %s>%s</text>' % (LEFT - 7, py + 4, FONT, label(v)))
        self.add('<text x="%d" y="%d" text-anchor="middle" %s>%s</text>'
                 % (LEFT + WIDTH // 2, self.top + HEIGHT + 36, FONT, escape(x_title)))
        self.add('<text transform="translate(14 %d) rotate(-90)" text-anchor="middle" %s>%s</text>'
                 % (self.top + HEIGHT // 2, FONT, escape(y_title)))

    def legend(self, names, per_line):
        """Coloured names above the plot, `per_line` to a line."""
        for k, name in enumerate(names):
            row, col = divmod(k, per_line)
            x = LEFT + col * (WIDTH // per_line)
            y = 18 + 18 * row
            self.add('<rect x="%d" y="%d" width="14" height="4" fill="%s"/>' % (x, y - 5, COLOURS[k % len(COLOURS)]))
            self.add('<text x="%d" y="%d" %s>%s</text>' % (x + 19, y, FONT, escape(name)))

    def trace(self, k, points, width=1.4):
        path = " ".join("%.2f,%.2f" % p for p in points)
        self.add('<polyline points="%s" fill="none" stroke="%s" stroke-width="%.1f" stroke-linejoin="round"/>'
                 % (path, COLOURS[k % len(COLOURS)], width))

    def write(self, path, title):
        width, height = LEFT + WIDTH + RIGHT, self.top + HEIGHT + BOTTOM
        with open(path, "w", encoding="utf-8") as f:
            # an <svg> element for the gallery page to hold: inside HTML it
            # needs no namespace attribute
            f.write('<svg width="%d" height="%d" viewBox="0 0 %d %d">\n' % (width, height, width, height))
            f.write("<title>%s</title>\n" % escape(title))
            f.write('<rect width="100%" height="100%" fill="#fff"/>\n')
            f.write("\n".join(self.parts) + "\n</svg>\n")


def read_float_wav(path):
    """The channels of a 32-bit float WAV file (as Pd's soundfiler writes it)."""
    data = open(path, "rb").read()
    at, channels, rate, frames = 12, 1, 44100, b""
    while at + 8 <= len(data):
        chunk, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        body = data[at + 8:at + 8 + size]
        if chunk == b"fmt ":
            _, channels, rate = struct.unpack("<HHI", body[:8])
        elif chunk == b"data":
            frames = body
        at += 8 + size + (size & 1)
    values = struct.unpack("<%df" % (len(frames) // 4), frames[:len(frames) // 4 * 4])
    return rate, [values[c::channels] for c in range(channels)]


def spectrogram(raw_png, wav_path, out):
    with wave.open(wav_path) as w:
        rate, seconds = w.getframerate(), w.getnframes() / w.getframerate()
    svg = Svg(12)
    picture = base64.b64encode(open(raw_png, "rb").read()).decode("ascii")
    svg.add('<image x="%d" y="%d" width="%d" height="%d" preserveAspectRatio="none" href="data:image/png;base64,%s"/>'
            % (LEFT, svg.top, WIDTH, HEIGHT, picture))
    khz = rate / 2000
    svg.axes(ticks(0, seconds, 8), (0, seconds), "time (s)", ticks(0, khz, 4), (0, khz), "kHz")
    svg.write(out, "spectrogram")


def phrase_text(phrase):
    text = open(phrase, encoding="utf-8").read()
    return pd_text(" ".join(text.split()))


def waves(phrase, channels_wav, out):
    text = phrase_text(phrase)
    m = re.search(r"The gallery draws ([0-9.]+) to ([0-9.]+) ms of the outlets~ ?, left to right: (.*?)\.(?:, f \d+)?;", text)
    if not m:
        sys.exit("%s names no window to draw" % phrase)
    start, end = float(m.group(1)), float(m.group(2))
    names = [n.strip() for n in m.group(3).split(",")]
    rate, channels = read_float_wav(channels_wav)
    first, last = int(start * rate / 1000), int(end * rate / 1000)
    shown = [c[first:last + 1] for c in channels[:len(names)]]
    peak = 1.08 * max([abs(v) for c in shown for v in c] + [0.1])
    step = nice_step(peak, 4)
    top = step * math.ceil(peak / step)
    svg = Svg(12 + 18 * math.ceil(len(names) / 3))
    svg.legend(names, 3)
    svg.add('<line x1="%d" y1="%.1f" x2="%d" y2="%.1f" stroke="#bbb"/>' % (LEFT, svg.y(0.5), LEFT + WIDTH, svg.y(0.5)))
    # the output (the left outlet) broad, the others thin over it: each stays in sight
    for k, c in enumerate(shown):
        count = max(len(c) - 1, 1)
        svg.trace(k, [(svg.x(i / count), svg.y((v + top) / (2 * top))) for i, v in enumerate(c)], 3.4 if k == 0 else 1.2)
    svg.axes(ticks(start, end, 6), (start, end), "time (ms)", ticks(-top, top, 4), (-top, top), "")
    svg.write(out, "waveforms")


def tables(phrase, out, table_files):
    text = open(phrase, encoding="utf-8").read()
    name = re.search(r"^#X obj \d+ \d+ (gen\d+) ", text, re.M).group(1)
    messages = [pd_text(m) for m in re.findall(r"^#X msg \d+ \d+ ([-0-9. ]+);", text, re.M)]
    data = []
    for path in table_files:
        data.append([float(v) for v in open(path).read().split()])
    low = min(min(d) for d in data)
    high = max(max(d) for d in data)
    if high - low < 1e-6:
        low, high = low - 1, high + 1
    pad = (high - low) * 0.05
    low, high = low - pad, high + pad
    labels = ["%s: %s" % (name, m) for m in messages[:len(data)]]
    svg = Svg(12 + 18 * len(labels))
    svg.legend(labels, 1)
    size = max(len(d) for d in data)
    for k, d in enumerate(data):
        count = max(len(d) - 1, 1)
        svg.trace(k, [(svg.x(i / count), svg.y((v - low) / (high - low))) for i, v in enumerate(d)])
    svg.axes(ticks(0, size - 1, 6), (0, size - 1), "index", ticks(low, high, 4), (low, high), "value")
    svg.write(out, "tables")


if __name__ == "__main__":
    kind, args = sys.argv[1], sys.argv[2:]
    {"spectrogram": spectrogram, "waves": waves, "tables": lambda p, o, *t: tables(p, o, t)}[kind](*args)
