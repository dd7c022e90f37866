#pragma once

#include <string_view>

// Outside the namespaces of the types it names: g++ shortens the names of types that share the
// function's own namespace.
namespace VeskTypeNames {

// The qualified name of a type as the compiler spells it (for log lines that name a template
// instance, such as a service wrapper's table fetch).
template <typename T>
constexpr std::string_view QualifiedTypeName() {
  // g++ spells the function as "... QualifiedTypeName() [with T = <name>; ...]" or "...<name>]".
  constexpr std::string_view pretty = __PRETTY_FUNCTION__;
  constexpr std::string_view marker = "T = ";
  constexpr std::size_t begin = pretty.find(marker) + marker.size();
  constexpr std::size_t end = pretty.find_first_of(";]", begin);
  return pretty.substr(begin, end - begin);
}

}  // namespace VeskTypeNames
