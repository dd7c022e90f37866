// The register contexts over the simulated target: both views read and write their groups on the
// hardware thread the debugger names, field by field, with the log lines the server writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/vesk/VeskApi.h"
#include "sim/VeskSimControl.h"
#include "tests/exdi/ServerSimFixture.h"
#include "tests/support/RefusedRegisterCalls.h"

namespace exdi_test {
namespace {

// The default target's second hardware thread, and its device id.
constexpr DWORD kProcessor = 1;
// Processors count from 0 and device ids from 1, so processor 1 is device 2. The tests pass
// kProcessor to the server and kDevice to the simulation, and the two must name the same thread.
constexpr uint32_t kDevice = 2;
// A processor number the default target (four threads) does not have.
constexpr DWORD kMissingProcessor = 7;

// These slots identify the register service's functions in the simulation's call log and rules. A
// read can arrive through either read slot, so a test that blocks or counts reads has to consider
// both.
constexpr uint32_t kReadRegisterSlot = 4;
constexpr uint32_t kWriteRegisterSlot = 5;
constexpr uint32_t kReadRegistersSlot = 6;  // a batch of reads

// What the record holds before a read, in every byte.
constexpr uint8_t kCallerByte = 0xCC;

// One register of a group and the record field it is moved to and from (none for a register
// that is read and written back but not stored).
template <class Record>
struct FieldRow {
  // The number the server prints in its log lines, as in "Register 57 value is ...". The expected
  // lines are built from it.
  uint32_t id;
  const char* name;  // as the library is asked for it on a thread running 64-bit code
  // Null together with get for a register without a record field, so loops over the descriptor
  // group must test it before calling.
  void (*set)(Record&, uint64_t);
  uint64_t (*get)(const Record&);
  // Width of the record field. Values are cut to it with Masked before they are compared, since a
  // narrower field cannot hold the upper bits.
  unsigned bits;
};

// The lambdas capture nothing, so they convert to the plain function pointers of FieldRow. The
// setter casts to the field's own type and drops the higher bits, while the getter widens to 64
// bits. The width comes from sizeof, so a four-byte field gives 32. A nested member such as
// DescriptorCs.SegLimit works as well as a direct one.
#define CONTEXT_FIELD(Record, id, name, member)                                             \
  FieldRow<Record> {                                                                        \
    id, name, [](Record& r, uint64_t v) { r.member = static_cast<decltype(r.member)>(v); }, \
        [](const Record& r) -> uint64_t { return r.member; },                               \
        static_cast<unsigned>(sizeof(Record{}.member) * 8)                                  \
  }
// There is no field to measure here, so the width is given by hand: 64 in the 64-bit view and 32
// in the 32-bit one.
#define READ_ONLY(Record, id, name, bits) \
  FieldRow<Record> {                      \
    id, name, nullptr, nullptr, bits      \
  }

// A group, the flag that selects it for writing, and its registers in transfer order.
template <class Record>
struct GroupRows {
  // The key by which GroupNamed finds the group.
  const char* group;
  BOOL RegGroupSelection::*flag;
  // The order is part of the expectation: log lines and written names are compared as whole
  // sequences, and some tests pick rows by index. A new row has to go where the server moves that
  // register.
  std::vector<FieldRow<Record>> rows;
};

// Every read (kReadRegisterSlot: alone and as an item of a batch) or write (kWriteRegisterSlot)
// of the named register fails.
void FailEveryAccess(uint32_t slot, const char* name) {
  // A read is refused at both the single and the batch function. With just one refused, the value
  // could still arrive through the other. Writes have the one site.
  std::vector<uint32_t> sites = {slot};
  if (slot == kReadRegisterSlot) sites.push_back(kReadRegistersSlot);
  for (const uint32_t site : sites) exdivesk::test::RefuseRegisterCalls(site, name);
}

uint64_t Masked(uint64_t value, unsigned bits) {
  // Shifting a 64-bit value by 64 is undefined, so full width returns early. For 16 bits the mask
  // is 0xFFFF, and 0x5A00010001010101 becomes 0x0101.
  return bits >= 64 ? value : value & ((uint64_t{1} << bits) - 1);
}

// Matches the log's number format: lower case, without prefix or leading zeros, so 0x0A10 gives
// "a10".
std::string Hex(uint64_t value) {
  std::ostringstream text;
  text << std::hex << value;
  return text.str();
}

// Compile-time description of one view for the typed tests: record type, interface, register table
// and expected line counts. ViewX86Ex must offer the same names, because the test bodies are
// written once for both.
struct View64 {
  using Record = CONTEXT_X86_64;
  using Interface = IeXdiX86_64Context3;
  static constexpr const char* kName = "X86_64";
  // System 4, segment 6, control 6, integer 14 and descriptors 26 make 56. cs and ss count twice,
  // since both the segment and the control group read them.
  static constexpr size_t kReadLinesWithoutDebug = 56;
  // The 56 lines plus the six debug registers.
  static constexpr size_t kReadLinesWithDebug = 62;

