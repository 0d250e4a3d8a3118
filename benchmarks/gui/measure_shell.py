#!/usr/bin/env python3
"""Measures the shell as a shop runs it: the start-up stages (exec -> window drawn -> navigation
started -> page content painted) and the longest stall of the main thread's loop, for three kinds
of start (empty browser data; the data of a clean end; the data of a whole tree killed), each with
a fresh home folder and with the real one,
idle wake-ups per second of every process with the page loaded, and memory (PSS) of the shell
and of the browser's helper processes. Each figure stands beside that of a bare WebKitGTK program
(build/bin/bare_webkit: one window, one web view, the same data folder kinds, GL setting and page),
started in turns with the shell, and as a ratio to it. Started by scripts/bench-gui; needs Xvfb and
the local certificate (made on first use). Timings on a shared machine are noisy: the load average
is printed beside them, and runs are best compared within one invocation. --loaded N repeats the
idle figures N times with every core busy (stress-ng), as a shared machine under load is. The idle
and memory figures of the two programs are taken side by side over the same window."""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
WINDOW_DRAWN = "trace: main window drawn"
NAVIGATION = "trace: navigation allowed https://localhost:%d/"
BARE_NAVIGATION = "trace: load started https://localhost:%d/"
PAGE_READY = "bridge console ready"
PAGE_PAINTED = "bridge console painted"
STALL = "trace: loop stall "
PROBE_DONE = "trace: loop stall probe done"


def start_xvfb(work):
    read_end, write_end = os.pipe()
    process = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
        pass_fds=(write_end,), stderr=subprocess.DEVNULL)
    os.close(write_end)
    text = b""
    while not text.endswith(b"\n"):
        chunk = os.read(read_end, 32)
        if not chunk:
            break
        text += chunk
    os.close(read_end)
    display = text.decode().strip()
    return process, ":" + display


def start_server(work, certificates):
    port_file = os.path.join(work, "port")
    process = subprocess.Popen(
        [os.path.join(REPO, "scripts/lib/https-server"), os.path.join(REPO, "web"), "0",
         certificates, port_file], stderr=subprocess.DEVNULL)
    for _ in range(400):
        if os.path.exists(port_file) and os.path.getsize(port_file) > 0:
            with open(port_file) as f:
                return process, int(f.read())
        time.sleep(0.05)
    raise RuntimeError("the https server did not start")


class Shell:
    """A program (the host, or the bare one) with its output read line by line, each line with
    its arrival time."""

    def __init__(self, command, environment):
        self.lines = []
        self.started = time.monotonic()
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        env=environment, text=True, bufsize=1)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.append((time.monotonic() - self.started, line.rstrip("\n")))

    def stalls_until(self, moment):
        """The longest loop stall reported up to `moment` (seconds after exec), in ms."""
        longest = 0
        for when, line in list(self.lines):
            if when <= moment and line.startswith(STALL) and line.endswith(" ms") and "done" not in line:
                longest = max(longest, int(line[len(STALL):-3]))
        return longest

    def wait_for(self, text, limit=60):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            for when, line in list(self.lines):
                if text in line:
                    return when
            if self.process.poll() is not None:
                break
            time.sleep(0.01)
        raise RuntimeError("no line with %r; output:\n%s" % (text, "\n".join(l for _, l in self.lines)))


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except OSError:
            continue
    found, queue = [], [pid]
    while queue:
        for child in children.get(queue.pop(), []):
            found.append(child)
            queue.append(child)
    return found


def name(pid):
    with open("/proc/%d/comm" % pid) as f:
        return f.read().strip()


def switches(path):
    total = 0
    with open(path) as f:
        for line in f:
            if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                total += int(line.split()[1])
    return total


def process_switches(pid):
    """Context switches of each thread of the process, by thread id."""
    counts = {}
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            counts[task] = switches("/proc/%d/task/%s/status" % (pid, task))
        except OSError:
            pass
    return counts


def wakeups(before, after):
    """Switches between two samples of the threads alive at the second (a thread that ended
    meanwhile takes its count with it; one born meanwhile counts from zero)."""
    return sum(after[t] - before.get(t, 0) for t in after)


def memory(pid):
    values = {}
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("Rss", "Pss"):
                values[key] = int(rest.split()[0]) / 1024.0
    return values.get("Rss", 0.0), values.get("Pss", 0.0)


