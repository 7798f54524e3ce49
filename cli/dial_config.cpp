#include "cli/dial_config.hpp"

#include <cstdlib>

namespace cli {
namespace {

// Unset and empty variables come back alike, and the view points into the environment's own
// storage.
std::string_view environment(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string_view(v) : std::string_view();
}

bool isAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}

// Whether the display is "anything:DIGITS.0" with no line feed in it, in which case the ".0" goes.
bool hasDefaultScreen(std::string_view d) {
  if (!d.ends_with(".0") || d.find('\n') != std::string_view::npos) return false;
  std::string_view head = d.substr(0, d.size() - 2);
  // The last colon counts: "host:10.0" leaves the digits "10" and passes, while ":.0" has none and
  // fails.
  std::size_t colon = head.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == head.size()) return false;
  for (char c : head.substr(colon + 1))
    if (!isAsciiDigit(c)) return false;
  return true;
}

// DISPLAY as it appears in the namespace directory.
std::string namespaceDisplay(std::string_view display) {
  if (display.empty()) display = ":0.0";
  if (hasDefaultScreen(display)) display.remove_suffix(2);
  std::string out(display);
  // The result becomes part of one directory name, so a slash would split it: "/tmp/x:0.0" gives
  // "_tmp_x:0".
  for (char& c : out)
    if (c == '/') c = '_';
  return out;
}

// The user's namespace directory: NAMESPACE when set and non-empty, else /tmp/ns.USER.DISPLAY.
std::string namespaceDir() {
  if (std::string_view ns = environment("NAMESPACE"); !ns.empty()) return std::string(ns);
  std::string dir = "/tmp/ns.";
  dir += environment("USER");
  dir += '.';
  dir += namespaceDisplay(environment("DISPLAY"));
  return dir;
}

// The -a value when non-empty, else the namespace directory plus /quarn.
std::string socketPath(std::string_view addr) {
  if (!addr.empty()) return std::string(addr);
  return namespaceDir() + "/quarn";
}

}  // namespace

base::Result<mount::DialConfig> dialConfig(std::string_view addr) {
  mount::DialConfig config;
  config.socketPath = socketPath(addr);
  std::string_view aname = environment("QUARN_UNAME");
  if (aname.empty()) return base::fail("QUARN_UNAME not set");
  config.aname = aname;
  std::string_view user = environment("USER");
  config.uname = user.empty() ? "none" : user;
  return config;
}

bool traceRequested() {
  return !environment("QUARN_TRACE").empty();
}

}  // namespace cli