  static const std::vector<GroupRows<Record>>& Groups() {
    using R = Record;
    // Built once on first use and kept until the program ends. The tests rely on that: they hold
    // references and pointers to groups and rows, and one compares row addresses.
    static const std::vector<GroupRows<Record>> groups = {
        {"system",
         &RegGroupSelection::fSystemRegisters,
         {CONTEXT_FIELD(R, 57, "cr0", RegCr0), CONTEXT_FIELD(R, 59, "cr2", RegCr2),
          CONTEXT_FIELD(R, 60, "cr3", RegCr3), CONTEXT_FIELD(R, 61, "cr4", RegCr4)}},
        {"segment",
         &RegGroupSelection::fSegmentRegs,
         {CONTEXT_FIELD(R, 30, "cs", SegCs), CONTEXT_FIELD(R, 38, "ss", SegSs),
          CONTEXT_FIELD(R, 50, "gs", SegGs), CONTEXT_FIELD(R, 46, "fs", SegFs),
          CONTEXT_FIELD(R, 42, "es", SegEs), CONTEXT_FIELD(R, 34, "ds", SegDs)}},
        {"control",
         &RegGroupSelection::fControlRegs,
         {CONTEXT_FIELD(R, 30, "cs", SegCs), CONTEXT_FIELD(R, 38, "ss", SegSs),
          CONTEXT_FIELD(R, 185, "rflags", EFlags), CONTEXT_FIELD(R, 175, "rbp", Rbp),
          CONTEXT_FIELD(R, 184, "rip", Rip), CONTEXT_FIELD(R, 174, "rsp", Rsp)}},
        {"integer",
         &RegGroupSelection::fIntegerRegs,
         {CONTEXT_FIELD(R, 168, "rax", Rax), CONTEXT_FIELD(R, 169, "rbx", Rbx),
          CONTEXT_FIELD(R, 170, "rcx", Rcx), CONTEXT_FIELD(R, 171, "rdx", Rdx),
          CONTEXT_FIELD(R, 172, "rsi", Rsi), CONTEXT_FIELD(R, 173, "rdi", Rdi),
          CONTEXT_FIELD(R, 176, "r8", R8), CONTEXT_FIELD(R, 177, "r9", R9),
          CONTEXT_FIELD(R, 178, "r10", R10), CONTEXT_FIELD(R, 179, "r11", R11),
          CONTEXT_FIELD(R, 180, "r12", R12), CONTEXT_FIELD(R, 181, "r13", R13),
          CONTEXT_FIELD(R, 182, "r14", R14), CONTEXT_FIELD(R, 183, "r15", R15)}},
        {"debug",
         &RegGroupSelection::fDebugRegs,
         {CONTEXT_FIELD(R, 62, "dr0", Dr0), CONTEXT_FIELD(R, 63, "dr1", Dr1),
          CONTEXT_FIELD(R, 64, "dr2", Dr2), CONTEXT_FIELD(R, 65, "dr3", Dr3),
          CONTEXT_FIELD(R, 68, "dr6", Dr6), CONTEXT_FIELD(R, 69, "dr7", Dr7)}},
        {"descriptors",
         &RegGroupSelection::fSegmentDescriptors,
         {CONTEXT_FIELD(R, 72, "idtbas", IDTBase),
          CONTEXT_FIELD(R, 73, "idtlim", IDTLimit),
          CONTEXT_FIELD(R, 70, "gdtbas", GDTBase),
          CONTEXT_FIELD(R, 71, "gdtlim", GDTLimit),
          CONTEXT_FIELD(R, 33, "cslim", DescriptorCs.SegLimit),
          CONTEXT_FIELD(R, 41, "sslim", DescriptorSs.SegLimit),
          CONTEXT_FIELD(R, 53, "gslim", DescriptorGs.SegLimit),
          CONTEXT_FIELD(R, 49, "fslim", DescriptorFs.SegLimit),
          CONTEXT_FIELD(R, 45, "eslim", DescriptorEs.SegLimit),
          CONTEXT_FIELD(R, 37, "dslim", DescriptorDs.SegLimit),
          CONTEXT_FIELD(R, 76, "ldtlim", SegLDT.SegLimit),
          CONTEXT_FIELD(R, 80, "tsslim", SegTSS.SegLimit),
          CONTEXT_FIELD(R, 32, "csbas", DescriptorCs.SegBase),
          CONTEXT_FIELD(R, 40, "ssbas", DescriptorSs.SegBase),
          CONTEXT_FIELD(R, 52, "gsbas", DescriptorGs.SegBase),
          CONTEXT_FIELD(R, 48, "fsbas", DescriptorFs.SegBase),
          CONTEXT_FIELD(R, 44, "esbas", DescriptorEs.SegBase),
          CONTEXT_FIELD(R, 36, "dsbas", DescriptorDs.SegBase),
          CONTEXT_FIELD(R, 75, "ldtbas", SegLDT.SegBase),
          CONTEXT_FIELD(R, 79, "tssbas", SegTSS.SegBase),
          READ_ONLY(R, 31, "csar", 64),
          READ_ONLY(R, 39, "ssar", 64),
          READ_ONLY(R, 51, "gsar", 64),
          READ_ONLY(R, 47, "fsar", 64),
          READ_ONLY(R, 43, "esar", 64),
          READ_ONLY(R, 35, "dsar", 64)}},
    };
    return groups;
  }

  // The six descriptors that have an access-rights row in the table. The read test expects a fixed
  // value in these flags, not the register's.
  static std::vector<DWORD> SegmentDescriptorFlags(const Record& r) {
    return {r.DescriptorCs.SegFlags, r.DescriptorSs.SegFlags, r.DescriptorGs.SegFlags,
            r.DescriptorFs.SegFlags, r.DescriptorEs.SegFlags, r.DescriptorDs.SegFlags};
  }
  // Kept apart from the segment flags because a read leaves these two as the caller passed them.
  static std::vector<DWORD> TableDescriptorFlags(const Record& r) {
    return {r.SegLDT.SegFlags, r.SegTSS.SegFlags};
  }
};

struct ViewX86Ex {
  using Record = CONTEXT_X86_EX;
  using Interface = IeXdiX86ExContext3;
  static constexpr const char* kName = "X86_EX";
  // System 4, segment 6, control 6, integer 6 and descriptors 26 make 48. The integer group is
  // shorter than in the 64-bit view, as r8 to r15 have no field here.
  static constexpr size_t kReadLinesWithoutDebug = 48;
  static constexpr size_t kReadLinesWithDebug = 54;

