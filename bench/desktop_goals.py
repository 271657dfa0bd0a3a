"""Times the desktop window's goals under Xvfb:

  - the shipped program (build/kavrin-dec, no test hook), the engine's own
    floor (bench/tools/engine_floor: the same hardening, a trivial page) and
    the floor showing our page (without bindings or bridge), run interleaved
    in a shuffled order and watched from outside by
    bench/tools/first_paint_probe: exec to the window being mapped, exec to
    the page showing on it, and whether the web process ran in the sandbox (a
    run without it does not count); then the ratio of the medians, the
    number of fonts installed (what the engine's font fallback walks) and the
    floor's own start-up steps;

and in the build for the window tests, driven through WebDriver
(tests/desktop/e2e/webdriver.py):

  - exec of the program to the page's first paint (process start time from
    /proc, first paint from the page's paint timing);
  - a page Decrypt of an 8 MiB armoured container (cheap Argon2 parameters,
    4 MiB text plaintext) from the call to its Promise resolving, with the
    byte arrays already built as the page builds them;
  - the wipe button's renewal: the old web process ended and the page loaded
    in a new one (the program's own timing, start of the renewal to the
    fresh page's load; the driver's session ends with the old process, so
    this comes last in each run).

    xvfb-run -a python3 bench/desktop_goals.py [build dir] [runs]
"""
import base64
import json
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "desktop", "e2e"))
from webdriver import WebDriverError, WindowSession  # noqa: E402

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 5
AUTOMATION = os.path.join(BUILD, "tests", "kavrin-desktop-automation")
SHIPPED = os.path.join(BUILD, "kavrin-dec")
PROBE = os.path.join(BUILD, "bench", "first_paint_probe")
FLOOR = os.path.join(BUILD, "bench", "engine_floor")
with open(os.path.join(BUILD, "desktop-files.json"), encoding="utf-8") as f:
    EXTENSIONS = os.path.join(BUILD, json.load(f)["extension_folder"])
FRONTEND = os.path.join(HERE, "..", "src", "desktop", "frontend")
BACKGROUND = "4,8,20"  # the window's background colour (the page's dark scheme)
SEALER = os.path.join(BUILD, "bench", "seal_for_bench")
MAX_INPUT = 8 * 1024 * 1024
PASSWORD = "bench-password"


def armoured_container(tmp):
    """A 4 MiB text plaintext sealed with cheap Argon2, armoured and padded
    with trailing blanks on each body line (allowed inside the block) to just
    under the 8 MiB input ceiling."""
    raw_path = os.path.join(tmp, "c.kvenc")
    subprocess.run([SEALER, raw_path, PASSWORD, "1", "64", "1", str(4 * 1024 * 1024)], check=True)
    with open(raw_path, "rb") as f:
        body = base64.b64encode(f.read()).decode()
    lines = [body[i:i + 64] for i in range(0, len(body), 64)]
    head, tail = "-----BEGIN KAVRIN MESSAGE-----\n", "-----END KAVRIN MESSAGE-----\n"
    room = MAX_INPUT - len(head) - len(tail) - len(body) - len(lines)
    pad = room // len(lines)
    text = head + "".join(line + " " * pad + "\n" for line in lines) + tail
    assert len(text) <= MAX_INPUT
    return text


def process_start_epoch(pid):
    with open(f"/proc/{pid}/stat") as f:
        start_ticks = int(f.read().rsplit(")", 1)[1].split()[19])
    with open("/proc/stat") as f:
        btime = next(int(l.split()[1]) for l in f if l.startswith("btime"))
    return btime + start_ticks / os.sysconf("SC_CLK_TCK")


def program_pid(driver_pid):
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{entry}/comm") as f:
                comm = f.read().strip()
        except OSError:
            continue
        if int(fields[1]) == driver_pid and comm.startswith("kavrin-desktop"):
            return int(entry)
    raise RuntimeError("program not found")


PAINT = """
const done = arguments[arguments.length - 1];
const paints = () => performance.getEntriesByType('paint');
const report = () => done([performance.timeOrigin,
                           Object.fromEntries(paints().map((e) => [e.name, e.startTime]))]);
if (paints().length) report(); else setTimeout(report, 500);
"""

DECRYPT = """
const [text, password, done] = arguments;
const enc = new TextEncoder();
const ct = enc.encode(text);
const pw = enc.encode(password);
const t0 = performance.now();
window.kavrin.Decrypt(ct, pw).then(
  (r) => done({ms: performance.now() - t0, len: r.plainBytes.length, session: r.sessionId}),
  (e) => done({error: String(e)}));
"""


def renewal_times(path):
    try:
        with open(path) as f:
            return [int(line) / 1e6 for line in f if line.strip()]
    except FileNotFoundError:
        return []


