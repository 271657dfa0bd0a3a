"""Opens the real window and saves four screenshots of the page: dark
Chinese idle, light English showing a decrypted plaintext at the window's
opening size and at its smallest size, Arabic right to left. Run through
scripts/screenshots.sh (which provides the display).

    python3 tests/desktop/e2e/screenshots.py <build dir> <output folder>
"""
import json
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from webdriver import WebDriverError, WindowSession  # noqa: E402

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
OUT = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else os.path.join(BUILD, "screenshots"))
AUTOMATION = os.path.join(BUILD, "tests", "kavrin-desktop-automation")
FIXTURES = os.path.join(HERE, "..", "..", "data", "fixtures")

# Two animation frames: a screenshot shows the last composited frame.
SETTLED = ("const done = arguments[0];"
           "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")


def fixture(case_id):
    with open(os.path.join(FIXTURES, "manifest.json"), encoding="utf-8") as f:
        case = next(c for c in json.load(f)["cases"] if c["id"] == case_id)
    with open(os.path.join(FIXTURES, case["file"]), encoding="utf-8") as f:
        return f.read().strip(), case["password"], case["expected"]["plaintext_utf8"]


def save(w, name):
    w.execute_async(SETTLED)
    path = os.path.join(OUT, name)
    with open(path, "wb") as f:
        f.write(w.screenshot())
    print(path)


def wipe(w):
    """Presses the wipe button and waits for the page the window loads afresh after it."""
    w.execute("window.__beforeWipe = true;")
    w.click(w.find("#wipe-btn"))

    def renewed():
        try:
            return w.execute("return document.readyState === 'complete' && !!window.kavrin"
                             " && !('__beforeWipe' in window)")
        except WebDriverError:
            return False
    w.wait_until(renewed, timeout=60)


def decrypt(w, ciphertext, password, plaintext):
    w.execute("document.getElementById('ciphertext').value = arguments[0];", ciphertext)
    w.send_keys(w.find("#password"), password)
    w.click(w.find("#decrypt-btn"))
    w.wait_until(lambda: w.prop(w.find("#plaintext-view"), "value") == plaintext, timeout=20)


def main():
    os.makedirs(OUT, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="kavrin-screenshots-") as tmp:
        env = dict(os.environ, TMPDIR=tmp)
        with WindowSession(AUTOMATION, env=env) as w:
            w.click(w.find('.lang-btn[data-lang="zh"]'))
            save(w, "desktop-dark-zh.png")

            w.click(w.find('.lang-btn[data-lang="en"]'))
            w.click(w.find("#theme-toggle"))
            ciphertext, password, plaintext = fixture("s13")
            decrypt(w, ciphertext, password, plaintext)
            save(w, "desktop-light-en.png")

            wipe(w)
            opening = w.window_rect()
            w.window_rect(580, 560)
            w.wait_until(lambda: w.execute("return innerWidth") <= 580)
            decrypt(w, ciphertext, password, plaintext)
            save(w, "desktop-light-en-smallest.png")
            wipe(w)
            w.window_rect(opening["width"], opening["height"])
            w.wait_until(lambda: w.execute("return innerWidth") > 580)
            w.click(w.find("#theme-toggle"))
            w.click(w.find('.lang-btn[data-lang="ar"]'))
            w.click(w.find("#decrypt-btn"))  # shows the error line under the ciphertext
            save(w, "desktop-ar-rtl.png")


if __name__ == "__main__":
    main()
