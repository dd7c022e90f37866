// Reads fixed-width values from the front of a fuzzer input; past its end every value is 0, so
// each input, however short, is a complete case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  template <typename T>
  T Take() {
    T value{};
    const size_t count = sizeof(T) < Remaining() ? sizeof(T) : Remaining();
    if (count != 0) std::memcpy(&value, data_ + position_, count);
    position_ += count;
    return value;
  }

  // A text of up to maxLength bytes whose length the input chooses (embedded zeros included).
  std::string TakeText(size_t maxLength) {
    size_t length = Take<uint8_t>();
    if (length > maxLength) length = maxLength;
    if (length > Remaining()) length = Remaining();
    std::string text(reinterpret_cast<const char*>(data_ + position_), length);
    position_ += length;
    return text;
  }

  // What is left, handed over whole.
  std::string TakeRest() {
    std::string rest(reinterpret_cast<const char*>(data_ + position_), Remaining());
    position_ = size_;
    return rest;
  }

  size_t Remaining() const { return size_ - position_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};
