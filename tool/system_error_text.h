#pragma once

#include <string>

// The text for a Linux error number, in lower case without a full stop
// ("no space left on device"); "errno N" for numbers without one.
std::string systemErrorText(int errorNumber);
