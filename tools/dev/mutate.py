#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Mutation runner of the driver sources; see scripts/mutate.sh for usage.

Each worker owns a copy of the tree and its own build directory under
build/mutate/ (host build, no sanitizers, -O1). The person's own tree is
never written: mutants are applied to the copies only, and each copy is
restored byte for byte after every mutant, on Ctrl-C and on errors; a
journal in each copy restores a mutant that a killed run left behind.
"""

import argparse
import fnmatch
import hashlib
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mutate_gen  # noqa: E402

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SRC = os.path.join("driver", "src")


def _driver_dirs():
    """The driver's source folders, as driver/src/layers.txt lists them."""
    with open(os.path.join(REPO, SRC, "layers.txt"), encoding="utf-8") as fh:
        names = [line.split()[0] for line in fh if line[:1].isalpha()]
    return tuple(os.path.join(SRC, name) for name in names)


DRIVER_DIRS = _driver_dirs()
USAGE_DIRS = DRIVER_DIRS + (os.path.join("driver", "include"), os.path.join("driver", "board"),
                            os.path.join("driver", "firmware"), "uefi", "tests")


def is_driver_source(rel):
    return any(rel == d or rel.startswith(d + os.sep) for d in DRIVER_DIRS)


EQUIVALENT_FILE = os.path.join("tools", "dev", "mutate-equivalent.txt")
SKIP_COPY = {".git", "build", "out"}
OUTCOMES = ("killed", "survived", "timeout", "equivalent", "not-viable")


def log(msg):
    print(msg, flush=True)


# --------------------------------------------------------------------------
# Sources and mutants

def source_files(paths):
    """Driver sources named by the arguments (files or folders), relative
    to the repository root."""
    if not paths:
        paths = list(DRIVER_DIRS)
    out = []
    for p in paths:
        full = os.path.normpath(os.path.join(os.getcwd(), p))
        for base in (REPO, os.path.join(REPO, SRC)):
            if not os.path.exists(full):
                full = os.path.normpath(os.path.join(base, p))
        rel = os.path.relpath(full, REPO)
        if rel.startswith("..") or not is_driver_source(rel):
            raise SystemExit(f"mutate: {p}: not driver code (folders: {', '.join(DRIVER_DIRS)})")
        if os.path.isdir(full):
            for root, dirs, files in os.walk(full):
                dirs.sort()
                for f in sorted(files):
                    if f.endswith((".cpp", ".h")):
                        out.append(os.path.relpath(os.path.join(root, f), REPO))
        elif full.endswith((".cpp", ".h")):
            out.append(rel)
        else:
            raise SystemExit(f"mutate: {p}: not a C++ source")
    seen = set()
    return [f for f in out if not (f in seen or seen.add(f))]


def usage_index():
    texts = []
    for d in USAGE_DIRS:
        for root, _, files in os.walk(os.path.join(REPO, d)):
            for f in files:
                if f.endswith((".cpp", ".h")):
                    with open(os.path.join(root, f), encoding="utf-8", errors="replace") as fh:
                        texts.append(fh.read())
    return mutate_gen.UsageIndex(texts)


