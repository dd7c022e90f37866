#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace vesksim {

// Where a register name lives: a window of bits of one stored (canonical) register.
struct RegisterView {
  std::string canonical;
  unsigned shift = 0;
  unsigned bits = 64;
  bool zeroExtends = false;  // 32-bit general-register writes clear the upper half
};

// The library's lower-case register names: canonical names, aliases (eax/ax/al/ah of rax, eip
// of rip, eflags/fl of rflags, mm0..7 of st0..7) and nothing else. "efer" is an MSR and is not
// here. x87, MMX, XMM and YMM registers hold their low 64 bits.
std::optional<RegisterView> LookUpRegister(const std::string& name);

// One thread's registers, u64 per canonical name, 0 until written.
class RegisterFile {
 public:
  // false for a name the library does not know.
  bool Read(const std::string& name, uint64_t* value) const;
  bool Write(const std::string& name, uint64_t value);
  // Direct access by canonical name (for the simulator's own logic).
  uint64_t Get(const std::string& canonical) const;
  void Set(const std::string& canonical, uint64_t value) { values_[canonical] = value; }

 private:
  std::map<std::string, uint64_t> values_;
};

}  // namespace vesksim
