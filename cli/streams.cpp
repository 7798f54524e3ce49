#include "cli/streams.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace cli {

void openClosedStandardStreams() {
  for (int fd = 0; fd <= 2; fd++) {
    if (::fcntl(fd, F_GETFD) != -1) continue;
    // open returns the lowest free descriptor, which is this one.
    int opened = ::open("/dev/null", O_RDWR);
    if (opened != fd && opened >= 0) ::close(opened);
  }
}

}  // namespace cli
