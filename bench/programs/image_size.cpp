// SPDX-License-Identifier: BSD-2-Clause-Patent
// bench_image_size: the size of the firmware image ipmi_dxe.efi against its
// budget, its sections from the PE headers, and a breakdown by unit (object
// file) from the linker map that lld-link writes beside it (/map format:
// a section table, then "Publics by Value" and "Static symbols").
//
// A symbol's size is the distance to the next symbol of its section (the
// alignment padding after it included); the last symbol of a section runs
// to the section's end.
//
// In a link-time optimised image the map names one object for all the
// optimised code (IMAGE.efi.lto.obj). Its symbols are given back to the units
// that define them by the symbol listing the build writes beside the map
// (IMAGE.symbols, llvm-nm --defined-only --print-file-name of every object):
// the first object that defines a name is the one whose copy the linker
// keeps. Code inlined into another unit counts in that unit; constants the
// optimiser made itself count as "(made at the link)".
//
//   bench_image_size IMAGE.efi [MAP] [--symbols FILE] [--budget BYTES] [--top N] [--summary]
//                    [--strict]
//
// --summary: the size and the sections only. --strict: exit status 1 when
// the image is over budget.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/programs/bench_common.h"

namespace {

// One entry of the PE section table. virtualSize counts the bytes the section uses in memory,
// rawSize the padded bytes it takes in the file, so rawSize is often the larger; with
// uninitialized data in the section virtualSize can exceed it.
struct PeSection {
  std::string name;
  uint32_t virtualSize = 0;
  uint32_t rawSize = 0;
  uint32_t rawOffset = 0;
};

struct PeImage {
  uint64_t fileSize = 0;
  uint32_t headerSize = 0;
  uint32_t fileAlignment = 0;
  std::vector<PeSection> sections;
};

// Reads a little-endian value with no bounds check, so at + 3 must lie inside b. The top byte is
// cast before the shift because a byte of 0x80 or more, promoted to int, would run into the sign
// bit. The bytes 00 02 00 00 give 512.
uint32_t Le32(const std::vector<uint8_t> &b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint16_t Le16(const std::vector<uint8_t> &b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

PeImage ReadPe(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  if (bytes.size() < 0x40 || bytes[0] != 'M' || bytes[1] != 'Z') {
    throw std::runtime_error(path + ": not a PE image");
  }
  const uint32_t pe = Le32(bytes, 0x3C);
  if (pe + 24 > bytes.size() || Le32(bytes, pe) != 0x00004550) {
    throw std::runtime_error(path + ": no PE signature");
  }
  const uint16_t sectionCount = Le16(bytes, pe + 6);
  const uint16_t optionalSize = Le16(bytes, pe + 20);
  PeImage image;
  image.fileSize = bytes.size();
  image.headerSize = Le32(bytes, pe + 24 + 60);     // SizeOfHeaders
  image.fileAlignment = Le32(bytes, pe + 24 + 36);  // FileAlignment
  size_t at = pe + 24 + optionalSize;
  for (uint16_t i = 0; i < sectionCount && at + 40 <= bytes.size(); ++i, at += 40) {
    PeSection s;
    for (size_t c = 0; c < 8 && bytes[at + c] != 0; ++c) s.name += static_cast<char>(bytes[at + c]);
    s.virtualSize = Le32(bytes, at + 8);
    s.rawSize = Le32(bytes, at + 16);
    s.rawOffset = Le32(bytes, at + 20);
    image.sections.push_back(s);
  }
  return image;
}

// One contribution range of the map's section table: "0001:00000000 00006be4H .text CODE".
struct MapRange {
  uint32_t group;
  uint32_t start;
  uint32_t length;
  std::string name;
};

struct MapSymbol {
  uint32_t group;
  uint32_t offset;
  std::string name;
  std::string object;
};

// Accepts "group:offset" in hex and nothing more. The extra %c catches trailing characters: with
// one present sscanf returns 3, not 2, and the word is refused. The outputs are written only on
// success.
bool ParseAddress(const std::string &text, uint32_t *group, uint32_t *offset) {
  unsigned g = 0, o = 0;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%x:%x%c", &g, &o, &tail) != 2) return false;
  *group = g;
  *offset = o;
  return true;
}

// Tells the line kinds apart by shape, not by the headings, so public and static symbols land in
// one list. Both vectors are appended to in file order; a map without symbols is accepted, one
// without ranges throws.
void ReadMap(const std::string &path, std::vector<MapRange> *ranges,
             std::vector<MapSymbol> *symbols) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    std::string word;
    while (fields >> word) f.push_back(word);
    uint32_t group = 0, offset = 0;
    // Headings, blank lines and other text do not start with an address and drop out here.
    if (f.size() < 3 || !ParseAddress(f[0], &group, &offset)) continue;
    // A range line has exactly four fields and a length ending in H; stoul stops at that H.
    if (f.size() == 4 && !f[1].empty() && f[1].back() == 'H') {
      ranges->push_back(
          {group, offset, static_cast<uint32_t>(std::stoul(f[1], nullptr, 16)), f[2]});
    } else if (f.size() >= 4) {
      // The object is the last field because the number of flag columns between the name and it
      // varies.
      symbols->push_back({group, offset, f[1], f.back()});
    }
  }
  if (ranges->empty()) throw std::runtime_error(path + ": no section table");
}

// The symbol listing of the build: "path/unit.cpp.obj: VALUE TYPE NAME" per
// line; name -> unit of the first object that defines it.
std::map<std::string, std::string> ReadSymbolUnits(const std::string &path) {
  std::map<std::string, std::string> units;
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::string line;
  while (std::getline(in, line)) {
    const size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    std::istringstream fields(line.substr(colon + 2));
    std::string value, type, name;
    if (!(fields >> value >> type >> name)) continue;
    std::string object = line.substr(0, colon);
    object = object.substr(object.rfind('/') + 1);
    units.emplace(name, object);  // the first definition stays
  }
  return units;
}

bool EndsWith(const std::string &text, const std::string &tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The unit of a symbol of the optimised code: its own name, the name before
// a suffix the optimiser added to keep internal names apart (".12",
// ".llvm.123"), or for a constant it lifted out of a function
// ("__const.FUNCTION.name") the function's unit.
std::string UnitOfOptimisedSymbol(const std::map<std::string, std::string> &units,
                                  const std::string &name) {
  auto found = units.find(name);
  if (found != units.end()) return found->second;
  std::string base = name;
  for (;;) {
    const size_t dot = base.rfind('.');
    if (dot == std::string::npos || dot == 0) break;
    const std::string tail = base.substr(dot + 1);
    if (tail.empty() || tail.find_first_not_of("0123456789") != std::string::npos) break;
    base.erase(dot);
    if (EndsWith(base, ".llvm")) base.erase(base.size() - 5);
    found = units.find(base);
    if (found != units.end()) return found->second;
  }
  const std::string constPrefix = "__const.";
  if (name.compare(0, constPrefix.size(), constPrefix) == 0) {
    const size_t dot = name.rfind('.');
    if (dot > constPrefix.size()) {
      found = units.find(name.substr(constPrefix.size(), dot - constPrefix.size()));
      if (found != units.end()) return found->second;
    }
  }
  return "(made at the link)";
}

// The columns of the per-unit table, matched by exact name. A range with another name still counts
// in a unit's total, so the columns need not add up to it.
const char *kClasses[] = {".text", ".rdata", ".data", ".bss"};

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: bench_image_size IMAGE.efi [MAP] [--symbols FILE] [--budget BYTES] "
                 "[--top N]\n");
    return 2;
  }
  const std::string imagePath = argv[1];
  const std::string stem = imagePath.substr(0, imagePath.rfind('.'));
  std::string mapPath = stem + ".map";
  if (argc > 2 && argv[2][0] != '-') mapPath = argv[2];
  std::string symbolsPath = stem + ".symbols";
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--symbols") symbolsPath = argv[i + 1];
  }
  const uint64_t budget = bench::OptionNumber(argc, argv, "--budget", 32768);
  const uint64_t top = bench::OptionNumber(argc, argv, "--top", 0);
  const bool summary = bench::OptionFlag(argc, argv, "--summary");

  PeImage image;
  std::vector<MapRange> ranges;
  std::vector<MapSymbol> symbols;
  std::map<std::string, std::string> symbolUnits;
  bool optimisedAtLink = false;
  try {
    image = ReadPe(imagePath);
    ReadMap(mapPath, &ranges, &symbols);
    for (MapSymbol &s : symbols) {
      if (!EndsWith(s.object, ".lto.obj")) continue;
      if (!optimisedAtLink) symbolUnits = ReadSymbolUnits(symbolsPath);
      optimisedAtLink = true;
      s.object = UnitOfOptimisedSymbol(symbolUnits, s.name);
    }
  } catch (const std::exception &e) {
    std::fprintf(stderr, "bench_image_size: %s\n", e.what());
    return 2;
  }

  std::cout << "## Image size: " << imagePath << "\n\n";
  bench::Table total({"file bytes", "KiB", "budget bytes", "file/budget", "goal"});
  total.Row({bench::Thousands(image.fileSize), bench::Fixed(image.fileSize / 1024.0, 2),
             bench::Thousands(budget), bench::Ratio(image.fileSize, budget),
             image.fileSize <= budget ? "met" : "missed"});
  std::cout << total.Text() << "\n";

  bench::Table sections(
      {"section", "bytes used",
       "bytes in file (" + std::to_string(image.fileAlignment) + "-byte aligned)"});
  sections.Row({"headers", "-", bench::Thousands(image.headerSize)});
  for (const PeSection &s : image.sections) {
    sections.Row({s.name, bench::Thousands(s.virtualSize), bench::Thousands(s.rawSize)});
  }
  std::cout << sections.Text();
  const int missed = bench::OptionFlag(argc, argv, "--strict") && image.fileSize > budget ? 1 : 0;
  if (summary) return missed;
  std::cout << "\n";

  // Sizes of the symbols, per contribution range.
  std::sort(symbols.begin(), symbols.end(), [](const MapSymbol &a, const MapSymbol &b) {
    return a.group != b.group ? a.group < b.group : a.offset < b.offset;
  });
  struct Unit {
    std::map<std::string, uint64_t> bytes;  // by class
    uint64_t total = 0;                     // without .bss
  };
  std::map<std::string, Unit> units;
  std::map<std::string, uint64_t> bySymbol;
  std::map<std::string, std::string> symbolUnit;
  uint64_t unattributed = 0;
  for (const MapRange &range : ranges) {
    std::vector<const MapSymbol *> inside;
    for (const MapSymbol &s : symbols) {
      if (s.group == range.group && s.offset >= range.start &&
          s.offset < range.start + range.length) {
        inside.push_back(&s);
      }
    }
    if (inside.empty()) {
      unattributed += range.length;
      continue;
    }
    unattributed += inside.front()->offset - range.start;
    for (size_t i = 0; i < inside.size(); ++i) {
      // Symbols at one address (folded duplicates) share it: the first one keeps the bytes.
      size_t next = i + 1;
      while (next < inside.size() && inside[next]->offset == inside[i]->offset) ++next;
      const uint32_t end = next < inside.size() ? inside[next]->offset : range.start + range.length;
      const uint64_t size = end - inside[i]->offset;
      Unit &unit = units[inside[i]->object];
      unit.bytes[range.name] += size;
      if (range.name != ".bss") unit.total += size;
      bySymbol[inside[i]->name] += size;
      symbolUnit[inside[i]->name] = inside[i]->object;
      i = next - 1;
    }
  }

  std::vector<std::pair<std::string, Unit>> sorted(units.begin(), units.end());
  std::sort(sorted.begin(), sorted.end(),
            [](const auto &a, const auto &b) { return a.second.total > b.second.total; });
  uint64_t allTotal = 0;
  for (const auto &[name, unit] : sorted) allTotal += unit.total;
  std::cout << "## Per unit (from the linker map"
            << (optimisedAtLink ? " and, for the link-time optimised code, the symbol listing" : "")
            << ")\n\n";
  bench::Table perUnit({"unit", ".text", ".rdata", ".data", ".bss", "total (no .bss)", "share"});
  for (const auto &[name, unit] : sorted) {
    std::vector<std::string> row = {name};
    for (const char *cls : kClasses) {
      row.push_back(unit.bytes.count(cls) ? bench::Thousands(unit.bytes.at(cls)) : "0");
    }
    row.push_back(bench::Thousands(unit.total));
    row.push_back(bench::Fixed(100.0 * unit.total / allTotal, 1) + " %");
    perUnit.Row(row);
  }
  perUnit.Row({"(all units)", "", "", "", "", bench::Thousands(allTotal), "100.0 %"});
  std::cout << perUnit.Text();
  if (optimisedAtLink) {
    std::cout << "\nLink-time optimised: each symbol counts in the unit that defines it; code "
              << "inlined into another unit counts there.\n";
  }
  if (unattributed != 0) {
    std::cout << "\n"
              << unattributed << " bytes of the section table lie before the first symbol "
              << "of their section.\n";
  }

  if (top != 0) {
    std::vector<std::pair<std::string, uint64_t>> biggest(bySymbol.begin(), bySymbol.end());
    std::sort(biggest.begin(), biggest.end(),
              [](const auto &a, const auto &b) { return a.second > b.second; });
    if (biggest.size() > top) biggest.resize(top);
    std::cout << "\n## Largest symbols\n\n";
    bench::Table largest({"symbol", "unit", "bytes"});
    for (const auto &[name, size] : biggest) {
      largest.Row({name, symbolUnit[name], bench::Thousands(size)});
    }
    std::cout << largest.Text();
  }
  return missed;
}
