#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/unique_fd.hpp"
#include "mount/mount.hpp"

namespace mount {

// Where and as whom a run attaches, as the command line works it out: the server's socket path, the
// user name and the attach name of the Tattach.
struct DialConfig {
  std::string socketPath;
  std::string uname;
  std::string aname;
};

// Runs the version exchange and the attach on a connected descriptor. On a failed attach the socket
// is closed before the error is returned. The Mount's reports go to report, and its trace, from the
// Tversion on, to trace when that is not empty.
base::Result<std::unique_ptr<Mount>> mountOnDescriptor(base::UniqueFd fd, std::string_view peerName,
                                                       std::string_view uname, std::string_view aname,
                                                       ReportSink report, TraceSink trace);

// Connects to the socket at a path, then versions and attaches.
base::Result<std::unique_ptr<Mount>> mountWithAname(std::string_view path, std::string_view uname,
                                                    std::string_view aname, ReportSink report,
                                                    TraceSink trace = nullptr);

// The attached Mount of a run. Fails with "dial PATH: ERROR".
base::Result<std::unique_ptr<Mount>> dial(const DialConfig& config, ReportSink report, TraceSink trace);

}  // namespace mount
