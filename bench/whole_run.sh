#!/usr/bin/env bash
# Whole-run timing of `kavrin-dec -f` through a pseudo-terminal: from the
# password's Enter to the first countdown line, each run in a fresh process
# after a few seconds idle (cold), beside Debian's `argon2` command on the
# container's cost run the same way. Meant for a mode 3 container at
# (t, m KiB, p) = (3, 262144, 4) holding 1 MiB of plaintext.
#
#   bash bench/whole_run.sh CONTAINER PASSWORD [T M P] 
#   KAVRIN_DEC=build/kavrin-dec IDLE=4 RUNS=5 bash bench/whole_run.sh c.kvenc 'pw'
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 2 ]; then
  echo "usage: $0 CONTAINER PASSWORD [T M P]" >&2
  exit 2
fi
export WR_CONTAINER=$1 WR_PASSWORD=$2
export WR_T=${3:-3} WR_M=${4:-262144} WR_P=${5:-4}
export WR_BINARY=${KAVRIN_DEC:-build/kavrin-dec} WR_IDLE=${IDLE:-4} WR_RUNS=${RUNS:-5}

exec python3 - <<'PY'
import os, pty, select, signal, statistics, subprocess, sys, time

binary = os.environ["WR_BINARY"]
container = os.environ["WR_CONTAINER"]
password = os.environ["WR_PASSWORD"].encode()
idle = float(os.environ["WR_IDLE"])
runs = int(os.environ["WR_RUNS"])
t, m, p = os.environ["WR_T"], os.environ["WR_M"], os.environ["WR_P"]
PROMPT = "请输入传递解密密码: ".encode()
COUNTDOWN = "⏱ 原数据将在".encode()
TIMEOUT = 120.0


def read_until(fd, marker, seen, deadline):
    """Reads from the terminal until marker shows up; keeps the output drained."""
    while marker not in seen:
        left = deadline - time.monotonic()
        if left <= 0:
            raise TimeoutError("no %r in the output" % marker.decode())
        ready, _, _ = select.select([fd], [], [], left)
        if not ready:
            continue
        try:
            chunk = os.read(fd, 1 << 16)
        except OSError:
            chunk = b""
        if not chunk:
            raise EOFError("the program ended before %r:\n%s" % (marker.decode(), seen[-2000:].decode(errors="replace")))
        # Keep only a tail: the plaintext itself can be megabytes.
        seen = (seen + chunk)[-max(4096, 2 * len(marker)):]
    return seen


def one_run():
    pid, fd = pty.fork()
    if pid == 0:
        os.environ["TERM"] = os.environ.get("TERM", "xterm")
        os.execv(binary, [binary, "-f", container])
    deadline = time.monotonic() + TIMEOUT
    try:
        seen = read_until(fd, PROMPT, b"", deadline)
        os.write(fd, password + b"\r")
        start = time.perf_counter()
        read_until(fd, COUNTDOWN, b"", deadline)
        took = time.perf_counter() - start
        os.write(fd, b"\x03")  # Ctrl+C: the program wipes and ends at once
        while True:
            ready, _, _ = select.select([fd], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                raise TimeoutError("the program did not end after Ctrl+C")
            try:
                if not os.read(fd, 1 << 16):
                    break
            except OSError:
                break
        _, status = os.waitpid(pid, 0)
        if os.waitstatus_to_exitcode(status) != 0:
            raise RuntimeError("exit status %d" % os.waitstatus_to_exitcode(status))
        return took
    except BaseException:
        try:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
        except OSError:
            pass
        raise
    finally:
        os.close(fd)


def debian_run():
    start = time.perf_counter()
    subprocess.run(["argon2", "0123456789abcdef", "-id", "-t", t, "-k", m, "-p", p, "-l", "32", "-r"],
                   input=password, stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


ours, debian = [], []
for _ in range(runs):
    time.sleep(idle)
    ours.append(one_run())
    time.sleep(idle)
    debian.append(debian_run())
with open("/proc/loadavg") as f:
    load = " ".join(f.read().split()[:3])
o, d = statistics.median(ours), statistics.median(debian)
print("kavrin-dec -f %s, Enter to first countdown line, cold (%g s idle), median of %d: %.3f s"
      % (container, idle, runs, o))
print("  runs: " + " ".join("%.3f" % x for x in ours))
print("argon2 command, t=%s m=%s p=%s, whole process, same regime: %.3f s (ours is %.0f%% of it)"
      % (t, m, p, d, 100 * o / d))
print("load average: " + load)
PY
