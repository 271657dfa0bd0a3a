"""Times the page's goals in the real window (kavrin-desktop-automation under
Xvfb, driven through tests/desktop/e2e/webdriver.py, the real bridge):

  - an 8 MiB container file chosen through the file input and submitted:
    from the submit event to the moment the bridge call has been made (the
    page's work and the bindings' encoding and posting, all synchronous);
  - a container with 4 MiB of text: from the page handling the answer to the
    plaintext being painted (two animation frames later), how much the view
    holds, and the longest gap between countdown ticks in the next 2 s.

    xvfb-run -a -s "-screen 0 1280x800x24" python3 bench/page_window_bench.py [build dir] [runs]
"""
import os
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "desktop", "e2e"))
from webdriver import WindowSession  # noqa: E402

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 3
AUTOMATION = os.path.join(BUILD, "tests", "kavrin-desktop-automation")
SEALER = os.path.join(BUILD, "bench", "seal_for_bench")
PASSWORD = "bench-password"

WATCH_SUBMIT = """
window.__bench = {};
document.addEventListener('submit', () => { window.__bench.submit = performance.now(); }, true);
// Bubbles to the document after the page's own handler has made the call.
document.addEventListener('submit', () => { window.__bench.called = performance.now(); });
"""

WATCH_ANSWER = """
const label = document.getElementById('ttl-label');
window.__bench = { ticks: [] };
new MutationObserver(() => {
  const now = performance.now();
  if (!label.textContent.startsWith('\u23f1')) return;
  window.__bench.ticks.push(now);
  if (window.__bench.answered) return;
  window.__bench.answered = now;
  requestAnimationFrame(() => requestAnimationFrame(() => { window.__bench.painted = performance.now(); }));
}).observe(label, { childList: true });
"""


def seal(path, plaintext_bytes):
    subprocess.run([SEALER, path, PASSWORD, "1", "64", "1", str(plaintext_bytes)], check=True,
                   stdout=subprocess.DEVNULL)


def main():
    with tempfile.TemporaryDirectory(prefix="kavrin-page-window-bench-") as tmp:
        big = os.path.join(tmp, "big.kvenc")
        seal(big, 8 * 1024 * 1024 - 64 * 1024)
        text = os.path.join(tmp, "text.kvenc")
        seal(text, 4 * 1024 * 1024)
        env = dict(os.environ, TMPDIR=tmp, LANG="C.UTF-8")
        calls, painted, gaps = [], [], []
        with WindowSession(AUTOMATION, env=env) as w:
            w.execute("window.__ready = true")
            for _ in range(RUNS):
                w.send_keys(w.find("#file-picker"), big)
                w.wait_until(lambda: w.prop(w.find("#ciphertext"), "value").startswith("["))
                w.send_keys(w.find("#password"), PASSWORD)
                w.execute(WATCH_SUBMIT)
                w.click(w.find("#decrypt-btn"))
                r = w.wait_until(lambda: w.execute("return window.__bench.called && window.__bench"))
                calls.append((r["called"] - r["submit"]) / 1000)
                print(f"8 MiB file ({os.path.getsize(big)} bytes): submit -> bridge call {calls[-1]:.3f} s")
                w.wait_until(lambda: not w.prop(w.find("#decrypt-btn"), "disabled"), timeout=60)
                w.click(w.find("#wipe-btn"))

                w.send_keys(w.find("#file-picker"), text)
                w.wait_until(lambda: "text.kvenc" in w.prop(w.find("#ciphertext"), "value"))
                w.send_keys(w.find("#password"), PASSWORD)
                w.execute(WATCH_ANSWER)
                w.click(w.find("#decrypt-btn"))
                r = w.wait_until(lambda: w.execute("return window.__bench.painted && window.__bench"), timeout=60)
                w.execute_async("setTimeout(arguments[0], 2000)")
                r = w.execute("return window.__bench")
                ticks = [t for t in r["ticks"] if t <= r["answered"] + 2000]
                gap = max(b - a for a, b in zip(ticks, ticks[1:])) if len(ticks) > 1 else float("nan")
                painted.append((r["painted"] - r["answered"]) / 1000)
                gaps.append(gap / 1000)
                held = w.execute("return document.getElementById('plaintext-view').value.length")
                print(f"4 MiB text answer: answer -> painted {painted[-1]:.3f} s; view holds {held} characters; "
                      f"longest gap between ticks in the next 2 s {gaps[-1]:.3f} s")
                w.click(w.find("#wipe-btn"))
        print(f"median: submit -> call {statistics.median(calls):.3f} s; "
              f"answer -> painted {statistics.median(painted):.3f} s; tick gap {statistics.median(gaps):.3f} s")


if __name__ == "__main__":
    main()