STAGES = ("window drawn", "navigation started", "page ready", "content painted",
          "longest loop stall (ms)")
KINDS = ("first", "warm", "unclean")


def stop_tree(shell, signal_number):
    """Ends the shell: SIGTERM to the shell alone (its browser processes follow when their
    connection closes, as after a closed window), or SIGKILL to the whole tree at once (a power
    cut, as far as the data folder can tell). Returns once every process of the tree is gone."""
    pid = shell.process.pid
    tree = descendants(pid)
    for victim in ([pid] + tree if signal_number == signal.SIGKILL else [pid]):
        try:
            os.kill(victim, signal_number)
        except ProcessLookupError:
            pass
    shell.process.wait()
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and any(os.path.exists("/proc/%d" % p) for p in tree):
        time.sleep(0.02)


class Program:
    """How to start one of the two programs measured: the shell, or the bare WebKitGTK program."""

    def __init__(self, label, command, environment, navigation):
        self.label = label
        self.command = command  # the data folder is appended for the bare program
        self.environment = environment
        self.navigation = navigation

    def start(self, data):
        if self.label == "bare":
            return Shell(self.command + [data], self.environment)
        return Shell(self.command, dict(self.environment, VAVEDEREZO_DATA_DIR=data))


def measure_start(program, data):
    """One start up to the page's content painted: the stage times and the longest stall."""
    shell = program.start(data)
    figures = {"window drawn": shell.wait_for(WINDOW_DRAWN),
               "navigation started": shell.wait_for(program.navigation),
               "page ready": shell.wait_for(PAGE_READY)}
    painted = shell.wait_for(PAGE_PAINTED)
    figures["content painted"] = painted
    figures["longest loop stall (ms)"] = shell.stalls_until(painted) / 1000.0
    # What the page does once painted (storage, the bridge's first calls) is part of the data the
    # next start finds.
    time.sleep(1)
    return shell, figures


def measure_kinds(programs, work, runs):
    """`runs` starts of each kind and program, the programs in turns, each in a data folder of its
    kind: first (empty), warm (left by a start that ended with SIGTERM), unclean (left by a start
    whose whole tree was killed)."""
    results = {(kind, p.label): [] for kind in KINDS for p in programs}
    loads = {}
    for kind in KINDS:
        folders = {p.label: os.path.join(work, p.label + "-data-" + kind) for p in programs}
        ending = signal.SIGKILL if kind == "unclean" else signal.SIGTERM
        if kind != "first":
            for p in programs:
                shell, _ = measure_start(p, folders[p.label])  # fills the folder
                stop_tree(shell, ending)
        for run in range(runs):
            # Alternating which goes first keeps a drift of the machine's load out of the ratio.
            for p in (programs if run % 2 == 0 else programs[::-1]):
                if kind == "first":
                    shutil.rmtree(folders[p.label], ignore_errors=True)
                shell, figures = measure_start(p, folders[p.label])
                results[(kind, p.label)].append(figures)
                stop_tree(shell, ending)
        loads[kind] = load_average()
    return results, loads


def median(values):
    values = sorted(values)
    middle = len(values) // 2
    return values[middle] if len(values) % 2 else (values[middle - 1] + values[middle]) / 2


def print_kinds(title, results, loads, programs):
    print(title)
    for kind in KINDS:
        print("  %s start (load average %s):" % (kind, loads[kind]))
        print("    %-30s %-22s %-22s %s" % ("", "ours", "bare", "ours / bare"))
        for stage in STAGES:
            ours = [r[stage] for r in results[(kind, "ours")]]
            cells = ["%6.0f (worst %4.0f)" % (median(ours), max(ours)) if stage.startswith("longest")
                     else "%6.3f (worst %5.3f)" % (median(ours), max(ours))]
            ratio = ""
            if not stage.startswith("longest") and len(programs) > 1:
                bare = [r[stage] for r in results[(kind, "bare")]]
                cells.append("%6.3f (worst %5.3f)" % (median(bare), max(bare)))
                ratio = "%.3f" % (median(ours) / median(bare))
            else:
                cells.append("")
            print("    %-30s %-22s %-22s %s" % (stage + ("" if stage.startswith("longest") else " (s)"),
                                                cells[0], cells[1], ratio))


