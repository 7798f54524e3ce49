/*
 * Turns an errno value into lower-case text, changing only ASCII letters, so no locale affects the
 * lowering.
 */
#include "base/system_error.hpp"

#include <cstring>

namespace base {

std::string systemErrorText(int errnum) {
  const char* described = strerrordesc_np(errnum);
  std::string text = described ? described : "errno " + std::to_string(errnum);
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

}  // namespace base
