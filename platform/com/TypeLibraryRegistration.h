#pragma once

#include <windows.h>

#include <string>

namespace exdivesk::com {

// Registers the type library embedded in a module file (its TYPELIB resource 1), per machine or per
// user.
HRESULT RegisterTypeLibraryOfFile(const std::wstring& modulePath, bool perUser) noexcept;
// Removes the registration of the type library embedded in a module file.
HRESULT UnregisterTypeLibraryOfFile(const std::wstring& modulePath, bool perUser) noexcept;

}  // namespace exdivesk::com
