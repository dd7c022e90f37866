#pragma once

#include <windows.h>

#include <string>

namespace exdivesk::com {

// Registers the type library embedded in a module file (its TYPELIB resource 1), per machine or per
// user. An interface of the library whose key another registration wrote (naming another type
// library, or none but with a proxy of its own) keeps that key as it was.
HRESULT RegisterTypeLibraryOfFile(const std::wstring& modulePath, bool perUser) noexcept;
// Removes the registration of the type library embedded in a module file; interface keys that
// another registration wrote, as above, stay.
HRESULT UnregisterTypeLibraryOfFile(const std::wstring& modulePath, bool perUser) noexcept;

}  // namespace exdivesk::com
