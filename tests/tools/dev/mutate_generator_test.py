#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Checks the mutant generator of scripts/mutate.sh on sample sources: the
mutants it makes and skips, the ids that outlive unrelated edits, and a copy
restored byte for byte whatever ends a mutant."""
import argparse
import os
import sys
import tempfile
import unittest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(REPO, "tools", "dev"))
import mutate  # noqa: E402
import mutate_gen  # noqa: E402

SAMPLE = r'''// A comment with a < b, 1 + 2 and Flush(); is never mutated.
#include "x.h"
#define LIMIT (3 + 4)
static_assert(sizeof(int) == 4, "four + 1");
struct Pair {
  uint8_t A;
  uint8_t B[2];
};
constexpr uint32_t kLimit = 8;
EFI_STATUS Callee(uint32_t value);
EFI_STATUS Check(uint32_t value, uint32_t *out) {
  const char *text = "a < b + 1";
  uint8_t buffer[16];
  if (value < kLimit) {
    *out = value + 1;
  }
  EFI_STATUS status = Callee(value);
  Log(value);
  Flush();
  return status;
}
'''

SAMPLE_MUTANTS = [
    "cst 8 -> 9", "cst 8 -> 7",
    "cond value < kLimit -> true", "cond value < kLimit -> false",
    "ror < -> <=", "ror < -> >=",
    "aor + -> -",
    "cst 1 -> 2", "cst 1 -> 0",
    "call Callee(value) -> EFI_SUCCESS",
    "swap EFI_STATUS status = Callee(value); Log(value); -> Log(value); EFI_STATUS status = Callee(value);",
    "call Log(value); -> (void)0;",
    "swap Log(value); Flush(); -> Flush(); Log(value);",
    "call Flush(); -> (void)0;",
]

# (what the case shows, source, the mutants expected: "kind original -> replacement")
CASES = [
    ("every kind on one sample; comments, literals, preprocessor lines, "
     "static_asserts and declarations untouched", SAMPLE, SAMPLE_MUTANTS),
    ("constants keep their base, digits and suffix; 0 only grows",
     "uint32_t F() { return G(0x7F, 0x0aU, 0, 010); }\n",
     ["cst 0x7F -> 0x80", "cst 0x7F -> 0x7E", "cst 0x0aU -> 0x0bU", "cst 0x0aU -> 0x09U",
      "cst 0 -> 1", "cst 010 -> 011", "cst 010 -> 07"]),
    ("template brackets, pointer declarations and address-of are not operators",
     "void F(uint8_t *p) {\n  const uint8_t *q = reinterpret_cast<const uint8_t *>(p);\n"
     "  Use(&q, static_cast<uint16_t>(*p));\n}\n",
     ["call Use(&q, static_cast<uint16_t>(*p)); -> (void)0;"]),
    ("a negated or logical condition; && and || and ! swapped or dropped",
     "bool F(bool a, bool b) {\n  if (!a) return b;\n  if (a && b) return a;\n  return false;\n}\n",
     ["cond !a -> true", "cond !a -> false", "lor ! ->",
      "cond a && b -> true", "cond a && b -> false", "cond a && b -> !(a && b)", "lor && -> ||"]),
    ("compound assignments, shifts, increments and ~",
     "void F(uint32_t *v) {\n  *v |= 1u << 3;\n  *v &= ~2u;\n  ++*v;\n}\n",
     ["aor |= -> &=", "cst 1u -> 2u", "cst 1u -> 0u", "aor << -> >>", "cst 3 -> 4", "cst 3 -> 2",
      "aor &= -> |=", "aor ~ ->", "cst 2u -> 3u", "cst 2u -> 1u", "aor ++ -> --"]),
    ("statements swap only when one of them calls something",
     "void F(uint32_t *v) {\n  *v = 1;\n  v[1] = 2;\n  Ping();\n}\n",
     ["cst 1 -> 2", "cst 1 -> 0", "cst 1 -> 2", "cst 1 -> 0", "cst 2 -> 3", "cst 2 -> 1",
      "swap v[1] = 2; Ping(); -> Ping(); v[1] = 2;", "call Ping(); -> (void)0;"]),
    ("a switch: case constants mutate, statements across a label never swap",
     "int F(int c) {\n  switch (c) {\n    case 1:\n      A();\n      break;\n    case 2:\n      B();\n"
     "      C();\n      return 0;\n    default:\n      return 1;\n  }\n}\n",
     ["cst 1 -> 2", "cst 1 -> 0", "call A(); -> (void)0;", "cst 2 -> 3", "cst 2 -> 1",
      "call B(); -> (void)0;", "swap B(); C(); -> C(); B();", "call C(); -> (void)0;",
      "cst 0 -> 1", "cst 1 -> 2", "cst 1 -> 0"]),
    ("a status assigned from a call and a status returned from a call",
     "EFI_STATUS F() {\n  EFI_STATUS s;\n  s = G();\n  return H();\n}\n",
     ["call G() -> EFI_SUCCESS", "call H() -> EFI_SUCCESS"]),
    ("enumerator values and table initializers mutate, array sizes and fields do not",
     "enum Kind : uint8_t { KindA = 1, KindB };\nconst uint16_t kTable[2] = {5, 6};\n"
     "struct S { uint8_t Bits : 3; };\n",
     ["cst 1 -> 2", "cst 1 -> 0", "cst 5 -> 6", "cst 5 -> 4", "cst 6 -> 7", "cst 6 -> 5"]),
]


def summary(mutants):
    return [f"{m.kind} {m.describe()}".rstrip() for m in mutants]


class GeneratorCases(unittest.TestCase):
    def test_cases(self):
        for what, source, expected in CASES:
            with self.subTest(what):
                got = summary(mutate_gen.generate("x.cpp", source))
                self.assertEqual(sorted(got), sorted(e.rstrip() for e in expected))

    def test_each_mutant_changes_only_its_span(self):
        for what, source, _ in CASES:
            with self.subTest(what):
                for m in mutate_gen.generate("x.cpp", source):
                    new = mutate_gen.apply_mutant(source, m)
                    self.assertNotEqual(new, source, m.id)
                    self.assertEqual(new[: m.start], source[: m.start])
                    self.assertEqual(new[m.start + len(m.replacement):], source[m.end:])

    def test_ids_are_unique_and_outlive_unrelated_edits(self):
        base = {m.id: m.describe() for m in mutate_gen.generate("x.cpp", SAMPLE)}
        self.assertEqual(len(base), len(mutate_gen.generate("x.cpp", SAMPLE)))
        shifted = SAMPLE.replace("struct Pair {", "// moved down\n\nstruct Other {};\nstruct Pair {")
        shifted = shifted.replace("  uint8_t buffer[16];", "  uint8_t buffer[16];\n  // why\n")
        self.assertEqual({m.id: m.describe() for m in mutate_gen.generate("x.cpp", shifted)}, base)
        edited = SAMPLE.replace("*out = value + 1;", "*out = value + 2;")
        ids = {m.id for m in mutate_gen.generate("x.cpp", edited)}
        plus = [i for i in base if ":aor" in i]
        self.assertTrue(plus and not set(plus) & ids, "an edited line gets new ids")

    def test_repeated_lines_get_distinct_ids(self):
        source = "void F() {\n  X(1);\n  Y();\n  X(1);\n}\n"
        ids = [m.id for m in mutate_gen.generate("x.cpp", source) if m.kind == "cst"]
        self.assertEqual(len(ids), len(set(ids)))
        self.assertEqual(len(ids), 4)

    def test_compile_time_only_code_is_skipped(self):
        source = ("constexpr bool TableIsSorted() { return kA < kB; }\n"
                  "static_assert(TableIsSorted(), \"sorted\");\n"
                  "constexpr uint32_t kUnread = 7;\n"
                  "constexpr uint32_t kRead = 9;\nuint32_t G() { return kRead; }\n")
        usage = mutate_gen.UsageIndex([source])
        got = summary(mutate_gen.generate("x.cpp", source, usage))
        self.assertEqual(sorted(got), sorted(["cst 9 -> 10", "cst 9 -> 8"]))

    def test_run_time_code_is_told_apart(self):
        source = ("constexpr uint32_t Twice(uint32_t v) { return v * 2; }\n"
                  "constexpr uint32_t kBase = 4;\n"
                  "uint32_t Read(uint32_t v) { return Twice(v) + 1; }\n")
        runtime = {m.context: m.runtime for m in mutate_gen.generate("x.cpp", source)}
        self.assertEqual(runtime, {"Twice": False, "kBase": False, "Read": True})

    def test_every_driver_source_reads(self):
        usage = mutate.usage_index()
        for path in mutate.source_files([]):
            with open(os.path.join(REPO, path), encoding="utf-8") as fh:
                text = fh.read()
            for m in mutate_gen.generate(path, text, usage):
                mutate_gen.apply_mutant(text, m)


class Restore(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.worker = mutate.Worker(1, self.tmp.name, False, 1)
        os.makedirs(os.path.join(self.worker.src, "core"))
        self.path = os.path.join(self.worker.src, "core", "x.cpp")
        self.original = SAMPLE.replace("\n", "\r\n", 3).encode()
        with open(self.path, "wb") as fh:
            fh.write(self.original)
        self.mutants = mutate_gen.generate("core/x.cpp", self.original.decode())

    def tearDown(self):
        self.tmp.cleanup()

    def contents(self):
        with open(self.path, "rb") as fh:
            return fh.read()

    def test_every_mutant_is_applied_and_restored_exactly(self):
        for m in self.mutants:
            self.worker.apply(m)
            self.assertNotEqual(self.contents(), self.original, m.id)
            self.worker.restore()
            self.assertEqual(self.contents(), self.original, m.id)

    def test_an_interrupted_mutant_is_restored(self):
        real = mutate.PROCS.run

        def interrupted(*a, **k):
            self.assertNotEqual(self.contents(), self.original)
            raise KeyboardInterrupt

        group = mutate.TestGroup("g", "g", ["true"], self.tmp.name, ["t"], ["t"], False)
        mutate.PROCS.run = interrupted
        try:
            with self.assertRaises(KeyboardInterrupt):
                options = argparse.Namespace(build_jobs=1, timeout_min=1, timeout_factor=1)
                mutate.run_mutant(self.worker, self.mutants[0], [group], self.worker.dir,
                                  options, mutate.Results())
        finally:
            mutate.PROCS.run = real
        self.assertEqual(self.contents(), self.original)

    def test_a_mutant_left_by_a_killed_run_is_restored_by_the_next(self):
        self.worker.apply(self.mutants[0])
        later = mutate.Worker(1, self.tmp.name, False, 1)  # the run died here
        later.journal.recover()
        self.assertEqual(self.contents(), self.original)


if __name__ == "__main__":
    unittest.main(verbosity=1)
