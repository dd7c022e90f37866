#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace vesksim {

// The texts that VESK_GetLastErrorMessage hands out: the last failure's text per code, with a
// default per code. Texts are kept for the life of the process, so a pointer handed out stays
// valid even when another thread fails with the same code meanwhile.
class ErrorTexts {
 public:
  // A failure with this code happened; an empty text takes the code's default.
  void Record(uint32_t error, const std::string& text, bool nullText);
  // The text of the last failure with the code (or its default); nullptr when that failure
  // asked for no text.
  const char* Last(uint32_t error);
  void SetDefault(uint32_t error, const std::string& text);
  // Forgets the last failures and the overridden defaults (the texts themselves stay).
  void Reset();

 private:
  const char* Intern(const std::string& text);
  std::string DefaultText(uint32_t error) const;

  std::mutex mutex_;                      // guards every member; leaf lock
  std::set<std::string> texts_;           // never shrinks: handed-out pointers stay valid
  std::map<uint32_t, const char*> last_;  // nullptr: the failure asked for no text
  std::map<uint32_t, std::string> defaults_;
};

}  // namespace vesksim