  static const std::vector<GroupRows<Record>>& Groups() {
    using R = Record;
    // Control and integer registers use their 32-bit names and ids here, such as eip with 27 where
    // the 64-bit view has rip with 184. Selectors, control, debug and descriptor registers keep
    // the same ids in both views.
    static const std::vector<GroupRows<Record>> groups = {
        {"system",
         &RegGroupSelection::fSystemRegisters,
         {CONTEXT_FIELD(R, 57, "cr0", Cr0), CONTEXT_FIELD(R, 59, "cr2", Cr2),
          CONTEXT_FIELD(R, 60, "cr3", Cr3), CONTEXT_FIELD(R, 61, "cr4", Cr4)}},
        {"segment",
         &RegGroupSelection::fSegmentRegs,
         {CONTEXT_FIELD(R, 30, "cs", SegCs), CONTEXT_FIELD(R, 38, "ss", SegSs),
          CONTEXT_FIELD(R, 50, "gs", SegGs), CONTEXT_FIELD(R, 46, "fs", SegFs),
          CONTEXT_FIELD(R, 42, "es", SegEs), CONTEXT_FIELD(R, 34, "ds", SegDs)}},
        {"control",
         &RegGroupSelection::fControlRegs,
         {CONTEXT_FIELD(R, 30, "cs", SegCs), CONTEXT_FIELD(R, 38, "ss", SegSs),
          CONTEXT_FIELD(R, 25, "eflags", EFlags), CONTEXT_FIELD(R, 5, "ebp", Ebp),
          CONTEXT_FIELD(R, 27, "eip", Eip), CONTEXT_FIELD(R, 4, "esp", Esp)}},
        {"integer",
         &RegGroupSelection::fIntegerRegs,
         {CONTEXT_FIELD(R, 0, "eax", Eax), CONTEXT_FIELD(R, 3, "ebx", Ebx),
          CONTEXT_FIELD(R, 1, "ecx", Ecx), CONTEXT_FIELD(R, 2, "edx", Edx),
          CONTEXT_FIELD(R, 6, "esi", Esi), CONTEXT_FIELD(R, 7, "edi", Edi)}},
        {"debug",
         &RegGroupSelection::fDebugRegs,
         {CONTEXT_FIELD(R, 62, "dr0", Dr0), CONTEXT_FIELD(R, 63, "dr1", Dr1),
          CONTEXT_FIELD(R, 64, "dr2", Dr2), CONTEXT_FIELD(R, 65, "dr3", Dr3),
          CONTEXT_FIELD(R, 68, "dr6", Dr6), CONTEXT_FIELD(R, 69, "dr7", Dr7)}},
        {"descriptors",
         &RegGroupSelection::fSegmentDescriptors,
         {CONTEXT_FIELD(R, 72, "idtbas", IdtBase),
          CONTEXT_FIELD(R, 73, "idtlim", IdtLimit),
          CONTEXT_FIELD(R, 70, "gdtbas", GdtBase),
          CONTEXT_FIELD(R, 71, "gdtlim", GdtLimit),
          CONTEXT_FIELD(R, 33, "cslim", DescriptorCs.Limit),
          CONTEXT_FIELD(R, 41, "sslim", DescriptorSs.Limit),
          CONTEXT_FIELD(R, 53, "gslim", DescriptorGs.Limit),
          CONTEXT_FIELD(R, 49, "fslim", DescriptorFs.Limit),
          CONTEXT_FIELD(R, 45, "eslim", DescriptorEs.Limit),
          CONTEXT_FIELD(R, 37, "dslim", DescriptorDs.Limit),
          CONTEXT_FIELD(R, 76, "ldtlim", DescriptorLdtr.Limit),
          CONTEXT_FIELD(R, 80, "tsslim", DescriptorTr.Limit),
          CONTEXT_FIELD(R, 32, "csbas", DescriptorCs.Base),
          CONTEXT_FIELD(R, 40, "ssbas", DescriptorSs.Base),
          CONTEXT_FIELD(R, 52, "gsbas", DescriptorGs.Base),
          CONTEXT_FIELD(R, 48, "fsbas", DescriptorFs.Base),
          CONTEXT_FIELD(R, 44, "esbas", DescriptorEs.Base),
          CONTEXT_FIELD(R, 36, "dsbas", DescriptorDs.Base),
          CONTEXT_FIELD(R, 75, "ldtbas", DescriptorLdtr.Base),
          CONTEXT_FIELD(R, 79, "tssbas", DescriptorTr.Base),
          READ_ONLY(R, 31, "csar", 32),
          READ_ONLY(R, 39, "ssar", 32),
          READ_ONLY(R, 51, "gsar", 32),
          READ_ONLY(R, 47, "fsar", 32),
          READ_ONLY(R, 43, "esar", 32),
          READ_ONLY(R, 35, "dsar", 32)}},
    };
    return groups;
  }

  // Same descriptor order as in the 64-bit view, under this record's own field names.
  static std::vector<DWORD> SegmentDescriptorFlags(const Record& r) {
    return {r.DescriptorCs.Flags, r.DescriptorSs.Flags, r.DescriptorGs.Flags,
            r.DescriptorFs.Flags, r.DescriptorEs.Flags, r.DescriptorDs.Flags};
  }
  static std::vector<DWORD> TableDescriptorFlags(const Record& r) {
    return {r.DescriptorLdtr.Flags, r.DescriptorTr.Flags};
  }
};

#undef CONTEXT_FIELD
#undef READ_ONLY

// The view is a template parameter, so the base of each typed test is a dependent type. That is
// why the test bodies reach these helpers and the inherited ones through this->.
template <class View>
class RegisterContextTest : public ServerSimFixture {
 protected:
  using Record = typename View::Record;
  using Rows = std::vector<FieldRow<Record>>;

