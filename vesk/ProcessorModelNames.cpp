/*
 * Maps a processor type number to a fixed display name by direct array lookup, with one shared
 * entry for numbers beyond the table. An entry's position is its type, so inserting or removing a
 * name in the middle would rename every later model. The array's length comes from
 * PROCESSOR_TYPE_COUNT: more names than that don't compile, but fewer do, and leave null pointers
 * at the end, so the count and the list must change together.
 */
#include "vesk/ProcessorModelNames.h"

#include <array>

#include "core/CKOLT.h"

namespace KOLTVESK {

namespace {
// 0 and 28 are the two models without a 64-bit mode; 73 is what a target of unknown model is
// treated as, 74 names a processor the tracker could not place.
constexpr std::array<const char*, PROCESSOR_TYPE_COUNT> kModelNames = {
    /* 0 */ "KU 32-bit processor, first generation",
    /* 1 */ "KU processor model 01",
    /* 2 */ "KU processor model 02",
    /* 3 */ "KU processor model 03",
    /* 4 */ "KU processor model 04",
    /* 5 */ "KU processor model 05",
    /* 6 */ "KU processor model 06",
    /* 7 */ "KU processor model 07",
    /* 8 */ "KU processor model 08",
    /* 9 */ "KU processor model 09",
    /* 10 */ "KU processor model 10",
    /* 11 */ "KU processor model 11",
    /* 12 */ "KU processor model 12",
    /* 13 */ "KU processor model 13",
    /* 14 */ "KU processor model 14",
    /* 15 */ "KU processor model 15",
    /* 16 */ "KU processor model 16",
    /* 17 */ "KU processor model 17",
    /* 18 */ "KU processor model 18",
    /* 19 */ "KU processor model 19",
    /* 20 */ "KU processor model 20",
    /* 21 */ "KU processor model 21",
    /* 22 */ "KU processor model 22",
    /* 23 */ "KU processor model 23",
    /* 24 */ "KU processor model 24",
    /* 25 */ "KU processor model 25",
    /* 26 */ "KU processor model 26",
    /* 27 */ "KU processor model 27",
    /* 28 */ "KU 32-bit embedded processor",
    /* 29 */ "KU processor model 29",
    /* 30 */ "KU processor model 30",
    /* 31 */ "KU processor model 31",
    /* 32 */ "KU processor model 32",
    /* 33 */ "KU processor model 33",
    /* 34 */ "KU processor model 34",
    /* 35 */ "KU processor model 35",
    /* 36 */ "KU processor model 36",
    /* 37 */ "KU processor model 37",
    /* 38 */ "KU processor model 38",
    /* 39 */ "KU processor model 39",
    /* 40 */ "KU processor model 40",
    /* 41 */ "KU processor model 41",
    /* 42 */ "KU processor model 42",
    /* 43 */ "KU processor model 43",
    /* 44 */ "KU processor model 44",
    /* 45 */ "KU processor model 45",
    /* 46 */ "KU processor model 46",
    /* 47 */ "KU processor model 47",
    /* 48 */ "KU processor model 48",
    /* 49 */ "KU processor model 49",
    /* 50 */ "KU processor model 50",
    /* 51 */ "KU processor model 51",
    /* 52 */ "KU processor model 52",
    /* 53 */ "KU processor model 53",
    /* 54 */ "KU processor model 54",
    /* 55 */ "KU processor model 55",
    /* 56 */ "KU processor model 56",
    /* 57 */ "KU processor model 57",
    /* 58 */ "KU processor model 58",
    /* 59 */ "KU processor model 59",
    /* 60 */ "KU processor model 60",
    /* 61 */ "KU processor model 61",
    /* 62 */ "KU processor model 62",
    /* 63 */ "KU processor model 63",
    /* 64 */ "KU processor model 64",
    /* 65 */ "KU processor model 65",
    /* 66 */ "KU processor model 66",
    /* 67 */ "KU processor model 67",
    /* 68 */ "KU processor model 68",
    /* 69 */ "KU processor model 69",
    /* 70 */ "KU processor model 70",
    /* 71 */ "KU processor model 71",
    /* 72 */ "KU processor model 72",
    /* 73 */ "Generic KU 64-bit processor",
    /* 74 */ "Unknown KU processor",
};
}  // namespace

// Type 12 gives "KU processor model 12". The pointer refers to a string literal, so it stays valid
// for the whole run and the caller must not free it. The lookup changes no state and can be called
// from several threads at once.
const char* ProcessorModelName(std::uint32_t processorType) {
  // The type is unsigned, so this one comparison covers all out-of-range input: a -1 stored in it
  // arrives as 4294967295 and gets the unknown name too. The check must come before the lookup,
  // because operator[] on std::array does no checking of its own.
  if (processorType >= kModelNames.size()) return kModelNames[PROCESSOR_TYPE_UNKNOWN];
  return kModelNames[processorType];
}

}  // namespace KOLTVESK