def on_screen(env):
    """{program: [(mapped, shown, sandboxed)]}, seconds since exec, for RUNS runs
    each of the shipped program, the floor and the floor with our page, in one
    shuffled order; and the floor's own start-up steps, {step: [seconds]}, of
    its sandboxed runs with the trivial page."""
    programs = {"shipped": [SHIPPED], "floor": [FLOOR, EXTENSIONS],
                "floor with our page": [FLOOR, EXTENSIONS, FRONTEND]}
    order = [name for name in programs for _ in range(RUNS)]
    random.shuffle(order)
    runs = {name: [] for name in programs}
    steps = {}
    for name in order:
        probe = subprocess.run([PROBE, BACKGROUND, *programs[name]], env=env, capture_output=True,
                               text=True)
        if probe.returncode != 0:
            print(f"{name}: a run failed and is not counted: {probe.stderr.strip().splitlines()[-1:]}")
            continue
        out = probe.stdout.split()
        runs[name].append((float(out[1]), float(out[3]), out[5] == "1"))
        if name == "floor" and out[5] == "1":
            for line in probe.stderr.splitlines():
                if line.startswith("floor steps "):
                    words = line.split()[2:]
                    for step, seconds in zip(words[::2], words[1::2]):
                        steps.setdefault(step, []).append(float(seconds))
        mapped, shown, sandboxed = runs[name][-1]
        print(f"{name} run {len(runs[name])}: exec->window mapped {mapped:.3f} s,"
              f" exec->page on screen {shown:.3f} s" + ("" if sandboxed else " (NO SANDBOX: not counted)"),
              flush=True)
    return runs, steps


def fonts_installed():
    out = subprocess.run(["fc-list"], capture_output=True, text=True).stdout
    return len(out.splitlines())


def main():
    env_tmp = tempfile.TemporaryDirectory(prefix="kavrin-bench-")
    renewals = os.path.join(env_tmp.name, "renewals.log")
    env = dict(os.environ, TMPDIR=env_tmp.name, LANG="C.UTF-8", KAVRIN_TESTING_ONLY_END_WEB_PROCESS="1",
               KAVRIN_TESTING_ONLY_RENEWAL_LOG=renewals)
    text = armoured_container(env_tmp.name)
    screen, floor_steps = on_screen({k: v for k, v in env.items() if not k.startswith("KAVRIN_TESTING_ONLY")})
    counted = {name: [(m, s) for m, s, sandboxed in runs if sandboxed] for name, runs in screen.items()}
    print(f"input: {len(text)} bytes armoured, plaintext 4194304 bytes")
    paints, fcps, decrypts = [], [], []
    for run in range(RUNS):
        with WindowSession(AUTOMATION, env=env) as w:
            started = process_start_epoch(program_pid(w.driver.pid))
            origin, marks = w.execute_async(PAINT)
            first = marks.get("first-paint", marks.get("first-contentful-paint"))
            paints.append((origin + first) / 1000 - started)
            if "first-contentful-paint" in marks:
                fcps.append((origin + marks["first-contentful-paint"]) / 1000 - started)
            r = w.execute_async(DECRYPT, text, PASSWORD)
            if "error" in r:
                raise SystemExit("Decrypt failed: " + r["error"])
            decrypts.append(r["ms"] / 1000)
            try:
                w.execute("setTimeout(() => document.getElementById('wipe-btn').click(), 0)")
            except WebDriverError:
                pass  # the page may already be going
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline and len(renewal_times(renewals)) <= run:
                time.sleep(0.05)
            w.session = None  # ended with the web process it drove
            print(f"run {run + 1}: exec->first paint {paints[-1]:.3f} s, Decrypt {decrypts[-1]:.3f} s,"
                  f" wipe->fresh page {renewal_times(renewals)[run]:.3f} s")
    med = statistics.median
    print(f"fonts installed (fc-list): {fonts_installed()}")
    for name in screen:
        if not counted[name]:
            print(f"{name}: no run with the web process in the sandbox")
            continue
        print(f"{name}: {len(counted[name])} sandboxed runs of {len(screen[name])}, median exec->window"
              f" mapped {med(m for m, _ in counted[name]):.3f} s,"
              f" exec->page on screen {med(s for _, s in counted[name]):.3f} s")
    if counted["shipped"] and counted["floor"]:
        ratio = med(s for _, s in counted["shipped"]) / med(s for _, s in counted["floor"])
        print(f"exec->page on screen, shipped / floor: {ratio:.2f} (goal <= 1.3)")
    if floor_steps:
        budget = sorted(((med(v), step) for step, v in floor_steps.items()), key=lambda x: x[0])
        budget.append((med(s for _, s in counted["floor"]), "on screen"))
        print("floor's start-up, median seconds since exec: "
              + ", ".join(f"{step} {t:.3f}" for t, step in budget))
    if all(counted.values()):
        shown = {name: med(s for _, s in runs) for name, runs in counted.items()}
        print(f"above the floor: our page {shown['floor with our page'] - shown['floor']:+.3f} s,"
              f" bindings, bridge and the rest of the program"
              f" {shown['shipped'] - shown['floor with our page']:+.3f} s")
    print(f"test build: median exec->first paint (page's paint timing): {med(paints):.3f} s"
          + (f"; first contentful paint {med(fcps):.3f} s" if fcps else ""))
    print(f"median Decrypt 8 MiB armoured -> 4 MiB text: {med(decrypts):.3f} s (goal < 0.4 s)")
    print(f"median wipe -> page loaded afresh in a new web process: {med(renewal_times(renewals)):.3f} s")


if __name__ == "__main__":
    main()