def load_equivalents(path):
    entries = []
    if not os.path.exists(path):
        return entries
    with open(path, encoding="utf-8") as fh:
        for number, line in enumerate(fh, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            parts = line.split(None, 2)
            if len(parts) < 3:
                raise SystemExit(f"{path}:{number}: want '<file> <mutant id> <reason>'")
            entries.append({"file": parts[0], "pattern": parts[1], "reason": parts[2],
                            "line": number, "used": False})
    return entries


def equivalent_reason(entries, mutant):
    for e in entries:
        if e["file"] == mutant.path and fnmatch.fnmatchcase(mutant.id, e["pattern"]):
            e["used"] = True
            return e["reason"]
    return None


# --------------------------------------------------------------------------
# Worker copies

def sync_tree(src, dst):
    """Makes dst a copy of src (without .git and build folders). Only files
    whose contents differ are copied, and they get a fresh time, so ninja
    rebuilds exactly what changed, a file restored after a mutant included."""
    wanted = set()
    for root, dirs, files in os.walk(src):
        rel_root = os.path.relpath(root, src)
        if rel_root == ".":
            dirs[:] = [d for d in dirs if d not in SKIP_COPY]
        for f in files:
            rel = os.path.normpath(os.path.join(rel_root, f))
            s = os.path.join(src, rel)
            d = os.path.join(dst, rel)
            if not os.path.isfile(s):
                continue
            wanted.add(rel)
            try:
                with open(s, "rb") as fh:
                    data = fh.read()
            except OSError:
                continue
            try:
                with open(d, "rb") as fh:
                    if fh.read() == data:
                        if os.stat(d).st_mode != os.stat(s).st_mode:
                            shutil.copymode(s, d)
                        continue
            except OSError:
                pass
            os.makedirs(os.path.dirname(d), exist_ok=True)
            with open(d, "wb") as fh:
                fh.write(data)
            shutil.copymode(s, d)
    for root, dirs, files in os.walk(dst):
        for f in files:
            rel = os.path.relpath(os.path.join(root, f), dst)
            if rel not in wanted:
                os.remove(os.path.join(root, f))


class Journal:
    """Records the file a worker has mutated, with its original bytes, so a
    later run can restore it whatever stopped this one."""

    def __init__(self, worker_dir):
        self.path = os.path.join(worker_dir, "mutated.json")
        self.backup = os.path.join(worker_dir, "mutated.orig")

    def begin(self, target, original):
        with open(self.backup, "wb") as fh:
            fh.write(original)
        with open(self.path + ".tmp", "w") as fh:
            json.dump({"file": target, "sha256": hashlib.sha256(original).hexdigest()}, fh)
        os.replace(self.path + ".tmp", self.path)

    def end(self):
        for p in (self.path, self.backup):
            try:
                os.remove(p)
            except FileNotFoundError:
                pass

    def recover(self):
        if not os.path.exists(self.path):
            return
        with open(self.path) as fh:
            entry = json.load(fh)
        with open(self.backup, "rb") as fh:
            original = fh.read()
        if hashlib.sha256(original).hexdigest() != entry["sha256"]:
            raise SystemExit(f"mutate: {self.backup} is damaged; delete {os.path.dirname(self.path)}")
        with open(entry["file"], "wb") as fh:
            fh.write(original)
        log(f"mutate: restored {entry['file']} left mutated by an earlier run")
        self.end()


class ProcessTable:
    """Process groups of the children that are running, so that an interrupt
    can stop them all."""

    def __init__(self):
        self.lock = threading.Lock()
        self.groups = set()
        self.stopping = False

    def run(self, cmd, cwd, timeout, log_path=None, env=None):
        """Runs cmd in its own process group. Returns (status, seconds, output);
        status is the exit code, or None when the time limit ran out."""
        if self.stopping:
            raise KeyboardInterrupt
        out = open(log_path, "wb") if log_path else subprocess.DEVNULL
        start = time.monotonic()
        try:
            proc = subprocess.Popen(cmd, cwd=cwd, stdout=out, stderr=subprocess.STDOUT,
                                    stdin=subprocess.DEVNULL, start_new_session=True, env=env)
            with self.lock:
                self.groups.add(proc.pid)
            try:
                code = proc.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                self.kill(proc.pid)
                proc.wait()
                code = None
            finally:
                with self.lock:
                    self.groups.discard(proc.pid)
        finally:
            if log_path:
                out.close()
        if self.stopping:
            raise KeyboardInterrupt
        return code, time.monotonic() - start

    @staticmethod
    def kill(pgid):
        try:
            os.killpg(pgid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    def stop_all(self):
        self.stopping = True
        with self.lock:
            for pgid in list(self.groups):
                self.kill(pgid)


PROCS = ProcessTable()


class Worker:
    def __init__(self, index, root, sanitize, build_jobs, coverage=False):
        self.index = index
        self.coverage = coverage
        self.dir = os.path.join(root, "cov" if coverage else f"w{index}")
        self.src = os.path.join(self.dir, "src")
        self.build = os.path.join(self.dir, "build")
        self.sanitize = sanitize
        self.build_jobs = build_jobs
        self.journal = Journal(self.dir)
        self.mutated = None  # (path, original bytes) while a mutant is applied
        self.logs = os.path.join(self.dir, "logs")

    def prepare(self):
        os.makedirs(self.src, exist_ok=True)
        os.makedirs(self.logs, exist_ok=True)
        self.journal.recover()
        sync_tree(REPO, self.src)
        # -w: a mutant that only draws a warning (an unused variable, a
        # constant that no longer fits) still tells something, so warnings
        # do not stop this build; the firmware build is not needed.
        flags = "-O0 -w --coverage" if self.coverage else "-O1 -w"
        cmd = ["cmake", "-S", self.src, "-B", self.build, "-G", "Ninja",
               "-DCMAKE_BUILD_TYPE=Debug", f"-DCMAKE_CXX_FLAGS_DEBUG={flags}",
               f"-DCMAKE_C_FLAGS_DEBUG={flags}", "-DCMAKE_C_COMPILER=gcc",
               "-DCMAKE_CXX_COMPILER=g++", "-DIPMI_FIRMWARE=OFF",
               f"-DIPMI_SANITIZE={'ON' if self.sanitize else 'OFF'}"]
        if self.coverage:
            cmd += [f"-DCMAKE_{kind}_LINKER_FLAGS=--coverage" for kind in ("EXE", "SHARED", "MODULE")]
        stamp = os.path.join(self.dir, "configure.json")
        old = None
        if os.path.exists(stamp):
            with open(stamp) as fh:
                old = json.load(fh)
        if old != cmd or not os.path.exists(os.path.join(self.build, "build.ninja")):
            code, _ = PROCS.run(cmd, self.dir, None, os.path.join(self.logs, "configure.log"))
            if code != 0:
                raise SystemExit(f"mutate: configuring {self.build} failed; see {self.logs}/configure.log")
            with open(stamp, "w") as fh:
                json.dump(cmd, fh)
        code, _ = PROCS.run(["ninja", "-j", str(self.build_jobs)], self.build, None,
                            os.path.join(self.logs, "build.log"))
        if code != 0:
            raise SystemExit(f"mutate: the unmutated tree does not build in {self.build}; "
                             f"see {self.logs}/build.log")

    def apply(self, mutant):
        target = os.path.join(self.src, mutant.path)
        with open(target, "rb") as fh:
            original = fh.read()
        text = original.decode("utf-8")
        mutated = mutate_gen.apply_mutant(text, mutant).encode("utf-8")
        self.journal.begin(target, original)
        self.mutated = (target, original)
        with open(target, "wb") as fh:
            fh.write(mutated)

    def restore(self):
        if self.mutated is None:
            return
        target, original = self.mutated
        with open(target, "wb") as fh:
            fh.write(original)
        with open(target, "rb") as fh:
            if fh.read() != original:
                raise SystemExit(f"mutate: could not restore {target}")
        self.mutated = None
        self.journal.end()


# --------------------------------------------------------------------------
# Tests and what they depend on

class TestGroup:
    """A unit of one test run: one test suite of a GoogleTest program (the
    CTest tests of that suite), or one other CTest test."""

    def __init__(self, key, program, cmd, cwd, targets, names, gtest, source=""):
        self.key = key
        self.program = program  # the program, relative to the build
        self.gtest = gtest
        self.cmd = cmd
        self.cwd = cwd
        self.targets = targets  # ninja targets the program needs, relative to the build
        self.names = names
        self.source = source  # test source that defines the suite, when known
        # Whether the coverage counters of a run see everything it executed:
        # not so for a suite whose test code ends child processes with _exit
        # (fork helpers, death tests), whose counters are never written.
        self.trusted = not gtest
        self.baseline = 0.0

    def command(self, worker, dir0):
        """The command in another worker's copy: every path of the first
        worker's copy moved to this worker's."""
        def move(p):
            return worker.dir + p[len(dir0):] if p == dir0 or p.startswith(dir0 + os.sep) else p
        cmd = [move(c) for c in self.cmd]
        if self.gtest:
            cmd += ["--gtest_filter=" + ":".join(self.names), "--gtest_fail_fast", "--gtest_brief=1"]
        return cmd, move(self.cwd)


_FORK_RE = re.compile(r"\bfork\s*\(|_DEATH\s*\(|\b(?:EXPECT|ASSERT)_EXIT\s*\(|\b_exit\s*\(|RunExpectingFault")
_SUITE_RE = re.compile(r"^\s*(?:TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\s*\(\s*(\w+)\s*,", re.M)


def suite_sources(src):
    """Test suite name -> (the test source (relative) that defines it,
    whether that source forks or ends processes with _exit)."""
    where = {}
    for root, _, files in os.walk(os.path.join(src, "tests")):
        for f in files:
            if f.endswith(".cpp"):
                path = os.path.join(root, f)
                with open(path, encoding="utf-8", errors="replace") as fh:
                    text = fh.read()
                forks = bool(_FORK_RE.search(text))
                for m in _SUITE_RE.finditer(text):
                    where.setdefault(m.group(1), (os.path.relpath(path, src), forks))
    return where


def ninja_lines(build, *args):
    res = subprocess.run(["ninja", "-C", build, "-t"] + list(args), capture_output=True, text=True)
    if res.returncode != 0:
        raise SystemExit(f"mutate: ninja -t {' '.join(args)} failed: {res.stderr.strip()}")
    return res.stdout.splitlines()


def discover_tests(build, src, labels):
    res = subprocess.run(["ctest", "--show-only=json-v1"], cwd=build, capture_output=True, text=True)
    if res.returncode != 0:
        raise SystemExit(f"mutate: ctest --show-only failed in {build}:\n{res.stderr}")
    tests = json.loads(res.stdout)["tests"]
    outputs = set()
    for line in ninja_lines(build, "targets", "all"):
        outputs.add(line.rsplit(": ", 1)[0])
    sources = suite_sources(src)
    groups = {}
    for t in tests:
        cmd = t.get("command") or []
        props = {p["name"]: p["value"] for p in t.get("properties", [])}
        if labels and not set(props.get("LABELS", [])) & labels:
            continue
        if props.get("DISABLED"):
            continue
        cwd = props.get("WORKING_DIRECTORY", build)
        targets = []
        for arg in cmd:
            if not arg.startswith(build + os.sep):
                continue
            rel = os.path.relpath(arg, build)
            if rel in outputs:
                targets.append(rel)
            else:
                # A folder of programs (the benchmark smoke test).
                targets.extend(sorted(o for o in outputs if o.startswith(rel + "/")
                                      and "/" not in o[len(rel) + 1:] and "." not in os.path.basename(o)
                                      and "CMakeFiles" not in o))
        if not targets:
            continue  # runs nothing this build makes: not a test of driver code
        gtest = [a for a in cmd if a.startswith("--gtest_filter=")]
        if gtest:
            name = gtest[0][len("--gtest_filter="):]
            suite = name.split(".", 1)[0]
            program = os.path.relpath(cmd[0], build)
            key = f"{program}:{suite}"
            g = groups.get(key)
            if g is None:
                extra = [a for a in cmd[1:] if a.startswith("--gtest_also_run_disabled_tests")]
                source, forks = sources.get(suite.split("/")[-1], ("", True))
                g = groups[key] = TestGroup(key, program, [cmd[0]] + extra, cwd, targets, [], True,
                                            source)
                g.trusted = bool(source) and not forks
            g.names.append(name)
        else:
            groups[t["name"]] = TestGroup(t["name"], t["name"], cmd, cwd, targets, [t["name"]], False)
    return list(groups.values())


def affinity(path, group):
    """How closely a test unit is tied to a source by name: its suite is
    defined in <stem>*_test.cpp, or it lives in tests/<folder or stem>/."""
    stem = os.path.splitext(os.path.basename(path))[0]
    folder = path.split("/")[0]
    if group.source:
        base = os.path.basename(group.source)
        if base.startswith(stem) or stem.startswith(base.split("_test")[0]):
            return 2
    where = group.source or group.program
    parts = where.split("/")
    if len(parts) > 1 and parts[0] == "tests" and (parts[1] == folder or stem.startswith(parts[1])):
        return 1
    return 0


def dependency_map(build, groups, files, src):
    """For each source file, the test groups whose programs contain an object
    built from it (a header counts for every object that includes it). A
    driver image the simulator loads at run time is an order-only input of
    every program that links the simulator, so it counts too."""
    objects_of = {}
    current = None
    for line in ninja_lines(build, "deps"):
        if line and not line.startswith(" "):
            current = line.split(":", 1)[0]
            continue
        dep = line.strip()
        if not dep or current is None:
            continue
        dep = os.path.normpath(os.path.join(build, dep))
        if dep.startswith(src + os.sep):
            objects_of.setdefault(os.path.relpath(dep, src), set()).add(current)
    inputs_of = {}
    cache = {}
    for g in groups:
        ins = set()
        for target in g.targets:
            if target not in cache:
                cache[target] = set(ninja_lines(build, "inputs", target))
            ins |= cache[target]
        inputs_of[g.key] = ins
    deps = {}
    for f in files:
        objs = objects_of.get(f, set())
        deps[f] = [g for g in groups if objs & inputs_of[g.key]]
    return deps



# --------------------------------------------------------------------------
# Coverage: which test units execute which driver lines

class Coverage:
    """Lines of the driver each test unit executes, from one run of every
    unit in a copy built with --coverage at -O0. A mutant inside a run-time
    function then needs only the units that execute one of its lines, and
    one whose lines no unit executes cannot be killed by any test. Mutants
    elsewhere (headers, constexpr code, initializers) run every unit. A
    unit whose objects of the file carry no counter on the mutant's lines
    runs too: a board profile's constant can fold them away in its objects
    (an `if` on a profile switch) while the code around them still runs."""

    FORMAT = 2  # of the cache; the stamp does not cover scripts/

    def __init__(self, root, build_jobs, jobs):
        self.worker = Worker(0, root, False, build_jobs, coverage=True)
        self.jobs = jobs
        self.units = {}  # unit key -> set of (file, line) executed
        self.carried = {}  # unit key -> set of (file, line) with a counter in its objects
        self.carried_files = {}  # unit key -> the files of those lines
        self.instrumented = set()  # (file, line) that carry a counter
        self.lock = threading.Lock()

    def prepare(self, labels, files):
        w = self.worker
        w.prepare()
        cache = os.path.join(w.dir, "coverage.json")
        stamp = tree_stamp(w.src)
        if os.path.exists(cache):
            with open(cache) as fh:
                data = json.load(fh)
            if data.get("stamp") == stamp and data.get("format") == self.FORMAT:
                self._load(data)
                return
        groups = discover_tests(w.build, w.src, labels)
        runs = os.path.join(w.dir, "runs")
        shutil.rmtree(runs, ignore_errors=True)
        strip = len(os.path.abspath(w.build).strip(os.sep).split(os.sep))
        lock = threading.Lock()
        pending = list(enumerate(groups))
        errors = []

        def one():
            while True:
                with lock:
                    if not pending:
                        return
                    k, g = pending.pop(0)
                out = os.path.join(runs, str(k))
                os.makedirs(out, exist_ok=True)
                env = dict(os.environ, GCOV_PREFIX=out, GCOV_PREFIX_STRIP=str(strip))
                cmd, cwd = g.command(w, w.dir)
                PROCS.run(cmd, cwd, 600, os.path.join(out, "run.log"), env=env)
                lines, carried = self._read(out, w)
                with lock:
                    self.units[g.key] = lines
                    self.carried[g.key] = carried

        threads = [threading.Thread(target=lambda: guarded(errors, one)) for _ in range(self.jobs)]
        for th in threads:
            th.start()
        while any(th.is_alive() for th in threads):
            time.sleep(0.2)
        if errors:
            raise errors[0]
        with open(cache, "w") as fh:
            json.dump({"stamp": stamp, "format": self.FORMAT,
                       "instrumented": sorted(self.instrumented),
                       "units": {k: sorted(v) for k, v in self.units.items()},
                       "carried": {k: sorted(v) for k, v in self.carried.items()}}, fh)

    def _load(self, data):
        self.instrumented = {tuple(x) for x in data["instrumented"]}
        self.units = {k: {tuple(x) for x in v} for k, v in data["units"].items()}
        self.carried = {k: {tuple(x) for x in v} for k, v in data["carried"].items()}

    def _read(self, out, w):
        """The driver lines executed by the run whose counters are under out,
        and those that carry a counter in its objects."""
        gcdas = []
        for root, _, names in os.walk(out):
            for name in names:
                if name.endswith(".gcda"):
                    gcda = os.path.join(root, name)
                    rel = os.path.relpath(gcda, out)
                    gcno = os.path.join(w.build, rel[:-5] + ".gcno")
                    if not os.path.exists(gcno):
                        continue
                    link = gcda[:-5] + ".gcno"
                    if not os.path.exists(link):
                        os.symlink(gcno, link)
                    gcdas.append(gcda)
        executed = set()
        carried = set()
        for k in range(0, len(gcdas), 40):
            res = subprocess.run(["gcov", "-t", "-j"] + gcdas[k:k + 40], cwd=out,
                                 capture_output=True, text=True)
            for doc in res.stdout.splitlines():
                doc = doc.strip()
                if not doc.startswith("{"):
                    continue
                for f in json.loads(doc).get("files", []):
                    path = os.path.normpath(os.path.join(w.build, f["file"]))
                    if not path.startswith(w.src + os.sep):
                        continue
                    rel = os.path.relpath(path, w.src)
                    if not is_driver_source(rel):
                        continue
                    for line in f.get("lines", []):
                        key = (rel, line["line_number"])
                        with self.lock:
                            self.instrumented.add(key)
                        carried.add(key)
                        if line.get("count", 0) > 0:
                            executed.add(key)
        return executed, carried

    def select(self, mutant, groups):
        """The units to run for a mutant; None when every unit must run."""
        if not mutant.runtime or not mutant.path.endswith(".cpp"):
            return None
        last = mutant.line + mutant.original.count("\n")
        lines = {(mutant.path, n) for n in range(mutant.line, last + 1)}
        if not lines & self.instrumented:
            return None
        return [g for g in groups if not g.trusted or self.units.get(g.key, set()) & lines
                or self._folded(g.key, mutant.path, lines)]

    def _folded(self, key, path, lines):
        """True when the unit has objects of the file (some line of it carries
        a counter there) but none of these lines carries one."""
        carried = self.carried.get(key, set())
        if carried & lines:
            return False
        if key not in self.carried_files:
            self.carried_files[key] = {f for f, _ in carried}
        return path in self.carried_files[key]


def tree_stamp(src):
    """A hash of every source and test file of a copy."""
    h = hashlib.sha256()
    for root, dirs, files in os.walk(src):
        if os.path.relpath(root, src) == ".":
            dirs[:] = [d for d in dirs if d not in ("scripts", "docs", "bench")]
        if os.path.relpath(root, src) == "tools":
            dirs[:] = [d for d in dirs if d != "dev"]
        dirs.sort()
        for name in sorted(files):
            if name.endswith((".cpp", ".h", ".txt", ".cmake", ".json", ".asl", ".py")):
                path = os.path.join(root, name)
                h.update(os.path.relpath(path, src).encode())
                with open(path, "rb") as fh:
                    h.update(fh.read())
    return h.hexdigest()

# --------------------------------------------------------------------------
# The run

class Results:
    def __init__(self):
        self.lock = threading.Lock()
        self.rows = []
        self.kills = {}  # (file, group key) -> mutants that group killed

    def add(self, row):
        with self.lock:
            self.rows.append(row)
            if row["outcome"] == "killed" and row.get("by"):
                k = (row["file"], row["by"])
                self.kills[k] = self.kills.get(k, 0) + 1

    def order(self, path, groups):
        """The units that killed most mutants of this file first, then those
        tied to it by name, then the quick ones."""
        with self.lock:
            return sorted(groups, key=lambda g: (-self.kills.get((path, g.key), 0),
                                                 -affinity(path, g), g.baseline))


def run_mutant(worker, mutant, groups, dir0, args, results, selected=None):
    """Applies one mutant in the worker's copy and runs its test programs,
    each built just before it runs, until one fails; then restores the copy.
    selected, when not None, narrows the programs to those that execute the
    mutant's lines (it is still built when none does). Returns the row."""
    row = {"file": mutant.path, "id": mutant.id, "kind": mutant.kind, "line": mutant.line,
           "col": mutant.col, "change": mutant.describe(), "outcome": "survived", "by": None,
           "seconds": 0.0}
    start = time.monotonic()
    worker.apply(mutant)
    built = set()
    try:
        if selected is not None and not selected:
            row["note"] = "no test executes its lines"
            code, _ = PROCS.run(["ninja", "-j", str(args.build_jobs)] + groups[0].targets,
                                worker.build, None, os.path.join(worker.logs, "mutant-build.log"))
            if code != 0:
                row["outcome"] = "not-viable"
                del row["note"]
        for g in results.order(mutant.path, groups if selected is None else selected):
            missing = [t for t in g.targets if t not in built]
            if missing:
                code, _ = PROCS.run(["ninja", "-j", str(args.build_jobs)] + missing, worker.build,
                                    None, os.path.join(worker.logs, "mutant-build.log"))
                if code != 0:
                    row["outcome"] = "not-viable"
                    break
                built.update(missing)
            cmd, cwd = g.command(worker, dir0)
            limit = max(args.timeout_min, g.baseline * args.timeout_factor)
            code, _ = PROCS.run(cmd, cwd, limit, os.path.join(worker.logs, "mutant-test.log"))
            if code is None:
                row["outcome"], row["by"] = "timeout", g.key
                break
            if code != 0:
                row["outcome"], row["by"] = "killed", g.key
                break
    finally:
        worker.restore()
    row["seconds"] = round(time.monotonic() - start, 2)
    return row


def baseline(worker, groups, dir0):
    for g in groups:
        cmd, cwd = g.command(worker, dir0)
        code, seconds = PROCS.run(cmd, cwd, 600, os.path.join(worker.logs, "baseline.log"))
        if code != 0:
            raise SystemExit(f"mutate: {g.key} fails without any mutant (see {worker.logs}/baseline.log); "
                             "mutation testing needs a green suite")
        g.baseline = max(g.baseline, seconds)


def guarded(errors, fn, *a):
    try:
        fn(*a)
    except BaseException as e:  # noqa: B902 - the main thread reports it
        errors.append(e)


def folder_of(path):
    return path.split("/")[0] + "/"


def summarize(rows, files_in_order):
    per_file = {}
    for r in rows:
        c = per_file.setdefault(r["file"], {k: 0 for k in OUTCOMES})
        c[r["outcome"]] += 1
    lines = []
    width = max([len(f) for f in per_file] + [10])
    header = f"{'file':<{width}}  {'killed':>6} {'survived':>8} {'timeout':>7} {'equiv':>5} {'n/viable':>8}"
    lines.append(header)
    folders = {}
    for f in files_in_order:
        if f not in per_file:
            continue
        c = per_file[f]
        lines.append(f"{f:<{width}}  {c['killed']:>6} {c['survived']:>8} {c['timeout']:>7} "
                     f"{c['equivalent']:>5} {c['not-viable']:>8}")
        fc = folders.setdefault(folder_of(f), {k: 0 for k in OUTCOMES})
        for k in OUTCOMES:
            fc[k] += c[k]
    lines.append("")
    lines.append(f"{'folder':<{width}}  {'killed':>6} {'survived':>8} {'timeout':>7} {'equiv':>5} {'n/viable':>8}")
    total = {k: 0 for k in OUTCOMES}
    for folder, c in folders.items():
        lines.append(f"{folder:<{width}}  {c['killed']:>6} {c['survived']:>8} {c['timeout']:>7} "
                     f"{c['equivalent']:>5} {c['not-viable']:>8}")
        for k in OUTCOMES:
            total[k] += c[k]
    lines.append(f"{'total':<{width}}  {total['killed']:>6} {total['survived']:>8} {total['timeout']:>7} "
                 f"{total['equivalent']:>5} {total['not-viable']:>8}")
    return lines, total


def run_pass(mutants, files, args, labels, reasons, root, sanitize, jobs, coverage=None):
    """Runs mutants on jobs workers whose copies live under root, narrowed by
    coverage when given. Returns the results and whether the run was
    interrupted."""
    jobs = max(1, min(jobs, len(mutants)))
    workers = [Worker(k + 1, root, sanitize, args.build_jobs) for k in range(jobs)]
    results = Results()
    interrupted = False
    try:
        where = os.path.relpath(workers[0].dir, REPO) if workers[0].dir.startswith(REPO) else workers[0].dir
        log(f"mutate: {len(mutants)} mutants in {len(files)} files, {jobs} workers under {where}")
        errors = []
        threads = [threading.Thread(target=lambda w=w: guarded(errors, w.prepare)) for w in workers]
        if coverage is not None and not coverage.units:
            threads.append(threading.Thread(
                target=lambda: guarded(errors, coverage.prepare, labels, files)))
        for th in threads:
            th.start()
        while any(th.is_alive() for th in threads):
            time.sleep(0.2)
        if errors:
            raise errors[0]
        build0 = workers[0].build
        dir0 = workers[0].dir
        groups = discover_tests(build0, workers[0].src, labels)
        deps = dependency_map(build0, groups, files, workers[0].src)
        needed = [g for g in groups if any(g in deps[f] for f in files)]
        threads = [threading.Thread(target=lambda w=w: guarded(errors, baseline, w, needed, dir0))
                   for w in workers]
        for th in threads:
            th.start()
        while any(th.is_alive() for th in threads):
            time.sleep(0.2)
        if errors:
            raise errors[0]

        queue = list(mutants)
        qlock = threading.Lock()
        done = [0]
        total = len(queue)

        def work(w):
            try:
                while True:
                    with qlock:
                        if not queue or PROCS.stopping:
                            return
                        m = queue.pop(0)
                    gs = deps.get(m.path, [])
                    if not gs:
                        row = {"file": m.path, "id": m.id, "kind": m.kind, "line": m.line,
                               "col": m.col, "change": m.describe(), "outcome": "survived",
                               "by": None, "seconds": 0.0, "note": "no test program contains this file"}
                    else:
                        sel = coverage.select(m, gs) if coverage is not None else None
                        row = run_mutant(w, m, gs, dir0, args, results, sel)
                    reason = reasons.get((m.path, m.id))
                    if reason:
                        if row["outcome"] == "survived":
                            row["outcome"] = "equivalent"
                            row["reason"] = reason
                        else:
                            row["note"] = "listed as equivalent, but detected"
                    results.add(row)
                    with qlock:
                        done[0] += 1
                        n = done[0]
                    if args.verbose or row["outcome"] in ("survived", "timeout") or row.get("note"):
                        by = f" ({row['by']})" if row["by"] else ""
                        note = f"  [{row['note']}]" if row.get("note") else ""
                        log(f"[{n}/{total}] {row['outcome']:<10} {m.path}:{m.line}:{m.col} {m.id}  "
                            f"{m.describe()}{by}{note}")
                    elif n % 50 == 0:
                        log(f"[{n}/{total}] ...")
            except KeyboardInterrupt:
                return
            except BaseException as e:  # noqa: B902
                errors.append(e)
                PROCS.stop_all()
            finally:
                w.restore()

        threads = [threading.Thread(target=work, args=(w,)) for w in workers]
        for th in threads:
            th.start()
        while any(th.is_alive() for th in threads):
            time.sleep(0.2)
        if errors:
            raise errors[0]
    except KeyboardInterrupt:
        interrupted = True
        log("mutate: interrupted; restoring the worker copies")
        PROCS.stop_all()
    finally:
        if interrupted or PROCS.stopping:
            PROCS.stop_all()
        for th in list(threading.enumerate()):
            if th is not threading.current_thread():
                th.join(timeout=30)
        for w in workers:
            w.restore()
            w.journal.recover()
    return results, interrupted


def main(argv=None):
    ap = argparse.ArgumentParser(prog="scripts/mutate.sh", description=__doc__.split("\n")[0])
    ap.add_argument("paths", nargs="*", help="driver files or folders (default: the whole driver)")
    ap.add_argument("-j", "--jobs", type=int, default=2, help="workers, each with its own copy (default 2)")
    ap.add_argument("--list", action="store_true", help="list the mutants and stop")
    ap.add_argument("--diff", action="store_true", help="with --list: show each mutated line")
    ap.add_argument("--max", type=int, default=0, help="run a sample of at most N mutants")
    ap.add_argument("--seed", type=int, default=1, help="seed of the --max sample (default 1)")
    ap.add_argument("--only", action="append", default=[],
                    help="only mutants whose id matches this glob (repeatable)")
    ap.add_argument("--kinds", default="", help="comma list of kinds: ror,aor,lor,cst,cond,swap,call")
    ap.add_argument("--labels", default="unit,scenario,fuzz-smoke,integration",
                    help="CTest labels whose tests run (default: all of the mutation build)")
    ap.add_argument("--skip-equivalent", action="store_true", help="do not run listed equivalent mutants")
    ap.add_argument("--timeout-factor", type=float, default=5.0,
                    help="time limit of a test program: this times its unmutated time (default 5)")
    ap.add_argument("--timeout-min", type=float, default=10.0, help="least time limit in seconds (default 10)")
    ap.add_argument("--build-jobs", type=int, default=2, help="ninja jobs per worker (default 2)")
    ap.add_argument("--sanitize", action="store_true", help="run every mutant under ASan+UBSan (slower)")
    ap.add_argument("--no-coverage", dest="coverage", action="store_false",
                    help="run every test program for every mutant, not only those that execute it")
    ap.add_argument("--no-recheck", dest="recheck_sanitized", action="store_false",
                    help="do not run survivors again under ASan+UBSan, as the test command would")
    ap.add_argument("--workdir", default=os.path.join(REPO, "build", "mutate"),
                    help="where the worker copies live (default build/mutate)")
    ap.add_argument("--equivalents", default=os.path.join(REPO, EQUIVALENT_FILE))
    ap.add_argument("--verbose", action="store_true", help="print every mutant's outcome")
    args = ap.parse_args(argv)
    args.workdir = os.path.abspath(args.workdir)

    files = source_files(args.paths)
    kinds = set(k for k in args.kinds.split(",") if k)
    usage = usage_index()
    equivalents = load_equivalents(args.equivalents)
    mutants = []
    for f in files:
        with open(os.path.join(REPO, f), encoding="utf-8") as fh:
            mutants.extend(mutate_gen.generate(f, fh.read(), usage, kinds or None))
    if args.only:
        mutants = [m for m in mutants if any(fnmatch.fnmatchcase(m.id, p) for p in args.only)]
    reasons = {}
    for m in mutants:
        r = equivalent_reason(equivalents, m)
        if r:
            reasons[(m.path, m.id)] = r
    in_run = set(files)
    if not args.only and not kinds:
        for e in equivalents:
            if e["file"] in in_run and not e["used"]:
                log(f"mutate: {args.equivalents}:{e['line']}: no mutant matches {e['pattern']} "
                    f"in {e['file']} any more")
    if args.max and len(mutants) > args.max:
        pick = sorted(random.Random(args.seed).sample(range(len(mutants)), args.max))
        mutants = [mutants[k] for k in pick]

    if args.list:
        signal.signal(signal.SIGPIPE, signal.SIG_DFL)
        for m in mutants:
            mark = "  [equivalent]" if (m.path, m.id) in reasons else ""
            log(f"{m.path}:{m.line}:{m.col}  {m.id}  {m.describe()}{mark}")
            if args.diff:
                with open(os.path.join(REPO, m.path), encoding="utf-8") as fh:
                    text = fh.read()
                new = mutate_gen.apply_mutant(text, m)
                old_lines = text.splitlines()
                new_lines = new.splitlines()
                a = m.line - 1
                b_old = a + m.original.count("\n") + 1
                b_new = a + m.replacement.count("\n") + 1
                for line in old_lines[a:b_old]:
                    log(f"    - {line}")
                for line in new_lines[a:b_new]:
                    log(f"    + {line}")
        log(f"{len(mutants)} mutants in {len(files)} files")
        return 0
    if args.skip_equivalent:
        mutants = [m for m in mutants if (m.path, m.id) not in reasons]
    if not mutants:
        log("mutate: no mutants")
        return 0

    labels = set(x for x in args.labels.split(",") if x)

    def on_signal(signum, frame):
        raise KeyboardInterrupt

    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, on_signal)

    started = time.monotonic()
    root = args.workdir + ("-san" if args.sanitize else "")
    coverage = Coverage(args.workdir, args.build_jobs, max(1, args.jobs)) if args.coverage else None
    results, interrupted = run_pass(mutants, files, args, labels, reasons, root, args.sanitize,
                                    args.jobs, coverage)
    survivors = [r for r in results.rows if r["outcome"] == "survived" and not r.get("note")]
    if survivors and not interrupted and not args.sanitize and args.recheck_sanitized:
        # The test command runs the host tests under AddressSanitizer and
        # UBSan: a survivor they catch (a write past a buffer, a use after
        # free) is killed by that command, so it counts as killed.
        log(f"\nmutate: {len(survivors)} survivors again under AddressSanitizer and UBSan")
        wanted = {(r["file"], r["id"]) for r in survivors}
        again = [m for m in mutants if (m.path, m.id) in wanted]
        second, interrupted = run_pass(again, files, args, labels, reasons, args.workdir + "-san",
                                       True, min(args.jobs, len(again)), coverage)
        caught = {(r["file"], r["id"]): r for r in second.rows if r["outcome"] in ("killed", "timeout")}
        for r in results.rows:
            hit = caught.get((r["file"], r["id"]))
            if hit and r["outcome"] == "survived":
                r["outcome"] = hit["outcome"]
                r["by"] = f"{hit['by']} (sanitizers)"

    rows = sorted(results.rows, key=lambda r: (files.index(r["file"]), r["line"], r["col"], r["id"]))
    os.makedirs(args.workdir, exist_ok=True)
    out_json = os.path.join(args.workdir, "results.json")
    with open(out_json, "w") as fh:
        json.dump(rows, fh, indent=1)
    lines, total = summarize(rows, files)
    log("")
    for line in lines:
        log(line)
    survivors = [r for r in rows if r["outcome"] == "survived"]
    if survivors:
        log("\nsurvivors:")
        for r in survivors:
            log(f"  {r['file']}:{r['line']}:{r['col']}  {r['id']}  {r['change']}")
    timeouts = [r for r in rows if r["outcome"] == "timeout"]
    if timeouts:
        log("\ntimed out:")
        for r in timeouts:
            log(f"  {r['file']}:{r['line']}:{r['col']}  {r['id']}  {r['change']}  ({r['by']})")
    log(f"\n{len(rows)} mutants in {time.monotonic() - started:.0f} s; results in {out_json}")
    if interrupted:
        return 130
    return 1 if survivors else 0


if __name__ == "__main__":
    sys.exit(main())
