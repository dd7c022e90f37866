/*
 * Writes page-table entries into the fake memory and walks them again by the same index, mask and
 * entry-size rules. Mapping calls descend with TableFor, which creates missing tables, then write
 * the final entry. Entry and SetEntry descend with EntryAddress, which creates nothing and throws
 * at a gap, so an address has to be mapped before its entries can be changed.
 */
#include "tests/support/PageTableBuilder.h"

#include <stdexcept>
#include <vector>

namespace {

constexpr uint64_t kTableSize = 0x1000;

}  // namespace

// NewTable uses memory_ and nextTable_, so root_ must stay declared after them: members are
// initialized in declaration order.
PageTableBuilder::PageTableBuilder(FakeMemory& memory, PagingMode mode, uint64_t tableArea)
    : memory_(memory), mode_(mode), nextTable_(tableArea), root_(NewTable()) {}

uint64_t PageTableBuilder::NewTable() {
  const uint64_t table = nextTable_;
  nextTable_ += kTableSize;
  // Zeroed entries have a clear present bit, which is how both walks recognize a missing table,
  // even if the area held other data before.
  memory_.Write(table, std::vector<uint8_t>(kTableSize, 0));
  return table;
}

PageLevel PageTableBuilder::TopLevel() const {
  switch (mode_) {
    case PagingMode::Paging32:
      return PageLevel::Pd;
    case PagingMode::Pae:
      return PageLevel::Pdp;
    case PagingMode::FourLevel:
      return PageLevel::Pml4;
  }
  return PageLevel::Pd;
}

PageLevel PageTableBuilder::Below(PageLevel level) {
  switch (level) {
    case PageLevel::Pml4:
      return PageLevel::Pdp;
    case PageLevel::Pdp:
      return PageLevel::Pd;
    case PageLevel::Pd:
    case PageLevel::Pt:
      break;
  }
  return PageLevel::Pt;
}

// Strips the flag bits from an entry and leaves the table address: 0x101003 becomes 0x101000. The
// 64-bit form also drops bits 52 to 63.
uint64_t PageTableBuilder::TableMask() const {
  return mode_ == PagingMode::Paging32 ? 0xFFFFF000ull : 0x000FFFFFFFFFF000ull;
}

uint64_t PageTableBuilder::Index(PageLevel level, uint64_t linear) const {
  if (mode_ == PagingMode::Paging32) {
    // 32-bit tables hold 1024 entries, hence ten index bits per level: linear 0x00403000 gives
    // directory index 1 and table index 3.
    return level == PageLevel::Pd ? (linear >> 22) & 0x3FF : (linear >> 12) & 0x3FF;
  }
  switch (level) {
    case PageLevel::Pml4:
      return (linear >> 39) & 0x1FF;
    case PageLevel::Pdp:
      // The top table in PAE has only four entries, selected by bits 30 and 31.
      return (linear >> 30) & (mode_ == PagingMode::Pae ? 0x3 : 0x1FF);
    case PageLevel::Pd:
      return (linear >> 21) & 0x1FF;
    case PageLevel::Pt:
      return (linear >> 12) & 0x1FF;
  }
  return 0;
}

// The level must be one the mode has; the descent starts at the mode's top level and would never
// meet a higher one.
uint64_t PageTableBuilder::EntryAddress(PageLevel level, uint64_t linear) const {
  uint64_t table = root_;
  for (PageLevel at = TopLevel(); at != level; at = Below(at)) {
    const uint64_t entry = memory_.ReadValue(table + Index(at, linear) * EntrySize(), EntrySize());
    if ((entry & 1) == 0) {
      throw std::logic_error("no table below this level yet");
    }
    table = entry & TableMask();
  }
  return table + Index(level, linear) * EntrySize();
}

uint64_t PageTableBuilder::Entry(PageLevel level, uint64_t linear) const {
  return memory_.ReadValue(EntryAddress(level, linear), EntrySize());
}

void PageTableBuilder::SetEntry(PageLevel level, uint64_t linear, uint64_t value) {
  memory_.WriteValue(EntryAddress(level, linear), value, EntrySize());
}

uint64_t PageTableBuilder::TableFor(PageLevel level, uint64_t linear) {
  uint64_t table = root_;
  for (PageLevel at = TopLevel(); at != level; at = Below(at)) {
    const uint64_t entryAddress = table + Index(at, linear) * EntrySize();
    uint64_t entry = memory_.ReadValue(entryAddress, EntrySize());
    if ((entry & 1) == 0) {
      // Linking the new table in its parent makes later mappings in the same range share it.
      entry = NewTable() | kPresentWritable;
      memory_.WriteValue(entryAddress, entry, EntrySize());
    }
    table = entry & TableMask();
  }
  return table;
}

void PageTableBuilder::Map4K(uint64_t linear, uint64_t frame) {
  const uint64_t table = TableFor(PageLevel::Pt, linear);
  memory_.WriteValue(table + Index(PageLevel::Pt, linear) * EntrySize(),
                     (frame & ~0xFFFull) | kPresentWritable, EntrySize());
}

// Unlike in Map4K, the frame's low bits are not cleared and would end up as entry flags, so the
// frame must be aligned to the page.
void PageTableBuilder::MapLarge(uint64_t linear, uint64_t frame) {
  const uint64_t table = TableFor(PageLevel::Pd, linear);
  memory_.WriteValue(table + Index(PageLevel::Pd, linear) * EntrySize(),
                     frame | kPresentWritable | kPageSize, EntrySize());
}

void PageTableBuilder::Map1G(uint64_t linear, uint64_t frame) {
  if (mode_ != PagingMode::FourLevel) {
    throw std::logic_error("1 GiB pages exist only in 4-level paging");
  }
  const uint64_t table = TableFor(PageLevel::Pdp, linear);
  memory_.WriteValue(table + Index(PageLevel::Pdp, linear) * EntrySize(),
                     frame | kPresentWritable | kPageSize, EntrySize());
}
