"""What the desktop leaves behind: the window (kavrin-desktop-automation, with
the web process ended after a wipe or an expiry as in the shipped program)
decrypts a fixture, and the writable memory of every process of the program
(the program and all its descendants: web, network and sandbox processes) is
searched for the plaintext and the password in UTF-8, UTF-16LE and Base64
(the ASCII parts also stand for Latin-1):

  - while shown, the search finds the plaintext (the search works);
  - once the wipe button or the expiry has cleared the page and the page has
    been loaded afresh, it finds nothing in any process;
  - a wipe pressed while a slow container (sealed here) is decrypted leaves
    the answer to be shown and counted down, and about a second after that
    display ends nothing of it is left.

Also: a process of the same unprivileged user cannot read the web process
(and, as the control, can read the network process), and the PRIMARY selection no longer holds the plaintext after the
wipe. (Selected text is not part of the search: WebKit keeps its own copy of
a selection in the program's process, freed unwiped when the selection is
released.) The driver's session ends with the web process it drove, so each
scenario has a window of its own; secrets never travel through the driver
(the password goes in reversed, the plaintext is never read back).

    xvfb-run -a python3 tests/desktop/e2e/memory_test.py <build dir>
"""
import base64
import os
import struct
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webdriver  # noqa: E402
from window_test import AUTOMATION, COUNTDOWN, fixture  # noqa: E402

CASE = "s11"
WIPED = "✓ Plaintext wiped from RAM and screen."
EXPIRED = "⏱ 10s expired: plaintext auto-wiped from RAM and screen."


def forms(text, min_len=12):
    """Byte strings that betray text: UTF-8, UTF-16LE, and Base64 of its UTF-8
    bytes at each of the three alignments (the stable middle part)."""
    raw = text.encode("utf-8")
    out = {"utf-8": raw, "utf-16le": text.encode("utf-16le")}
    for k in range(3):
        b64 = base64.b64encode(raw[k:])
        out[f"base64+{k}"] = b64[4:-4] if len(b64) > min_len + 8 else b64
    return out


def needles():
    _, password, plaintext = fixture(CASE)
    found = {}
    # Long enough to be unique, short enough to survive a line break or a view cut.
    for name, part in (("plaintext", plaintext.split("\n")[0][:24]),
                       ("plaintext-latin", "Moonlight before my bed"),
                       ("password", password)):
        for form, b in forms(part).items():
            found[f"{name}/{form}"] = b
    return found


SLOW_PASSWORD = "slow river 慢河 password"
SLOW_PLAINTEXT = "Slow river text 慢河之夜 that arrives after the wipe\nline two of it\n"


def slow_container():
    """A mode 2 container whose Argon2id (256 MiB, 3 passes: the most the limits
    allow) takes about a second, as Base64 text: sealed here, with the argon2
    tool for the key."""
    from cryptography.hazmat.primitives.ciphers.aead import AESGCM
    salt, prefix, time_cost, memory_kib, chunk = b"kavrin-slow-salt", b"\x01" * 7, 3, 262144, 65536
    header = (b"PQC1" + bytes([1, 1, 2, 0]) + struct.pack(">I", chunk) + prefix
              + struct.pack(">IIB", time_cost, memory_kib, 1) + salt)
    key = bytes.fromhex(subprocess.run(
        ["argon2", salt.decode(), "-id", "-t", str(time_cost), "-k", str(memory_kib), "-p", "1",
         "-l", "32", "-r"], input=SLOW_PASSWORD.encode(), capture_output=True, check=True,
        timeout=120).stdout.decode().strip())
    nonce = prefix + struct.pack(">I", 0) + b"\x01"  # chunk 0, the last
    sealed = AESGCM(key).encrypt(nonce, SLOW_PLAINTEXT.encode(), header)
    return base64.b64encode(header + sealed).decode()


