// A COM object of a test's own: it serves one interface, counts its references (starting with the
// test's own) and is never deleted through them; it lives in the test's scope.
#pragma once

#include "platform/com/ScopedComObject.h"

namespace exdi_test {

template <class Interface>
using TestComObject = exdivesk::com::ScopedComObject<Interface>;

}  // namespace exdi_test
