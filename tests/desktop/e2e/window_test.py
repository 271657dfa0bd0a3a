"""The desktop window end to end: the real program under Xvfb, driven by
WebKitWebDriver through kavrin-desktop-automation (its web process a bwrap
child in a network namespace of its own, with seccomp on), plus kavrin-dec
itself without a display, losing its display, and told to drop the sandbox.

    xvfb-run -a python3 tests/desktop/e2e/window_test.py <build dir>
"""
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webdriver  # noqa: E402

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
AUTOMATION = os.path.join(BUILD, "tests", "kavrin-desktop-automation")
PROGRAM = os.path.join(BUILD, "kavrin-dec")
# The names of the window's module and of the web engine's extension, as the build gives them.
with open(os.path.join(BUILD, "desktop-files.json"), encoding="utf-8") as f:
    FILES = json.load(f)
DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data", "fixtures")

TITLE = "Kavrin · 青岚密卷 — 离线解密器（默认深色 · 仅内存 · 10秒自动销毁）"
# The program's sentence, as the Chinese page shows it; the English page words it itself.
AUTH_FAILED = "✗ 解密失败：传递密码错误，或密文已被篡改/截断。内存中未保留任何输出。"
AUTH_FAILED_EN = ("✗ Decryption failed: wrong password, or the ciphertext was tampered with or"
                  " truncated. No output was kept in RAM.")
EXPIRED = "⏱ 10s expired: plaintext auto-wiped from RAM and screen."
COUNTDOWN = "⏱ Plaintext in RAM only — auto-wiping in "


def fixture(case_id):
    with open(os.path.join(DATA, "manifest.json"), encoding="utf-8") as f:
        case = next(c for c in json.load(f)["cases"] if c["id"] == case_id)
    with open(os.path.join(DATA, case["file"]), encoding="utf-8") as f:
        return f.read().strip(), case["password"], case["expected"]["plaintext_utf8"]


def descendants(pid):
    """The processes descending from pid, each with its parent."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat", encoding="utf-8", errors="replace") as f:
                    parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
    found, todo = [], [pid]
    while todo:
        kids = [(c, p) for c, p in parents.items() if p == todo[-1]]
        todo.pop()
        found += kids
        todo += [c for c, _ in kids]
    return found


def command_name(pid):
    with open(f"/proc/{pid}/comm", encoding="utf-8", errors="replace") as f:
        return f.read().strip()


def web_processes(program):
    """(pid, parent) of each web process of program."""
    return [(c, p) for c, p in descendants(program) if command_name(c) == "WebKitWebProces"]


def assert_web_processes_sandboxed(test, program):
    """Each web process of program is a bwrap child in a network namespace of its own,
    with seccomp filtering on."""
    test.assertTrue(web_processes(program))
    ours = os.readlink(f"/proc/{program}/ns/net")
    for pid, parent in web_processes(program):
        test.assertEqual(command_name(parent), "bwrap")
        test.assertNotEqual(os.readlink(f"/proc/{pid}/ns/net"), ours)
        with open(f"/proc/{pid}/status", encoding="utf-8") as f:
            test.assertIn("Seccomp:\t2", f.read().splitlines())


def data_folders(root):
    return [n for n in os.listdir(root) if n.startswith("kavrin-wv2-")]


class Trap:
    """A loopback listener that counts the connections it is offered."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.connections = 0
        self.stop = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stop:
            try:
                conn, _ = self.sock.accept()
                self.connections += 1
                conn.close()
            except OSError:
                pass

    def close(self):
        self.stop = True
        self.thread.join()
        self.sock.close()