  // The return type selects the view's interface, so one test body calls GetContext and SetContext
  // on either of them.
  typename View::Interface* Context() const { return Object(); }

  // Gives every register of every group a value of its own on the tested thread (high bits set
  // where the field has 64), and the other threads none of them; returns the values by name.
  std::map<std::string, uint64_t> GiveRegistersValues() {
    std::map<std::string, uint64_t> values;
    uint64_t next = 1;
    for (const auto& group : View::Groups()) {
      for (const auto& row : group.rows) {
        // cs and ss appear in two groups. Skipping the second visit keeps the value set first, so
        // the map and the target agree for both groups.
        if (values.count(row.name) != 0) {
          continue;
        }
        // The first register gets 0x5A00010001010101 and the second 0x5A00020002020202. The
        // counter appears in the low bytes as well as the high ones, so values stay distinct after
        // being cut to 32 or 16 bits: 0x01010101 and 0x0101 for the first.
        const uint64_t value =
            Masked(0x5A00000000000000ull + (next << 40) + 0x01010101ull * next, row.bits);
        ++next;
        // A fatal assertion needs a function that returns void, so a failure here is recorded and
        // the loop goes on.
        EXPECT_EQ(VeskSim_SetRegister(kDevice, row.name, value), 1u) << row.name;
        values[row.name] = value;
      }
    }
    return values;
  }

  static Record CallersRecord() {
    Record record;
    // A field the server leaves alone keeps a recognizable pattern, which a zeroed record could
    // not show.
    std::memset(&record, kCallerByte, sizeof record);
    // The fill would otherwise leave every selection flag nonzero, that is, selected. Tests start
    // with no group chosen and set the flags they need.
    record.RegGroupSelection = RegGroupSelection{};
    return record;
  }

  // What an untouched field of this width reads back as: 0xCCCC for 16 bits, 0xCCCCCCCC for 32.
  static uint64_t CallersValue(unsigned bits) { return Masked(0xCCCCCCCCCCCCCCCCull, bits); }

  static const GroupRows<Record>& GroupNamed(const std::string& name) {
    for (const auto& group : View::Groups()) {
      if (name == group.group) {
        return group;
      }
    }
    // A misspelled name fails the test but still yields a valid reference, because the function
    // has to return one.
    ADD_FAILURE() << "no group " << name;
    return View::Groups().front();
  }

  // The groups a read moves, in order.
  static std::vector<const GroupRows<Record>*> ReadGroups(bool debug) {
    std::vector<const GroupRows<Record>*> groups;
    // This order is the one expected in the log, with the debug group between the integer and
    // descriptor groups when it is requested.
    for (const char* name : {"system", "segment", "control", "integer", "debug", "descriptors"}) {
      if (debug || std::string(name) != "debug") {
        groups.push_back(&GroupNamed(name));
      }
    }
    return groups;
  }

  std::vector<std::string> LinesStartingWith(const std::string& prefix) const {
    std::vector<std::string> lines;
    for (const std::string& text : LogTexts()) {
      // Searching backwards from position 0 can match at the very start and nowhere else, so a
      // text that merely contains the prefix is left out.
      if (text.rfind(prefix, 0) == 0) {
        lines.push_back(text);
      }
    }
    return lines;
  }

