// Builds x86 page tables in a fake physical memory: 32-bit, PAE or 4-level paging, with 4 KiB
// pages and the large pages of each mode. Tables come from a bump area; every table entry is
// written present and writable, large pages with the page-size bit. Tests overwrite single
// entries to make a level fail.
#pragma once

#include <cstdint>

#include "tests/support/FakeMemory.h"

enum class PagingMode { Paging32, Pae, FourLevel };
enum class PageLevel { Pml4, Pdp, Pd, Pt };

class PageTableBuilder {
 public:
  PageTableBuilder(FakeMemory& memory, PagingMode mode, uint64_t tableArea = 0x100000);

  // The root table's address, as CR3 holds it.
  uint64_t Cr3() const { return root_; }

  void Map4K(uint64_t linear, uint64_t frame);
  // A page-directory page: 4 MiB in 32-bit paging, 2 MiB otherwise.
  void MapLarge(uint64_t linear, uint64_t frame);
  // A 1 GiB page (4-level paging).
  void Map1G(uint64_t linear, uint64_t frame);

  // Index of `linear` in the table of `level`.
  uint64_t Index(PageLevel level, uint64_t linear) const;
  // Address of the entry that translates `linear` at `level`; the tables above it must exist.
  uint64_t EntryAddress(PageLevel level, uint64_t linear) const;
  uint64_t Entry(PageLevel level, uint64_t linear) const;
  void SetEntry(PageLevel level, uint64_t linear, uint64_t value);

  static constexpr uint64_t kPresentWritable = 0x3;
  static constexpr uint64_t kPageSize = 0x80;

 private:
  PageLevel TopLevel() const;
  static PageLevel Below(PageLevel level);
  uint32_t EntrySize() const { return mode_ == PagingMode::Paging32 ? 4 : 8; }
  uint64_t TableMask() const;
  // The table of `level` that covers `linear`, made (and linked) when it is missing.
  uint64_t TableFor(PageLevel level, uint64_t linear);
  uint64_t NewTable();

  FakeMemory& memory_;
  PagingMode mode_;
  uint64_t nextTable_;
  uint64_t root_;
};
