/*
 * Holds at most one task-memory string and moves its ownership between holders and raw pointers.
 * Copy, Attach and the moves bring a string in, and Put lets a callee store one. Release gives the
 * pointer up without freeing it, while Reset, which the destructor, Put and move assignment go
 * through, frees the old string first.
 */
#pragma once

#include <objbase.h>

#include <cwchar>
#include <string_view>
#include <utility>

namespace exdivesk::com {

// A wide string in task memory (CoTaskMemAlloc), freed unless handed out with Release.
class TaskMemString {
 public:
  TaskMemString() noexcept = default;
  TaskMemString(const TaskMemString&) = delete;
  TaskMemString& operator=(const TaskMemString&) = delete;
  TaskMemString(TaskMemString&& other) noexcept : text_(std::exchange(other.text_, nullptr)) {}
  TaskMemString& operator=(TaskMemString&& other) noexcept {
    if (this != &other) {
      // The source is emptied as part of the handover, so the two holders never both free the
      // pointer.
      Reset(std::exchange(other.text_, nullptr));
    }
    return *this;
  }
  ~TaskMemString() { Reset(); }

  // A task-memory copy including the terminating zero; empty holder when allocation fails.
  static TaskMemString Copy(std::wstring_view text) noexcept {
    TaskMemString result;
    auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (copy != nullptr) {
      std::wmemcpy(copy, text.data(), text.size());
      copy[text.size()] = L'\0';
      result.text_ = copy;
    }
    return result;
  }
  static TaskMemString Attach(wchar_t* text) noexcept {
    TaskMemString result;
    result.text_ = text;
    return result;
  }

  [[nodiscard]] wchar_t* Release() noexcept { return std::exchange(text_, nullptr); }
  void Reset(wchar_t* text = nullptr) noexcept {
    if (text_ != nullptr) {
      CoTaskMemFree(text_);
    }
    text_ = text;
  }
  const wchar_t* Get() const noexcept { return text_; }
  // Frees the current text first, because a callee writing through the returned address would
  // overwrite the pointer and leak it.
  wchar_t** Put() noexcept {
    Reset();
    return &text_;
  }
  explicit operator bool() const noexcept { return text_ != nullptr; }

 private:
  wchar_t* text_ = nullptr;
};

}  // namespace exdivesk::com
