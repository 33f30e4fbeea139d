# SPDX-License-Identifier: BSD-2-Clause-Patent
"""What the OVMF checks share: booting through scripts/ovmf-boot.sh with a
startup script of their own, reading bmcsim's log and state dump, and
reading the UEFI Shell's smbiosview and dmpstore output from the console."""
import json
import os
import re
import shutil
import subprocess
import time

SKIP = 77
OVMF_CODE = "/usr/share/OVMF/OVMF_CODE_4M.fd"

# "IpmiCmosClear" lives under this vendor GUID.
CMOS_CLEAR_GUID = "675B8766-7F03-4181-9BE1-73BC45DFF799"


class Checker:
    def __init__(self):
        self.failures = []

    def expect(self, condition, message):
        if not condition:
            self.failures.append(message)
        return condition

    def report(self, serial_path=None, serial=""):
        for failure in self.failures:
            print("FAILED: " + failure)
        if self.failures:
            if serial_path:
                print("--- serial console (%s), last part ---" % serial_path)
                print(serial[-8000:])
            return 1
        print("all checks held")
        return 0


def missing_tools():
    """The reason to skip, or None when QEMU and OVMF are there."""
    if shutil.which("qemu-system-x86_64") is None or not os.path.exists(OVMF_CODE):
        return "qemu-system-x86_64 or OVMF is not installed: skipped (scripts/install-deps.sh)"
    return None


def write_startup(path, lines):
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


class Boot:
    """One run of ovmf-boot.sh and what it left in its output directory."""

    def __init__(self, out, returncode, stdout, wall_start, wall_end):
        self.out = out
        self.returncode = returncode
        self.stdout = stdout
        self.wall_start = wall_start
        self.wall_end = wall_end
        self.serial_path = os.path.join(out, "serial.txt")
        self.serial = read_text(self.serial_path)
        self.end_reason = read_text(os.path.join(out, "end-reason")).strip()
        self.log = read_jsonl(os.path.join(out, "bmcsim.jsonl"))
        self.state = read_json(os.path.join(out, "bmcsim-state.json"))

    @property
    def elapsed(self):
        return self.wall_end - self.wall_start

    def requests(self):
        return [e for e in self.log if e.get("event") == "request"]

    def errors(self):
        return [e for e in self.log if e.get("event") == "error"]


def read_text(path):
    if not os.path.exists(path):
        return ""
    with open(path, errors="replace") as f:
        return f.read()


def read_json(path):
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return json.load(f)


def read_jsonl(path):
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


def boot(script, build, out, startup_lines, scenario=None, timeout=120, extra=()):
    """Boots once; the script bounds the guest itself, the outer limit only
    guards against the script hanging in its own steps."""
    os.makedirs(out, exist_ok=True)
    startup = os.path.join(out, "startup.nsh.in")
    write_startup(startup, startup_lines)
    command = ["bash", script, "--bmc", "extern", "--build", build, "--out", out,
               "--timeout", str(timeout), "--startup", startup] + list(extra)
    if scenario:
        command += ["--scenario", scenario]
    start = time.time()
    try:
        run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                             timeout=timeout + 60)
        returncode, stdout = run.returncode, run.stdout
    except subprocess.TimeoutExpired as e:
        returncode, stdout = -1, (e.stdout or "") + "\novmf-boot.sh did not finish in time"
    result = Boot(out, returncode, stdout, start, time.time())
    print(result.stdout)
    print("boot took %.1f s, QEMU ended: %s" % (result.elapsed, result.end_reason or "?"))
    return result


def hex_bytes(text):
    """'26 12 00' or '26-12' (any case) as a list of ints."""
    return [int(b, 16) for b in re.findall(r"[0-9A-Fa-f]{2}", text)]


def section(serial, begin, end):
    """The console text between two marker lines that the startup script
    echoed (the first of each)."""
    start = serial.find(begin)
    if start < 0:
        return ""
    start += len(begin)
    stop = serial.find(end, start)
    return serial[start:stop if stop >= 0 else len(serial)]


def smbios_structures(text):
    """The structures that `smbiosview -t N` dumped: a list of
    {"type", "handle", "bytes"}, "bytes" the whole structure (formatted area
    and strings), as many as its Length line says."""
    structures = []
    lines = text.splitlines()
    i = 0
    while i < len(lines):
        match = re.match(r"\s*Type=(\d+), Handle=0x([0-9A-Fa-f]+)", lines[i])
        if not match:
            i += 1
            continue
        entry = {"type": int(match.group(1)), "handle": int(match.group(2), 16), "bytes": []}
        length = None
        i += 1
        while i < len(lines) and not re.match(r"\s*Type=\d+, Handle=", lines[i]):
            header = re.search(r"Index=\d+,Length=0x([0-9A-Fa-f]+)", lines[i])
            if header:
                length = int(header.group(1), 16)
            dump = re.match(r"\s*([0-9A-Fa-f]{8}): ", lines[i])
            if dump and length is not None and len(entry["bytes"]) < length:
                # 16 bytes take the 47 columns after the offset; the ASCII
                # rendering follows and is not read.
                field = lines[i][dump.end():dump.end() + 47]
                entry["bytes"] += hex_bytes(field)
            i += 1
        if length is not None:
            entry["bytes"] = entry["bytes"][:length]
        structures.append(entry)
    return structures


def structure_count(text):
    match = re.search(r"Number of Structures:\s*(\d+)", text)
    return int(match.group(1)) if match else None


def strings_of(structure_bytes):
    """The string set after the formatted area, as a list of texts."""
    if len(structure_bytes) < 2:
        return []
    rest = bytes(structure_bytes[structure_bytes[1]:])
    texts = rest.split(b"\0")
    strings = []
    for t in texts:
        if not t:
            break
        strings.append(t.decode("ascii", errors="replace"))
    return strings


def fmt(bytes_list):
    return " ".join("%02X" % b for b in bytes_list)


def tool_sections(serial):
    """The output of each run of ipmi.efi in a startup script that puts
    "echo IPMI-TOOL: NAME" before a run and "echo IPMI-TOOL: lasterror
    %lasterror%" after it: {NAME: (lines, lasterror)}, lasterror as the Shell
    printed it ("0x0"; an error status without its top bit, "0xE")."""
    sections = {}
    name, lines = None, []
    for raw in serial.splitlines():
        line = raw.rstrip()
        marker = re.match(r"IPMI-TOOL: (\S+)(?: (.*))?$", line.strip())
        if marker and marker.group(1) == "lasterror":
            if name is not None:
                sections[name] = (lines, (marker.group(2) or "").strip())
            name, lines = None, []
        elif marker:
            name, lines = marker.group(1), []
        elif name is not None:
            lines.append(line)
    return sections


def tool_steps(steps):
    """Startup-script lines that run ipmi.efi once per (NAME, ARGUMENTS)
    between the markers tool_sections reads."""
    lines = []
    for name, arguments in steps:
        lines += ["echo IPMI-TOOL: %s" % name, "fs0:\\ipmi.efi %s" % arguments,
                  "echo IPMI-TOOL: lasterror %lasterror%"]
    return lines
