"""The release packages as a user installs them.

The command-line package goes into a clean minimal Debian root (debootstrap
--variant=minbase, from Debian's archive) that has no desktop package: the
version line, the bundled example through a pseudo-terminal, and the sentences
for a missing window module and for a module whose libraries are missing. Then
both packages, laid out as dpkg installs them, on this machine (which has the
desktop libraries): without arguments the window opens under Xvfb. And each
package holds what its component of the build's install rules lays out
(KAVRIN_INSTALL_LAYOUT: a folder with one `cmake --install` DESTDIR per
component, cli/ and desktop/, as scripts/test.sh makes it), besides its
Debian files.

    KAVRIN_INSTALL_LAYOUT=<folder> python3 tests/packaging/install_test.py <dist dir> <work dir>
    (as root)

The minimal root is made once in <work dir>/root and reused on later runs.
"""
import glob
import os
import pty
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, "..", ".."))
DIST = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "dist")
WORK = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else "build-install")
ROOT = os.path.join(WORK, "root")
MIRROR = "http://deb.debian.org/debian"

EXAMPLE = os.path.join(REPO, "examples", "welcome.kvenc")
PASSWORD = "青岚-PQC1-示例"
EXAMPLE_FIRST_LINE = "你好，PQC1！Hello, PQC1 — 这是一段中英文混合的测试明文。"
MODULE = "/usr/lib/kavrin-dec/kavrin-dec-desktop.so"
LAYOUT = os.environ.get("KAVRIN_INSTALL_LAYOUT")
# What a package holds besides its component's files: Debian's own.
DEBIAN_FILES = ("usr/share/doc/", "usr/share/lintian/")


def deb(name):
    found = glob.glob(os.path.join(DIST, name + "_*.deb"))
    if len(found) != 1:
        raise SystemExit(f"expected one {name}_*.deb in {DIST}, found {found}")
    return found[0]


def version():
    return subprocess.run(["dpkg-deb", "-f", deb("kavrin-dec"), "Version"], capture_output=True,
                          text=True, check=True).stdout.strip()


def chroot(*args, **kw):
    return subprocess.run(["chroot", ROOT, *args], capture_output=True, timeout=600, **kw)


def make_root():
    if os.path.exists(os.path.join(ROOT, ".complete")):
        return
    shutil.rmtree(ROOT, ignore_errors=True)
    os.makedirs(WORK, exist_ok=True)
    started = time.monotonic()
    subprocess.run(["debootstrap", "--variant=minbase", "bookworm", ROOT, MIRROR], check=True,
                   stdout=subprocess.DEVNULL)
    print(f"minimal root made in {time.monotonic() - started:.0f} s", file=sys.stderr)
    open(os.path.join(ROOT, ".complete"), "w").close()


def run_on_pty(argv, password, timeout=90):
    """Runs argv on a new pseudo-terminal, types password at the prompt;
    returns (exit status, everything it wrote)."""
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp(argv[0], argv)
    out, typed = b"", False
    deadline = time.monotonic() + timeout
    try:
        while time.monotonic() < deadline:
            ready, _, _ = select.select([fd], [], [], 0.5)
            if ready:
                try:
                    data = os.read(fd, 65536)
                except OSError:
                    break
                if not data:
                    break
                out += data
                if not typed and "密码".encode() in out:
                    os.write(fd, password.encode() + b"\r")
                    typed = True
        else:
            os.kill(pid, signal.SIGKILL)
    finally:
        os.close(fd)
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status), out.decode(errors="replace")


