/*
 * Resolves each register name to a window of bits in one stored 64-bit value, then reads or writes
 * through that window. Aliases therefore share storage with their canonical register and cannot
 * drift apart.
 */
#include "sim/model/RegisterFile.h"

#include <set>
#include <vector>

namespace vesksim {

namespace {

std::map<std::string, RegisterView> BuildNames() {
  std::map<std::string, RegisterView> names;
  auto plain = [&](const std::string& name) { names[name] = {name, 0, 64, false}; };
  for (const char* name :
       {"rax",    "rbx",    "rcx",    "rdx",    "rsi",    "rdi",   "rsp", "rbp",    "rip",
        "rflags", "cr0",    "cr1",    "cr2",    "cr3",    "cr4",   "cr8", "gdtbas", "gdtlim",
        "idtbas", "idtlim", "ldtsel", "ldtbas", "ldtlim", "ldtar", "tr",  "tssbas", "tsslim",
        "tssar",  "hsar",   "hsbas",  "hslim",  "fcs",    "fds",   "fea", "pdr",    "fcr",
        "fsw",    "ftw",    "fip",    "fop",    "mxcsr"}) {
    plain(name);
  }
  // These eight have no narrower names, so a lookup of r8d fails.
  for (int i = 8; i <= 15; ++i) plain("r" + std::to_string(i));
  for (int i = 0; i <= 7; ++i) {
    plain("dr" + std::to_string(i));
    plain("st" + std::to_string(i));
    // Shares storage with the matching st register, so a write through either name shows in both.
    names["mm" + std::to_string(i)] = {"st" + std::to_string(i), 0, 64, false};
  }
  for (int i = 0; i <= 15; ++i) {
    plain("xmm" + std::to_string(i));
    plain("ymm" + std::to_string(i));
  }
  for (const char* segment : {"cs", "ds", "ss", "es", "fs", "gs"}) {
    const std::string s = segment;
    plain(s);
    plain(s + "ar");
    plain(s + "bas");
    plain(s + "lim");
  }
  // The legacy general registers: e?x (32, zero-extending), ?x (16), ?l and ?h (8).
  for (const char* letter : {"a", "b", "c", "d"}) {
    const std::string l = letter;
    const std::string canonical = "r" + l + "x";
    names["e" + l + "x"] = {canonical, 0, 32, true};
    names[l + "x"] = {canonical, 0, 16, false};
    names[l + "l"] = {canonical, 0, 8, false};
    // With rax at 0x1234, ah is the 8 bits from bit 8 up, 0x12.
    names[l + "h"] = {canonical, 8, 8, false};
  }
  for (const char* pair : {"si", "di", "sp", "bp"}) {
    const std::string p = pair;
    names["e" + p] = {"r" + p, 0, 32, true};
    names[p] = {"r" + p, 0, 16, false};
  }
  names["eip"] = {"rip", 0, 32, true};
  names["ip"] = {"rip", 0, 16, false};
  names["eflags"] = {"rflags", 0, 32, true};
  names["fl"] = {"rflags", 0, 16, false};
  return names;
}

// Shifting a 64-bit value by 64 is undefined, so full width is handled apart.
uint64_t Mask(unsigned bits) {
  return bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
}

}  // namespace

std::optional<RegisterView> LookUpRegister(const std::string& name) {
  // Built on the first lookup and shared afterwards; initialization of a local static is
  // thread-safe.
  static const std::map<std::string, RegisterView> names = BuildNames();
  auto found = names.find(name);
  if (found == names.end()) return std::nullopt;
  return found->second;
}

// Does no name check: an alias or a misspelled name reads as 0 unless Set stored something under
// that very string.
uint64_t RegisterFile::Get(const std::string& canonical) const {
  auto found = values_.find(canonical);
  return found == values_.end() ? 0 : found->second;
}

bool RegisterFile::Read(const std::string& name, uint64_t* value) const {
  const auto view = LookUpRegister(name);
  if (!view) return false;
  *value = (Get(view->canonical) >> view->shift) & Mask(view->bits);
  return true;
}

bool RegisterFile::Write(const std::string& name, uint64_t value) {
  const auto view = LookUpRegister(name);
  if (!view) return false;
  // Creates the register as 0 on its first write, which gives a partial write defined upper bits.
  uint64_t& stored = values_[view->canonical];
  if (view->zeroExtends) {
    // Writing 1 to eax turns rax 0xFFFFFFFFFFFFFFFF into 1.
    stored = value & Mask(view->bits);
  } else {
    const uint64_t mask = Mask(view->bits) << view->shift;
    // Bits outside the window survive: with rax at 0x1234, writing 0xFF to ah gives 0xFF34.
    stored = (stored & ~mask) | ((value << view->shift) & mask);
  }
  return true;
}

}  // namespace vesksim
