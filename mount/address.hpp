#pragma once

#include <string>
#include <string_view>

namespace mount {

// The user's namespace directory: NAMESPACE when set and non-empty, else "/tmp/ns.USER.DISPLAY" with a
// final ".0" of the display dropped and every "/" in it turned into "_". Never empty.
std::string namespaceDir();

// DISPLAY as it appears in the namespace directory (":0.0" when unset or empty).
std::string namespaceDisplay(std::string_view display);

// The server's socket path: the -a value when non-empty, else the namespace directory plus "/quarn".
std::string socketPath(std::string_view addr);

}  // namespace mount
