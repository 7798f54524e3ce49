#pragma once

#include <string>

#include "base/error.hpp"
#include "base/unique_fd.hpp"

namespace memfs {

// A non-blocking Unix stream socket listening on address: a file-system path, or a name in the
// abstract namespace written with a leading "@". A socket file left behind by a server that is gone
// is replaced; one that a live server listens on is not, nor any other kind of file.
base::Result<base::UniqueFd> listenOn(const std::string& address);

// Removes the socket file of a path address; an abstract name has none, and a file already gone is
// no failure. Fails with a text that names the path and the reason.
base::Result<> removeSocketFile(const std::string& address);

}  // namespace memfs
