"""A small W3C WebDriver client (standard library only) that drives the real
desktop window: WebKitWebDriver launches kavrin-desktop-automation, whose
view is controlled by automation.

Interface (for window tests and the screenshot script):
    with WindowSession(binary, env=None) as w:   # starts the driver, then a session
        w.url(), w.title()
        el = w.find("#css")                     # element reference (dict); w.find_all(css)
        w.click(el); w.clear(el); w.send_keys(el, "text")   # "\\ue007" is Enter
        w.text(el); w.prop(el, "value"); w.attr(el, "aria-pressed")
        w.execute("return document.title", *args)           # runs in the page
        w.execute_async("const done = arguments[arguments.length - 1]; ...", *args)
        w.wait_until(lambda: ..., timeout=5)    # polls; returns the truthy value
        w.screenshot()                          # PNG bytes
        w.quit()                                # ends the session: the window closes normally
Leaving the with-block quits the session (if still open) and stops the driver.

    class MyTest(webdriver.WindowTestCase):     # one window per class, see below
        binary = AUTOMATION
"""
import base64
import json
import os
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.error
import urllib.request

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebDriverError(Exception):
    pass


class WindowSession:
    def __init__(self, binary, env=None, driver="WebKitWebDriver", start_timeout=30, prefix=()):
        """prefix: a command the driver (and so the program) is run under."""
        self.binary = os.path.abspath(binary)
        self.env = env
        self.driver_cmd = [*prefix, driver]
        self.start_timeout = start_timeout
        self.driver = None
        self.session = None

    # -- life cycle --
    def __enter__(self):
        self.port = free_port()
        self.driver = subprocess.Popen(
            [*self.driver_cmd, f"--port={self.port}", "--host=127.0.0.1"],
            env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + self.start_timeout
        while True:
            try:
                self._request("GET", "/status")
                break
            except (OSError, WebDriverError):
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": self.binary, "args": []}}}}
        self.session = self._request("POST", "/session", caps)["value"]["sessionId"]
        return self

    def __exit__(self, *exc):
        try:
            self.quit()
        finally:
            if self.driver is not None:
                self.driver.terminate()
                self.driver.wait(10)
                self.driver = None

    def quit(self):
        if self.session is not None:
            session, self.session = self.session, None
            self._request("DELETE", f"/session/{session}")

    # -- page --
    def url(self):
        return self._cmd("GET", "/url")

    def title(self):
        return self._cmd("GET", "/title")

    def find(self, css):
        return self._cmd("POST", "/element", {"using": "css selector", "value": css})

    def find_all(self, css):
        return self._cmd("POST", "/elements", {"using": "css selector", "value": css})

    def click(self, el):
        self._cmd("POST", f"/element/{el[ELEMENT]}/click", {})

    def clear(self, el):
        self._cmd("POST", f"/element/{el[ELEMENT]}/clear", {})

    def send_keys(self, el, text):
        self._cmd("POST", f"/element/{el[ELEMENT]}/value", {"text": text})

    def text(self, el):
        return self._cmd("GET", f"/element/{el[ELEMENT]}/text")

    def prop(self, el, name):
        return self._cmd("GET", f"/element/{el[ELEMENT]}/property/{name}")

    def attr(self, el, name):
        return self._cmd("GET", f"/element/{el[ELEMENT]}/attribute/{name}")

    def execute(self, script, *args):
        return self._cmd("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        return self._cmd("POST", "/execute/async", {"script": script, "args": list(args)})

    def window_rect(self, width=None, height=None):
        """The window's rect; resized first when a size is given."""
        if width is not None:
            return self._cmd("POST", "/window/rect", {"width": width, "height": height})
        return self._cmd("GET", "/window/rect")

    def screenshot(self):
        return base64.b64decode(self._cmd("GET", "/screenshot"))

    def wait_until(self, check, timeout=5.0, interval=0.05):
        deadline = time.monotonic() + timeout
        while True:
            value = check()
            if value:
                return value
            if time.monotonic() > deadline:
                raise AssertionError(f"condition not met within {timeout} s")
            time.sleep(interval)

    # -- wire --
    def _cmd(self, method, path, body=None):
        return self._request(method, f"/session/{self.session}{path}", body).get("value")

    def _request(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data,
                                     method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=120) as resp:
                payload = json.loads(resp.read() or b"{}")
        except urllib.error.HTTPError as e:
            raise WebDriverError(f"{method} {path}: {e.code} {e.read()[:500]!r}") from None
        return payload


class WindowTestCase(unittest.TestCase):
    """One window for the whole class, started under C.UTF-8 (the page starts in
    English) with a temporary folder of its own as TMPDIR; every "vault:expired"
    the page is sent is recorded in window.__expired through the page's own
    bindings. Subclasses set `binary`."""

    binary = None
    tmp_prefix = "kavrin-window-test-"

    RECORD_EXPIRIES = ("window.__expired = []; "
                       "window.kavrin.on('vault:expired', (id) => window.__expired.push(id));")

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix=cls.tmp_prefix)
        env = dict(os.environ, TMPDIR=cls.tmp.name, LANG="C.UTF-8")
        cls.w = WindowSession(cls.binary, env=env).__enter__()
        cls.w.execute(cls.RECORD_EXPIRIES)

    def await_renewed_page(self, status, timeout=60):
        """After a wipe or an expiry the window loads the page afresh with
        `status` ("wiped" or "expired") in its address; waits for that page
        and records its expiry events too."""
        self.w.wait_until(lambda: f"status={status}" in self.w.url(), timeout=timeout)

        def ready():
            try:
                return self.w.execute("return document.readyState === 'complete' && "
                                      "!!window.kavrin && !('__expired' in window)")
            except WebDriverError:
                return False
        self.w.wait_until(ready, timeout=timeout)
        self.w.execute(self.RECORD_EXPIRIES)

    @classmethod
    def tearDownClass(cls):
        cls.w.__exit__(None, None, None)
        cls.tmp.cleanup()
