#pragma once

#include <cstdint>
#include <string>

namespace commands {

// The 12-character date column of a modification time, "Jan  2 15:04", in the process's time zone:
// the zone TZ names (UTC when TZ is empty or the zone cannot be loaded), the system's zone when TZ
// is unset. The time is an unsigned 32-bit count of seconds since 1970, so it never falls before 1970.
// Appends to out.
void appendDateColumn(uint32_t mtime, std::string& out);

}  // namespace commands
