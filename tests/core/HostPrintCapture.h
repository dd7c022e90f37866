// The core test program plays the host that exports the print function (HostPrintTest.cpp):
// the texts the layer printed to it since the last call.
#pragma once

#include <string>
#include <vector>

std::vector<std::string> TakeTextsPrintedToHost();
