/*
 * Owns one COM string so that a single holder frees it: moves empty the source, Release hands the
 * string out without freeing it, and Reset, Put and the destructor free what is held.
 */
#pragma once

#include <ole2.h>

#include <string_view>
#include <utility>

namespace exdivesk::com {

// One BSTR, freed with SysFreeString unless handed out with Release.
class BstrString {
 public:
  BstrString() noexcept = default;
  BstrString(const BstrString&) = delete;
  BstrString& operator=(const BstrString&) = delete;
  BstrString(BstrString&& other) noexcept : text_(std::exchange(other.text_, nullptr)) {}
  BstrString& operator=(BstrString&& other) noexcept {
    if (this != &other) {
      Reset(std::exchange(other.text_, nullptr));
    }
    return *this;
  }
  ~BstrString() { Reset(); }

  // Empty holder when the allocation fails.
  static BstrString Copy(std::wstring_view text) noexcept {
    BstrString result;
    result.text_ = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return result;
  }

  [[nodiscard]] BSTR Release() noexcept { return std::exchange(text_, nullptr); }
  void Reset(BSTR text = nullptr) noexcept {
    if (text_ != nullptr) {
      SysFreeString(text_);
    }
    text_ = text;
  }
  BSTR Get() const noexcept { return text_; }
  // The held string goes first, since a callee writing through the slot would overwrite the
  // pointer without freeing it.
  BSTR* Put() noexcept {
    Reset();
    return &text_;
  }
  std::wstring_view View() const noexcept {
    // The length comes from the BSTR itself, so embedded zeros stay in the view.
    return text_ == nullptr ? std::wstring_view{} : std::wstring_view(text_, SysStringLen(text_));
  }

 private:
  BSTR text_ = nullptr;
};

}  // namespace exdivesk::com
