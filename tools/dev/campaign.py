#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Randomized whole-boot campaign; see scripts/campaign.sh for usage.

Generates random but valid scenarios over the documented vocabulary
(docs/scenarios.md), boots each with boardsim (one process per boot, in
parallel), checks the invariants below on boardsim's JSON report, and
shrinks every failing scenario to the smallest one that still fails.

Invariants (the class names are what the summary counts):
  exit            boardsim ended normally (no crash, no wall-clock timeout,
                  no refused scenario)
  sanitizer       no AddressSanitizer, LeakSanitizer or UBSan report
  firmware-rule   no firmware rule broken during a boot
  unloaded-image  nothing left armed into an unloaded image
  time-bound      each boot within the virtual-time bound derived from the
                  documented timeouts
  garbage-request every request the BMC received is one the driver sends
  probe           after the faults, the next request reaches the BMC and
                  comes back with the BMC's own answer
  device-id       a Device ID kept as valid is one the BMC sent, complete
                  and with completion code 0
  smbios          type 38 and type 45 carry only Device ID values the BMC sent
  spmi            an SPMI table's revision comes from the BMC's answer; a KCS
                  SPMI table only when the BMC answered over KCS
  dsdt            SRVV comes from the BMC's answer
  boot-flags      the boot-flag acknowledgement writes back bytes the BMC sent
                  in a successful, complete answer that asked for a CMOS clear
  cmos-clear      the CMOS-clear record and its reset follow only such an answer
  sel-erase       the SEL is cleared or trimmed only after a successful,
                  complete Get SEL Info that showed it overflowed
  stale-rtc       Set SEL Time is sent within 2 s of the RTC reading it carries
