// The names of the processor models, indexed by the processor type.
#pragma once

#include <cstdint>

namespace KOLTVESK {

// The model name of a processor type; a type outside the table names the unknown processor.
// The text is static.
const char* ProcessorModelName(std::uint32_t processorType);

}  // namespace KOLTVESK
