// quarn-memfs: an in-memory 9P2000 file server on a Unix-domain socket, for trying the client out and for
// its end-to-end tests.
#include <signal.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tools/memfs/listener.hpp"
#include "tools/memfs/options.hpp"
#include "tools/memfs/seed.hpp"
#include "tools/memfs/server.hpp"
#include "tools/memfs/tree.hpp"

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int) {
  stopRequested = 1;
}

// The user the server runs as, who owns the tree unless --owner names another.
std::string defaultOwner() {
  const char* user = std::getenv("USER");
  return user && *user ? user : "memfs";
}

int failWith(const std::string& text) {
  std::fprintf(stderr, "quarn-memfs: %s\n", text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  // --version stands alone, before any option is parsed.
  if (args.size() == 1 && args[0] == "--version") {
    std::printf("quarn-memfs %s\n", QUARN_VORN_VERSION);
    return 0;
  }
  auto options = memfs::parseOptions(args, defaultOwner());
  if (!options) {
    std::fprintf(stderr, "quarn-memfs: %s\n%s\n", options.error().text.c_str(), memfs::kUsage.data());
    return 1;
  }
  if (options->help) {
    std::printf("%s\n", memfs::kUsage.data());
    return 0;
  }

  // SIGTERM and SIGINT stay blocked except while the server waits for events, so a stop is noticed
  // between two requests and never interrupts one.
  struct sigaction sa {};
  sa.sa_handler = requestStop;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  sigset_t stopSignals, waitMask;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
  sigdelset(&waitMask, SIGTERM);
  sigdelset(&waitMask, SIGINT);

  memfs::Tree tree(options->owner, options->maxData);
  if (!options->seed.empty()) {
    auto skipped = memfs::seedTree(tree, options->seed, options->owner);
    if (!skipped) return failWith("seed " + skipped.error().text);
    for (const std::string& path : *skipped)
      std::fprintf(stderr, "quarn-memfs: seed: left out %s: not a regular file or directory\n", path.c_str());
  }

  auto listener = memfs::listenOn(options->socket);
  if (!listener) return failWith(listener.error().text);
  std::printf("quarn-memfs: listening on %s\n", options->socket.c_str());
  std::fflush(stdout);

  {
    memfs::Server server(tree, std::move(*listener), options->msize);
    server.run(stopRequested, waitMask);
  }
  memfs::removeSocketFile(options->socket);
  return 0;
}