  // The registers the library was asked to write since the call log was last cleared.
  static std::vector<std::string> WrittenNames() {
    // Names stay in call order and repeats are kept, so a test can compare the exact sequence.
    // Clear the call log just before the tested call, or earlier writes are included.
    std::vector<std::string> names;
    for (const VeskSim_Call& call : CallsOf(VESK_SERVICE_REGISTER, kWriteRegisterSlot)) {
      names.push_back(call.text);
    }
    return names;
  }
};

class ViewNames {
 public:
  template <class View>
  static std::string GetName(int) {
    // Makes the view's name part of the test name in place of the type's index.
    return View::kName;
  }
};

using Views = ::testing::Types<View64, ViewX86Ex>;
// Has to come before the first TYPED_TEST of the suite, which is instantiated once for each type
// in Views.
TYPED_TEST_SUITE(RegisterContextTest, Views, ViewNames);

TYPED_TEST(RegisterContextTest, ReadFillsTheAlwaysReadGroupsAndLeavesTheDebugRegisters) {
  using View = TypeParam;
  this->CreateServerOrFail();
  const auto values = this->GiveRegistersValues();

  // Both passes use one server and the same register values. Only the flag differs, so a
  // difference in the result comes from it.
  for (const bool debug : {false, true}) {
    SCOPED_TRACE(debug ? "fDebugRegs set" : "no flags");
    auto record = this->CallersRecord();
    // The flag works both ways: on entry it asks for the debug registers, and on return it tells
    // whether they were filled.
    record.RegGroupSelection.fDebugRegs = debug ? TRUE : FALSE;
    this->ClearLog();
    ASSERT_EQ(this->Context()->GetContext(kProcessor, &record), S_OK);

    // After the read the flags report what the record now holds. The five groups read without
    // being asked for are TRUE, though the caller passed FALSE for them.
    const RegGroupSelection& selection = record.RegGroupSelection;
    EXPECT_EQ(selection.fSegmentRegs, TRUE);
    EXPECT_EQ(selection.fControlRegs, TRUE);
    EXPECT_EQ(selection.fIntegerRegs, TRUE);
    EXPECT_EQ(selection.fSegmentDescriptors, TRUE);
    EXPECT_EQ(selection.fSystemRegisters, TRUE);
    EXPECT_EQ(selection.fDebugRegs, debug ? TRUE : FALSE);
    EXPECT_EQ(selection.fFloatingPointRegs, FALSE);
    EXPECT_EQ(selection.fSSERegisters, FALSE);

    std::vector<std::string> expectedLines;
    for (const auto* group : this->ReadGroups(debug)) {
      for (const auto& row : group->rows) {
        // If cr0 is a 64-bit field, the first line is "Register 57 value is 5a00010001010101". cs
        // and ss add a line in each of their two groups, with the same value both times.
        expectedLines.push_back("Register " + std::to_string(row.id) + " value is " +
                                Hex(values.at(row.name)));
        // Access rights are read and logged but have no field to check, so they add just the line.
        if (row.get != nullptr) {
          EXPECT_EQ(row.get(record), values.at(row.name)) << row.name;
        }
      }
    }
    if (!debug) {
      for (const auto& row : this->GroupNamed("debug").rows) {
        EXPECT_EQ(row.get(record), this->CallersValue(row.bits)) << row.name << " was touched";
      }
    }
    // The expected lines come from the same table as the field checks. The separately written
    // count catches a row dropped from the table by mistake.
    EXPECT_EQ(expectedLines.size(),
              debug ? View::kReadLinesWithDebug : View::kReadLinesWithoutDebug);
    EXPECT_EQ(this->LinesStartingWith("Register "), expectedLines);

    // The segment flags end as all ones, which differs both from the 0xCC fill and from the access
    // rights given to the target. So the server stores a fixed value here.
    for (const DWORD flags : View::SegmentDescriptorFlags(record)) {
      EXPECT_EQ(flags, 0xFFFFFFFFu);
    }
    for (const DWORD flags : View::TableDescriptorFlags(record)) {
      EXPECT_EQ(flags, 0xCCCCCCCCu) << "the LDT and task-register flags are not moved";
    }
  }
}

TYPED_TEST(RegisterContextTest, RegisterThatCannotBeReadKeepsTheCallersValue) {
  this->CreateServerOrFail();
  const auto values = this->GiveRegistersValues();
  // A general register, a table register and the code selector (read by two groups).
  const auto& integer = this->GroupNamed("integer").rows;
  // The rows are integer[1] (rbx or ebx), descriptors[2] (gdtbas) and segment[0] (cs). They are
  // copied, so this list does not depend on the table's layout afterwards.
  const std::vector<FieldRow<typename TypeParam::Record>> failing = {
      integer[1], this->GroupNamed("descriptors").rows[2], this->GroupNamed("segment").rows[0]};
  for (const auto& row : failing) {
    FailEveryAccess(kReadRegisterSlot, row.name);
  }

  auto record = this->CallersRecord();
  // Single registers that cannot be read do not fail the call. They show up in the log and as
  // unchanged fields.
  ASSERT_EQ(this->Context()->GetContext(kProcessor, &record), S_OK);

  std::vector<std::string> expectedFailures;
  for (const auto& row : failing) {
    EXPECT_EQ(row.get(record), this->CallersValue(row.bits)) << row.name;
  }
  // cs fails in the segment group and again in the control group.
  for (const uint32_t id : {30u, 30u, failing[0].id, failing[1].id}) {
    // For the 64-bit view the ids are 30, 30, 169 and 70. For the 32-bit view they are 30, 30, 3
    // and 70.
    expectedFailures.push_back("Failed to read value for register " + std::to_string(id));
  }
  auto logged = this->LinesStartingWith("Failed to read value for register ");
  // The expected ids are not listed in read order, so both lists are sorted as text. Sorting keeps
  // duplicates, so the two failures of cs must both be present.
  std::sort(logged.begin(), logged.end());
  std::sort(expectedFailures.begin(), expectedFailures.end());
  EXPECT_EQ(logged, expectedFailures);
  // The rest of the groups is still read.
  EXPECT_EQ(integer[2].get(record), values.at(integer[2].name));
  // ss follows cs directly in the same group, so this shows that a failure does not end its group.
  EXPECT_EQ(this->GroupNamed("segment").rows[1].get(record), values.at("ss"));
}

TYPED_TEST(RegisterContextTest, ProcessorTheTargetDoesNotHaveFailsWithoutMovingARegister) {
  this->CreateServerOrFail();
  auto record = this->CallersRecord();
  // All eight flags are set, so the debug group is requested too and its fields are covered by the
  // check below.
  record.RegGroupSelection = {TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, TRUE};
  // Two separate logs: this one holds the calls made to the library, the other the lines the
  // server writes. Each is cleared on its own.
  VeskSim_ClearCallLog();
  this->ClearLog();

  // The caller's values must not come back as if they were the registers'.
  ASSERT_EQ(this->Context()->GetContext(kMissingProcessor, &record), E_FAIL);
  for (const auto& group : TypeParam::Groups()) {
    for (const auto& row : group.rows) {
      if (row.get != nullptr) {
        EXPECT_EQ(row.get(record), this->CallersValue(row.bits)) << row.name;
      }
    }
  }
  // The first group's selection fails, and no other group is tried.
  EXPECT_EQ(this->LinesStartingWith("Failed to change active thread").size(), 1u);

  this->ClearLog();
  EXPECT_EQ(this->Context()->SetContext(kMissingProcessor, record), E_FAIL);
  EXPECT_EQ(this->LinesStartingWith("Failed to change active thread").size(), 1u);
  // With just the descriptors selected, the write begins by reading their access rights from the
  // target. The missing processor therefore already shows at that read.
  record.RegGroupSelection = RegGroupSelection{};
  record.RegGroupSelection.fSegmentDescriptors = TRUE;
  EXPECT_EQ(this->Context()->SetContext(kMissingProcessor, record), E_FAIL)
      << "the descriptors' read fails the write too";

  // The call log was not cleared since the first request, so these counts cover the read and both
  // writes.
  EXPECT_EQ(this->CountOf(VESK_SERVICE_REGISTER, kReadRegisterSlot), 0u);
  EXPECT_EQ(this->CountOf(VESK_SERVICE_REGISTER, kWriteRegisterSlot), 0u);
}

TYPED_TEST(RegisterContextTest, AccessRightsThatCannotBeReadAreNotWrittenBack) {
  this->CreateServerOrFail();
  const auto before = this->GiveRegistersValues();
  const auto& descriptors = this->GroupNamed("descriptors").rows;
  // Twenty rows with fields take indexes 0 to 19, csar is 20 and ssar 21. The assertion below
  // stops the test if the table's order changes.
  const auto& failing = descriptors[21];  // ssar
  ASSERT_EQ(std::string(failing.name), "ssar");
  FailEveryAccess(kReadRegisterSlot, failing.name);

  auto record = this->CallersRecord();
  record.RegGroupSelection.fSegmentDescriptors = TRUE;
  VeskSim_ClearCallLog();
  // The unreadable register is left out and the write still succeeds. The record has no
  // access-rights field, so without the read there is no value to write.
  ASSERT_EQ(this->Context()->SetContext(kProcessor, record), S_OK);

  std::vector<std::string> expected;
  for (const auto& row : descriptors) {
    // Comparing addresses works because failing refers into the same vector this loop walks by
    // reference. A copy would never match, and ssar would stay in the expected list.
    if (&row != &failing) {
      expected.push_back(row.name);
    }
  }
  EXPECT_EQ(this->WrittenNames(), expected);
  uint64_t now = 0;
  ASSERT_EQ(VeskSim_GetRegister(kDevice, failing.name, &now), 1u);
  EXPECT_EQ(now, before.at(failing.name)) << "no made-up access rights";
  // Its neighbour was read and written back, so it must still hold the value it had.
  ASSERT_EQ(VeskSim_GetRegister(kDevice, "csar", &now), 1u);
  EXPECT_EQ(now, before.at("csar"));
}

TYPED_TEST(RegisterContextTest, EachFlagAloneWritesItsGroupInOrderAndNothingElse) {
  this->CreateServerOrFail();
  const auto before = this->GiveRegistersValues();

  struct Case {
    BOOL RegGroupSelection::*flag;
    // The floating-point and SSE flags are accepted with S_OK but lead to no register write.
    const char* group;  // null: nothing is written
  };
  const Case cases[] = {
      {&RegGroupSelection::fSystemRegisters, "system"},
      {&RegGroupSelection::fSegmentRegs, "segment"},
      {&RegGroupSelection::fControlRegs, "control"},
      {&RegGroupSelection::fIntegerRegs, "integer"},
      {&RegGroupSelection::fDebugRegs, "debug"},
      {&RegGroupSelection::fSegmentDescriptors, "descriptors"},
      {&RegGroupSelection::fFloatingPointRegs, nullptr},
      {&RegGroupSelection::fSSERegisters, nullptr},
  };
  // Runs on across the cases, so a value left by an earlier group cannot pass for the one written
  // now. cs and ss, for example, are written by both the segment and the control case.
  uint64_t next = 1;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.group != nullptr ? test.group : "no group");
    auto record = this->CallersRecord();
    // Member access binds tighter than the pointer-to-member operator, so this sets the flag that
    // test.flag names inside the selection.
    record.RegGroupSelection.*test.flag = TRUE;
    std::vector<std::string> expectedNames;
    std::vector<std::string> expectedLines;
    std::map<std::string, uint64_t> written;
    if (test.group != nullptr) {
      for (const auto& row : this->GroupNamed(test.group).rows) {
        expectedNames.push_back(row.name);
        // The access rights go back as they were read.
        uint64_t value = before.at(row.name);
        // Rows without a setter keep the value from before. It holds through all cases, because a
        // descriptor write puts the same access rights back.
        if (row.set != nullptr) {
          // The first value is 0x3C00000001020304, cut to 0x01020304 for a 32-bit field or 0x0304
          // for a 16-bit one. The record and the expectation must carry the same cut value.
          value = Masked(0x3C00000000000000ull + 0x01020304ull * next++, row.bits);
          row.set(record, value);
        }
        written[row.name] = value;
      }
      for (const auto& row : this->GroupNamed(test.group).rows) {
        // The log has no space before "success", so a line ends like "...1020304success".
        expectedLines.push_back("Write register " + std::to_string(row.id) + " with value " +
                                Hex(written.at(row.name)) + "success");
      }
    }
    // Cleared after the preparation, so the comparisons see the calls and lines of this one write.
    VeskSim_ClearCallLog();
    this->ClearLog();