def idle_figures(shells, settle_seconds, idle_seconds):
    """Wake-ups per second of each of `shells` (label -> Shell, running side by side) over the same
    `idle_seconds`, `settle_seconds` after the start-up (and the shell's stall probe) ended: the main
    thread's, each process's, the tree's."""
    if "ours" in shells:
        try:
            shells["ours"].wait_for(PROBE_DONE, limit=15)
        except RuntimeError:
            print("(no loop stall probe in this host: its stall figures are not measured)")
    time.sleep(settle_seconds)  # the page settles (fonts, late timers, garbage collections)
    before = {}
    for label, shell in shells.items():
        pid = shell.process.pid
        helpers = descendants(pid)
        before[label] = (helpers, switches("/proc/%d/task/%d/status" % (pid, pid)), process_switches(pid),
                         {h: process_switches(h) for h in helpers})
    time.sleep(idle_seconds)
    result = {}
    for label, shell in shells.items():
        pid = shell.process.pid
        helpers, main_before, process_before, helpers_before = before[label]
        figures = {"main": (switches("/proc/%d/task/%d/status" % (pid, pid)) - main_before) / idle_seconds,
                   "process": wakeups(process_before, process_switches(pid)) / idle_seconds,
                   "helpers": []}
        figures["tree"] = figures["process"]
        for helper in helpers:
            try:
                rate = wakeups(helpers_before[helper], process_switches(helper)) / idle_seconds
                figures["tree"] += rate
                figures["helpers"].append((name(helper), rate))
            except OSError:
                pass
        result[label] = figures
    return result


def tree_memory(shell):
    """(name, RSS, PSS) of each process of the tree, in MiB (not rounded: the ratio of the trees'
    sums is taken to a thousandth)."""
    pid = shell.process.pid
    rows = [(name(pid),) + memory(pid)]
    for helper in descendants(pid):
        try:
            rows.append((name(helper),) + memory(helper))
        except OSError:
            pass
    return rows


