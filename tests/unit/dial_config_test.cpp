// Where the server's socket is looked for, and as whom the run attaches.
#include "cli/dial_config.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Each test starts and ends with none of the variables the configuration reads set.
class DialConfigTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"NAMESPACE", "DISPLAY", "USER", "QUARN_UNAME"}) unsetenv(v);
  }
  void TearDown() override { SetUp(); }

  // The socket path of a run given addr as -a; the attach name is set for it.
  static std::string socketPath(std::string_view addr) {
    setenv("QUARN_UNAME", "q", 1);
    auto config = cli::dialConfig(addr);
    EXPECT_TRUE(config.has_value()) << config.error().text;
    return config ? config->socketPath : "";
  }
};

// Checks how the socket's place is derived from DISPLAY, USER and NAMESPACE. A table feeds display
// strings straight to namespaceDisplay, while the EnvTest cases set the variables and compare the
// directory and path built from them. The environment belongs to the whole process, so the fixture
// clears the three variables before and after each test.
struct DisplayCase {
  std::string display, shown;
};

TEST_F(DialConfigTest, NamespaceDisplayDropsDefaultScreenAndSlashes) {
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
  for (const auto& c : cases) {
    setenv("DISPLAY", c.display.c_str(), 1);
    EXPECT_EQ(socketPath(""), "/tmp/ns.." + c.shown + "/quarn") << c.display;
  }
}

TEST_F(DialConfigTest, NamespaceDirFromEnvironment) {
  EXPECT_EQ(socketPath(""), "/tmp/ns..:0/quarn");
  setenv("USER", "user", 1);
  EXPECT_EQ(socketPath(""), "/tmp/ns.user.:0/quarn");
  setenv("DISPLAY", "localhost:10.0", 1);
  EXPECT_EQ(socketPath(""), "/tmp/ns.user.localhost:10/quarn");
  setenv("NAMESPACE", "", 1);
  EXPECT_EQ(socketPath(""), "/tmp/ns.user.localhost:10/quarn");
  setenv("NAMESPACE", "/ns/", 1);
  EXPECT_EQ(socketPath(""), "/ns//quarn");
}

TEST_F(DialConfigTest, SocketPathPrefersAddress) {
  setenv("NAMESPACE", "/ns", 1);
  EXPECT_EQ(socketPath(""), "/ns/quarn");
  EXPECT_EQ(socketPath("unix!/run/q"), "unix!/run/q");
  setenv("NAMESPACE", "/ns/", 1);
  EXPECT_EQ(socketPath(""), "/ns//quarn");
}

}  // namespace
