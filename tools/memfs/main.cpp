// quarn-memfs: an in-memory 9P2000 file server on a Unix-domain socket, for trying the client out and for
// its end-to-end tests.
#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/system_error.hpp"
#include "base/unique_fd.hpp"
#include "tools/memfs/listener.hpp"
#include "tools/memfs/options.hpp"
#include "tools/memfs/seed.hpp"
#include "tools/memfs/server.hpp"
#include "tools/memfs/trace_log.hpp"
#include "tools/memfs/tree.hpp"

namespace {

// The user the server runs as, who owns the tree unless --owner names another. Without one, the
// tree is that of "none", the user a client attaches as when it knows no user either.
std::string defaultOwner() {
  const char* user = std::getenv("USER");
  return user && *user ? user : "none";
}

int failWith(const std::string& text) {
  std::fprintf(stderr, "quarn-memfs: %s\n", text.c_str());
  return 1;
}

// Every connection takes a descriptor: the soft limit goes as high as the hard one allows.
void raiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    (void)setrlimit(RLIMIT_NOFILE, &limit);
  }
}

int serve(const memfs::Options& options) {
  // SIGTERM and SIGINT are taken as events among the others, so a stop is noticed within one round
  // of them, between two requests and never in the middle of one.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  base::UniqueFd stop(signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!stop) return failWith("signalfd: " + base::systemErrorText(errno));
  raiseDescriptorLimit();
  // The trace's times count from here.
  std::optional<memfs::TraceLog> trace;
  if (options.trace) trace.emplace(STDERR_FILENO);

  const memfs::Limits& limits = options.limits;
  memfs::Tree tree(options.owner, limits.maxData, limits.maxNodes);
  if (!options.seed.empty()) {
    auto skipped = memfs::seedTree(tree, options.seed, options.owner);
    if (!skipped) return failWith("seed " + skipped.error().text);
    for (const std::string& path : *skipped)
      std::fprintf(stderr, "quarn-memfs: seed: left out %s: not a regular file or directory\n", path.c_str());
  }

  auto listener = memfs::listenOn(options.socket);
  if (!listener) return failWith(listener.error().text);
  std::printf("quarn-memfs: listening on %s\n", options.socket.c_str());
  std::fflush(stdout);

  base::Result<> served;
  {
    memfs::Server server(tree, std::move(*listener), limits, trace ? &*trace : nullptr);
    served = server.run(stop.get());
  }
  // The trace is written out before the last diagnostics, so that none lands inside one of its lines.
  trace.reset();
  auto removed = memfs::removeSocketFile(options.socket);
  if (!served) failWith(served.error().text);
  if (!removed) failWith(removed.error().text);
  return served && removed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  auto options = memfs::parseOptions(args, defaultOwner());
  if (!options) {
    std::fprintf(stderr, "quarn-memfs: %s\n%s\n", options.error().text.c_str(), memfs::usageText().c_str());
    return 1;
  }
  if (options->help) {
    std::fputs(memfs::helpText().c_str(), stdout);
    return 0;
  }
  if (options->version) {
    std::printf("quarn-memfs %s\n", QUARN_VORN_VERSION);
    return 0;
  }
  // Requests that run out of memory are refused one by one; this is for what remains, such as a seed.
  try {
    return serve(*options);
  } catch (const std::bad_alloc&) {
    return failWith(base::systemErrorText(ENOMEM));
  }
}
