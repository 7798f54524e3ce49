#pragma once

#include <cstdint>

// The directory limit of the test build quarn-vorn-small-directories, which a test reaches quickly.
inline constexpr uint64_t kSmallDirectoryLimit = uint64_t(1) << 20;