def descendants(root):
    children = {}
    for d in os.listdir("/proc"):
        if d.isdigit():
            try:
                with open(f"/proc/{d}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(ppid, []).append(int(d))
            except (OSError, ValueError, IndexError):
                pass
    out, todo = [], [root]
    while todo:
        pid = todo.pop()
        out.append(pid)
        todo.extend(children.get(pid, []))
    return out


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


PAGE = os.sysconf("SC_PAGE_SIZE")


def present_runs(pagemap, start, end):
    """(address, length) runs of pages in [start, end) that are in memory or
    swapped out: the engine reserves tens of GiB it never touches."""
    chunk_pages = 1 << 16
    run_start = None
    for first in range(start // PAGE, end // PAGE, chunk_pages):
        count = min(chunk_pages, end // PAGE - first)
        try:
            pagemap.seek(first * 8)
            entries = pagemap.read(count * 8)
        except OSError:
            entries = b""
        if entries.count(0) == len(entries):
            if run_start is not None:
                yield run_start, first * PAGE - run_start
                run_start = None
            continue
        flags = entries[7::8]
        for i in range(count):
            present = i < len(flags) and flags[i] & 0xC0
            page = (first + i) * PAGE
            if present and run_start is None:
                run_start = page
            elif not present and run_start is not None:
                yield run_start, page - run_start
                run_start = None
    if run_start is not None:
        yield run_start, end - run_start


def scan(pids, wanted):
    """{needle name: [(pid, comm)]} for every needle found in a writable mapping."""
    hits = {}
    longest = max(len(b) for b in wanted.values())
    for pid in pids:
        try:
            with open(f"/proc/{pid}/maps") as f:
                maps = f.read().splitlines()
            mem = open(f"/proc/{pid}/mem", "rb", buffering=0)
            pagemap = open(f"/proc/{pid}/pagemap", "rb", buffering=0)
        except OSError:
            continue
        with mem, pagemap:
            for line in maps:
                fields = line.split()
                if len(fields) < 2 or "w" not in fields[1]:
                    continue
                start, end = (int(x, 16) for x in fields[0].split("-"))
                for at, length in present_runs(pagemap, start, end):
                    tail = b""
                    for pos in range(at, at + length, 16 << 20):
                        try:
                            mem.seek(pos)
                            block = mem.read(min(16 << 20, at + length - pos))
                        except OSError:
                            block = b""
                        data = tail + block
                        for name, b in wanted.items():
                            if data.find(b) != -1 and (pid, comm(pid)) not in hits.get(name, []):
                                hits.setdefault(name, []).append((pid, comm(pid)))
                        tail = data[-longest:]
    return hits


def program_pid(binary):
    real = os.path.realpath(binary)
    for d in os.listdir("/proc"):
        if d.isdigit():
            try:
                if os.readlink(f"/proc/{d}/exe") == real:
                    return int(d)
            except OSError:
                pass
    return None


def web_processes(root):
    return sorted(p for p in descendants(root) if comm(p).startswith("WebKitWebProces"))


def primary_selection():
    try:
        return subprocess.run(["xclip", "-o", "-selection", "primary"], capture_output=True,
                              timeout=5).stdout.decode("utf-8", "replace")
    except (OSError, subprocess.TimeoutExpired):
        return ""


class MemoryTest(unittest.TestCase):
    def open_window(self):
        """A window of its own; returns (driver session, program pid)."""
        tmp = tempfile.TemporaryDirectory(prefix="kavrin-memory-test-")
        self.addCleanup(tmp.cleanup)
        env = dict(os.environ, TMPDIR=tmp.name, LANG="C.UTF-8", KAVRIN_TESTING_ONLY_END_WEB_PROCESS="1")
        session = webdriver.WindowSession(AUTOMATION, env=env)
        w = session.__enter__()
        self.addCleanup(lambda: session.driver and (session.driver.terminate(), session.driver.wait(10)))
        root = program_pid(AUTOMATION)
        self.assertIsNotNone(root)
        self.addCleanup(lambda: root and os.path.exists(f"/proc/{root}") and os.kill(root, signal.SIGTERM))
        return w, root

    @staticmethod
    def decrypt(w, ciphertext, password, wipe_too=False):
        """Fills the form and presses decrypt (and at once wipe, if asked)."""
        w.execute("""
            const [ct, reversedPw, wipeToo] = arguments;
            const set = (id, v) => { const f = document.getElementById(id); f.value = v;
                                     f.dispatchEvent(new Event('input', { bubbles: true })); };
            set('ciphertext', ct);
            set('password', reversedPw.split('').reverse().join(''));
            document.getElementById('decrypt-btn').click();
            if (wipeToo) document.getElementById('wipe-btn').click();""", ciphertext, password[::-1],
                  wipe_too)

    def run_window(self, clear, select=False):
        """Decrypts in a window of its own, checks the search finds the plaintext,
        clears with clear(w) and returns (program pid, web process before)."""
        w, root = self.open_window()
        ciphertext, password, plaintext = fixture(CASE)
        self.decrypt(w, ciphertext, password)
        w.wait_until(lambda: w.text(w.find("#ttl-label")).startswith(COUNTDOWN), timeout=20)
        if select:  # the shown text selected, as Ctrl+A in the view does
            w.execute("const v = document.getElementById('plaintext-view'); v.focus(); v.select();")
            w.wait_until(lambda: primary_selection() == plaintext, timeout=5)

        wanted = needles()
        shown = scan(descendants(root), wanted)
        self.assertIn("plaintext/utf-8", shown, "the search finds the shown plaintext")
        before = web_processes(root)
        self.assertTrue(before)
        clear(w)
        return root, before, wanted, plaintext

    def await_new_web_process(self, root, before):
        # The web process that showed the page ends; a new one loads the page.
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            now = web_processes(root)
            if now and not set(before) & set(now):
                break
            time.sleep(0.2)
        self.assertFalse(set(before) & set(web_processes(root)), "the web process was ended")
        time.sleep(1.0)  # the fresh page settles

    def assert_nothing_left(self, root, before, wanted, plaintext):
        self.await_new_web_process(root, before)
        self.assertEqual(scan(descendants(root), wanted), {})

    def test_wipe_button_leaves_nothing_in_any_process(self):
        state = self.run_window(lambda w: w.click(w.find("#wipe-btn")))
        self.assert_nothing_left(*state)

    def test_expiry_leaves_nothing_in_any_process(self):
        state = self.run_window(lambda w: None)  # the 10 seconds run out
        self.assert_nothing_left(*state)

    def test_wipe_during_a_decryption_shows_the_answer_then_leaves_nothing(self):
        # The wipe button pressed while the key is derived: the answer is shown
        # and counted down all the same, on the page that asked for it, and
        # about a second after its display ends no process holds it.
        ciphertext = slow_container()
        w, root = self.open_window()
        wanted = {}
        for name, part in (("plaintext", SLOW_PLAINTEXT.split("\n")[0]), ("password", SLOW_PASSWORD)):
            for form, b in forms(part).items():
                wanted[f"{name}/{form}"] = b
        label = lambda: w.text(w.find("#ttl-label"))
        self.decrypt(w, ciphertext, SLOW_PASSWORD, wipe_too=True)
        w.wait_until(lambda: label() == WIPED, timeout=10)
        asking = web_processes(root)
        self.assertTrue(asking)
        self.assertEqual(w.prop(w.find("#ciphertext"), "value"), "")
        self.assertTrue(w.prop(w.find("#decrypt-btn"), "disabled"), "the decryption was still running")
        w.wait_until(lambda: label().startswith(COUNTDOWN), timeout=60)
        self.assertIn("plaintext/utf-8", scan(descendants(root), wanted), "the answer reached the program")
        self.assertEqual(web_processes(root), asking, "the page that asked shows the answer")
        seen = {label()}
        ended = None
        deadline = time.monotonic() + 30
        while ended is None and time.monotonic() < deadline:
            try:
                now = label()
            except (webdriver.WebDriverError, OSError):  # the page was renewed: its driver is gone
                now = EXPIRED
            seen.add(now)
            if not now.startswith(COUNTDOWN):
                ended = time.monotonic()
            time.sleep(0.05)
        self.assertIsNotNone(ended, "the display ended")
        self.assertTrue(len(seen) > 5, f"counted down: {sorted(seen)}")
        self.await_new_web_process(root, asking)  # includes a second for the fresh page
        time.sleep(max(0.0, ended + 1.0 - time.monotonic()))
        self.assertEqual(scan(descendants(root), wanted), {})

    def test_closing_while_shown_leaves_no_process_of_the_program(self):
        pids = []

        def close(w):
            pids.extend(descendants(program_pid(AUTOMATION)))
            w.quit()
        self.run_window(close)
        def alive(pid):  # a zombie holds no memory any more
            try:
                with open(f"/proc/{pid}/stat") as f:
                    return f.read().rsplit(")", 1)[1].split()[0] != "Z"
            except (OSError, IndexError):
                return False
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and any(alive(p) for p in pids):
            time.sleep(0.2)
        left = [p for p in pids if alive(p)]
        # Whatever still runs (it should not) must hold nothing.
        self.assertEqual(scan(left, needles()), {})
        self.assertEqual(left, [], "every process of the program has ended")

    def test_wipe_releases_the_primary_selection(self):
        root, before, _, plaintext = self.run_window(lambda w: w.click(w.find("#wipe-btn")), select=True)
        self.await_new_web_process(root, before)
        self.assertNotEqual(primary_selection(), plaintext)

    def test_web_process_cannot_be_read_by_another_process_of_the_user(self):
        # Program and probe run as one unprivileged user (nobody, when the tests
        # run as root: a root probe without CAP_SYS_PTRACE is refused by every
        # process that holds it, marked or not), on a display of their own. The
        # control is the program's network process, started alike but not made
        # non-dumpable: the probe must read it, so a web process left dumpable
        # would be read too.
        user = (["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
                if os.geteuid() == 0 else [])
        tmp = tempfile.TemporaryDirectory(prefix="kavrin-memory-test-")
        self.addCleanup(tmp.cleanup)
        os.chmod(tmp.name, 0o755)
        home, data = os.path.join(tmp.name, "home"), os.path.join(tmp.name, "tmp")
        for d in (home, data):
            os.mkdir(d, 0o700)
            if user:
                os.chown(d, 65534, 65534)
        read_fd, write_fd = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x800x24"],
                                pass_fds=[write_fd], stderr=subprocess.DEVNULL)
        os.close(write_fd)
        self.addCleanup(lambda: (xvfb.terminate(), xvfb.wait(10)))
        self.addCleanup(os.close, read_fd)
        display = ":" + os.read(read_fd, 16).decode().strip()
        env = dict(PATH=os.environ.get("PATH", "/usr/bin:/bin"), DISPLAY=display, HOME=home,
                   TMPDIR=data, LANG="C.UTF-8")
        with webdriver.WindowSession(AUTOMATION, env=env, prefix=user) as w:
            self.assertTrue(w.execute("return !!window.kavrin"))
            root = program_pid(AUTOMATION)
            web = web_processes(root)
            network = [p for p in descendants(root) if comm(p).startswith("WebKitNetworkPr")]
            self.assertTrue(web)
            self.assertTrue(network)
            probe = user + [sys.executable, "-c", "import sys; open(f'/proc/{sys.argv[1]}/mem', 'rb')"]
            for pid in network:
                run = subprocess.run(probe + [str(pid)], capture_output=True)
                self.assertEqual(run.returncode, 0, f"the probe reads the network process {pid}: "
                                 + run.stderr.decode(errors="replace"))
            for pid in web:
                run = subprocess.run(probe + [str(pid)], capture_output=True)
                self.assertNotEqual(run.returncode, 0, f"web process {pid} was readable")
                self.assertIn(b"PermissionError", run.stderr)

if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[2:], verbosity=2)
