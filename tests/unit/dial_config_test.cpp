// Where the server's socket is looked for.
#include "cli/dial_config.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Checks how the socket's place is derived from DISPLAY, USER and NAMESPACE. A table feeds display
// strings straight to namespaceDisplay, while the EnvTest cases set the variables and compare the
// directory and path built from them. The environment belongs to the whole process, so the fixture
// clears the three variables before and after each test.
struct DisplayCase {
  std::string display, shown;
};

TEST(NamespaceDisplay, DropsDefaultScreenAndSlashes) {
  const DisplayCase cases[] = {
      {"", ":0"},
      {":0.0", ":0"},
      {"localhost:10.0", "localhost:10"},
      {":0.1", ":0.1"},
      {":0", ":0"},
      {"host:0.00", "host:0.00"},
      {"a:b:12.0", "a:b:12"},
      {"host:.0", "host:.0"},
      {"host:1x.0", "host:1x.0"},
      {"ho\nst:1.0", "ho\nst:1.0"},  // no line feed may come before the screen
      {"/tmp/launch-a/disp:0", "_tmp_launch-a_disp:0"},
      {"/tmp/launch-a/disp:0.0", "_tmp_launch-a_disp:0"},
  };
  for (const auto& c : cases) EXPECT_EQ(cli::namespaceDisplay(c.display), c.shown) << c.display;
}

class EnvTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"NAMESPACE", "DISPLAY", "USER"}) unsetenv(v);
  }
  void TearDown() override { SetUp(); }
};

TEST_F(EnvTest, NamespaceDirFromEnvironment) {
  EXPECT_EQ(cli::namespaceDir(), "/tmp/ns..:0");
  setenv("USER", "user", 1);
  EXPECT_EQ(cli::namespaceDir(), "/tmp/ns.user.:0");
  setenv("DISPLAY", "localhost:10.0", 1);
  EXPECT_EQ(cli::namespaceDir(), "/tmp/ns.user.localhost:10");
  // An empty NAMESPACE counts as unset: the directory still comes from USER and DISPLAY.
  setenv("NAMESPACE", "", 1);
  EXPECT_EQ(cli::namespaceDir(), "/tmp/ns.user.localhost:10");
  setenv("NAMESPACE", "/ns/", 1);
  EXPECT_EQ(cli::namespaceDir(), "/ns/");
}

TEST_F(EnvTest, SocketPathPrefersAddress) {
  setenv("NAMESPACE", "/ns", 1);
  EXPECT_EQ(cli::socketPath(""), "/ns/quarn");
  EXPECT_EQ(cli::socketPath("unix!/run/q"), "unix!/run/q");
  // The directory is used as given and joined with a slash, so a trailing slash shows up doubled.
  setenv("NAMESPACE", "/ns/", 1);
  EXPECT_EQ(cli::socketPath(""), "/ns//quarn");
}

}  // namespace
