#!/usr/bin/env python3
"""The desktop window of kavrin-dec.exe under Wine, where no WebView2 runtime
runs. Each case copies the .exe into a folder of its own, with or without a
WebView2Loader.dll beside it (the SDK's, or the stand-in runtime from
tests/windows/webview2_standin.cpp), starts it without arguments and checks
the exit status, what it printed, the stand-in's log of what the shell asked
for, and that no kavrin-wv2-* folder is left in Wine's temporary directory.

Usage: webview2_wine_test.py BUILD_WIN_DIR FIXTURE_MANIFEST_DIR
(WINEPREFIX and a running wineserver come from the caller.)"""
import base64
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

BUILD = os.path.abspath(sys.argv[1])
DATA = os.path.abspath(sys.argv[2])
TIMEOUT = 240  # generous: Wine and Argon2id on a loaded machine


def run(args, env=None):
    """Runs a command with its output in files, not pipes: Wine's own
    processes (the desktop process started by the first window) inherit the
    handles and outlive the command, so a pipe would never end."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        p = subprocess.run(args, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                           timeout=TIMEOUT)
        out.seek(0)
        err.seek(0)
        return p.returncode, out.read().decode("utf-8", "replace"), err.read().decode(
            "utf-8", "replace")


def winepath(flag, path):
    return run(["winepath", flag, path])[1].strip()


def wine_temp():
    return winepath("-u", run(["wine", "cmd", "/c", "echo %TEMP%"])[1].strip())


TEMP = wine_temp()


def leftovers():
    return sorted(n for n in os.listdir(TEMP) if n.startswith("kavrin-wv2-"))


def run_exe(loader, extra_env=None):
    """Runs a copy of kavrin-dec.exe with loader ("sdk", "standin" or None)."""
    folder = tempfile.mkdtemp(prefix="kavrin-wv2-test-")
    try:
        shutil.copy(os.path.join(BUILD, "kavrin-dec.exe"), folder)
        if loader == "sdk":
            shutil.copy(os.path.join(BUILD, "WebView2Loader.dll"), folder)
        elif loader == "standin":
            shutil.copy(os.path.join(BUILD, "standin", "WebView2Loader.dll"), folder)
            # The SDK's loader, whose version comparison the stand-in passes on.
            os.mkdir(os.path.join(folder, "sdk"))
            shutil.copy(os.path.join(BUILD, "WebView2Loader.dll"), os.path.join(folder, "sdk"))
        log = os.path.join(folder, "standin.log")
        env = dict(os.environ, KAVRIN_STANDIN_LOG=winepath("-w", log), **(extra_env or {}))
        rc, _, err = run(["wine", os.path.join(folder, "kavrin-dec.exe")], env=env)
        lines = []
        if os.path.exists(log):
            with open(log, encoding="utf-8") as f:
                lines = f.read().splitlines()
        return rc, err, lines
    finally:
        shutil.rmtree(folder, ignore_errors=True)


class NoRuntime(unittest.TestCase):
    def check(self, loader, missing, extra_env=None):
        before = leftovers()
        rc, err, _ = run_exe(loader, extra_env)
        shown = [l for l in err.splitlines() if l.strip()]
        self.assertEqual(rc, 1, err)
        self.assertEqual(len(shown), 1, err)
        self.assertTrue(shown[0].startswith("✗ 无法打开桌面窗口"), shown[0])
        self.assertIn(missing, shown[0])
        self.assertEqual(leftovers(), before)

    def test_without_the_loader_beside_the_exe(self):
        self.check(None, "WebView2Loader.dll")

    def test_the_sdk_loader_without_a_runtime(self):
        self.check("sdk", "WebView2 运行时")

    def test_a_loader_that_finds_no_runtime(self):
        self.check("standin", "WebView2 运行时", {"KAVRIN_STANDIN_NO_RUNTIME": "1"})


class Refused(unittest.TestCase):
    """What the shell refuses once the environment is there: a runtime older
    than the one that honours the custom scheme, and a data folder other than
    ours. One sentence, exit 1, no window, the folder removed."""

    def refused(self, extra_env, *needles):
        before = leftovers()
        rc, err, log = run_exe("standin", extra_env)
        shown = [l for l in err.splitlines() if l.strip()]
        self.assertEqual(rc, 1, err)
        self.assertEqual(len(shown), 1, err)
        self.assertTrue(shown[0].startswith("✗ 无法打开桌面窗口"), shown[0])
        for needle in needles:
            self.assertIn(needle, shown[0])
        self.assertFalse([l for l in log if l.startswith("controller for window")], log)
        self.assertEqual(leftovers(), before)
        return log

    def test_runtimes_older_than_the_custom_scheme(self):
        for version in ("109.0.1518.78", "110.0.1587.39", "86.0.622.38", "110.0.1587.39 beta",
                        "99.0.1150.30 canary"):
            with self.subTest(version=version):
                log = self.refused({"KAVRIN_STANDIN_VERSION": version}, version, "110.0.1587.40")
                # Compared by the SDK's own loader, not by the stand-in.
                self.assertIn(f"compare {version} with 110.0.1587.40 via sdk -> -1", log)

    def test_a_policy_that_names_another_data_folder(self):
        self.refused({"KAVRIN_STANDIN_USER_DATA_FOLDER": "C:\\Policy\\WebView2"}, "数据目录")


class Scenes(unittest.TestCase):
    """Short runs of what the real runtime does now and then."""

    def test_a_close_while_the_view_is_being_made(self):
        # The view arrives after the close: it is closed at once, the end
        # does not sit out the browser wait, and the folder goes. The runtimes
        # from the one first honouring the scheme on are accepted, and so is
        # our folder named otherwise (its 8.3 name, a trailing backslash).
        for version, folder in (("110.0.1587.40", ""), ("120.0.2210.61 dev", "short-name")):
            with self.subTest(version=version):
                before = leftovers()
                rc, err, log = run_exe("standin", {"KAVRIN_STANDIN_MODE": "close-during-creation",
                                                   "KAVRIN_STANDIN_VERSION": version,
                                                   "KAVRIN_STANDIN_USER_DATA_FOLDER": folder})
                self.assertEqual(rc, 0, err + "\n".join(log))
                self.assertEqual([l for l in err.splitlines() if l.strip()], [])
                self.assertIn(f"compare {version} with 110.0.1587.40 via sdk -> 1"
                              if version != "110.0.1587.40" else
                              f"compare {version} with 110.0.1587.40 via sdk -> 0", log)
                self.assertLess(log.index("closing the window"), log.index("controller created"))
                # Closed at once, in the callback that brings it, and the end
                # waits for the browser's exit, not for its wait to run out
                # (which would have taken the shell's handler away first).
                self.assertLess(log.index("controller created"),
                                log.index("controller closed in its creation callback"))
                self.assertIn("browser exit reported to the shell", log)
                self.assertNotIn("browser exit reported to no one", log)
                self.assertLess(log.index("browser exit reported to the shell"),
                                log.index("browser exit handler removed"))
                self.assertEqual(leftovers(), before)

    def test_a_renderer_that_stays_unresponsive(self):
        # Ended after the third report in a row, not before; nothing is loaded
        # from inside the handler; the page is shown afresh from its root.
        rc, err, log = run_exe("standin", {"KAVRIN_STANDIN_MODE": "unresponsive"})
        self.assertEqual(rc, 0, err + "\n".join(log))
        third = log.index("renderer unresponsive report 3")
        main_end = next(i for i, l in enumerate(log)
                        if l.startswith("process renderer (main) ended pid="))
        self.assertLess(third, main_end)
        self.assertTrue(log[main_end].endswith(" exit=27509"), log[main_end])
        handled = [i for i, l in enumerate(log) if l == "unresponsive handler returned"]
        self.assertEqual(len(handled), 3)
        for i in handled:
            self.assertFalse(log[i - 1].startswith(("navigate ", "reload ")), log[i - 1])
        self.assertIn("navigate kavrin://app/", log[main_end:])

    def test_a_browser_process_that_dies_before_its_children(self):
        before = leftovers()
        rc, err, log = run_exe("standin", {"KAVRIN_STANDIN_MODE": "browser-crash"})
        shown = [l for l in err.splitlines() if l.strip()]
        self.assertEqual(rc, 1, err)
        self.assertEqual(shown, ["✗ WebView2 浏览器进程意外结束，明文已清除"])
        # The end waited for the report that every process has ended.
        ended = log.index("every child process ended")
        self.assertIn("browser process exited; data folder still there", log[ended:])
        self.assertEqual(leftovers(), before)


class StandIn(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(os.path.join(DATA, "manifest.json"), encoding="utf-8") as f:
            manifest = json.load(f)
        case = next(c for c in manifest["cases"] if c["id"] == "s01")
        cls.case = case
        before = leftovers()
        cls.rc, cls.err, cls.log = run_exe("standin", {
            "KAVRIN_STANDIN_CIPHERTEXT": winepath("-w", os.path.join(DATA, case["file"])),
            "KAVRIN_STANDIN_PASSWORD_HEX": case["password_hex"],
        })
        cls.left = [n for n in leftovers() if n not in before]

    def lines(self, prefix):
        return [l[len(prefix):] for l in self.log if l.startswith(prefix)]

    def messages(self):
        return [json.loads(m) for m in self.lines("message ")]

    def test_ends_normally_and_leaves_no_folder(self):
        self.assertEqual(self.rc, 0, self.err + "\n".join(self.log))
        self.assertEqual(self.left, [])

    def test_environment_window_and_settings(self):
        env = self.lines("environment ")
        self.assertEqual(len(env), 1)
        self.assertIn("browser=default data folder exists=1", env[0])
        # The folder in its native form.
        self.assertRegex(env[0], r" path=[A-Za-z]:\\[^/]*\\kavrin-wv2-\d+$")
        self.assertEqual(self.lines("background "), ["FF040814"])
        self.assertIn("options single sign-on 0", self.log)
        self.assertIn("options exclusive folder 1", self.log)
        self.assertIn("options custom crash reporting 1", self.log)
        self.assertIn("options scheme kavrin secure=1 authority=1 origins=kavrin://app", self.log)
        self.assertIn("--disable-features=msSmartScreenProtection",
                      self.lines("options arguments ")[0])
        self.assertEqual(self.lines("controller for window "),
                         ['"Kavrin · 青岚密卷 — Offline Post-Quantum Decryptor (RAM Only · 10s '
                          'Auto-Wipe)" visible=1'])
        settings = dict(l.split("=") for l in self.lines("setting "))
        self.assertEqual(settings, {
            "IsScriptEnabled": "1", "IsWebMessageEnabled": "1",
            "AreDefaultScriptDialogsEnabled": "0", "IsStatusBarEnabled": "0",
            "AreDevToolsEnabled": "0", "AreDefaultContextMenusEnabled": "0",
            "AreHostObjectsAllowed": "0", "IsZoomControlEnabled": "0",
            "IsBuiltInErrorPageEnabled": "0", "IsPinchZoomEnabled": "0"})
        self.assertEqual(self.lines("filter "), ["* context=0"])
        self.assertEqual(self.lines("script "), ["bindings for kavrin"])
        # The page is loaded only once its bindings are in place.
        self.assertLess(self.log.index("script bindings for kavrin"),
                        self.log.index("navigate kavrin://app/"))

    def test_resources(self):
        policy = ("default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
                  "connect-src 'self'; object-src 'none'; base-uri 'none'; frame-ancestors 'none'; "
                  "form-action 'none'")
        tail = (f"|Content-Security-Policy: {policy}|X-Content-Type-Options: nosniff"
                "|Cache-Control: no-store|Referrer-Policy: no-referrer")
        got = {}
        for line in self.lines("resource "):
            request, answer = line.split(" -> ")
            got[request] = answer
        sizes = {p: os.path.getsize(os.path.join(DATA, "..", "..", "..", "src", "desktop",
                                                  "frontend", f))
                 for p, f in [("", "index.html"), ("styles.css", "styles.css"),
                              ("app.js", "app.js")]}
        served = {
            "GET kavrin://app/ origin=": ("text/html; charset=utf-8", sizes[""]),
            "GET kavrin://app/styles.css origin=kavrin://app": ("text/css; charset=utf-8",
                                                                sizes["styles.css"]),
            "GET kavrin://app/app.js origin=kavrin://app": ("text/javascript; charset=utf-8",
                                                            sizes["app.js"]),
            # A fragment is the page's own: it selects nothing.
            "GET kavrin://app/app.js#top origin=": ("text/javascript; charset=utf-8",
                                                    sizes["app.js"]),
        }
        for request, (ctype, size) in served.items():
            self.assertEqual(got.pop(request), f"200 bytes={size} headers=Content-Type: {ctype}{tail}")
        refused = {
            "GET kavrin://app/index.html origin=": "404",
            "GET kavrin://app/missing.js origin=": "404",
            "GET kavrin://app/app.js?x=1 origin=": "403",
            "POST kavrin://app/ origin=": "403",
            "GET kavrin://app/app.js origin=https://example.com": "403",
            "GET kavrin://other/ origin=": "403",
            "GET kavrin://app:81/ origin=": "403",
            "GET https://example.com/x.js origin=kavrin://app": "403",
            "GET file:///C:/Windows/win.ini origin=": "403",
        }
        for request, status in refused.items():
            self.assertEqual(got.pop(request), f"{status} bytes=0 headers=Cache-Control: no-store")
        self.assertEqual(got, {})

    def test_navigation_and_new_windows(self):
        self.assertEqual(self.lines("navigation "), [
            "https://example.com/ cancelled", "file:///C:/ cancelled", "kavrin://app/ allowed"])
        self.assertEqual(self.lines("new window "), ["refused"])

    def test_calls_answers_and_the_expiry(self):
        answers = {m["id"]: m for m in self.messages() if "id" in m}
        self.assertNotIn(1, answers)  # from another document: ignored
        self.assertEqual(answers[2], {"id": 2, "error": "unknown method"})
        self.assertEqual(set(answers[3]), {"id", "error"})  # the wrong password's sentence
        self.assertTrue(answers[3]["error"])
        self.assertEqual(answers[4], {"id": 4, "result": None})
        result = answers[5]["result"]
        self.assertEqual(list(result), ["sessionId", "isBinary", "ttlMs", "plainBytes"])
        self.assertEqual(result["ttlMs"], 10000)
        self.assertFalse(result["isBinary"])
        self.assertEqual(list(result["plainBytes"]), ["b64"])
        plain = base64.b64decode(result["plainBytes"]["b64"], validate=True)
        self.assertEqual(hashlib.sha256(plain).hexdigest(), self.case["expected"]["display_sha256"])
        # Each later plaintext (after the expiry, after the wipe, after the
        # renderer failed) under the next session number; the wipe answers nothing.
        self.assertEqual([answers[i]["result"]["sessionId"] for i in (6, 8, 9)],
                         [result["sessionId"] + k for k in (1, 2, 3)])
        self.assertEqual(answers[7], {"id": 7, "result": None})
        # One expiry: the plaintexts shown at the wipe, when the renderer failed
        # (11 s before the window closed) and when the window closed are wiped,
        # not expired.
        events = [m for m in self.messages() if "event" in m]
        self.assertEqual(events, [{"event": "vault:expired", "data": result["sessionId"]}])
        # SetDarkTheme(false): the page's colour scheme follows (dark at the start).
        self.assertEqual(self.lines("colour scheme ")[-1], "light")
        self.assertEqual(self.lines("colour scheme ")[0], "dark")

    def test_fresh_renderer_after_the_expiry_and_the_wipe(self):
        log = self.log
        for status, n in (("expired", 1), ("wiped", 2)):
            address = f"kavrin://app/#lang=en&scheme=light&status={status}&n={n}"
            with self.subTest(status=status):
                at = log.index("page address " + address)
                listed = log[at + 1]
                self.assertTrue(listed.startswith("process list asked: "), listed)
                running = dict(reversed(p.split("=")) for p in listed.split(": ")[1].split())
                renderers = [pid for pid, kind in running.items() if kind == "renderer"]
                self.assertTrue(renderers)
                reload = log.index("reload " + address, at)
                ended = [l for l in log[at:reload + 3] if " ended pid=" in l]
                # Every renderer ended by the shell, the main one before the
                # reload; the GPU process is left alone.
                for pid in renderers:
                    self.assertTrue(any(l.endswith(f" ended pid={pid} exit=27510") for l in ended),
                                    (pid, ended))
                main_end = next(i for i, l in enumerate(log)
                                if l.startswith("process renderer (main) ended pid=") and i > at)
                self.assertLess(main_end, reload)
                self.assertFalse([l for l in ended if l.startswith("process gpu")])
                # The carried address is loaded as the page's document, in a new renderer.
                document = next(l for l in log[reload:] if l.startswith("document "))
                self.assertTrue(document.startswith(
                    f"document {address} -> 200 bytes=") and "text/html" in document, document)
                started = next(l for l in log[reload:] if l.startswith("process renderer (main) "))
                self.assertRegex(started, r"^process renderer \(main\) started pid=\d+$")
                self.assertNotIn(started.split("=")[1], renderers)
                self.assertFalse([l for l in log[at:reload] if l.startswith("navigate ")])
        self.assertIn("process gpu still running at the end", log)
        self.assertEqual(len(self.lines("reload ")), 2)

    def test_a_renderer_that_fails_unasked(self):
        # Not ended by the shell: the vault is wiped (no expiry follows for the
        # plaintext shown) and the page is loaded afresh from its root.
        log = self.log
        at = next(i for i, l in enumerate(log) if l.startswith("renderer fails unasked pid="))
        pid = log[at].split("=")[1]
        self.assertIn(f"process renderer (main) ended pid={pid} exit=3221225477", log[at + 1:at + 3])
        after = [l for l in log[at:] if l.startswith(("navigate ", "reload "))]
        self.assertEqual(after[:1], ["navigate kavrin://app/"])
        self.assertTrue(any(l.startswith("process renderer (main) started") for l in log[at:]))
        events = [m for m in self.messages() if "event" in m]
        self.assertEqual(len(events), 1)

    def test_shutdown_order(self):
        order = [l for l in self.log if l in (
            "closing the window", "controller closed",
            "browser process exited; data folder still there",
            "browser process exited; data folder gone")]
        self.assertEqual(order, ["closing the window", "controller closed",
                                 "browser process exited; data folder still there"])
        # The handler the shell added is removed once the wait is over.
        self.assertLess(self.log.index("browser process exited; data folder still there"),
                        self.log.index("browser exit handler removed"))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