    ASSERT_EQ(this->Context()->SetContext(kProcessor, record), S_OK);

    EXPECT_EQ(this->WrittenNames(), expectedNames);
    EXPECT_EQ(this->LinesStartingWith("Write register "), expectedLines);
    // Reads the target itself, so the check does not rest on the log alone.
    for (const auto& [name, value] : written) {
      uint64_t now = 0;
      ASSERT_EQ(VeskSim_GetRegister(kDevice, name.c_str(), &now), 1u);
      EXPECT_EQ(now, value) << name;
    }
  }
}

TYPED_TEST(RegisterContextTest, DescriptorsAreReadWholeBeforeTheyAreWrittenBack) {
  this->CreateServerOrFail();
  this->GiveRegistersValues();
  auto record = this->CallersRecord();
  record.RegGroupSelection.fSegmentDescriptors = TRUE;
  VeskSim_ClearCallLog();

  ASSERT_EQ(this->Context()->SetContext(kProcessor, record), S_OK);

  std::vector<std::string> expected;
  for (const auto& row : this->GroupNamed("descriptors").rows) {
    expected.push_back(row.name);
  }
  // The group is read in one batch (the descriptor registers are one register view of the
  // target-control object), then written register by register.
  std::vector<std::string> sequence;
  // Calls to other services are dropped. The rest become short texts, so one comparison checks the
  // kinds of call, their number and their order.
  for (const VeskSim_Call& call : this->Calls()) {
    if (call.service != VESK_SERVICE_REGISTER) continue;
    if (call.slot == kReadRegisterSlot || call.slot == kWriteRegisterSlot) {
      // A single read would add a "read csar" style entry and break the match, so the test also
      // proves that no register is read again between the writes.
      sequence.push_back(std::string(call.slot == kReadRegisterSlot ? "read " : "write ") +
                         call.text);
    } else if (call.slot == kReadRegistersSlot) {
      // The third argument is compared with the number of registers in the group, giving "read 26
      // in one batch".
      sequence.push_back("read " + std::to_string(call.args[2]) + " in one batch");
    }
  }
  std::vector<std::string> expectedSequence = {"read " + std::to_string(expected.size()) +
                                               " in one batch"};
  for (const std::string& name : expected) {
    expectedSequence.push_back("write " + name);
  }
  EXPECT_EQ(sequence, expectedSequence);
}

