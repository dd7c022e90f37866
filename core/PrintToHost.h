// User-visible messages of the target-control layer go to the host program's print function
// ("YORBPrintString" exported by the main module) when it has one; otherwise nowhere.
#pragma once

#include <sstream>
#include <string>

void PrintToHost(const char* text);
void PrintToHost(const std::string& text);
void PrintToHost(std::stringstream& text);
void PrintToHost(const std::ostringstream& text);
