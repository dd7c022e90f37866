/*
 * Chooses and keeps the message for each error code. Record stores a pointer to the failure's text
 * under its code, and Last returns that pointer or, without a recorded failure, the default. A
 * default comes from SetDefault first, then from the built-in table, then from a formatted code.
 * Intern and DefaultText take no lock themselves, so their callers must hold mutex_.
 */
#include "sim/frame/ErrorTexts.h"

#include <cstdio>

#include "platform/vesk/VeskApi.h"

namespace vesksim {

namespace {

const char* BuiltInText(uint32_t error) {
  switch (error) {
    case VESK_E_INVALID_PARAMETER:
      return "Invalid parameter";
    case VESK_E_DISCONNECTED:
      return "The library is not connected to the target";
    case VESK_E_INVALID_DEVICE:
      return "Invalid device id";
    case VESK_E_INVALID_ADDRESS:
      return "Invalid address";
    case VESK_E_LIBRARY_NOT_LOADABLE:
      return "The implementation library could not be loaded";
    case VESK_E_CONNECTION:
      return "Connection failed";
    case VESK_E_BREAKPOINT:
      return "Breakpoint error";
    case VESK_E_BREAKPOINT_NO_RESOURCE:
      return "No free breakpoint resource";
    case VESK_E_BREAKPOINT_SOFTWARE_REFUSED:
      return "Software breakpoint refused";
    case VESK_E_BREAKPOINT_UNKNOWN_ID:
      return "Unknown breakpoint id";
    case VESK_E_SIZE_NOT_SUPPORTED:
      return "Access size not supported";
    case VESK_E_TIMEOUT:
      return "Target communication timed out";
    case VESK_E_REGISTER_NOT_SUPPORTED:
      return "Register not supported";
    case VESK_E_DEVICE_RUNNING:
      return "The device is running";
    case VESK_E_INVALID_STATE:
      return "The device is in an invalid state";
    case VESK_E_NOT_SUPPORTED:
      return "Not supported";
    default:
      return nullptr;
  }
}

}  // namespace

std::string ErrorTexts::DefaultText(uint32_t error) const {
  if (auto found = defaults_.find(error); found != defaults_.end()) return found->second;
  if (const char* builtIn = BuiltInText(error)) return builtIn;
  char text[48];
  // Zero-padded to eight digits: 0x1F gives "Library error 0x0000001F", 24 characters, which fits
  // the buffer with its terminator.
  std::snprintf(text, sizeof text, "Library error 0x%08X", error);
  return text;
}

const char* ErrorTexts::Intern(const std::string& text) {
  // Inserting an equal text returns the element already there, and set nodes never move, so the
  // pointer survives later inserts.
  return texts_.insert(text).first->c_str();
}

void ErrorTexts::Record(uint32_t error, const std::string& text, bool nullText) {
  std::lock_guard lock(mutex_);
  last_[error] = nullText ? nullptr : Intern(text.empty() ? DefaultText(error) : text);
}

const char* ErrorTexts::Last(uint32_t error) {
  std::lock_guard lock(mutex_);
  if (auto found = last_.find(error); found != last_.end()) return found->second;
  // DefaultText returns a temporary, so the text must be interned before its pointer leaves this
  // method.
  return Intern(DefaultText(error));
}

void ErrorTexts::SetDefault(uint32_t error, const std::string& text) {
  std::lock_guard lock(mutex_);
  defaults_[error] = text;
}

void ErrorTexts::Reset() {
  std::lock_guard lock(mutex_);
  last_.clear();
  defaults_.clear();
}

}  // namespace vesksim