TYPED_TEST(RegisterContextTest, RegisterThatCannotBeWrittenIsPassedOverSilently) {
  this->CreateServerOrFail();
  const auto& control = this->GroupNamed("control").rows;
  // Index 3 is rbp or ebp. The instruction and stack pointers follow it, which lets the test see
  // whether the writing goes on.
  const auto& failing = control[3];  // the frame pointer
  FailEveryAccess(kWriteRegisterSlot, failing.name);

  auto record = this->CallersRecord();
  record.RegGroupSelection.fControlRegs = TRUE;
  for (const auto& row : control) {
    // Each control row has a setter, so no null check is needed. The value depends on the id: rip,
    // id 184, gets 0x20B8, and eip, id 27, gets 0x201B.
    row.set(record, 0x2000 + row.id);
  }
  this->ClearLog();
  ASSERT_EQ(this->Context()->SetContext(kProcessor, record), S_OK);

  // Five of the six registers leave a line. The refused one leaves neither a success line nor an
  // error result.
  EXPECT_EQ(this->LinesStartingWith("Write register ").size(), control.size() - 1);
  // The space after the id matters: ebp has id 5, and without it the prefix would also match ids
  // such as 57.
  EXPECT_TRUE(
      this->LinesStartingWith("Write register " + std::to_string(failing.id) + " ").empty());
  for (const auto& row : {control[4], control[5]}) {
    uint64_t now = 0;
    ASSERT_EQ(VeskSim_GetRegister(kDevice, row.name, &now), 1u);
    EXPECT_EQ(now, 0x2000 + row.id) << row.name << " is written after the failure";
  }
}

// The method lines, and the 32-bit view's integer fields in record order.
class RegisterContextViewsTest : public ServerSimFixture {};

TEST_F(RegisterContextViewsTest, OnlyThe32BitReadLogsEntryAndBothAnswerANullRecord) {
  CreateServerOrFail();
  ClearLog();
  EXPECT_EQ(Context64()->GetContext(kProcessor, nullptr), E_POINTER);
  // The whole log is compared, so the 64-bit view must report the null record without an entry
  // line. The 32-bit view writes its entry line before it checks the pointer.
  EXPECT_EQ(LogTexts(), std::vector<std::string>{"E_POINTER"});
  ClearLog();
  EXPECT_EQ(Context32()->GetContext(kProcessor, nullptr), E_POINTER);
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{"Entry ", "E_POINTER"}));

  CONTEXT_X86_64 record64{};
  CONTEXT_X86_EX record32{};
  ClearLog();
  ASSERT_EQ(Context64()->GetContext(kProcessor, &record64), S_OK);
  ASSERT_FALSE(LogTexts().empty());
  EXPECT_EQ(LogTexts().front(), "GetContext 1");
  ClearLog();
  ASSERT_EQ(Context32()->GetContext(kProcessor, &record32), S_OK);
  ASSERT_GE(LogTexts().size(), 2u);
  EXPECT_EQ(LogTexts()[0], "Entry ");
  EXPECT_EQ(LogTexts()[1], "GetContext 1");
  // The preceding read set the flags of the groups it filled. Left that way, SetContext would
  // write those groups and log more than its own line.
  record32.RegGroupSelection = RegGroupSelection{};
  ClearLog();
  ASSERT_EQ(Context32()->SetContext(kProcessor, record32), S_OK);
  EXPECT_EQ(LogTexts(), std::vector<std::string>{"SetContext 1"}) << "no group selected";
}

TEST_F(RegisterContextViewsTest, The32BitViewTakesTheLow32BitsIntoEbxAndEcx) {
  CreateServerOrFail();
  // The two halves differ, so taking the wrong one would show: ebx must be 0x0000BBBB, not
  // 0xAAAAAAAA.
  ASSERT_EQ(VeskSim_SetRegister(kDevice, "rbx", 0xAAAAAAAA0000BBBBull), 1u);
  ASSERT_EQ(VeskSim_SetRegister(kDevice, "rcx", 0x555555550000CCCCull), 1u);
  ASSERT_EQ(VeskSim_SetRegister(kDevice, "cr3", 0x0000000123456000ull), 1u);
  // The current thread after connecting is the first; its registers must not be the ones read.
  ASSERT_EQ(VeskSim_SetRegister(1, "rbx", 0x1111), 1u);

  CONTEXT_X86_EX record{};
  ASSERT_EQ(Context32()->GetContext(kProcessor, &record), S_OK);
  EXPECT_EQ(record.Ebx, 0x0000BBBBu);
  EXPECT_EQ(record.Ecx, 0x0000CCCCu);
  // 0x123456000 needs 33 bits. The top one is lost in the 32-bit field, which leaves 0x23456000.
  EXPECT_EQ(record.Cr3, 0x23456000u);
}