class WindowTest(webdriver.WindowTestCase):
    """One window for the whole class; the steps run in the order of their names."""

    binary = AUTOMATION

    def submit(self, ciphertext, password):
        w = self.w
        cipher, pw = w.find("#ciphertext"), w.find("#password")
        w.clear(cipher)
        w.send_keys(cipher, ciphertext)
        w.clear(pw)
        w.send_keys(pw, password)
        w.click(w.find("#decrypt-btn"))

    def status(self):
        return self.w.text(self.w.find("#ttl-label"))

    def test_0_page_comes_from_its_own_origin(self):
        self.assertEqual(self.w.url(), "kavrin://app/")
        self.assertEqual(self.w.title(), TITLE)
        self.assertEqual(len(data_folders(self.tmp.name)), 1)
        api = self.w.execute("return [Object.keys(window.kavrin).sort().join(), "
                             "Object.isFrozen(window.kavrin)]")
        self.assertEqual(api, ["CopyPlaintext,Decrypt,SetDarkTheme,WipeNow,on", True])

    def test_0a_the_page_runs_in_a_sandboxed_web_process(self):
        program = [c for c, _ in descendants(self.w.driver.pid)
                   if command_name(c) == os.path.basename(AUTOMATION)[:15]]
        self.assertEqual(len(program), 1)
        assert_web_processes_sandboxed(self, program[0])

    def test_1_files_carry_their_headers_and_nothing_else_is_served(self):
        got = self.w.execute_async("""
            const done = arguments[0];
            const head = (r) => [r.status, ...['content-type', 'content-security-policy',
                'cache-control', 'x-content-type-options'].map((h) => r.headers.get(h))];
            const refused = (url, init) => fetch(url, init).then((r) => r.status, () => 'refused');
            Promise.all([fetch('/').then(head), fetch('/styles.css').then(head),
                         fetch('/app.js').then(head), refused('/index.html'),
                         refused('/app.js?x=1'), refused('/', {method: 'POST'}),
                         new Promise((resolve) => {  // a chosen file is read through a blob
                           const reader = new FileReader();
                           reader.onload = () => resolve(reader.result);
                           reader.onerror = () => resolve(String(reader.error));
                           reader.readAsText(new Blob(['blob ok']));
                         })]).then(done, (e) => done(String(e)));
        """)
        policy = ("default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
                  "connect-src 'self'; object-src 'none'; base-uri 'none'")
        for (status, ctype, csp, cache, nosniff), want in zip(
                got[:3], ["text/html", "text/css", "text/javascript"]):
            self.assertEqual(status, 200)
            self.assertEqual(ctype, want + "; charset=utf-8")
            self.assertTrue(csp.startswith(policy), csp)
            self.assertEqual((cache, nosniff), ("no-store", "nosniff"))
        self.assertEqual(got[3:6], ["refused"] * 3)
        self.assertEqual(got[6], "blob ok")

    def test_2_nothing_reaches_a_loopback_listener(self):
        trap = Trap()
        try:
            url = f"http://127.0.0.1:{trap.port}/x"
            self.w.execute_async("""
                const [url, done] = arguments;
                fetch(url).catch(() => {});
                const img = new Image(); img.src = url;
                navigator.sendBeacon && navigator.sendBeacon(url, 'x');
                const xhr = new XMLHttpRequest(); xhr.open('GET', url);
                try { xhr.send(); } catch (e) {}
                window.open(url);
                const a = document.createElement('a'); a.href = url; document.body.append(a);
                a.click(); a.remove();
                try { new WebSocket(url.replace('http:', 'ws:')); } catch (e) {}
                const added = ['preconnect', 'dns-prefetch', 'prefetch', 'preload'].map((rel) => {
                  const link = document.createElement('link');
                  link.rel = rel; link.href = url; link.as = 'fetch';
                  return link;
                });
                const refresh = document.createElement('meta');
                refresh.httpEquiv = 'refresh'; refresh.content = '0;url=' + url;
                added.push(refresh);
                document.head.append(...added);
                const pinged = document.createElement('a');
                pinged.href = url + '?followed'; pinged.ping = url; document.body.append(pinged);
                pinged.click(); pinged.remove();
                const form = document.createElement('form');
                form.method = 'post'; form.action = url; document.body.append(form);
                form.submit(); form.remove();
                setTimeout(() => { added.forEach((e) => e.remove()); done(); }, 1500);
            """, url)
            self.assertEqual(trap.connections, 0)
            self.assertEqual(self.w.url(), "kavrin://app/")
        finally:
            trap.close()

    def test_3_wrong_password_shows_the_authentication_sentence(self):
        ciphertext, _, _ = fixture("s13")
        self.submit(ciphertext, "not the password")
        self.w.wait_until(lambda: self.status() == AUTH_FAILED_EN, timeout=15)
        self.assertEqual(self.w.prop(self.w.find("#plaintext-view"), "value"), "")
        self.w.click(self.w.find('.lang-btn[data-lang="zh"]'))
        try:
            self.submit(ciphertext, "not the password either")
            self.w.wait_until(lambda: self.status() == AUTH_FAILED, timeout=15)
        finally:
            self.w.click(self.w.find('.lang-btn[data-lang="en"]'))

    def test_4_plaintext_counts_down_and_expiry_clears_it(self):
        ciphertext, password, plaintext = fixture("s13")
        # Taken before the call, so a slow poll below cannot shorten the span.
        submitted = time.monotonic()
        self.submit(ciphertext, password)
        view = self.w.find("#plaintext-view")
        self.w.wait_until(lambda: self.w.prop(view, "value") == plaintext, timeout=15)
        self.w.wait_until(lambda: self.status().startswith(COUNTDOWN))
        first = self.status()
        self.w.wait_until(lambda: self.status() != first, timeout=5)
        # The page notes the expiry in its address and is loaded afresh in a
        # new web process, in the same language, saying the same.
        self.await_renewed_page("expired")
        self.assertGreater(time.monotonic() - submitted, 9.0)
        self.assertEqual(self.status(), EXPIRED)
        self.assertEqual(self.w.prop(self.w.find("#plaintext-view"), "value"), "")

    def test_5_ending_the_session_removes_the_data_folder(self):
        self.w.quit()
        self.w.wait_until(lambda: not data_folders(self.tmp.name), timeout=30)


class ProgramTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="kavrin-program-test-")
        self.addCleanup(self.tmp.cleanup)

    def env(self, **extra):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(TMPDIR=self.tmp.name, **extra)
        return env

    def test_no_display_fails_with_a_message_and_sweeps_dead_folders(self):
        stale = os.path.join(self.tmp.name, "kavrin-wv2-42")
        os.mkdir(stale)
        open(os.path.join(stale, ".lock"), "w").close()
        # Left by a run that ended a while ago: a younger folder may be starting up.
        long_ago = time.time() - 3600
        os.utime(stale, (long_ago, long_ago))
        run = subprocess.run([PROGRAM], env=self.env(), capture_output=True, timeout=30)
        self.assertEqual(run.returncode, 1)
        self.assertTrue(run.stderr.decode().startswith("✗ "), run.stderr)
        self.assertEqual(os.listdir(self.tmp.name), [])

    def test_needs_no_desktop_library_to_start(self):
        needed = subprocess.run(["readelf", "-d", PROGRAM], capture_output=True, text=True,
                                check=True).stdout
        libs = [line.split("[")[1].rstrip("]") for line in needed.splitlines() if "(NEEDED)" in line]
        self.assertTrue(libs)
        desktop = ("gtk", "gdk", "glib", "gobject", "gio", "soup", "webkit", "javascriptcore", "X11")
        self.assertEqual([lib for lib in libs if any(d in lib for d in desktop)], [])

    def installed_copy(self, name):
        """The program, its module and its web-process folder copied into a
        folder of their own; returns the executable's path."""
        folder = os.path.join(self.tmp.name, name)
        os.mkdir(folder, 0o755)
        os.chmod(folder, 0o755)
        shutil.copy(PROGRAM, folder)
        shutil.copy(os.path.join(BUILD, FILES["module"]), folder)
        shutil.copytree(os.path.join(BUILD, FILES["extension_folder"]),
                        os.path.join(folder, FILES["extension_folder"]))
        return os.path.join(folder, "kavrin-dec")

    def planted_library(self, marker):
        """A shared library whose constructor writes the file marker."""
        source = os.path.join(self.tmp.name, "planted.c")
        with open(source, "w") as f:
            f.write('#include <stdio.h>\n'
                    '__attribute__((constructor)) static void ran(void) {\n'
                    f'  FILE* f = fopen("{marker}", "w"); if (f) fclose(f);\n'
                    '}\n')
        library = os.path.join(self.tmp.name, "planted.so")
        subprocess.run(["cc", "-shared", "-fPIC", "-o", library, source], check=True)
        return library

    def test_code_beside_the_program_is_taken_only_from_folders_no_one_else_can_change(self):
        marker = os.path.join(self.tmp.name, "planted-ran")
        planted = self.planted_library(marker)
        nobody = 65534

        def module_of(folder):
            return os.path.join(folder, FILES["module"])

        def plant_module(folder):
            shutil.copy(planted, module_of(folder))

        def web(folder):
            return os.path.join(folder, FILES["extension_folder"])

        extension = FILES["extension"]
        # (case, what is done to the copy, the path the refusal names)
        rows = [
            ("the folder is another user's",
             lambda d: (plant_module(d), os.chown(d, nobody, nobody)), lambda d: d),
            ("the folder is group-writable", lambda d: (plant_module(d), os.chmod(d, 0o775)),
             lambda d: d),
            ("the folder is writable by others", lambda d: (plant_module(d), os.chmod(d, 0o757)),
             lambda d: d),
            ("the module is another user's",
             lambda d: (plant_module(d), os.chown(module_of(d), nobody, nobody)), module_of),
            ("the module is group-writable",
             lambda d: (plant_module(d), os.chmod(module_of(d), 0o775)), module_of),
            ("the module is a link", lambda d: (os.remove(module_of(d)),
                                                os.symlink(planted, module_of(d))), module_of),
            ("an extra module for the web process",
             lambda d: shutil.copy(planted, os.path.join(web(d), "planted.so")),
             lambda d: os.path.join(web(d), "planted.so")),
            ("the web process's folder is writable by others",
             lambda d: os.chmod(web(d), 0o757), web),
            ("the web-process extension is another user's",
             lambda d: os.chown(os.path.join(web(d), extension), nobody, nobody),
             lambda d: os.path.join(web(d), extension)),
        ]
        for i, (case, spoil, named) in enumerate(rows):
            with self.subTest(case):
                exe = self.installed_copy(f"copy{i}")
                folder = os.path.dirname(exe)
                spoil(folder)
                run = subprocess.run([exe], env=self.env(DISPLAY=":0"), capture_output=True,
                                     timeout=30)
                self.assertEqual(run.returncode, 1)
                lines = run.stderr.decode().splitlines()
                self.assertEqual(len(lines), 1, lines)
                self.assertTrue(lines[0].startswith("✗ 桌面界面无法加载 (" + named(folder) + ": "),
                                lines)
                self.assertFalse(os.path.exists(marker), case)
        # The control: in a folder of ours the same planted module does run
        # (and is then refused as a module of another version).
        exe = self.installed_copy("trusted")
        plant_module(os.path.dirname(exe))
        run = subprocess.run([exe], env=self.env(DISPLAY=":0"), capture_output=True, timeout=30)
        self.assertEqual(run.returncode, 1)
        self.assertTrue(os.path.exists(marker))
        self.assertTrue(run.stderr.decode().startswith("✗ 桌面界面模块 " + module_of(os.path.dirname(exe))),
                        run.stderr)

    def test_missing_or_broken_module_is_one_sentence(self):
        # A copy of the program in a folder of its own: the module is looked
        # for beside the executable only.
        exe = self.installed_copy("bin")
        module = os.path.join(os.path.dirname(exe), FILES["module"])
        os.remove(module)
        for case, content, sentence in [
                ("missing", None, "✗ 桌面界面未安装 (缺少 " + module + ")"),
                ("not a library", b"\x7fELF?", "✗ 桌面界面无法加载 (" + module + ": ")]:
            with self.subTest(case):
                if content is not None:
                    with open(module, "wb") as f:
                        f.write(content)
                run = subprocess.run([exe], env=self.env(DISPLAY=":0"), capture_output=True,
                                     timeout=30)
                self.assertEqual(run.returncode, 1)
                lines = run.stderr.decode().splitlines()
                self.assertEqual(len(lines), 1, lines)
                self.assertTrue(lines[0].startswith(sentence), lines)
                self.assertIn("kavrin-dec-desktop", lines[0])

    def start_on_own_display(self, **env):
        """kavrin-dec on a private Xvfb; returns once its window is up."""
        read_fd, write_fd = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1024x768x24"],
                                pass_fds=[write_fd], stderr=subprocess.DEVNULL)
        os.close(write_fd)
        # Xvfb gives up on its display if this end is closed early.
        self.addCleanup(os.close, read_fd)
        display = os.read(read_fd, 16).decode().strip()
        prog = subprocess.Popen([PROGRAM], env=self.env(DISPLAY=":" + display, **env),
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(prog.stderr.close)
        for p in (prog, xvfb):
            self.addCleanup(lambda p=p: p.poll() is None and (p.kill(), p.wait()))
        # The content filter is compiled while the window is built; from then on a
        # terminate signal closes it the normal way.
        deadline = time.monotonic() + 20
        while not any(os.path.exists(os.path.join(self.tmp.name, d, "content-filters"))
                      for d in data_folders(self.tmp.name)):
            if time.monotonic() > deadline:
                prog.kill()
                self.fail(f"the window on :{display} did not come up: " + prog.communicate()[1].decode())
            time.sleep(0.05)
        return prog, xvfb

    def test_inspector_variables_open_no_server(self):
        port = socket.socket()
        port.bind(("127.0.0.1", 0))
        number = port.getsockname()[1]
        port.close()
        prog, _ = self.start_on_own_display(WEBKIT_INSPECTOR_HTTP_SERVER=f"127.0.0.1:{number}",
                                            WEBKIT_INSPECTOR_SERVER=f"127.0.0.1:{number}")
        time.sleep(1)
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", number), timeout=2).close()
        prog.send_signal(signal.SIGTERM)
        self.assertEqual(prog.wait(20), 0)
        self.assertEqual(os.listdir(self.tmp.name), [])

    def test_the_variable_that_drops_the_sandbox_is_ignored(self):
        prog, _ = self.start_on_own_display(WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS="1")
        deadline = time.monotonic() + 20
        while not web_processes(prog.pid) and time.monotonic() < deadline:
            time.sleep(0.05)
        assert_web_processes_sandboxed(self, prog.pid)
        prog.send_signal(signal.SIGTERM)
        self.assertEqual(prog.wait(20), 0)

    def test_lost_display_still_removes_the_data_folder(self):
        prog, xvfb = self.start_on_own_display()
        xvfb.send_signal(signal.SIGTERM)
        xvfb.wait(10)
        self.assertEqual(prog.wait(20), 1)
        # The engine compiles the content filter through a temporary file of its
        # own beside our folder (no page data in it); a display lost during that
        # compile can leave it behind. Our folder must be gone.
        left = [n for n in os.listdir(self.tmp.name) if not n.startswith("ContentRuleList")]
        self.assertEqual(left, [])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[2:], verbosity=2)
