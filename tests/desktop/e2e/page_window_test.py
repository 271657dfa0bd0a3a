"""The page in the real window: what only the program itself can show.
A file chosen through the file input decrypts; language and theme switches
reach the root element, the meta element and the window; copying puts the
plaintext on the X clipboard, marked as a secret for clipboard managers; a success brings the status line and the
plaintext into view at the opening and the smallest size; a wrong password
is told in the page's language with the password selected; the wipe button
clears view and inputs and no "vault:expired" follows; the page's policy
refuses inline and other-origin content in WebKit too; a pasted ciphertext
far over the ceiling is refused with the vault's sentence; a dropped file loads.

    xvfb-run -a python3 tests/desktop/e2e/page_window_test.py <build dir>
"""
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import webdriver  # noqa: E402

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
AUTOMATION = os.path.join(BUILD, "tests", "kavrin-desktop-automation")
PROGRAM = os.path.join(BUILD, "kavrin-dec")
FIXTURES = os.path.join(HERE, "..", "..", "data", "fixtures")
TEXTS = os.path.join(HERE, "..", "..", "page", "data", "texts.json")


def fixture(case_id):
    with open(os.path.join(FIXTURES, "manifest.json"), encoding="utf-8") as f:
        case = next(c for c in json.load(f)["cases"] if c["id"] == case_id)
    return (os.path.abspath(os.path.join(FIXTURES, case["file"])), case["password"],
            case["expected"]["plaintext_utf8"])


def xdotool(display, *args, timeout=10):
    return subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=display),
                          capture_output=True, text=True, timeout=timeout).stdout.split()


def x_clipboard(target=None):
    more = ["-t", target] if target else []
    return subprocess.run(["xclip", "-selection", "clipboard", *more, "-o"], capture_output=True,
                          timeout=10, check=True).stdout.decode("utf-8")


