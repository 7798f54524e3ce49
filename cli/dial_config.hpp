#pragma once

#include <string_view>

#include "base/error.hpp"
#include "mount/dial.hpp"

// Where the server's socket is looked for, as whom the run attaches and whether it traces its
// messages: worked out from the -a flag and the environment (NAMESPACE, DISPLAY, USER, QUARN_UNAME,
// QUARN_TRACE), which nothing below reads.
namespace cli {

// The run's socket path, its user name ($USER, or "none" when unset or empty) and its attach name
// (QUARN_UNAME). The socket path is the -a value when non-empty, else the namespace directory plus
// "/quarn": NAMESPACE when set and non-empty, else "/tmp/ns.USER.DISPLAY", DISPLAY being ":0.0" when
// unset or empty, with a final ".0" of it dropped and every "/" in it turned into "_". Fails with
// "QUARN_UNAME not set" when that is unset or empty.
base::Result<mount::DialConfig> dialConfig(std::string_view addr);

// Whether the run writes a line to standard error for every message it sends and receives:
// QUARN_TRACE set and not empty.
bool traceRequested();

}  // namespace cli
