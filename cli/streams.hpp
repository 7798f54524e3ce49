#pragma once

namespace cli {

// Opens the null device on each standard stream that is closed, so that a closed standard input
// reads as empty and output to a closed standard output or error is discarded.
void openClosedStandardStreams();

}  // namespace cli