class PageInWindowTest(webdriver.WindowTestCase):
    """One window for the whole class; the steps run in the order of their names."""

    binary = AUTOMATION
    tmp_prefix = "kavrin-page-window-test-"

    @classmethod
    def setUpClass(cls):
        with open(TEXTS, encoding="utf-8") as f:
            cls.texts = json.load(f)
        super().setUpClass()

    def value(self, css):
        return self.w.prop(self.w.find(css), "value")

    def status(self):
        return self.w.text(self.w.find("#ttl-label"))

    def type_password_and_decrypt(self, password):
        pw = self.w.find("#password")
        self.w.clear(pw)
        self.w.send_keys(pw, password)
        self.w.click(self.w.find("#decrypt-btn"))

    def show(self, case_id):
        path, password, plaintext = fixture(case_id)
        with open(path, encoding="utf-8") as f:
            ciphertext = f.read().strip()
        cipher = self.w.find("#ciphertext")
        self.w.clear(cipher)
        # Typing a long line through WebDriver is slow; set it as a paste would and tell the page.
        self.w.execute("const f = document.getElementById('ciphertext'); f.value = arguments[0];"
                       "f.dispatchEvent(new Event('input', { bubbles: true }));", ciphertext)
        self.type_password_and_decrypt(password)
        self.w.wait_until(lambda: self.value("#plaintext-view") == plaintext, timeout=20)
        return plaintext

    def result_in_view(self):
        """Whether the status line and the plaintext view lie inside the window's viewport."""
        return self.w.execute("return ['ttl-label', 'plaintext-view'].map((id) => {"
                              " const r = document.getElementById(id).getBoundingClientRect();"
                              " return r.top >= 0 && r.bottom <= innerHeight; })")

    def test_1_a_file_chosen_through_the_input_decrypts(self):
        path, password, plaintext = fixture("s06")
        self.w.send_keys(self.w.find("#file-picker"), path)
        size = os.path.getsize(path)
        notice = f"[Loaded ciphertext in RAM: {os.path.basename(path)} ({size} bytes)]"
        self.w.wait_until(lambda: self.value("#ciphertext") == notice)
        self.type_password_and_decrypt(password)
        self.w.wait_until(lambda: self.value("#plaintext-view") == plaintext, timeout=20)
        self.assertEqual(self.value("#password"), "")
        self.assertEqual(self.value("#ciphertext"), notice)
        self.w.click(self.w.find("#wipe-btn"))
        self.await_renewed_page("wiped")
        self.assertEqual(self.value("#ciphertext"), "")

    def test_2_language_and_theme_reach_the_document_and_the_window(self):
        w = self.w
        for lang in ("ar", "zh", "en"):
            w.click(w.find(f'.lang-btn[data-lang="{lang}"]'))
            t = self.texts[lang]
            self.assertEqual(w.execute("return [document.documentElement.lang, document.documentElement.dir,"
                                       " document.getElementById('ui-title').textContent]"),
                             [t["htmlLang"], t["dir"], t["title"]])
        dark = "return matchMedia('(prefers-color-scheme: dark)').matches"
        meta = "return document.querySelector('meta[name=\"color-scheme\"]').content"
        self.assertTrue(w.execute(dark), "the window starts dark")
        w.click(w.find("#theme-toggle"))
        self.assertEqual(w.execute(meta), "light")
        w.wait_until(lambda: not w.execute(dark))  # the window followed
        w.click(w.find("#theme-toggle"))
        self.assertEqual(w.execute(meta), "dark")
        w.wait_until(lambda: w.execute(dark))
        answer = w.execute_async("const done = arguments[0];"
                                 "window.kavrin.SetDarkTheme(true).then(() => done('ok'), (e) => done(String(e)));")
        self.assertEqual(answer, "ok")

    def test_3_copy_puts_the_plaintext_on_the_x_clipboard(self):
        plaintext = self.show("s13")
        self.assertEqual(self.result_in_view(), [True, True], "at the opening size")
        self.w.click(self.w.find("#copy-plain"))
        self.w.wait_until(lambda: self.w.text(self.w.find(".tip")) != "")
        self.assertEqual(self.w.text(self.w.find(".tip")).strip(), self.texts["en"]["copiedTip"])
        self.assertEqual(x_clipboard(), plaintext)
        # Marked for clipboard managers as a secret, beside the text targets;
        # nothing offers it for a hand-over at exit.
        targets = x_clipboard("TARGETS").split()
        self.assertIn("x-kde-passwordManagerHint", targets)
        self.assertIn("UTF8_STRING", targets)
        self.assertIn("text/plain;charset=utf-8", targets)
        self.assertNotIn("SAVE_TARGETS", targets)
        self.assertEqual(x_clipboard("x-kde-passwordManagerHint"), "secret")
        # The MIME text target carries its lines ended by CR LF, as GTK offers it.
        self.assertEqual(x_clipboard("text/plain;charset=utf-8").replace("\r\n", "\n"), plaintext)

    def test_4_wipe_clears_view_and_inputs_and_no_expiry_follows(self):
        self.assertNotEqual(self.value("#plaintext-view"), "")
        wiped_at = time.monotonic()
        self.w.click(self.w.find("#wipe-btn"))
        self.await_renewed_page("wiped")
        self.assertEqual(self.status(), self.texts["en"]["wipedStatus"])
        self.assertEqual([self.value(q) for q in ("#plaintext-view", "#ciphertext", "#password")], ["", "", ""])
        # Past the vault's 10 seconds: every plaintext so far was wiped by hand, so no event came.
        time.sleep(max(0.0, 11.0 - (time.monotonic() - wiped_at)))
        self.assertEqual(self.w.execute("return window.__expired"), [])
        self.assertEqual(self.status(), self.texts["en"]["wipedStatus"])
        self.assertEqual(x_clipboard(), fixture("s13")[2], "the clipboard keeps what was copied")

    def test_5_the_policy_refuses_inline_and_other_origin_content(self):
        result = self.w.execute_async("""
            const done = arguments[0];
            const seen = [];
            document.addEventListener('securitypolicyviolation', (e) => seen.push(e.effectiveDirective));
            const script = document.createElement('script');
            script.textContent = 'window.__inlineRan = true;';
            document.head.append(script);
            const style = document.createElement('style');
            style.textContent = 'body { outline: 9px solid red; }';
            document.head.append(style);
            const div = document.createElement('div');
            div.setAttribute('style', 'outline: 5px solid red');
            document.body.append(div);
            const img = new Image();
            img.src = 'http://127.0.0.1:9/x.png';
            document.body.append(img);
            setTimeout(() => {
              done({ inlineRan: window.__inlineRan === true,
                     body: getComputedStyle(document.body).outlineStyle,
                     div: getComputedStyle(div).outlineStyle,
                     seen: [...new Set(seen)].sort() });
              script.remove(); style.remove(); div.remove(); img.remove();
            }, 500);
        """)
        self.assertEqual(result["inlineRan"], False)
        self.assertEqual([result["body"], result["div"]], ["none", "none"])
        for directive in ("script-src-elem", "style-src-elem", "style-src-attr", "img-src"):
            self.assertIn(directive, result["seen"])

    def test_6_the_file_chooser_leaves_no_history(self):
        # Under automation the engine answers file choosers itself, so the real
        # program is driven by mouse and keyboard on a display of its own, as
        # large as this one (the page lays out alike): a click into the
        # ciphertext field where this window shows it, then Shift+Tab to the
        # file input before it and Space.
        width, height = xdotool(os.environ["DISPLAY"], "getdisplaygeometry")
        path, _, _ = fixture("s06")
        home = tempfile.TemporaryDirectory(prefix="kavrin-chooser-test-")
        self.addCleanup(home.cleanup)
        data_home, tmp = os.path.join(home.name, "data"), os.path.join(home.name, "tmp")
        os.mkdir(data_home)
        os.mkdir(tmp, 0o700)
        # The user's own list, of other programs: neither added to nor emptied.
        recent = os.path.join(data_home, "recently-used.xbel")
        users_list = (
            '<?xml version="1.0" encoding="UTF-8"?>\n'
            '<xbel version="1.0" xmlns:bookmark="http://www.freedesktop.org/standards/desktop-bookmarks"'
            ' xmlns:mime="http://www.freedesktop.org/standards/shared-mime-info">\n'
            '  <bookmark href="file:///etc/hostname" added="2026-01-01T00:00:00Z"'
            ' modified="2026-01-01T00:00:00Z" visited="2026-01-01T00:00:00Z">\n'
            '    <info><metadata owner="http://freedesktop.org"><mime:mime-type type="text/plain"/>'
            '<bookmark:applications><bookmark:application name="editor" exec="editor %u"'
            ' modified="2026-01-01T00:00:00Z" count="1"/></bookmark:applications>'
            '</metadata></info>\n  </bookmark>\n</xbel>\n')
        with open(recent, "w") as f:
            f.write(users_list)
        read_fd, write_fd = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
                                 f"{width}x{height}x24"], pass_fds=[write_fd],
                                stderr=subprocess.DEVNULL)
        os.close(write_fd)
        self.addCleanup(os.close, read_fd)
        display = ":" + os.read(read_fd, 16).decode().strip()
        env = dict(os.environ, DISPLAY=display, HOME=home.name, XDG_DATA_HOME=data_home,
                   TMPDIR=tmp, LANG="C.UTF-8")
        prog = subprocess.Popen([PROGRAM], env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        for p in (prog, xvfb):
            self.addCleanup(lambda p=p: p.poll() is None and (p.kill(), p.wait()))

        def windows():
            return xdotool(display, "search", "--onlyvisible", "--pid", str(prog.pid))
        self.w.wait_until(lambda: len(windows()) == 1, timeout=30)
        main = windows()[0]
        # Tried until the page is on screen and the chooser opens; the field's
        # place is read afresh each time from this window, scrolled to its top
        # as the new window's page is (an earlier test may have scrolled it).
        deadline = time.monotonic() + 60
        while len(windows()) < 2:
            self.assertLess(time.monotonic(), deadline, "no file chooser opened")
            x, y = self.w.execute("window.scrollTo(0, 0);"
                                  "const r = document.getElementById('ciphertext')"
                                  ".getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]")
            # A Space that reached the page before its field had focus scrolls
            # it down: back to the top first (from the page's margin, where
            # no field has focus), as the field's place was read there.
            xdotool(display, "mousemove", "--window", main, "4", "4", "click", "1")
            xdotool(display, "key", "ctrl+Home")
            time.sleep(0.3)
            xdotool(display, "mousemove", "--window", main, str(int(x)), str(int(y)), "click", "1")
            xdotool(display, "key", "shift+Tab", "space")
            # A chooser can take seconds to come up on a busy machine: keys
            # sent again meanwhile would land in it and could cancel it.
            shown_by = time.monotonic() + 10
            while len(windows()) < 2 and time.monotonic() < shown_by:
                time.sleep(0.2)
        chooser = next(w for w in windows() if w != main)
        xdotool(display, "windowfocus", "--sync", chooser)
        xdotool(display, "key", "ctrl+l")
        time.sleep(0.5)
        xdotool(display, "type", "--delay", "20", path, timeout=60)
        time.sleep(0.5)
        xdotool(display, "key", "Return")
        self.w.wait_until(lambda: len(windows()) == 1, timeout=20)  # the file was taken
        time.sleep(2)
        prog.send_signal(signal.SIGTERM)
        self.assertEqual(prog.wait(20), 0)
        for root, _, files in os.walk(home.name):
            for name in files:
                with open(os.path.join(root, name), "rb") as f:
                    self.assertNotIn(os.path.basename(path).encode(), f.read(),
                                     os.path.join(root, name))
        with open(recent) as f:
            self.assertEqual(f.read(), users_list)

    def test_7_at_the_smallest_size_a_success_is_in_view(self):
        opening = self.w.window_rect()
        self.w.window_rect(580, 560)
        try:
            self.w.wait_until(lambda: self.w.execute("return innerWidth") <= 580)
            self.show("s13")
            self.assertEqual(self.result_in_view(), [True, True])
        finally:
            self.w.click(self.w.find("#wipe-btn"))
            self.await_renewed_page("wiped")
            self.w.window_rect(opening["width"], opening["height"])

    def test_8_a_wrong_password_is_told_in_the_pages_language(self):
        path, password, _ = fixture("s13")
        with open(path, encoding="utf-8") as f:
            ciphertext = f.read().strip()
        self.w.execute("const f = document.getElementById('ciphertext'); f.value = arguments[0];"
                       "f.dispatchEvent(new Event('input', { bubbles: true }));", ciphertext)
        self.type_password_and_decrypt(password + "x")
        expected = "✗ " + self.texts["en"]["errAuth"]
        self.w.wait_until(lambda: self.status() == expected, timeout=20)
        self.assertEqual(self.w.execute(
            "const p = document.getElementById('password');"
            "return [document.activeElement === p, p.selectionStart, p.selectionEnd];"),
            [True, 0, len(password) + 1])
        self.w.click(self.w.find("#wipe-btn"))
        self.await_renewed_page("wiped")

    def test_9_a_pasted_ciphertext_over_the_ceiling_gets_the_vaults_sentence(self):
        # The program reads such an argument only to one byte past the ceiling.
        self.w.execute("const f = document.getElementById('ciphertext');"
                       "f.value = 'A'.repeat(8388608 + 4096);"
                       "f.dispatchEvent(new Event('input', { bubbles: true }));")
        self.type_password_and_decrypt("pw")
        expected = "✗ " + self.texts["en"]["errCipherTooLarge"]
        self.w.wait_until(lambda: self.status() == expected, timeout=30)
        self.w.click(self.w.find("#wipe-btn"))
        self.await_renewed_page("wiped")

    def test_10_a_file_dropped_in_webkit_loads_and_decrypts(self):
        # The drop as WebKit hands it to the page (a real drag from another
        # program needs a drag source on the display): the view stays on the
        # page, the file loads and decrypts, and dropped text is not inserted.
        path, password, plaintext = fixture("s13")
        with open(path, "rb") as f:
            data = list(f.read())
        answer = self.w.execute(
            "const t = new DataTransfer();"
            "t.items.add(new File([new Uint8Array(arguments[0])], 'dropped.kvenc'));"
            "const d = new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: t });"
            "document.getElementById('plaintext-view').dispatchEvent(d);"
            "const x = new DataTransfer(); x.setData('text/plain', 'dropped text');"
            "const e = new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: x });"
            "document.getElementById('password').dispatchEvent(e);"
            "return [d.defaultPrevented, e.defaultPrevented, location.href];", data)
        self.assertEqual(answer[:2], [True, True])
        self.assertTrue(answer[2].startswith("kavrin://app/"), answer[2])
        self.w.wait_until(lambda: self.value("#ciphertext").startswith("[Loaded ciphertext in RAM: dropped.kvenc"))
        self.assertEqual(self.value("#password"), "")
        self.type_password_and_decrypt(password)
        self.w.wait_until(lambda: self.value("#plaintext-view") == plaintext, timeout=20)
        self.w.click(self.w.find("#wipe-btn"))
        self.await_renewed_page("wiped")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
