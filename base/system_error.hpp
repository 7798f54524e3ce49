#pragma once

#include <string>

namespace base {

// The system's description of an error number, in lower case ("connection refused"); "errno N" for a
// number the system does not know.
std::string systemErrorText(int errnum);

}  // namespace base
