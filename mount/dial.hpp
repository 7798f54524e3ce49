#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "mount/mount.hpp"
#include "mount/unique_fd.hpp"
#include "ninep/error.hpp"

namespace mount {

// Connects a Unix-domain stream socket to a path; a path beginning with "@" names the abstract
// namespace. Fails as "dial unix PATH: connect: DESCRIPTION".
ninep::Result<UniqueFd> connectUnix(std::string_view path);

// Runs the version exchange and the attach on a connected descriptor. On a failed attach the socket
// is closed before the error is returned.
ninep::Result<std::unique_ptr<Mount>> mountOnDescriptor(UniqueFd fd, std::string_view peerName,
                                                        std::string_view uname, std::string_view aname);

// Connects to the socket at a path, then versions and attaches with user $USER (or "none").
ninep::Result<std::unique_ptr<Mount>> mountWithAname(std::string_view path, std::string_view aname);

// The attached Mount of this run, from the -a value and the environment. Every failure ends the run.
std::unique_ptr<Mount> dial();

}  // namespace mount
