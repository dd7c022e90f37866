/*
 * Builds a complete simulated platform in memory and returns it by value. The threads' registers
 * and the bytes in physical memory describe the same machine and must agree: cr3 and gdtbas point
 * at the tables BuildMemory writes, and the segment selectors are byte offsets into that GDT. A
 * change to a table address, a descriptor or the stack range therefore has to be made on both
 * sides.
 */
#include "sim/model/DefaultTarget.h"

#include <cstring>
#include <string>

#include "sim/VeskSimControl.h"

namespace vesksim {

namespace {

constexpr uint64_t kGdtBase = 0x1000;
constexpr uint64_t kPml4 = VESKSIM_DEFAULT_PAGE_TABLES;
constexpr uint64_t kPdpt = kPml4 + 0x1000;
constexpr uint64_t kPd = kPml4 + 0x2000;

// Stores the value little-endian, the order in which x86 reads descriptors and page-table entries.
// Poke maps the page first, so the tables need no Map call.
void PutU64(PhysicalMemory& memory, uint64_t address, uint64_t value) {
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  memory.Poke(address, bytes, 8);
}

void BuildMemory(PhysicalMemory& memory) {
  // GDT: null, 32-bit code (0x08), 64-bit code (0x10), data (0x18).
  PutU64(memory, kGdtBase + 0x00, 0);
  PutU64(memory, kGdtBase + 0x08, 0x00CF9B000000FFFFull);
  PutU64(memory, kGdtBase + 0x10, 0x00AF9B000000FFFFull);
  PutU64(memory, kGdtBase + 0x18, 0x00CF93000000FFFFull);
  // Four-level tables mapping the low 16 MiB one to one with 2 MiB pages.
  PutU64(memory, kPml4, kPdpt | 0x3);
  PutU64(memory, kPdpt, kPd | 0x3);
  // Each entry covers 2 MiB: 0x83 is present, writable and page-size, so entry 2 is 0x400083 and
  // maps linear 0x400000 onto itself.
  for (uint64_t i = 0; i < 8; ++i) PutU64(memory, kPd + i * 8, (i << 21) | 0x83);
  // Code and stack of the threads.
  memory.Map(0x400000, 0x20000);
  const uint8_t nops[16] = {0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90,
                            0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0xF4};
  memory.Poke(VESKSIM_DEFAULT_RIP, nops, sizeof nops);
}

}  // namespace

// Assigns just the registers named here. On a new thread the others read as 0, segment bases
// included; on a reused thread they keep their earlier values.
void InitializeThread(SimThread& thread) {
  RegisterFile& r = thread.registers;
  // PE and PG are set here and PAE in cr4 below; together with LMA in EFER they select the
  // four-level walk.
  r.Set("cr0", 0x80050033);
  r.Set("cr3", kPml4);
  r.Set("cr4", 0x20);
  r.Set("rip", VESKSIM_DEFAULT_RIP);
  r.Set("rsp", 0x41F000);
  r.Set("rflags", 0x2);
  r.Set("gdtbas", kGdtBase);
  // The limit is the last valid byte offset: four descriptors of 8 bytes give 32 - 1 = 0x1F.
  r.Set("gdtlim", 0x1F);
  r.Set("cs", 0x10);
  // Repeats the access byte 9B and the flags A of the descriptor at 0x10, without its limit bits.
  r.Set("csar", 0xA09B);
  r.Set("cslim", 0xFFFFFFFF);
  for (const char* segment : {"ds", "ss", "es", "fs", "gs"}) {
    const std::string s = segment;
    r.Set(s, 0x18);
    r.Set(s + "ar", 0xC093);
    r.Set(s + "lim", 0xFFFFFFFF);
  }
  r.Set("dr6", 0xFFFF0FF0);
  r.Set("dr7", 0x400);
  thread.msrs[kEferMsr] = 0xD01;                                      // SCE, LME, LMA, NXE
  thread.msrs[0x1B] = 0xFEE00900;                                     // local APIC base
  thread.cpuid[{0, 0}] = {0x16, 0x6B736556, 0x21757043, 0x6D695320};  // "VeskSim Cpu!"
  thread.cpuid[{1, 0}] = {0x000906EA, 0x00100800u | (thread.id << 24), 0x7FFAFBFF, 0xBFEBFBFF};
}

TargetModel DefaultTarget() {
  TargetModel target;
  SimDomain domain;
  domain.id = VESKSIM_DEFAULT_DOMAIN;
  domain.properties["Name"] = "Target";
  domain.breakConditions = {"smmentry", "smmexit", "init",         "RESET",
                            "VMLAUNCH", "VMEXIT",  "machinecheck", "shutdown"};
  target.domains.push_back(domain);
  SimCoreGroup group;
  group.id = VESKSIM_DEFAULT_CORE_GROUP;
  group.domain = VESKSIM_DEFAULT_DOMAIN;
  group.properties["Name"] = "GPC";
  target.coreGroups.push_back(group);
  for (uint32_t id = 1; id <= 4; ++id) {
    SimThread thread;
    thread.id = id;
    thread.domain = VESKSIM_DEFAULT_DOMAIN;
    thread.coreGroup = VESKSIM_DEFAULT_CORE_GROUP;
    thread.properties["Name"] = "Thread " + std::to_string(id);
    thread.properties["DeviceType"] = "TAV";
    thread.properties["CoreGroup"] = "GPC";
    // The id must be set before this call, which copies it into bits 31 to 24 of the second CPUID
    // leaf 1 word.
    InitializeThread(thread);
    target.threads.push_back(thread);
  }
  SimPort port;
  port.id = VESKSIM_DEFAULT_PORT;
  port.domain = VESKSIM_DEFAULT_DOMAIN;
  port.dmaCapable = true;
  port.properties["Name"] = "PELM-DMA";
  target.ports.push_back(port);
  BuildMemory(target.memory);
  return target;
}

}  // namespace vesksim