"""

import argparse
import copy
import json
import os
import random
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

sys.dont_write_bytecode = True

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEFAULT_BOARDSIM = os.path.join(REPO, "build", "host-debug", "tools", "boardsim", "boardsim")
REPRODUCERS = os.path.join(REPO, "tests", "scenario", "campaign")
KNOWN_FILE = os.path.join(REPO, "tools", "dev", "campaign-known.txt")

CLASSES = ("exit", "sanitizer", "firmware-rule", "unloaded-image", "time-bound",
           "garbage-request", "probe", "device-id", "smbios", "spmi", "dsdt", "boot-flags",
           "cmos-clear", "sel-erase", "stale-rtc")

# --------------------------------------------------------------------------
# What the driver sends: (netFn, command) -> (name, data bytes of a complete
# answer after the completion code). The answers the campaign scripts are
# built from these lengths.

APP, STORAGE, CHASSIS = 0x06, 0x0A, 0x00
COMMANDS = {
    (APP, 0x01): ("get-device-id", 15),
    (APP, 0x04): ("get-self-test-results", 2),
    (APP, 0x22): ("reset-watchdog-timer", 0),
    (APP, 0x24): ("set-watchdog-timer", 0),
    (APP, 0x25): ("get-watchdog-timer", 8),
    (APP, 0x57): ("get-system-interface-capabilities", 4),
    (APP, 0x58): ("set-system-info-parameters", 0),
    (APP, 0x59): ("get-system-info-parameters", 17),
    (STORAGE, 0x40): ("get-sel-info", 14),
    (STORAGE, 0x42): ("reserve-sel", 2),
    (STORAGE, 0x44): ("add-sel-entry", 2),
    (STORAGE, 0x46): ("delete-sel-entry", 2),
    (STORAGE, 0x47): ("clear-sel", 1),
    (STORAGE, 0x48): ("get-sel-time", 4),
    (STORAGE, 0x49): ("set-sel-time", 0),
    (STORAGE, 0x5C): ("get-sel-time-utc-offset", 2),
    (STORAGE, 0x5D): ("set-sel-time-utc-offset", 0),
    (CHASSIS, 0x08): ("set-system-boot-options", 0),
    (CHASSIS, 0x09): ("get-system-boot-options", 7),
}

# Firmware services the driver calls, by their scenario names.
# CloseEvent and SignalEvent always succeed in a conforming firmware: the
# generator leaves them alone (a scenario may still fail them).
SERVICES = ("allocate-pool", "create-event", "create-event-ex",
            "install-protocol-interface", "uninstall-protocol-interface", "handle-protocol",
            "register-protocol-notify", "locate-handle-buffer", "locate-protocol", "stall",
            "calculate-crc32", "get-variable", "set-variable", "get-time", "convert-pointer")
STATUSES = ("EFI_OUT_OF_RESOURCES", "EFI_DEVICE_ERROR", "EFI_NOT_FOUND", "EFI_INVALID_PARAMETER",
            "EFI_UNSUPPORTED", "EFI_TIMEOUT", "EFI_ACCESS_DENIED")
CMOS_GUID = "675B8766-7F03-4181-9BE1-73BC45DFF799"

# Documented timeouts (docs/integration.md, interfaces/kcs_regs.h): a KCS
# wait is 3334 pauses of 1.5 ms, a transfer may spend two; a USB request
# polls a busy BMC for 2 s and each bulk phase may wait the PCD's bulk
# timeout (5 s by default); IPMB gives up within a second; waiting for the
# BMC-ready pad stops after 255 s.
KCS_WAIT_S = 3334 * 1.5e-3
USB_BUSY_S = 2.0
USB_BULK_DEFAULT_MS = 5000
IPMB_REQUEST_S = 1.0
READY_WAIT_S = 255.0
QUICK_S = 2.0
LOST_REQUESTS = 10  # requests a boot may lose without their reaching the BMC log

# --------------------------------------------------------------------------
# The generator


def rand_bytes(rng, n, flag_bias=False):
    out = []
    for _ in range(n):
        b = rng.randrange(256)
        if flag_bias and rng.random() < 0.5:
            b |= 0x80
        out.append(b)
    return out


def hostile_answer(rng, key):
    """A scripted answer of one command: short, long, garbage, a wrong
    completion code (with data), or none at all."""
    netfn, command = key
    full = COMMANDS[key][1]
    rule = {"netFn": netfn, "command": command}
    if rng.random() < 0.5:
        rule["skip"] = rng.randrange(0, 3)
    rule["times"] = rng.choice((1, 1, 1, 2, 3, "forever"))
    kind = rng.choice(("short", "long", "garbage", "code", "code", "drop"))
    bias = key in ((CHASSIS, 0x09), (STORAGE, 0x40))
    if kind == "short":
        rule["data"] = rand_bytes(rng, rng.randrange(0, max(full, 1)), bias)
    elif kind == "long":
        rule["data"] = rand_bytes(rng, full + rng.randrange(1, 40), bias)
    elif kind == "garbage":
        rule["data"] = rand_bytes(rng, full, bias)
    elif kind == "code":
        rule["completionCode"] = rng.choice((0x80, 0x81, 0xC0, 0xC1, 0xC3, 0xC9, 0xCC, 0xD5,
                                             0xFF))
        rule["data"] = rand_bytes(rng, rng.choice((0, full, full)), bias)
    else:
        rule["noAnswer"] = True
    if key == (CHASSIS, 0x09) and rng.random() < 0.5:
        rule["requestData"] = [rng.choice((0, 5))]
    return rule


def count(rng):
    return rng.choice((1, 1, 2, 3))


def kcs_faults(rng):
    faults = []
    for _ in range(rng.randrange(1, 3)):
        kind = rng.choice(("ibf-stuck", "unexpected-state", "idle-after", "extra-bytes",
                           "no-answer", "obf-stuck", "error-state"))
        f = {"kind": kind, "skip": rng.randrange(0, 12), "times": count(rng)}
        if kind in ("ibf-stuck", "unexpected-state"):
            f["atByte"] = rng.randrange(0, 4)
        if kind == "ibf-stuck":
            f["forNs"] = rng.choice((1000000, 100000000, 6000000000))
        if kind == "unexpected-state":
            f["state"] = rng.choice(("idle", "read", "write", "error"))
        if kind in ("idle-after", "extra-bytes"):
            f["bytes"] = rng.randrange(1, 40) if kind == "idle-after" else rng.randrange(1, 300)
        if kind == "error-state":
            f["recover"] = rng.random() < 0.8
        faults.append(f)
    return faults


def usb_function(rng):
    fn = {}
    for _ in range(rng.randrange(1, 3)):
        key = rng.choice(("busyPolls", "emptyPackets", "cbwFail", "resetFails", "cswStall",
                          "cswTag", "cswSignature", "cswLength", "cswStatus", "cswFail",
                          "dataFail", "dataFail", "responseLength", "maxBulkIn"))
        if key in ("busyPolls", "emptyPackets", "cbwFail", "resetFails"):
            fn[key] = rng.choice((1, 2, 5, 3000)) if key == "busyPolls" else count(rng)
        elif key in ("cswStall", "cswFail", "dataFail"):
            fn[key] = {"times": count(rng), "skip": rng.randrange(0, 40)}
        elif key in ("cswTag", "cswSignature", "cswLength", "cswStatus"):
            fn[key] = {"value": rng.choice((0, 1, 2, 12, 0xFFFFFFFF)), "times": count(rng),
                       "skip": rng.randrange(0, 30)}
        elif key == "responseLength":
            fn[key] = rng.choice((0, 1, 3, 300))
        else:
            fn[key] = rng.choice((1, 8, 64))
    return fn


def i2c_faults(rng):
    i2c = {}
    if rng.random() < 0.5:
        master = {}
        key = rng.choice(("failWrite", "failRead", "readLength"))
        if key == "readLength":
            master[key] = rng.choice((0, 3, 300))
        else:
            master[key] = {"status": rng.choice(("EFI_DEVICE_ERROR", "EFI_NO_RESPONSE",
                                                 "EFI_TIMEOUT")), "times": count(rng)}
        i2c["master"] = master
    if rng.random() < 0.7 or not i2c:
        key = rng.choice(("headerChecksumError", "dataChecksumError", "silent", "shortFrame"))
        if key == "shortFrame":
            i2c["ipmb"] = {key: {"length": rng.randrange(1, 8), "times": count(rng),
                                 "fixChecksums": rng.random() < 0.5}}
        else:
            i2c["ipmb"] = {key: count(rng)}
    return i2c


def timeline(rng, carrier_protocol):
    steps = []
    if rng.random() < 0.9:
        steps.append("late")
    middle = []
    if rng.random() < 0.9:
        middle.append("end-of-dxe")
    for _ in range(rng.randrange(0, 3)):
        choices = ["acpi20", "ready-to-boot", {"advanceMs": rng.randrange(1, 3000)}]
        if carrier_protocol:
            choices.append({"install": carrier_protocol})
        middle.append(rng.choice(choices))
    rng.shuffle(middle)
    steps += middle
    if rng.random() < 0.8:
        steps.append("exit-boot-services")
        if rng.random() < 0.9:
            steps.append("virtual-address-change")
    return steps


def generate(rng):
    """One random, valid scenario."""
    sc = {}
    carrier = rng.choice(("kcs", "kcs", "ipmb", "usb"))
    setup = {}
    firmware = {}
    protocol = {"kcs": None, "ipmb": "i2cMaster", "usb": "usbIo"}[carrier]
    if carrier != "kcs":
        setup["bmcInterfaceType"] = 5 if carrier == "ipmb" else 6
        firmware["protocols"] = {protocol: rng.choice((True, True, "late"))}
        if rng.random() < 0.5:
            sc["kcs"] = {"present": False}
    if rng.random() < 0.3:
        setup["selFullPolicy"] = rng.choice((1, 2))
    if setup or rng.random() < 0.5:
        sc["setup"] = setup
    protocols = firmware.setdefault("protocols", {})
    for name in ("rtc", "reset", "smbios", "acpiTable", "statusCode", "pcd"):
        if rng.random() < 0.1:
            protocols[name] = rng.choice((False, "late"))
    if not protocols:
        del firmware["protocols"]
    if rng.random() < 0.7:
        firmware["timeline"] = timeline(rng, protocol)
    if rng.random() < 0.5:
        firmware["rtc"] = {"year": rng.randrange(2000, 2090), "month": rng.randrange(1, 13),
                           "day": rng.randrange(1, 29), "hour": rng.randrange(24),
                           "minute": rng.randrange(60), "second": rng.randrange(60)}
    if rng.random() < 0.35:
        faults = []
        for _ in range(rng.randrange(1, 3)):
            service = rng.choice(SERVICES)
            f = {"service": service, "status": rng.choice(STATUSES), "skip": rng.randrange(0, 25),
                 "times": rng.choice((1, 1, 2, "forever"))}
            if service in ("get-variable", "set-variable") and rng.random() < 0.5:
                f["variable"] = rng.choice(("ServerSetup", "IpmiCmosClear"))
                f["skip"] = rng.randrange(0, 2)
            faults.append(f)
        firmware["serviceFaults"] = faults
    if firmware:
        sc["firmware"] = firmware

    bmc = {}
    overrides = [hostile_answer(rng, rng.choice(list(COMMANDS))) for _ in range(rng.randrange(0, 4))]
    if overrides:
        bmc["overrides"] = overrides
    if rng.random() < 0.3:
        flags = rand_bytes(rng, 5, True)
        bmc["chassis"] = {"bootFlags": flags}
        if rng.random() < 0.3:
            bmc["chassis"]["setInProgressAnswers"] = [rng.randrange(0, 2) for _ in range(3)]
        sc["boots"] = rng.choice((1, 2, 3))
    if rng.random() < 0.3:
        storage = {"fill": True, "overflow": rng.random() < 0.7,
                   "capacity": rng.choice((4, 16, 32))}
        if rng.random() < 0.5:
            storage["selTime"] = rng.randrange(0, 2 ** 31)
        bmc["storage"] = storage
    if bmc:
        sc["bmc"] = bmc

    if carrier == "kcs" and rng.random() < 0.6:
        kcs = sc.setdefault("kcs", {})
        kcs["faults"] = kcs_faults(rng)
        if rng.random() < 0.2:
            kcs["responseLatencyUs"] = rng.choice((1000, 2000000, 4500000, 6000000))
    if carrier == "usb" and rng.random() < 0.7:
        sc["usb"] = {"function": usb_function(rng)}
    if carrier == "ipmb" and rng.random() < 0.6:
        sc["i2c"] = i2c_faults(rng)
    if rng.random() < 0.1:
        sc["statusCode"] = {"returnStatus": rng.choice((0x8000000000000003, 0x8000000000000007))}
    if rng.random() < 0.05:
        sc["postMessage"] = {"returnStatus": 0x8000000000000003}
    return sc


def scenarios(seed, n):
    """The same n scenarios for the same seed."""
    out = []
    for i in range(n):
        rng = random.Random(f"{seed}:{i}")
        sc = generate(rng)
        sc["description"] = f"campaign seed {seed} boot {i}"
        out.append(sc)
    return out

# --------------------------------------------------------------------------
# Booting


class Booter:
    def __init__(self, boardsim, wall_timeout):
        self.boardsim = boardsim
        self.wall_timeout = wall_timeout
        self.tmp = tempfile.mkdtemp(prefix="campaign-")

    def boot(self, scenario, name):
        path = os.path.join(self.tmp, f"{name}.json")
        with open(path, "w", encoding="utf-8") as fh:
            json.dump(scenario, fh)
        env = dict(os.environ)
        env.setdefault("ASAN_OPTIONS", "detect_leaks=1")
        start = time.monotonic()
        try:
            p = subprocess.run([self.boardsim, path, "--json", "-", "--probe"], capture_output=True,
                               text=True, timeout=self.wall_timeout, env=env)
        except subprocess.TimeoutExpired:
            return {"rc": None, "stdout": "", "stderr": "wall-clock timeout", "wall": self.wall_timeout}
        finally:
            try:
                os.unlink(path)
            except OSError:
                pass
        return {"rc": p.returncode, "stdout": p.stdout, "stderr": p.stderr,
                "wall": time.monotonic() - start}

# --------------------------------------------------------------------------
# Invariants


def get(sc, *keys, default=None):
    for k in keys:
        if not isinstance(sc, dict) or k not in sc:
            return default
        sc = sc[k]
    return sc


def time_bound_ns(sc, boot_log):
    """Virtual-time bound of one boot from the documented timeouts."""
    carrier = {5: "ipmb", 6: "usb"}.get(get(sc, "setup", "bmcInterfaceType", default=1), "kcs")
    latency = max(get(sc, "kcs", "responseLatencyUs", default=0) / 1e6, 0)
    per_request = {
        "kcs": 2 * KCS_WAIT_S + min(latency, 2 * KCS_WAIT_S),
        "usb": USB_BUSY_S + 4 * get(sc, "pcd", "usbBulkTimeoutMs", default=USB_BULK_DEFAULT_MS) / 1e3,
        "ipmb": IPMB_REQUEST_S,
    }
    # A back-end besides the selected one (KCS is probed at init) costs its own.
    worst = max(per_request[carrier], per_request["kcs"])
    stalls = 0.0
    for step in get(sc, "firmware", "timeline", default=[]):
        if isinstance(step, dict) and "advanceMs" in step:
            stalls += step["advanceMs"] / 1e3
    for f in get(sc, "kcs", "faults", default=[]):
        if f.get("kind") == "ibf-stuck":
            stalls += min(f.get("forNs", 0) / 1e9, 2 * KCS_WAIT_S) * f.get("times", 1)
    if get(sc, "setup", "waitForBmc", default=0):
        stalls += READY_WAIT_S
    seconds = QUICK_S + stalls + (len(boot_log) + LOST_REQUESTS) * worst
    return int(seconds * 1e9)


def device_id_answers(exchanges):
    """Get Device ID answers that are usable: completion code 0 and the
    mandatory 11 data bytes at least."""
    out = []
    for x in exchanges:
        if (x["netFn"], x["command"]) != (APP, 0x01):
            continue
        if x["completionCode"] == 0 and len(x["responseData"]) >= 11:
            out.append(x["responseData"])
    return out


def le(b, i, n):
    return sum(b[i + k] << (8 * k) for k in range(n))


def check(sc, result):
    """The invariant violations of one boot: [(class, text)]."""
    out = []
    stderr = result["stderr"] or ""
    for marker in ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"):
        if marker in stderr:
            line = next((ln for ln in stderr.splitlines() if marker in ln), marker)
            out.append(("sanitizer", line.strip()[:200]))
            return out
    if result["rc"] not in (0, 1):
        out.append(("exit", f"boardsim ended with {result['rc']}: {stderr.strip()[:300]}"))
        return out
    try:
        r = json.loads(result["stdout"])
    except ValueError:
        out.append(("exit", "no JSON report: " + stderr.strip()[:300]))
        return out

    log = r["bmcLog"]
    probes = r.get("probes", [])
    probe_indices = set()
    for p in probes:
        if p.get("sent"):
            probe_indices.update(range(p["logIndex"], p["logIndex"] + len(p["reached"])))
    driver_log = [x for i, x in enumerate(log) if i not in probe_indices]

    def boot_log(b, upto_ns=None):
        """The driver's exchanges of one boot (by the boot's log range)."""
        return [log[i] for i in range(b["bmcLogBegin"], b["bmcLogEnd"])
                if i not in probe_indices and (upto_ns is None or log[i]["timeNs"] <= upto_ns)]

    boots = r["boots"]
    for n, b in enumerate(boots, 1):
        for v in b["violations"]:
            out.append(("firmware-rule", f"boot {n}: {v}"))
        for v in b["unloadViolations"]:
            out.append(("unloaded-image", f"boot {n}: {v}"))
        in_boot = boot_log(b)
        bound = time_bound_ns(sc, in_boot)
        took = b["endNs"] - b["startNs"]
        if took > bound:
            out.append(("time-bound", f"boot {n} took {took / 1e9:.3f} s of virtual time, "
                                      f"bound {bound / 1e9:.3f} s"))

    for x in driver_log:
        if (x["netFn"], x["command"]) not in COMMANDS:
            out.append(("garbage-request", f"the BMC received NetFn 0x{x['netFn']:02X} command "
                                           f"0x{x['command']:02X} at {x['timeNs'] / 1e9:.6f} s"))

    for p in probes:
        if not p.get("sent"):
            continue
        # A probe that failed while the BMC was still finishing a transaction
        # that outlasted the driver's wait (its bytes taken as that one's
        # rest) is judged by the request after it, which must reach the BMC.
        retry = p.get("retry")
        if retry is not None and p["reached"] and all(
                (x["netFn"], x["command"]) in COMMANDS for x in p["reached"]):
            p = dict(p, **retry)
        reached = p["reached"]
        where = f"probe after {p['when']} (boot {p['boot']})"
        if not reached:
            # Ten failed KCS transfers (over-long answers among them) close the
            # interface for the boot: the specified failure limit, not a request
            # lost to the answer before it.
            kcs_failures = p.get("kcsFailureCount")
            if (p["status"] == "EFI_NOT_READY" and p.get("interfaceType") == 1
                    and kcs_failures is not None and kcs_failures >= 10):
                continue
            out.append(("probe", f"{where}: Get Device ID never reached the BMC "
                                 f"(driver status {p['status']})"))
            continue
        # A notification the probe's call let run (its TPL drops) may send
        # its own request first; the probe's is the first Get Device ID.
        own = [x for x in reached if (x["netFn"], x["command"]) == (APP, 0x01)]
        first = own[0] if own else reached[0]
        if own:
            reached = reached[reached.index(first):]
        if (first["netFn"], first["command"]) != (APP, 0x01) or first["requestData"]:
            out.append(("probe", f"{where}: the BMC received NetFn 0x{first['netFn']:02X} "
                                 f"command 0x{first['command']:02X} data {first['requestData']}"))
            continue
        answer = reached[-1]["answer"]
        if answer is None:
            if p["status"] == "EFI_SUCCESS":
                out.append(("probe", f"{where}: success without an answer from the BMC"))
        elif p["status"] != "EFI_SUCCESS" and len(reached) == 1:
            out.append(("probe", f"{where}: the BMC answered, the driver returned {p['status']}"))
        elif p["status"] == "EFI_SUCCESS" and p["response"] != answer:
            out.append(("probe", f"{where}: the driver returned {p['response']}, the BMC "
                                 f"answered {answer}"))

    # The last boot's publications against the answers of that boot.
    last = boots[-1]
    last_log = boot_log(last)
    ids = device_id_answers(last_log)
    full_ids = [[0] + a for a in ids]

    st = r.get("selfTestLog")
    if st and st["deviceIdValid"]:
        kept = st["deviceIdResponse"]
        ok = any(kept[:len(a)] == a[:16] and all(v == 0 for v in kept[len(a):]) for a in full_ids)
        if not ok:
            answers = [(x["completionCode"], len(x["responseData"])) for x in last_log
                       if (x["netFn"], x["command"]) == (APP, 0x01)]
            out.append(("device-id", f"Device ID kept as valid ({kept}) is no complete, "
                                     f"successful answer of the BMC (answers: code, length "
                                     f"{answers})"))

    def swapped(v):
        return ((v & 0x0F) << 4) | (v >> 4)

    revisions = {((a[4] & 0x0F) << 8) | (a[4] & 0xF0) for a in ids}
    for rec in r.get("smbios", []):
        f = rec["formatted"]
        if rec["type"] == 38 and len(f) > 5 and f[5] != 0:
            if f[5] not in {swapped(a[4]) for a in ids}:
                out.append(("smbios", f"type 38 specification revision 0x{f[5]:02X} is in no "
                                      f"usable Get Device ID answer"))
        if rec["type"] == 45 and len(f) > 5 and f[5] != 0:
            strings = rec["strings"]
            version = strings[f[5] - 1] if f[5] - 1 < len(strings) else None
            expected = {f"{a[2] & 0x7F}.{a[3]:02X}" for a in ids}
            if version is None or version.upper() not in {e.upper() for e in expected}:
                out.append(("smbios", f"type 45 firmware version \"{version}\" is in no usable "
                                      f"Get Device ID answer ({sorted(expected)})"))

    for t in r.get("acpiTables", []):
        if t["signature"] != "SPMI" or len(t["bytes"]) < 40:
            continue
        b = t["bytes"]
        revision = le(b, 38, 2)
        if revision != 0 and revision not in revisions:
            out.append(("spmi", f"SPMI specification revision 0x{revision:04X} is in no usable "
                                f"Get Device ID answer"))
        if b[36] == 1 and not r.get("kcsPresent", True):
            out.append(("spmi", "a KCS SPMI table on a board without a KCS device"))

    srvv = r.get("dsdtNames", {}).get("SRVV")
    if srvv and srvv not in revisions and srvv not in {v & 0xFF for v in revisions}:
        out.append(("dsdt", f"SRVV 0x{srvv:X} is in no usable Get Device ID answer"))

    # Boot flags: complete, successful answers of parameter 5 that asked
    # for a CMOS clear (valid bit and clear-CMOS bit set).
    def flag_answers(exchanges):
        found = []
        for x in exchanges:
            if (x["netFn"], x["command"]) != (CHASSIS, 0x09) or x["requestData"][:1] != [5]:
                continue
            d = x["responseData"]
            if x["completionCode"] == 0 and d is not None and len(d) >= 7:
                found.append(d[2:7])
        return found

    for n, b in enumerate(boots, 1):
        in_boot = boot_log(b)
        for i, x in enumerate(in_boot):
            if (x["netFn"], x["command"]) != (CHASSIS, 0x08) or x["requestData"][:1] != [5]:
                continue
            before = flag_answers(in_boot[:i])
            sent = x["requestData"][1:6]
            wanted = [[f[0], f[1] & 0x7F] + f[2:5] for f in before if f[0] & 0x80 and f[1] & 0x80]
            if sent not in wanted:
                out.append(("boot-flags", f"boot {n}: Set System Boot Options wrote "
                                          f"{' '.join(f'{v:02X}' for v in sent)}; the BMC's "
                                          f"successful answers held "
                                          f"{[' '.join(f'{v:02X}' for v in f) for f in before]}"))
        asked = any(f[0] & 0x80 and f[1] & 0x80 for f in flag_answers(in_boot))
        if b["reset"] and not b["reset"]["watchdog"] and not asked:
            out.append(("cmos-clear", f"boot {n} reset during {b['reset']['during']} without a "
                                      f"successful, complete answer asking for a CMOS clear"))
    for c in r.get("serviceCalls", []):
        if (c["service"] == "SetVariable" and c["detail"].startswith("\"IpmiCmosClear\"")
                and "(delete)" not in c["detail"] and c["status"] == "EFI_SUCCESS"):
            in_boot = boot_log(last, c["timeNs"])
            if not any(f[0] & 0x80 and f[1] & 0x80 for f in flag_answers(in_boot)):
                out.append(("cmos-clear", "IpmiCmosClear written without a successful, complete "
                                          "answer asking for a CMOS clear"))

    for i, x in enumerate(driver_log):
        if (x["netFn"], x["command"]) not in ((STORAGE, 0x47), (STORAGE, 0x46)):
            continue
        if x["command"] == 0x47 and len(x["requestData"]) >= 6 and x["requestData"][5] == 0:
            continue  # a status query of an erase already started
        info = [y for y in driver_log[:i] if (y["netFn"], y["command"]) == (STORAGE, 0x40)
                and y["completionCode"] == 0 and len(y["responseData"]) >= 14
                and y["responseData"][13] & 0x80]
        if not info:
            out.append(("sel-erase", f"{COMMANDS[(x['netFn'], x['command'])][0]} at "
                                     f"{x['timeNs'] / 1e9:.3f} s without a successful, complete "
                                     f"Get SEL Info that showed an overflow"))
            break

    times = [c for c in r.get("serviceCalls", []) if c["service"] == "GetTime"
             and c["status"] == "EFI_SUCCESS"]
    for x in last_log:
        if (x["netFn"], x["command"]) != (STORAGE, 0x49):
            continue
        read = [c for c in times if c["timeNs"] <= x["timeNs"]]
        if read and x["timeNs"] - read[-1]["timeNs"] > 2e9:
            out.append(("stale-rtc", f"Set SEL Time at {x['timeNs'] / 1e9:.3f} s carries the RTC "
                                     f"read at {read[-1]['timeNs'] / 1e9:.3f} s"))
    return out

# --------------------------------------------------------------------------
# The minimizer: delta debugging over the scenario's list entries and keys.


def parts(node, path=()):
    """Every removable part of a scenario: (path) of each dict key and list
    entry, outermost first."""
    out = []
    if isinstance(node, dict):
        for k in node:
            if k == "description":
                continue
            out.append(path + (k,))
            out.extend(parts(node[k], path + (k,)))
    elif isinstance(node, list):
        for i in range(len(node)):
            out.append(path + (i,))
            out.extend(parts(node[i], path + (i,)))
    return out


def without(sc, paths):
    sc = copy.deepcopy(sc)
    # Deepest and last first, so that indices stay valid.
    for path in sorted(paths, key=lambda p: (len(p), p if all(isinstance(x, int) for x in p) else ()),
                       reverse=True):
        node = sc
        try:
            for k in path[:-1]:
                node = node[k]
            if isinstance(node, list):
                node.pop(path[-1])
            else:
                del node[path[-1]]
        except (KeyError, IndexError, TypeError):
            pass
    return sc


def minimize(sc, still_fails, log=lambda msg: None):
    """The smallest scenario (by parts) that still fails, removing chunks of
    parts (ddmin), then shortening numbers is left alone: values stay as the
    generator made them."""
    current = sc
    changed = True
    while changed:
        changed = False
        candidates = [p for p in parts(current)]
        n = 2
        while candidates:
            chunk = max(1, len(candidates) // n)
            progress = False
            for start in range(0, len(candidates), chunk):
                remove = candidates[start:start + chunk]
                trial = without(current, remove)
                if trial != current and still_fails(trial):
                    current = trial
                    log(f"  minimized to {len(parts(current))} parts")
                    progress = changed = True
                    break
            if progress:
                candidates = parts(current)
                n = max(n - 1, 2)
            elif chunk == 1:
                break
            else:
                n = min(n * 2, len(candidates))
    return current

# --------------------------------------------------------------------------
# The run


def load_known(path):
    known = set()
    if path and os.path.exists(path):
        with open(path, encoding="utf-8") as fh:
            for line in fh:
                line = line.split("#", 1)[0].strip()
                if line:
                    known.add(line)
    return known


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--seed", default="1", help="seed of the generator (default 1)")
    ap.add_argument("--count", type=int, default=300, help="boots to run (default 300)")
    ap.add_argument("-j", "--jobs", type=int, default=os.cpu_count() or 2,
                    help="boots at once (default: nproc)")
    ap.add_argument("--boardsim", default=DEFAULT_BOARDSIM, help="the boardsim program")
    ap.add_argument("--wall-timeout", type=float, default=120, help="seconds one boot may take")
    ap.add_argument("--minimize", action="store_true",
                    help="shrink the first failing scenario of each class")
    ap.add_argument("--save", metavar="DIR",
                    help="write each minimized reproducer there (default with --minimize: "
                         "build/campaign/)")
    ap.add_argument("--replay", nargs="*", metavar="SCENARIO",
                    help="boot these scenario files (default with no files: the reproducers "
                         "in tests/scenario/campaign/) before the generated ones")
    ap.add_argument("--known", default=None,
                    help="file of classes known to be open: reported, not failing the run "
                         "(e.g. tools/dev/campaign-known.txt)")
    ap.add_argument("--list", action="store_true", help="print the generated scenarios and stop")
    ap.add_argument("--verbose", action="store_true", help="print every violation")
    args = ap.parse_args()

    generated = scenarios(args.seed, args.count)
    if args.list:
        for sc in generated:
            print(json.dumps(sc))
        return 0
    if not os.access(args.boardsim, os.X_OK):
        raise SystemExit(f"campaign: no boardsim at {args.boardsim} (build host-debug first)")
    known = load_known(args.known)
    jobs = []
    if args.replay is not None:
        files = args.replay or sorted(
            os.path.join(REPRODUCERS, f) for f in os.listdir(REPRODUCERS) if f.endswith(".json"))
        for f in files:
            with open(f, encoding="utf-8") as fh:
                jobs.append((os.path.relpath(f, REPO), json.load(fh)))
    jobs += [(f"seed {args.seed} boot {i}", sc) for i, sc in enumerate(generated)]

    booter = Booter(args.boardsim, args.wall_timeout)
    start = time.monotonic()

    def run(job):
        name, sc = job
        result = booter.boot(sc, name.replace(" ", "_").replace("/", "_"))
        return name, sc, check(sc, result), result["wall"]

    by_class = {}
    first = {}
    failed_boots = 0
    with ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for name, sc, violations, _ in pool.map(run, jobs):
            if violations:
                failed_boots += 1
            for cls, text in violations:
                by_class.setdefault(cls, []).append((name, text))
                first.setdefault(cls, (name, sc, text))
                if args.verbose:
                    print(f"{name}: {cls}: {text}")
    wall = time.monotonic() - start

    print(f"campaign: seed {args.seed}, {len(jobs)} boots in {wall:.1f} s "
          f"({len(jobs) / wall:.1f} boots/s, {args.jobs} at once); "
          f"{failed_boots} with a violation")
    failing = False
    for cls in CLASSES:
        hits = by_class.get(cls, [])
        if not hits:
            continue
        boots = len({n for n, _ in hits})
        state = "known open" if cls in known else "VIOLATED"
        failing |= cls not in known
        name, _, text = first[cls]
        print(f"  {cls:16} {state:10} {boots} boots; first: {name}: {text}")
    for cls in sorted(known - set(by_class)):
        print(f"  {cls:16} listed as known open but not seen: remove it from {args.known}")

    if args.minimize and first:
        save = args.save or os.path.join(REPO, "build", "campaign")
        os.makedirs(save, exist_ok=True)
        for cls, (name, sc, text) in first.items():
            print(f"minimizing {cls} ({name})")

            def still_fails(trial, cls=cls):
                return any(c == cls for c, _ in check(trial, booter.boot(trial, "minimize")))

            small = minimize(sc, still_fails)
            small["description"] = f"campaign reproducer: {cls}"
            small["expect"] = {"campaignClass": cls, "found": text[:300]}
            path = os.path.join(save, f"{cls}.json")
            with open(path, "w", encoding="utf-8") as fh:
                json.dump(small, fh, indent=2)
                fh.write("\n")
            print(f"  {path}: {json.dumps({k: v for k, v in small.items() if k not in ('expect', 'description')})}")
    return 1 if failing else 0


if __name__ == "__main__":
    sys.exit(main())
