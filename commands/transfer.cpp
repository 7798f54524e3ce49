#include <unistd.h>

#include "base/format.hpp"
#include "commands/commands.hpp"
#include "commands/stdio.hpp"

// Moving file contents between the standard streams and an open handle: each command opens the
// file, has the engine move the data, and names the step that failed.
namespace commands {

using base::Result;
using mount::TransferSide;

Result<> cmdRead(mount::Mount& m, std::string_view path) {
  auto h = mount::openPath(m, path, mount::kOread);
  if (!h) return base::failf("open %s: %v", path, h.error());
  // Whichever side fails, the server's or standard output's, the read of the file failed.
  if (auto copied = mount::copyOut(*h, STDOUT_FILENO, kStdoutName); !copied)
    return base::failf("read %s: %v", path, copied.error().error);
  (void)mount::clunkHandle(*h);
  return {};
}

Result<> cmdWrite(mount::Mount& m, std::string_view path) {
  auto h = mount::openPath(m, path, mount::kOwrite);
  if (!h) return base::failf("open %s: %v", path, h.error());
  if (auto copied = mount::copyIn(*h, STDIN_FILENO, kStdinName); !copied) {
    // No room for the block the input is read into is the run running out of memory, as any
    // allocation it cannot make; any other failure is the write's.
    if (copied.error().side == TransferSide::memory) return copied.error().error;
    return base::failf("write %s: %v", path, copied.error().error);
  }
  (void)mount::clunkHandle(*h);
  return {};
}

Result<> cmdRdwr(mount::Mount& m, std::string_view path) {
  auto h = mount::openPath(m, path, mount::kOrdwr);
  if (!h) return base::failf("open %s: %v", path, h.error());
  // All of standard input is read before anything is written: a failure to read or hold it is
  // reading stdin's, and only a failure of the server's is the write's.
  if (auto written = mount::copyInWhole(*h, STDIN_FILENO, kStdinName); !written) {
    if (written.error().side == TransferSide::file)
      return base::failf("write %s: %v", path, written.error().error);
    return base::failf("read stdin: %v", written.error().error);
  }
  mount::setOffset(*h, 0);
  if (auto copied = mount::copyOut(*h, STDOUT_FILENO, kStdoutName); !copied)
    return base::failf("read %s: %v", path, copied.error().error);
  (void)mount::clunkHandle(*h);
  return {};
}

}  // namespace commands
