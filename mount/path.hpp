#pragma once

#include <string_view>
#include <utility>
#include <vector>

namespace mount {

// The names of a slash-separated path: empty pieces and "." dropped, ".." kept, in order.
std::vector<std::string_view> splitNames(std::string_view path);

// Splits a path at its last "/" into the parent part and the name part; a path without "/" and a path
// whose only "/" comes first both have "/" as their parent.
std::pair<std::string_view, std::string_view> splitPath(std::string_view path);

}  // namespace mount