class CommandLineInMinimalRoot(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        make_root()
        # A real system has /proc: the program finds its window module through it.
        proc = os.path.join(ROOT, "proc")
        if not os.path.ismount(proc):
            subprocess.run(["mount", "-t", "proc", "proc", proc], check=True)
            cls.addClassCleanup(subprocess.run, ["umount", proc], check=True)
        pkg = deb("kavrin-dec")
        shutil.copy(pkg, os.path.join(ROOT, "tmp", "kavrin-dec.deb"))
        shutil.copy(EXAMPLE, os.path.join(ROOT, "tmp", "welcome.kvenc"))
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        for step in (["apt-get", "update", "-q"],
                     ["apt-get", "install", "-y", "-q", "--no-install-recommends",
                      "/tmp/kavrin-dec.deb"]):
            run = chroot(*step, env=env)
            if run.returncode != 0:
                raise AssertionError(f"{step} failed:\n" + run.stdout.decode() + run.stderr.decode())

    def test_no_desktop_package_is_installed(self):
        listed = chroot("dpkg-query", "-W", "-f", "${Package}\n", text=True).stdout.split()
        self.assertIn("kavrin-dec", listed)
        for name in ("kavrin-dec-desktop", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libglib2.0-0"):
            self.assertNotIn(name, listed)

    def test_version_line(self):
        run = chroot("kavrin-dec", "-version", text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout, f"kavrin-dec v{version()} (Kavrin 青岚密卷 · kavrin.example · "
                                     "offline · MLKEM768-X25519 · AES-256-GCM)\n")

    def test_the_example_decrypts_on_a_terminal(self):
        status, out = run_on_pty(["chroot", ROOT, "kavrin-dec", "-f", "/tmp/welcome.kvenc"],
                                 PASSWORD)
        self.assertEqual(status, 0, out)
        self.assertIn(EXAMPLE_FIRST_LINE, out)
        self.assertIn("\x1b[2J\x1b[3J\x1b[H", out)

    def test_without_the_window_module_one_sentence(self):
        run = chroot("kavrin-dec", text=True)
        self.assertEqual(run.returncode, 1)
        self.assertEqual(run.stderr.splitlines(), [
            f"✗ 桌面界面未安装 (缺少 {MODULE})：请安装 kavrin-dec-desktop，"
            "或使用命令行参数 (例如 --cli 或 -f 文件)"])

    def test_without_the_desktop_libraries_one_sentence(self):
        # The module alone, taken out of its package: its libraries are missing here.
        with tempfile.TemporaryDirectory() as tmp:
            subprocess.run(["dpkg-deb", "-x", deb("kavrin-dec-desktop"), tmp], check=True)
            shutil.copy(os.path.join(tmp, MODULE.lstrip("/")), ROOT + MODULE)
        try:
            run = chroot("kavrin-dec", text=True)
        finally:
            os.remove(ROOT + MODULE)
        self.assertEqual(run.returncode, 1)
        lines = run.stderr.splitlines()
        self.assertEqual(len(lines), 1, lines)
        self.assertRegex(lines[0], r"^✗ 桌面界面无法加载 \(lib\S+: cannot open shared object file")
        self.assertIn("请安装 kavrin-dec-desktop", lines[0])


def payload(root):
    """{path below root: link target, or None for a file} of every file and
    link, Debian's own files left out."""
    found = {}
    for d, dirs, files in os.walk(root):
        for name in files + [x for x in dirs if os.path.islink(os.path.join(d, x))]:
            path = os.path.join(d, name)
            rel = os.path.relpath(path, root)
            if not rel.startswith(DEBIAN_FILES):
                found[rel] = os.readlink(path) if os.path.islink(path) else None
    return found


class PackagesFollowTheInstallRules(unittest.TestCase):
    def test_each_package_holds_its_component(self):
        self.assertTrue(LAYOUT and os.path.isdir(LAYOUT),
                        "KAVRIN_INSTALL_LAYOUT names no folder (scripts/test.sh makes it)")
        for package, component in (("kavrin-dec", "cli"), ("kavrin-dec-desktop", "desktop")):
            with self.subTest(package=package), tempfile.TemporaryDirectory() as tmp:
                subprocess.run(["dpkg-deb", "-x", deb(package), tmp], check=True)
                installed = payload(os.path.join(LAYOUT, component))
                self.assertTrue(installed, f"nothing installed for {component}")
                self.assertEqual(payload(tmp), installed)


class WindowFromPackages(unittest.TestCase):
    """Both packages on this machine, which has the desktop libraries."""

    def test_apt_accepts_both_packages(self):
        run = subprocess.run(["apt-get", "install", "-s", "-q", deb("kavrin-dec"),
                              deb("kavrin-dec-desktop")], capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertRegex(run.stdout, r"Inst kavrin-dec-desktop ")

    def test_container_files_open_in_a_terminal(self):
        fields = subprocess.run(["dpkg-deb", "-f", deb("kavrin-dec-desktop"), "Recommends"],
                                capture_output=True, text=True, check=True).stdout
        self.assertIn("fonts-noto-cjk |", fields)
        self.assertIn("fonts-symbola |", fields)
        with tempfile.TemporaryDirectory(prefix="kavrin-install-test-") as tmp:
            subprocess.run(["dpkg-deb", "-x", deb("kavrin-dec-desktop"), tmp], check=True)
            mime = os.path.join(tmp, "usr", "share", "mime")
            subprocess.run(["update-mime-database", mime], check=True)
            with open(os.path.join(mime, "globs2"), encoding="utf-8") as f:
                globs = f.read()
            for pattern in ("*.kvenc", "*.pqenc"):
                self.assertIn(f":application/x-kavrin-container:{pattern}\n", globs)
            with open(os.path.join(mime, "magic"), "rb") as f:
                magic = f.read()
            self.assertIn(b"[50:application/x-kavrin-container]\n>0=\x00\x04PQC1", magic)
            apps = os.path.join(tmp, "usr", "share", "applications")
            with open(os.path.join(apps, "kavrin-dec-terminal.desktop"), encoding="utf-8") as f:
                entry = f.read().splitlines()
            for line in ("Exec=kavrin-dec -f %f", "Terminal=true",
                         "MimeType=application/x-kavrin-container;"):
                self.assertIn(line, entry)

    def test_no_arguments_opens_the_window(self):
        with tempfile.TemporaryDirectory(prefix="kavrin-install-test-") as tmp:
            prefix = os.path.join(tmp, "installed")
            for name in ("kavrin-dec", "kavrin-dec-desktop"):
                subprocess.run(["dpkg-deb", "-x", deb(name), prefix], check=True)
            program = os.path.join(prefix, "usr", "bin", "kavrin-dec")  # the packaged symlink
            self.assertTrue(os.path.islink(program))
            read_fd, write_fd = os.pipe()
            xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
                                     "1024x768x24"], pass_fds=[write_fd], stderr=subprocess.DEVNULL)
            os.close(write_fd)
            try:
                display = os.read(read_fd, 16).decode().strip()
                temp = os.path.join(tmp, "t")
                os.mkdir(temp)
                env = {k: v for k, v in os.environ.items() if k != "WAYLAND_DISPLAY"}
                env.update(DISPLAY=":" + display, TMPDIR=temp)
                prog = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE)
                try:
                    # The content filter is compiled while the window is built; from then
                    # on a terminate signal closes it the normal way.
                    deadline = time.monotonic() + 60
                    while not glob.glob(os.path.join(temp, "kavrin-wv2-*", "content-filters")):
                        if prog.poll() is not None or time.monotonic() > deadline:
                            prog.kill()
                            self.fail("the window did not come up: " +
                                      prog.communicate()[1].decode())
                        time.sleep(0.1)
                    prog.send_signal(signal.SIGTERM)
                    self.assertEqual(prog.wait(30), 0)
                    self.assertEqual(os.listdir(temp), [])
                finally:
                    if prog.poll() is None:
                        prog.kill()
                    prog.wait()
                    prog.stderr.close()
            finally:
                xvfb.kill()
                xvfb.wait()
                os.close(read_fd)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
