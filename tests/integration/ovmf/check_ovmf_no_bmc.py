#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""A machine with no BMC: the driver in OVMF's own DXE volume, QEMU without
an IPMI device, so that the KCS ports float at 0xFF. The boot to the UEFI
Shell must cost no more than the same boot of stock OVMF, beyond noise.

Paired boots through bench/programs/ovmf_no_bmc_boot.py (stock, then driver,
then the other way round): the median of the paired differences in the time
from QEMU's start to the Shell's banner must stay below max(1 s, 20 % of
stock's median). A 5-second status wait of the driver, the cost of taking a
floating bus for a busy BMC, is far above that even on a loaded machine.
Should the first three pairs miss the bound, three more are booted and the
median of all six decides, so that a burst of load on the machine does not
fail the test while a driver that waits fails both.

The driver's own account, from its debug lines in every driver boot: it
ran, gave the BMC up at the self-test (BmcStatus 2, hard failure), returned
from its entry point, published none of what a BMC is announced by (no SPMI
tables, no SMBIOS records, no DSDT patch armed), and its entry point took
less than half of one 5-second wait from its first line to its last.

usage: check_ovmf_no_bmc.py --image OVMF_WITH_DRIVER.fd --script SCRIPT --build DIR --out DIR
                            [--pairs 3] [--timeout 90]
Exit status 0 on success, 1 on a failed check, 77 when QEMU, OVMF or the
image is missing.
"""
import argparse
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "bench", "programs"))
import ovmf_common as oc  # noqa: E402
import ovmf_no_bmc_boot as bench  # noqa: E402

# The driver's added time to the Shell must stay below the larger of these.
FLOOR_S = 1.0
SHARE_OF_STOCK = 0.20
# The entry point's span, first debug line to last: half a status wait.
ENTRY_SPAN_S = 2.5
# What the driver announces a BMC by; none of it with no BMC there.
ANNOUNCED = ["InstallSpmiTables:", "SmbiosNotify: records published", "PatchDsdtObjects:",
             "OnRtcReady: SEL time"]


def bound(stock_median):
    return max(FLOOR_S, SHARE_OF_STOCK * stock_median)


def check_driver_lines(c, boot):
    lines = [line[len("IPMI-DXE: "):] for _, line in boot["debug"]]
    where = boot["out"]
    c.expect(any(line.startswith("entry: at ") for line in lines), "%s: the driver did not run" % where)
    c.expect("SelfTestAndInstall: BmcStatus 2" in lines,
             "%s: the driver did not give the BMC up at the self-test: %r" % (where, lines))
    c.expect("entry: returns success" in lines, "%s: the entry point did not return success: %r"
             % (where, lines))
    announced = [line for line in lines if any(line.startswith(a) for a in ANNOUNCED)]
    c.expect(not announced, "%s: a BMC that is not there was announced: %r" % (where, announced))
    span = boot.get("driver_span")
    c.expect(span is not None and span < ENTRY_SPAN_S,
             "%s: the driver's lines span %s s, a status wait is 5 s" % (where, bench.seconds(span)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--image", required=True)
    parser.add_argument("--script", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--pairs", type=int, default=3)
    parser.add_argument("--timeout", type=int, default=90)
    args = parser.parse_args()
    reason = oc.missing_tools()
    if reason or not os.path.exists(args.image):
        print(reason or "%s was not built (OVMF missing at configure time): skipped" % args.image)
        return oc.SKIP
    args.stock = oc.OVMF_CODE
    args.reference = False
    args.accel = "tcg"
    c = oc.Checker()

    rounds, failed = bench.run_rounds(args, args.pairs)
    if not failed:
        differences = bench.differences(rounds, "driver", "shell")
        stock = statistics.median(r["boots"]["stock"]["shell"] for r in rounds)
        if statistics.median(differences) >= bound(stock):
            print("the driver's boots were %.2f s slower (median of %d pairs): %d more pairs"
                  % (statistics.median(differences), len(rounds), args.pairs))
            more, failed = bench.run_rounds(args, args.pairs, first_round=len(rounds))
            rounds += more
    if failed:
        c.expect(False, "the %s boot in %s did not reach the Shell's startup script "
                 "(status %d, QEMU %s)" % (failed["kind"], failed["out"], failed["returncode"],
                                           failed["end_reason"] or "?"))
        if failed["kind"] == "driver":
            check_driver_lines(c, failed)
        return c.report()
    bench.print_tables(args, rounds)

    differences = bench.differences(rounds, "driver", "shell")
    stock = statistics.median(r["boots"]["stock"]["shell"] for r in rounds)
    added = statistics.median(differences)
    print("\ndriver, no BMC - stock: median %+.2f s over %d pairs, bound %.2f s (stock's median %.2f s)"
          % (added, len(rounds), bound(stock), stock))
    c.expect(added < bound(stock), "the driver with no BMC adds %.2f s to the boot to the Shell "
             "(median of %d pairs %s), more than %.2f s" % (
                 added, len(rounds), ", ".join("%+.2f" % d for d in differences), bound(stock)))
    for r in rounds:
        check_driver_lines(c, r["boots"]["driver"])
        stock_lines = [line for _, line in r["boots"]["stock"]["debug"]]
        c.expect(not stock_lines, "%s: stock OVMF wrote driver lines: %r"
                 % (r["boots"]["stock"]["out"], stock_lines))
    return c.report()


if __name__ == "__main__":
    sys.exit(main())