def loaded_idle_runs(programs, data, args):
    """The idle figures of `args.loaded` starts of each program while stress-ng keeps every core
    busy: a timer that only stays armed when the machine is slow shows in some of them."""
    cores = os.cpu_count() or 1
    stress = subprocess.Popen(["stress-ng", "--cpu", str(cores), "--timeout", "0", "--quiet"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        print("idle wake-ups per second on a loaded machine (stress-ng --cpu %d), over %.0f s, "
              "%.0f s after the probe ended, each run:" % (cores, args.idle_seconds, args.settle_seconds))
        for run in range(args.loaded):
            shells = {p.label: measure_start(p, data[p.label])[0] for p in programs}
            figures = idle_figures(shells, args.settle_seconds, args.idle_seconds)
            for shell in shells.values():
                stop_tree(shell, signal.SIGTERM)
            cells = ["%s: main thread %6.2f, tree %6.2f" % (label, f["main"], f["tree"])
                     for label, f in figures.items()]
            print("  run %2d  %s  (load average %s)" % (run + 1, "   ".join(cells), load_average()))
    finally:
        stress.terminate()
        stress.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default=os.path.join(REPO, "build/bin/vavederezo"))
    parser.add_argument("--module-dir", default=os.path.join(REPO, "build/bin/data"),
                        help="folder with the app.so to load (build/test-module: the tests' stand-in)")
    parser.add_argument("--runs", type=int, default=3, help="starts of each kind, for each home folder")
    parser.add_argument("--homes", default="fresh,real",
                        help="home folders to start with: fresh (an empty one), real (this user's)")
    parser.add_argument("--idle-seconds", type=float, default=20)
    parser.add_argument("--settle-seconds", type=float, default=15,
                        help="wait after the stall probe ends before the idle figures are taken; "
                        "WebKit collects garbage (its helper threads) and exchanges a round of "
                        "messages with the page's process 10-25 s after the start, later only its "
                        "periodic work remains: the default measures the settled tree")
    parser.add_argument("--bare", default=os.path.join(REPO, "build/bin/bare_webkit"),
                        help="the bare WebKitGTK program measured beside the shell ('' for none)")
    parser.add_argument("--loaded", type=int, default=0,
                        help="then N more idle measurements of each program with every core busy")
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="vavederezo-bench-")
    module = os.path.join(work, "module")
    os.makedirs(module)
    os.symlink(os.path.join(os.path.abspath(args.module_dir), "app.so"), os.path.join(module, "app.so"))
    xvfb, display = start_xvfb(work)
    # The bare program has a display of its own: side by side on one, the two windows would cover
    # each other, and a covered web view is drawn differently.
    bare_xvfb, bare_display = start_xvfb(work)
    server, port = start_server(work, os.path.join(REPO, "build/run/tls"))
    with open(os.path.join(module, "settings.json"), "w") as f:
        f.write('{"productionHost": "localhost:%d", "developmentHost": "localhost:%d"}\n' % (port, port))
    environment = dict(os.environ, DISPLAY=display, VAVEDEREZO_TRACE="1",
                       VAVEDEREZO_MODULE_DIR=module, GSETTINGS_BACKEND="memory")
    environment.pop("DBUS_SESSION_BUS_ADDRESS", None)
    address = "https://localhost:%d/" % port
    try:
        print("module: %s" % os.path.abspath(args.module_dir))
        print("load average before: %s" % load_average())
        for home in args.homes.split(","):
            env = dict(environment)  # the last one's also serves the idle figures below
            if home == "fresh":
                env["HOME"] = os.path.join(work, "home")
                os.makedirs(env["HOME"], exist_ok=True)
                for variable in ("XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"):
                    env.pop(variable, None)
            programs = [Program("ours", [args.host], env, NAVIGATION % port)]
            if args.bare:
                # What the shell does to its own environment before GTK starts (no session bus to
                # launch, classic scrollbars), so the two differ only in what they do.
                bare_env = dict(env, DISPLAY=bare_display, DBUS_SESSION_BUS_ADDRESS="disabled:",
                                GTK_OVERLAY_SCROLLING=env.get("GTK_OVERLAY_SCROLLING", "0"))
                programs.append(Program("bare", [args.bare, address], bare_env, BARE_NAVIGATION % port))
            results, loads = measure_kinds(programs, os.path.join(work, home), args.runs)
            print_kinds("start-up with the %s home folder, seconds after exec, median of %d, the two "
                        "programs in turns (first: empty browser data; warm: the data of a start ended "
                        "with SIGTERM; unclean: of a start whose whole tree was killed):" %
                        (home, args.runs), results, loads, programs)

        # The idle figures: a warm start, once the stall probe has ended by itself.
        data = {p.label: os.path.join(work, home, p.label + "-data-warm") for p in programs}
        # Both run side by side over the same window: the same load for both, and the pages the
        # two trees share with each other (libraries, fonts) count half to each in PSS.
        shells = {p.label: measure_start(p, data[p.label])[0] for p in programs}
        idle = idle_figures(shells, args.settle_seconds, args.idle_seconds)
        measured = {label: (idle[label], tree_memory(shell)) for label, shell in shells.items()}
        for shell in shells.values():
            stop_tree(shell, signal.SIGTERM)
        print("idle wake-ups per second, page loaded, over %.0f s from %.0f s after the probe ended "
              "(load average %s):" % (args.idle_seconds, args.settle_seconds, load_average()))
        for p in programs:
            figures = measured[p.label][0]
            print("  %s:" % p.label)
            print("    main thread (GLib + Asio loop):     %.2f" % figures["main"])
            print("    %-36s %.2f" % (p.label + " process, all threads:", figures["process"]))
            for helper, rate in figures["helpers"]:
                print("    %-36s %.2f" % (helper + " (all threads):", rate))
            print("    %-36s %.2f" % ("whole process tree:", figures["tree"]))
        if len(programs) > 1:
            print("  tree, ours / bare: %.2f" % (measured["ours"][0]["tree"] / max(measured["bare"][0]["tree"], 0.01)))
        print("memory (MiB):")
        totals = {}
        for p in programs:
            totals[p.label] = 0
            print("  %s:" % p.label)
            for process, rss, pss in measured[p.label][1]:
                totals[p.label] += pss
                print("    %-24s RSS %7.1f  PSS %7.1f" % (process, rss, pss))
            print("    %-24s             PSS %7.1f" % ("all together", totals[p.label]))
        if len(programs) > 1:
            print("  PSS of the tree, ours / bare: %.3f" % (totals["ours"] / totals["bare"]))
        print("load average after: %s" % load_average())
        if args.loaded:
            loaded_idle_runs(programs, data, args)
    finally:
        for process in (server, xvfb, bare_xvfb):
            process.terminate()
            process.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
