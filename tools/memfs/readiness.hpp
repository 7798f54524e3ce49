#pragma once

#include <sys/epoll.h>

#include <array>
#include <cstdint>
#include <span>

#include "base/error.hpp"
#include "base/unique_fd.hpp"

namespace memfs {

// Which of the descriptors it watches can be read or written without waiting, by epoll. Each is
// watched under a tag of the caller's choosing, which comes back with its readiness.
class Readiness {
 public:
  // What a descriptor is watched for: either, both or neither.
  static constexpr uint32_t kRead = 1;
  static constexpr uint32_t kWrite = 2;

  // One descriptor that is ready, by the tag it is watched under.
  struct Event {
    void* tag;
    bool readable;  // it has bytes to read, or the end of them
    bool writable;  // it takes bytes
    bool hungUp;    // its peer is gone or it failed, watched for or not
  };

  // Watches nothing and cannot wait: only open() gives one that can.
  Readiness() = default;
  // A set that watches nothing yet; fails when the system gives no epoll instance.
  static base::Result<Readiness> open();

  // Watches fd for interest, under tag.
  base::Result<> watch(int fd, uint32_t interest, void* tag);
  // Watches fd, watched already, for interest from now on.
  base::Result<> change(int fd, uint32_t interest, void* tag);
  // Waits at most timeoutMilliseconds (-1: without limit) for a watched descriptor to be ready, and
  // returns those that are, valid until the next wait; none when a signal cut the wait short.
  base::Result<std::span<const Event>> wait(int timeoutMilliseconds);

 private:
  static constexpr std::size_t kEventsPerWait = 256;
  base::Result<> control(int op, int fd, uint32_t interest, void* tag);

  base::UniqueFd epoll_;
  std::array<epoll_event, kEventsPerWait> raw_{};
  std::array<Event, kEventsPerWait> events_{};
};

}  // namespace memfs
