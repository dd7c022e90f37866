// A fixed table from upper-case names to the values of an enum, converting both ways.
//
// Each enum supplies its table through a specialisation of EnumNames<T>:
//   static const char* TypeName();                             // used in messages
//   static std::vector<std::pair<std::string, T>> Entries();   // name -> value, upper case
//   static std::vector<std::pair<T, std::string>> CanonicalNames();  // value -> name to answer
// A value with several names answers with its canonical one; other values with the first of
// their names in key order.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

template <typename T>
struct EnumNames;

template <typename T>
class EnumStringConversion {
 public:
  // Raised for a name that is not in the table (and for an empty table).
  class EnumHelpError : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  // The process-wide table of T, built on first use. It is never destroyed: threads that still
  // convert while the process ends find it intact.
  static const EnumStringConversion& Instance() {
    static const EnumStringConversion* const instance = new EnumStringConversion(
        EnumNames<T>::TypeName(), EnumNames<T>::Entries(), EnumNames<T>::CanonicalNames());
    return *instance;
  }

  // Throws EnumHelpError "Empty map for enum: " + type name when entries is empty.
  EnumStringConversion(std::string typeName, const std::vector<std::pair<std::string, T>>& entries,
                       const std::vector<std::pair<T, std::string>>& canonicalNames)
      : typeName_(std::move(typeName)), table_(entries.begin(), entries.end()) {
    if (table_.empty()) throw EnumHelpError("Empty map for enum: " + typeName_);
    for (const auto& [value, name] : canonicalNames) canonical_.emplace_back(value, name);
  }

  // Case-insensitive for the upper-case keys: only 'a'..'z' are upper-cased, so bytes of other
  // scripts or encodings compare as they are.
  T FromString(const std::string& name) const {
    std::string upper = name;
    for (char& c : upper) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    const auto found = table_.find(upper);
    if (found == table_.end()) {
      throw EnumHelpError("Missing key value in the map for the enum: " + typeName_);
    }
    return found->second;
  }

  // The value's name, or the empty text when it has none.
  std::string ToString(T value) const {
    for (const auto& [canonicalValue, name] : canonical_) {
      if (canonicalValue == value) return name;
    }
    for (const auto& [name, tableValue] : table_) {
      if (tableValue == value) return name;
    }
    return std::string();
  }

  const std::string& TypeName() const { return typeName_; }

 private:
  std::string typeName_;
  std::map<std::string, T> table_;
  std::vector<std::pair<T, std::string>> canonical_;
};
