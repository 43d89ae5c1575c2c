#!/usr/bin/env python3
"""Opens the gallery in headless Chromium, as a visitor's browser shows it,
and checks what the visitor meets: a row for every object of the overview, in
its order; every picture loaded and shown at its own size (so its labels read
as drawn, at 12 px or more); every player knowing its length before it is
played. Keeps a screenshot of the whole page beside the gallery.

  check-gallery.py LIBRARY_DIR GALLERY_DIR [SCREENSHOT.png]

Chromium is driven through its DevTools protocol over a pipe
(--remote-debugging-pipe: JSON messages ending in NUL on fds 3 and 4).
"""
import base64
import json
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time

CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")

# Waits for every audio element's metadata (or its error) and reports what the page holds.
MEASURE = r"""
(async () => {
  const audios = [...document.querySelectorAll('audio')];
  const until = Date.now() + 20000;
  while (Date.now() < until && audios.some(a => a.readyState < 1 && !a.error))
    await new Promise(r => setTimeout(r, 50));
  return JSON.stringify([...document.querySelectorAll('tr.object')].map(row => ({
    name: row.querySelector('td.name').textContent,
    images: [...row.querySelectorAll('svg.picture')].map(p => ({
      src: (p.querySelector('title') || {}).textContent || '(untitled)',
      complete: [...p.querySelectorAll('image')].every(i => i.getBBox().width > 0),
      natural: [+p.getAttribute('width'), +p.getAttribute('height')],
      shown: [Math.round(p.getBoundingClientRect().width), Math.round(p.getBoundingClientRect().height)],
      fonts: [...p.querySelectorAll('[font-size]')].map(e => parseFloat(e.getAttribute('font-size')))})),
    audios: [...row.querySelectorAll('audio')].map(a => ({
      src: a.getAttribute('src'), duration: a.duration, error: a.error ? a.error.code : 0,
      preload: a.preload})),
  })));
})()
"""


class Browser:
    def __init__(self, profile):
        to_child, self.commands = os.pipe()
        self.replies, from_child = os.pipe()

        def plumbing():
            # the pipe's ends moved out of the way first, then to fds 3 and 4
            os.dup2(to_child, 100)
            os.dup2(from_child, 101)
            os.dup2(100, 3)
            os.dup2(101, 4)

        flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--user-data-dir=" + profile, "--remote-debugging-pipe", "--hide-scrollbars",
                 "--mute-audio", "--window-size=1366,768",
                 "--disable-dev-shm-usage"]  # a container's small /dev/shm is not enough for a tall page
        if os.geteuid() == 0:
            flags.append("--no-sandbox")
        self.process = subprocess.Popen([CHROMIUM] + flags + ["about:blank"], pass_fds=(3, 4),
                                        preexec_fn=plumbing, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        os.close(to_child)
        os.close(from_child)
        self.buffer = b""
        self.next_id = 0
        self.events = []

    def message(self, timeout):
        end = time.time() + timeout
        while b"\0" not in self.buffer:
            left = end - time.time()
            if left <= 0 or not select.select([self.replies], [], [], left)[0]:
                raise TimeoutError("Chromium did not answer")
            chunk = os.read(self.replies, 1 << 20)
            if not chunk:
                raise EOFError("Chromium went away")
            self.buffer += chunk
        text, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(text)

    def send(self, method, params=None, session=None, timeout=60):
        self.next_id += 1
        command = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            command["sessionId"] = session
        os.write(self.commands, json.dumps(command).encode() + b"\0")
        while True:
            m = self.message(timeout)
            if m.get("id") == self.next_id:
                if "error" in m:
                    raise RuntimeError("%s: %s" % (method, m["error"]))
                return m["result"]
            self.events.append(m)

    def wait_for(self, method, timeout=60):
        end = time.time() + timeout
        while True:
            for k, m in enumerate(self.events):
                if m.get("method") == method:
                    return self.events.pop(k)
            self.events.append(self.message(end - time.time()))

    def close(self):
        try:
            self.send("Browser.close", timeout=10)
        except (OSError, EOFError, TimeoutError, RuntimeError):
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def overview_order(library):
    text = open(os.path.join(library, "zembrati-help.pd"), encoding="utf-8").read()
    # the objects: links to help patches, not to the example patches
    return re.findall(r"^#X obj [0-9-]+ [0-9-]+ zembrati-link (\S+) \S+-help\.pd;", text, re.M)


def main():
    library, gallery = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    screenshot = sys.argv[3] if len(sys.argv) > 3 else os.path.join(gallery, "gallery-screenshot.png")
    if not CHROMIUM:
        sys.exit("chromium not found (tools/install-deps.sh test installs it)")
    started = time.time()
    profile = tempfile.mkdtemp(prefix="zembrati-gallery-")
    browser = Browser(profile)
    try:
        target = browser.send("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = browser.send("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        browser.send("Emulation.setDeviceMetricsOverride",
                     {"width": 1366, "height": 768, "deviceScaleFactor": 1, "mobile": False}, session)
        browser.send("Page.enable", {}, session)
        browser.send("Page.navigate", {"url": "file://" + os.path.join(gallery, "index.html")}, session)
        browser.wait_for("Page.loadEventFired")
        rows = json.loads(browser.send("Runtime.evaluate", {"expression": MEASURE, "awaitPromise": True,
                                                            "returnByValue": True}, session)["result"]["value"])
        size = browser.send("Page.getLayoutMetrics", {}, session)["cssContentSize"]
        shot = browser.send("Page.captureScreenshot",
                            {"format": "png", "captureBeyondViewport": True,
                             "clip": {"x": 0, "y": 0, "width": size["width"], "height": size["height"], "scale": 1}},
                            session)
        with open(screenshot, "wb") as f:
            f.write(base64.b64decode(shot["data"]))
    finally:
        browser.close()
        shutil.rmtree(profile, ignore_errors=True)

    faults = []
    expected = overview_order(library)
    names = [r["name"] for r in rows]
    if len(expected) != 42:
        faults.append("the overview links %d objects, not 42" % len(expected))
    if names != expected:
        faults.append("rows %s, not the overview's %s" % (names, expected))
    pictures = players = 0  # pictures loaded, players
    durations = []
    for r in rows:
        if not r["images"]:
            faults.append("%s: no picture" % r["name"])
        for i in r["images"]:
            if not i["complete"] or i["natural"][0] == 0:
                faults.append("%s: picture %s did not load" % (r["name"], i["src"]))
                continue
            pictures += 1
            if i["shown"] != i["natural"]:
                faults.append("%s: picture %s shown at %s, drawn at %s" % (r["name"], i["src"], i["shown"], i["natural"]))
            elif [f for f in i["fonts"] if f < 12]:
                faults.append("%s: picture %s has labels below 12 px" % (r["name"], i["src"]))
        for a in r["audios"]:
            players += 1
            d = a["duration"]
            if a["error"] or not isinstance(d, (int, float)) or not d > 0:
                faults.append("%s: player %s has no length (duration %r, error %r)" % (r["name"], a["src"], d, a["error"]))
            else:
                durations.append(d)
            if a["preload"] not in ("metadata", "auto"):
                faults.append("%s: player %s does not load its length (preload %r)" % (r["name"], a["src"], a["preload"]))
    print("gallery: %d rows, %d pictures loaded, %d players, durations %s s, page %dx%d px, %.1f s in Chromium"
          % (len(rows), pictures, players,
             "%.2f to %.2f" % (min(durations), max(durations)) if durations else "none",
             size["width"], size["height"], time.time() - started))
    print("screenshot: %s" % screenshot)
    for f in faults:
        print("FAULT: " + f)
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
