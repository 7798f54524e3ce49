/*
 * Cuts slash-separated paths into views that borrow the caller's characters, so no result may
 * outlive the string behind path.
 */
#include "mount/path.hpp"

namespace mount {

std::vector<std::string_view> splitNames(std::string_view path) {
  std::vector<std::string_view> names;
  while (!path.empty()) {
    std::size_t slash = path.find('/');
    std::string_view piece = path.substr(0, slash);
    // "a//./b/" gives "a" and "b", while "/" gives no names at all.
    if (!piece.empty() && piece != ".") names.push_back(piece);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return names;
}

std::pair<std::string_view, std::string_view> splitPath(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {"/", path};
  if (slash == 0) return {"/", path.substr(1)};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace mount