// A breakpoint hit on another thread while a group is being read makes that thread the current
// one: every register still comes from the processor asked for. The batch reads are refused, so
// the group is read register by register, and the hit comes while the library holds the read of
// rbx, the second register of the integer group.
TEST_F(RegisterContextViewsTest, AHitOnAnotherThreadDuringAReadMixesNoOtherThreadsRegisters) {
  // The order must match the integers array below, because both are walked with the same index.
  static const char* const kIntegerNames[] = {"rax", "rbx", "rcx", "rdx", "rsi", "rdi", "r8",
                                              "r9",  "r10", "r11", "r12", "r13", "r14", "r15"};
  const auto valueOf = [](uint32_t thread, size_t index) {
    // The thread and the register can both be read from the value: rbx, index 1, is 0x2000000111
    // on thread 2 and 0x3000000111 on thread 3.
    return 0x1000000000ull * thread + 0x100 * index + 0x11;
  };
  for (uint32_t thread = 1; thread <= 4; ++thread) {
    for (size_t i = 0; i < std::size(kIntegerNames); ++i) {
      ASSERT_EQ(VeskSim_SetRegister(thread, kIntegerNames[i], valueOf(thread, i)), 1u);
    }
  }
  CreateServerOrFail();
  // Lets the events of the connection settle before the rules are set up and the read begins.
  WaitForEvents();
  VeskSim_FailAlways(VESK_SERVICE_REGISTER, kReadRegistersSlot, VESK_E_NOT_SUPPORTED, "no batch");
  // Reads one by one: system 4, segment 6, control 2 + 4, then rax and rbx.
  VeskSim_Rule gate;
  VeskSim_InitRule(&gate, VESK_SERVICE_REGISTER, kReadRegisterSlot);
  // Both conditions apply, so only single reads on device 2 are counted towards the one that is
  // held.
  gate.match = VESKSIM_MATCH_DEVICE | VESKSIM_MATCH_NTH;
  gate.deviceId = kDevice;
  // 4 + 6 + 6 is 16 reads before the integer group, so the 17th is rax and the 18th rbx. A change
  // in the groups or their order moves this number.
  gate.nth = 18;
  gate.action = VESKSIM_ACTION_GATE;
  const uint32_t gateId = VeskSim_AddRule(&gate);

  // The hit needs its own thread, because GetContext blocks this one while the gate holds the
  // read.
  std::thread hit([gateId] {
    if (VeskSim_WaitUntilBlocked(gateId, 1, 10000) == 1) {
      VeskSim_HitBreakpoint(3, 0x77);
      // The gate opens after the hit's events were given time to arrive, so the remaining
      // registers are read with thread 3 already reported as stopped.
      VeskSim_WaitForEventQuiescence(5000);
    }
    // Outside the condition on purpose: if the wait times out, the release still happens, so a
    // read held later cannot hang the test and join can return.
    VeskSim_ReleaseRule(gateId);
  });
  CONTEXT_X86_64 record{};
  // The result is kept and checked after join. A fatal assertion before it would leave the
  // function with a joinable std::thread, whose destructor ends the program.
  const HRESULT read = Context64()->GetContext(kProcessor, &record);
  hit.join();
  ASSERT_EQ(read, S_OK);
  // Proves that the read was really held once. Without it the test could pass with the hit falling
  // outside the read.
  EXPECT_EQ(VeskSim_RuleHits(gateId), 1u);
  const ULONGLONG integers[] = {record.Rax, record.Rbx, record.Rcx, record.Rdx, record.Rsi,
                                record.Rdi, record.R8,  record.R9,  record.R10, record.R11,
                                record.R12, record.R13, record.R14, record.R15};
  // A register taken from the thread that hit would show its number: rcx would be 0x3000000211 in
  // place of 0x2000000211.
  for (size_t i = 0; i < std::size(integers); ++i) {
    EXPECT_EQ(integers[i], valueOf(kDevice, i)) << kIntegerNames[i];
  }
}

// A processor that runs has no register to give: the read fails and the caller's record comes
// back exactly as it was passed, in both views.
TEST_F(RegisterContextViewsTest, AReadOfARunningProcessorFailsAndLeavesTheCallersRecord) {
  CreateServerOrFail();
  ASSERT_EQ(Server()->Run(), S_OK);
  WaitForEvents();
  // Checks the precondition, so that the E_FAIL below is known to come from a running processor.
  ASSERT_EQ(VeskSim_IsHalted(kDevice), 0u);

  // The record comes by value and the lambda is generic, so each view is tried with a fresh record
  // of its own type.
  const auto expectFailureLeavingTheRecord = [](auto* context, auto record) {
    std::memset(&record, kCallerByte, sizeof record);
    record.RegGroupSelection = RegGroupSelection{};
    const auto preset = record;
    EXPECT_EQ(context->GetContext(kProcessor, &record), E_FAIL);
    // The comparison takes in the selection flags too: a failed read must not mark any group as
    // filled.
    EXPECT_EQ(std::memcmp(&record, &preset, sizeof record), 0);
  };
  expectFailureLeavingTheRecord(Context64(), CONTEXT_X86_64{});
  expectFailureLeavingTheRecord(Context32(), CONTEXT_X86_EX{});
  EXPECT_TRUE(Logged("No register of processor 1 could be read"));
}

}  // namespace
}  // namespace exdi_test
