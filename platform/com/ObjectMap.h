#pragma once

#include <windows.h>

namespace exdivesk::com {

// One creatable class of a module: how to make its class factory, how to (un)register it and its
// one-time initialisation and termination.
struct ObjectMapEntry {
  const CLSID* classId;
  HRESULT (*createClassFactory)(REFIID iid, void** factory);
  HRESULT (*updateRegistry)(bool doRegister);
  void (*objectMain)(bool starting);
};

}  // namespace exdivesk::com
