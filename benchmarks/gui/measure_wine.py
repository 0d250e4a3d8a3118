#!/usr/bin/env python3
"""The Windows host under Wine beside a Wine reference program, in one run on one virtual display:
the time from exec to the window shown (the host's "main window shown" trace line), and the idle
wake-ups per second and CPU use (context switches of every thread of the program's Wine process, over
--idle-seconds after --settle-seconds) of the host and of Wine's notepad. The figure that matters is
their ratio: Wine's own threads wake a program now and then, so an absolute count means little.
(Notepad has the focus: it blinks its caret, about 10 wake-ups a second; without the focus it
sleeps throughout.)
The host is measured three times: with its window showing the loading indicator (Wine has no
browser runtime) while the indicator moves, about 60 frames a second; after the indicator has come
to rest (its time is --moves-for seconds here, 60 in a shop by default), where nothing is drawn
until someone touches the window; and minimised. The last two leave only the loop's own wake-ups.

Runs build-win/bin/vavederezo.exe with its module and build-win/bin/window-probe.exe; a fresh Wine
prefix of its own.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from measure_shell import process_switches, start_xvfb, wakeups  # noqa: E402

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
WINDOW_SHOWN = "trace: main window shown"


def wait_for_line(path, line, process, limit):
    start = time.monotonic()
    while time.monotonic() - start < limit:
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                if any(l.rstrip("\r\n") == line for l in f):
                    return True
        except OSError:
            pass
        if process.poll() is not None:
            return False
        time.sleep(0.005)
    return False


def cpu_seconds(pid):
    """User and system time of the process so far, in seconds."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def idle_rate(pids, seconds):
    """Wake-ups per second and CPU use (percent of one core) of each process over `seconds`."""
    before = {pid: (process_switches(pid), cpu_seconds(pid)) for pid in pids}
    time.sleep(seconds)
    return {pid: (wakeups(before[pid][0], process_switches(pid)) / seconds,
                  100 * (cpu_seconds(pid) - before[pid][1]) / seconds) for pid in pids}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default=os.path.join(REPO, "build-win/bin/vavederezo.exe"))
    parser.add_argument("--probe", default=os.path.join(REPO, "build-win/bin/window-probe.exe"))
    parser.add_argument("--runs", type=int, default=3, help="starts of the host timed to its window")
    parser.add_argument("--idle-seconds", type=float, default=10)
    parser.add_argument("--settle-seconds", type=float, default=15)
    parser.add_argument("--moves-for", type=int, default=40,
                        help="the host's loadingIndicatorMovesForSeconds; longer than settle and idle together")
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="vavederezo-bench-wine-")
    prefix = os.path.join(work, "prefix")
    subprocess.run([os.path.join(REPO, "tests/win32/wine-prefix"), prefix], check=True)
    xvfb, display = start_xvfb(work)
    settings = os.path.join(work, "settings.json")
    with open(settings, "w") as f:
        f.write('{"loadingIndicatorMovesForSeconds": %d}\n' % args.moves_for)
    environment = dict(os.environ, DISPLAY=display, WINEPREFIX=prefix, WINEDEBUG="-all",
                       WINEDLLOVERRIDES="mscoree,mshtml=", HOME=os.path.join(prefix, ".home"),
                       VAVEDEREZO_TRACE="1", VAVEDEREZO_SETTINGS="Z:" + settings.replace("/", "\\"),
                       VAVEDEREZO_DATA_DIR="Z:" + os.path.join(work, "data").replace("/", "\\"))
    processes = []

    def start(program, log):
        out = open(log, "w")
        process = subprocess.Popen(["wine", program], env=environment, stdout=out, stderr=subprocess.STDOUT)
        processes.append(process)
        return process

    try:
        # A reference first: it starts the prefix's Wine session, so the host's starts are timed
        # against a running session, as on a PC where Windows is up.
        # By its path: "wine notepad" would measure start.exe, which waits for notepad.
        notepad = start("C:\\windows\\system32\\notepad.exe", os.path.join(work, "notepad.log"))
        time.sleep(3)
        shown = []
        host = None
        for run in range(args.runs):
            log = os.path.join(work, "host-%d.log" % run)
            began = time.monotonic()
            host = start(args.host, log)
            if not wait_for_line(log, WINDOW_SHOWN, host, 60):
                print("the host showed no window; its output:", file=sys.stderr)
                print(open(log, errors="replace").read(), file=sys.stderr)
                return 1
            shown.append((time.monotonic() - began) * 1000)
            if run + 1 < args.runs:
                host.kill()
                host.wait()
        # The reference measured is started last, so that it has the focus and blinks its caret as
        # a program in use does; without the focus it sleeps throughout and gives no ratio.
        notepad.kill()
        notepad.wait()
        notepad = start("C:\\windows\\system32\\notepad.exe", os.path.join(work, "notepad-2.log"))
        time.sleep(args.settle_seconds)
        shown_rates = idle_rate([host.pid, notepad.pid], args.idle_seconds)
        if not wait_for_line(log, "trace: loading indicator at rest", host, args.moves_for + 10):
            print("the indicator did not come to rest", file=sys.stderr)
            return 1
        time.sleep(args.settle_seconds)
        resting_rates = idle_rate([host.pid, notepad.pid], args.idle_seconds)
        subprocess.run(["wine", args.probe, "minimise", "Vavederezo"], env=environment,
                       stdout=subprocess.DEVNULL, check=True)
        time.sleep(args.settle_seconds)
        minimised_rates = idle_rate([host.pid, notepad.pid], args.idle_seconds)
        print("exec to window shown under Wine (ms), %d runs: %s (median %.0f)" %
              (len(shown), " ".join("%.0f" % s for s in shown), sorted(shown)[len(shown) // 2]))
        print("idle wake-ups per second under Wine, each over %.0f s from %.0f s after the change:" %
              (args.idle_seconds, args.settle_seconds))
        for label, rates in (("window shown, loading indicator moving", shown_rates),
                             ("window shown, loading indicator at rest", resting_rates),
                             ("window minimised", minimised_rates)):
            (host_rate, host_cpu), (notepad_rate, notepad_cpu) = rates[host.pid], rates[notepad.pid]
            if notepad_rate > 0:
                ratio = "%.2f" % (host_rate / notepad_rate)
            else:
                ratio = "none: the reference slept throughout" + (", and so did the host" if host_rate == 0 else "")
            print("  %s: vavederezo.exe %.1f, notepad %.1f, ratio %s (goal: at most 2); "
                  "CPU: vavederezo.exe %.1f %%, notepad %.1f %%" %
                  (label, host_rate, notepad_rate, ratio, host_cpu, notepad_cpu))
        return 0
    finally:
        for process in processes:
            if process.poll() is None:
                process.kill()
            process.wait()
        subprocess.run(["wineserver", "-k"], env=environment, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=environment, stderr=subprocess.DEVNULL)
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
