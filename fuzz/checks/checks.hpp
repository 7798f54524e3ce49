#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.hpp"

// What must hold for any input of each fuzz target. A check returns nothing when its property holds
// and the description of what broke when it does not. The fuzz targets abort on a failed check; the
// test suite replays the seed corpus and every input a fuzzer found through the same checks.
namespace fuzz {

using Input = std::span<const uint8_t>;

// The message decoder: a failure stays within the message; a decoded message encodes to the very
// bytes it came from and decodes again to the same fields.
base::Result<> checkMessage(Input input);

// The stat record decoder and the directory unpacking: every decoded entry encodes to the bytes of
// its record, and unpacking stops exactly where the records stop being whole and well formed.
base::Result<> checkDirRecords(Input input);

// The column formatter: every byte of the text but the cell ends outside escaped runs reaches the
// output in order; tabs and vertical tabs become padding spaces, form feeds newlines; writing the
// text in pieces gives the same output as writing it whole.
base::Result<> checkColumns(Input input);

// The command line's flag parser: arbitrary words never crash it and a parse sets exactly what the
// words say; generated words parse back to the settings they were made from.
base::Result<> checkFlags(Input input);

// The bundled server's option parser, in the same two ways.
base::Result<> checkMemfsOptions(Input input);

// One whole command of the client against an arbitrary reply stream: it ends, with success or a
// diagnostic of that command; its requests are well formed; what it reports as done was done.
base::Result<> checkClientRun(Input input);

// The bundled server's sessions on one tree against an arbitrary request stream: every request gets
// exactly one well-formed reply with its tag, within the connection's message size, and the tree
// stays consistent.
base::Result<> checkMemfsSession(Input input);

// A fuzz target: its name (the folder of its corpus) and its check.
struct Target {
  std::string_view name;
  base::Result<> (*check)(Input input);
};

inline constexpr Target kTargets[] = {
    {"message", checkMessage},
    {"dir_records", checkDirRecords},
    {"columns", checkColumns},
    {"flags", checkFlags},
    {"memfs_options", checkMemfsOptions},
    {"client_run", checkClientRun},
    {"memfs_session", checkMemfsSession},
};

}  // namespace fuzz
