// Every command of both programs, run as a user would run them, against the bundled file server quarn-memfs
// started as a child process: real file semantics instead of a script, at the two usual msizes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.hpp"
#include "base/unix_address.hpp"
#include "ninep/fcall.hpp"
#include "tests/support/client.hpp"
#include "tests/support/run_program.hpp"

namespace {

namespace fs = std::filesystem;
using support::ProgramResult;
using support::ProgramRun;

const std::string kMemfs = MEMFS_BIN;
// How long memfs may take to say it is listening, and to exit once told to stop.
constexpr int kStartSeconds = 10;
constexpr int kStopSeconds = 10;
// The modification time given to the seeded files: 2020-01-02 03:04:05 UTC.
constexpr time_t kSeedTime = 1577934245;
constexpr std::string_view kSeedDate = "Jan  2 03:04";

// The system's number for this machine's system calls, which a seccomp filter checks before it looks
// at a call's number; 0 where the tests know none.
#if defined(__x86_64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
constexpr uint32_t kAuditArch = 0;
#endif

// Makes every later unlink of this process and of the programs it runs fail with EACCES, as in a
// directory it may not write, whoever it runs as: a seccomp filter, which needs no privilege and is
// kept across exec. Returns whether it is in place.
bool refuseUnlinks() {
  if (kAuditArch == 0) return false;
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
#ifdef __NR_unlink
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_unlink, 2, 0),
#else
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_unlinkat, 2, 0),
#endif
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_unlinkat, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EACCES & SECCOMP_RET_DATA)),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// memfs running as a child process until it is stopped or the object goes away.
class MemfsProcess {
 public:
  MemfsProcess() = default;
  MemfsProcess(const MemfsProcess&) = delete;
  MemfsProcess& operator=(const MemfsProcess&) = delete;
  ~MemfsProcess() {
    if (pid_ > 0) stop(SIGKILL);
  }

  // Starts memfs under these descriptor limits from now on.
  void limitDescriptors(rlim_t soft, rlim_t hard) { limit_ = rlimit{soft, hard}; }
  // Starts memfs with fd, which stays the caller's, as its standard error from now on, instead of the
  // file start names.
  void standardErrorTo(int fd) { errFd_ = fd; }
  // Starts memfs with every unlink failing, from now on (see refuseUnlinks).
  void failUnlinks() { failUnlinks_ = true; }
  // Starts memfs in this environment, as NAME=value, from now on, instead of the test's own.
  void environment(std::vector<std::string> env) { env_ = std::move(env); }

  // Starts memfs with the arguments and waits, at most kStartSeconds, for its ready line, which
  // must name the socket. Returns a description of what went wrong, or an empty text.
  std::string start(const std::vector<std::string>& args, const std::string& socket,
                    const std::string& errPath) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return "pipe failed";
    std::vector<std::string> store{kMemfs};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore = env_.value_or(std::vector<std::string>());
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    if (env_) envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) return "fork failed";
    if (pid_ == 0) {
      int err = errFd_ ? *errFd_ : open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out[1], 1);
      if (err >= 0) dup2(err, 2);
      if (limit_) setrlimit(RLIMIT_NOFILE, &*limit_);
      if (failUnlinks_ && !refuseUnlinks()) _exit(126);
      if (envp.empty()) {
        execv(kMemfs.c_str(), argv.data());
      } else {
        execve(kMemfs.c_str(), argv.data(), envp.data());
      }
      _exit(127);
    }
    close(out[1]);
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kStartSeconds);
    while (line.find('\n') == line.npos) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{out[0], POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) break;
      char buf[256];
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, std::size_t(n));
    }
    close(out[0]);
    if (line != "quarn-memfs: listening on " + socket + "\n")
      return "memfs said \"" + line + "\" instead of its ready line";
    return "";
  }

  pid_t pid() const { return pid_; }

  // Sends a signal and waits, at most kStopSeconds, for the exit; returns the wait status, or -1
  // when memfs had to be killed.

  int stop(int sig = SIGTERM) {
    if (pid_ <= 0) return -1;
    kill(pid_, sig);
    int status = -1;
    for (int i = 0; i < kStopSeconds * 100; i++) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return -1;
  }

 private:
  pid_t pid_ = -1;
  std::optional<rlimit> limit_;
  std::optional<int> errFd_;
  std::optional<std::vector<std::string>> env_;
  bool failUnlinks_ = false;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void spit(const fs::path& p, std::string_view contents) {
  std::ofstream(p, std::ios::binary).write(contents.data(), std::streamsize(contents.size()));
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The 64-bit FNV-1a checksum of a file's bytes.
uint64_t checksum(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  uint64_t h = 0xcbf29ce484222325;
  char buf[65536];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    for (std::streamsize i = 0; i < in.gcount(); i++) h = (h ^ uint8_t(buf[i])) * 0x100000001b3;
  }
  return h;
}

// One memfs per test, in a temporary directory, serving a seed tree owned by the client's user:
//   /hundred   100 bytes, "0123456789" ten times, 0644
//   /readonly  "keep\n", 0444
//   /docs/     0755, holding a (3 bytes) and b (0 bytes)
//   /empty/    0755
// All dated kSeedDate. A test may add to the seed before the server starts, which is at its first run.
class MemfsTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/memfs-e2e.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    seed_ = dir_ / "seed";
    fs::create_directories(seed_ / "docs");
    fs::create_directories(seed_ / "empty");
    std::string hundred;
    for (int i = 0; i < 10; i++) hundred += "0123456789";
    seedFile("hundred", hundred, 0644);
    seedFile("readonly", "keep\n", 0444);
    seedFile("docs/a", "abc", 0644);
    seedFile("docs/b", "", 0644);
    for (const char* d : {"docs", "empty", ""}) {
      fs::permissions(seed_ / d, fs::perms(0755));
      setSeedTime(seed_ / d);
    }
  }

  void TearDown() override {
    server_.stop(SIGKILL);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The msize memfs offers; the client proposes 131072 and takes the smaller.
  virtual uint32_t msize() const { return 131072; }
  virtual std::string socketPath() const { return (dir_ / "memfs.sock").string(); }
  // Arguments for memfs after those every test gives it.
  virtual std::vector<std::string> extraArgs() const { return {}; }
  // The arguments that name the tree's owner.
  virtual std::vector<std::string> ownerArgs() const { return {"--owner", "tester"}; }

  void seedFile(const std::string& name, std::string_view contents, int mode) {
    spit(seed_ / name, contents);
    fs::permissions(seed_ / name, fs::perms(mode));
    setSeedTime(seed_ / name);
  }

  static void setSeedTime(const fs::path& p) {
    timespec times[2] = {{kSeedTime, 0}, {kSeedTime, 0}};
    utimensat(AT_FDCWD, p.c_str(), times, 0);
  }

  void startServer() {
    if (started_) return;
    started_ = true;
    std::vector<std::string> args = {"--socket",     socketPath(), "--seed",
                                     seed_.string(), "--msize",    std::to_string(msize())};
    for (const std::string& a : ownerArgs()) args.push_back(a);
    for (const std::string& a : extraArgs()) args.push_back(a);
    std::string problem = server_.start(args, socketPath(), (dir_ / "memfs.err").string());
    ASSERT_EQ(problem, "") << slurp(dir_ / "memfs.err");
  }

  ProgramResult run(std::vector<std::string> args, std::string input = "",
                    const std::string& binary = support::kQuarnVorn) {
    ProgramRun r;
    r.args = std::move(args);
    return runWith(std::move(r), std::move(input), binary);
  }

  // Runs a client with "-a SOCKET" before the given arguments, in the clients' environment with the
  // variables of r.env added.
  ProgramResult runWith(ProgramRun r, std::string input = "",
                        const std::string& binary = support::kQuarnVorn) {
    startServer();
    r.args.insert(r.args.begin(), {"-a", socketPath()});
    r.env = support::clientEnv(std::move(r.env));
    r.input = std::move(input);
    return support::runProgram(binary, r);
  }

  // Runs a command that must succeed and returns its output.
  std::string ok(std::vector<std::string> args, std::string input = "") {
    std::string shown;
    for (const auto& a : args) shown += " " + a;
    ProgramResult r = run(std::move(args), std::move(input));
    EXPECT_EQ(r.exitCode, 0) << shown << ": " << r.err;
    EXPECT_EQ(r.err, "") << shown;
    return r.out;
  }

  // The names that ls -l prints, with the fields of each line.
  std::map<std::string, std::vector<std::string>> longListing(const std::string& path) {
    std::map<std::string, std::vector<std::string>> byName;
    for (const std::string& l : lines(ok({"ls", "-l", path}))) {
      auto w = words(l);
      EXPECT_EQ(w.size(), 8u) << l;
      if (w.size() == 8) byName[w[7]] = w;
    }
    return byName;
  }

  fs::path dir_;
  fs::path seed_;
  MemfsProcess server_;
  bool started_ = false;
};

// The tests that move data or directory entries run at both msizes. memfs closes a connection on any
// message longer than the msize it agreed to, so these also show that the client keeps to it.
class MemfsMsizeTest : public MemfsTest, public testing::WithParamInterface<uint32_t> {
 protected:
  uint32_t msize() const override { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Msizes, MemfsMsizeTest, testing::Values(8216u, 131072u),
                         [](const auto& info) { return "Msize" + std::to_string(info.param); });

TEST_P(MemfsMsizeTest, WriteOfTenBytesKeepsBytesTenToNinetyNine) {
  EXPECT_EQ(ok({"write", "/hundred"}, "ABCDEFGHIJ"), "");
  std::string expected = "ABCDEFGHIJ";
  for (int i = 1; i < 10; i++) expected += "0123456789";
  EXPECT_EQ(ok({"read", "/hundred"}), expected);
  EXPECT_EQ(words(ok({"stat", "/hundred"}))[3], "100");
}

TEST_P(MemfsMsizeTest, RdwrWritesThenPrintsTheWholeFile) {
  std::string expected = "xyz3456789";
  for (int i = 1; i < 10; i++) expected += "0123456789";
  EXPECT_EQ(ok({"rdwr", "/hundred"}, "xyz"), expected);
  EXPECT_EQ(ok({"read", "/hundred"}), expected);
}

TEST_P(MemfsMsizeTest, SixtyFourMiBRandomFileRoundTripsWithTheSameChecksum) {
  constexpr std::size_t kLength = 64 << 20;
  fs::path in = dir_ / "random.in", out = dir_ / "random.out";
  {
    std::mt19937_64 gen(GetParam());
    std::vector<uint64_t> block(kLength / 8);
    for (auto& w : block) w = gen();
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(block.data()), kLength);
  }
  spit(out, "");
  EXPECT_EQ(ok({"create", "/random"}), "");
  ProgramRun write;
  write.args = {"write", "/random"};
  write.stdinPath = in.string();
  write.timeoutSeconds = 50;
  ProgramResult w = runWith(write);
  ASSERT_EQ(w.exitCode, 0) << w.err;
  ProgramRun read;
  read.args = {"read", "/random"};
  read.stdoutPath = out.string();
  read.timeoutSeconds = 50;
  ProgramResult r = runWith(read);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(fs::file_size(out), kLength);
  EXPECT_EQ(checksum(out), checksum(in));
  EXPECT_EQ(words(ok({"stat", "/random"}))[3], std::to_string(kLength));
}

TEST_P(MemfsMsizeTest, LsOfThreeThousandEntriesShowsEveryOneInNameOrder) {
  // Records of about 90 bytes: several directory reads at msize 131072, dozens at 8216.
  fs::create_directories(seed_ / "many");
  std::vector<std::string> names;
  for (int i = 0; i < 3000; i++) {
    char name[64];
    std::snprintf(name, sizeof name, "entry-%04d-of-a-large-directory", i);
    names.push_back(name);
    spit(seed_ / "many" / name, "");
  }
  EXPECT_EQ(lines(ok({"ls", "/many"})), names);
  auto listing = longListing("/many");
  EXPECT_EQ(listing.size(), names.size());
  EXPECT_EQ(listing[names.back()][3], "0");
}

TEST_F(MemfsTest, CreateThenLsShowsTheNewFileWithLengthZero) {
  EXPECT_EQ(ok({"create", "/docs/new"}), "");
  EXPECT_EQ(lines(ok({"ls", "/docs"})), (std::vector<std::string>{"a", "b", "new"}));
  auto listing = longListing("/docs");
  ASSERT_TRUE(listing.contains("new"));
  // Created with 0666, less the write bits that /docs (0755) withholds.
  EXPECT_EQ(listing["new"][0], "-rw-r--r--");
  EXPECT_EQ(listing["new"][1], "tester");
  EXPECT_EQ(listing["new"][3], "0");
  EXPECT_EQ(ok({"read", "/docs/new"}), "");
}

TEST_F(MemfsTest, LsShowsEntriesInTheByteOrderOfTheirNamesWhateverTheOrderTheyWereMade) {
  // Upper case comes before lower case, digits before both, UTF-8 after ASCII, "10" before "9".
  for (std::string name : {"zeta", "Beta", "alpha", "9", "10", "_under", "\xc3\xa9t\xc3\xa9"})
    EXPECT_EQ(ok({"create", "/empty/" + name}), "");
  EXPECT_EQ(ok({"mkdir", "/empty/Mdir"}), "");
  const std::vector<std::string> sorted = {"10",     "9",     "Beta", "Mdir",
                                           "_under", "alpha", "zeta", "\xc3\xa9t\xc3\xa9"};
  EXPECT_EQ(lines(ok({"ls", "/empty"})), sorted);
  std::vector<std::string> longNames;
  for (const std::string& l : lines(ok({"ls", "-l", "/empty"}))) longNames.push_back(words(l).back());
  EXPECT_EQ(longNames, sorted);
}

TEST_F(MemfsTest, CreateOfAnExistingPathSaysSoAndChangesNothing) {
  for (std::string path : {"/hundred", "/docs", "/docs/a"}) {
    std::string before = ok({"stat", path});
    ProgramResult r = run({"create", path});
    EXPECT_EQ(r.exitCode, 1) << path;
    EXPECT_EQ(r.err, "quarn-vorn: " + path + ": already exists\n");
    EXPECT_EQ(ok({"stat", path}), before);
  }
  EXPECT_EQ(ok({"read", "/docs/a"}), "abc");
}

TEST_F(MemfsTest, MkdirLsAndRemoveOfEmptyAndNonEmptyDirectories) {
  EXPECT_EQ(ok({"mkdir", "/made"}), "");
  auto root = longListing("/");
  ASSERT_TRUE(root.contains("made"));
  EXPECT_EQ(root["made"][0], "drwxr-xr-x");
  EXPECT_EQ(root["made"][3], "0");
  EXPECT_EQ(ok({"ls", "/made"}), "");

  EXPECT_EQ(ok({"create", "/made/inside"}), "");
  ProgramResult r = run({"remove", "/made"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "quarn-vorn: remove /made: directory not empty\n");
  EXPECT_EQ(ok({"ls", "/made"}), "inside\n");

  EXPECT_EQ(ok({"remove", "/made/inside"}), "");
  EXPECT_EQ(ok({"remove", "/made"}), "");
  EXPECT_EQ(ok({"remove", "/empty"}), "");
  EXPECT_EQ(lines(ok({"ls", "/"})), (std::vector<std::string>{"docs", "hundred", "readonly"}));
}

TEST_F(MemfsTest, SeededTreeKeepsContentsPermissionsAndTimes) {
  EXPECT_EQ(ok({"stat", "/hundred"}),
            "-rw-r--r-- tester tester 100 " + std::string(kSeedDate) + " hundred\n");
  EXPECT_EQ(ok({"stat", "/readonly"}),
            "-r--r--r-- tester tester 5 " + std::string(kSeedDate) + " readonly\n");
  EXPECT_EQ(ok({"stat", "/docs"}), "drwxr-xr-x tester tester 0 " + std::string(kSeedDate) + " docs\n");
  EXPECT_EQ(ok({"read", "/readonly"}), "keep\n");
  EXPECT_EQ(ok({"ls", "-d", "/docs", "/hundred"}), "docs\nhundred\n");
  EXPECT_EQ(ok({"ls", "-l", "/docs/a"}), "-rw-r--r-- tester tester 3 " + std::string(kSeedDate) + " a\n");
}

TEST_F(MemfsTest, ServerRefusalsReachTheUserWithTheServersWords) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  for (const Case& c : {
           Case{{"read", "/missing"}, "quarn-vorn: open /missing: file does not exist\n"},
           Case{{"write", "/readonly"}, "quarn-vorn: open /readonly: permission denied\n"},
           Case{{"rdwr", "/readonly"}, "quarn-vorn: open /readonly: permission denied\n"},
           Case{{"write", "/docs"}, "quarn-vorn: open /docs: is a directory\n"},
           Case{{"stat", "/missing"}, "quarn-vorn: stat /missing: file does not exist\n"},
           Case{{"mkdir", "/docs"}, "quarn-vorn: mkdir /docs: file exists\n"},
           Case{{"remove", "/missing"}, "quarn-vorn: remove /missing: file does not exist\n"},
           Case{{"remove", "/"}, "quarn-vorn: remove /: permission denied\n"},
       }) {
    ProgramResult r = run(c.args, "data");
    EXPECT_EQ(r.exitCode, 1) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(ok({"read", "/readonly"}), "keep\n");
}

TEST_F(MemfsTest, BothBuildsSeeTheSameTree) {
  std::string listing = ok({"ls", "-l", "/", "/docs"});
  ProgramResult r = run({"ls", "-l", "/", "/docs"}, "", support::kVorn);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, listing);
  r = run({"-n", "create", "/fromvorn"}, "", support::kVorn);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  auto made = words(ok({"stat", "/fromvorn"}));
  made.erase(made.begin() + 4, made.begin() + 7);  // the date
  EXPECT_EQ(made, (std::vector<std::string>{"-rw-r--r--", "tester", "tester", "0", "fromvorn"}));
}

// memfs started with no --owner, as a user would start it.
class MemfsDefaultOwnerTest : public MemfsTest {
 protected:
  std::vector<std::string> ownerArgs() const override { return {}; }
};

// The tree belongs to the user in USER, or to "none" without one: the name a client sends when it
// has no USER either, so that a server and a client started alike can write.
TEST_F(MemfsDefaultOwnerTest, TheTreeIsTheUsersOrNonesAsTheClientsAttachIs) {
  struct Case {
    std::vector<std::string> user;  // USER in the environment of both, if any
    std::string owner;
  };
  for (const Case& c : {Case{{}, "none"}, Case{{"USER="}, "none"}, Case{{"USER=alice"}, "alice"}}) {
    const std::string shown = c.user.empty() ? "USER unset" : c.user[0];
    server_.stop(SIGKILL);
    started_ = false;
    std::vector<std::string> env = c.user;
    env.push_back("PATH=/usr/bin:/bin");
    server_.environment(env);
    startServer();
    auto client = [&](std::vector<std::string> args, std::string input = "") {
      ProgramRun r;
      r.args = {"-a", socketPath()};
      r.args.insert(r.args.end(), args.begin(), args.end());
      r.env = c.user;
      r.env.insert(r.env.end(), {"QUARN_UNAME=quarn", "TZ=UTC", "PATH=/usr/bin:/bin"});
      r.input = std::move(input);
      ProgramResult result = support::runProgram(support::kQuarnVorn, r);
      EXPECT_EQ(result.exitCode, 0) << shown << ", " << args[0] << ": " << result.err;
      return result.out;
    };
    client({"create", "/made"});
    client({"write", "/made"}, "hello\n");
    client({"write", "/hundred"}, "x");
    EXPECT_EQ(client({"read", "/made"}), "hello\n") << shown;
    for (std::string path : {"/made", "/hundred", "/docs/a"}) {
      auto w = words(client({"stat", path}));
      ASSERT_GE(w.size(), 3u) << shown << ", " << path;
      EXPECT_EQ(w[1] + " " + w[2], c.owner + " " + c.owner) << shown << ", " << path;
    }
  }
}

// A connection to memfs that sends raw bytes.
class RawConnection {
 public:
  explicit RawConnection(const std::string& path) : fd_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    auto a = base::unixAddress(path);
    connected_ = a && connect(fd_.get(), a->get(), a->length) == 0;
  }
  bool connected() const { return connected_; }
  int fd() const { return fd_.get(); }
  bool send(const std::vector<uint8_t>& bytes) {
    return ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
  }
  // Ends the client's stream, as shutdown(2) for writing does; replies can still be read.
  void endStream() { shutdown(fd_.get(), SHUT_WR); }
  // Closes the connection once a reply has come, without reading it: the server then sees the
  // connection reset rather than ended.
  void closeUnread() {
    pollfd p{fd_.get(), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, kWaitMilliseconds), 1);
    fd_.reset();
  }
  // Whether the server closes the connection, reading and dropping whatever comes first, within some
  // seconds.
  bool closedByServer() {
    for (;;) {
      pollfd p{fd_.get(), POLLIN, 0};
      if (poll(&p, 1, kWaitMilliseconds) <= 0) return false;
      char buf[4096];
      ssize_t n = recv(fd_.get(), buf, sizeof buf, 0);
      if (n <= 0) return true;
    }
  }
  // The types of the next n replies; fewer when the connection ends or stays silent for some seconds.
  std::vector<uint8_t> replyTypes(std::size_t n) {
    std::vector<uint8_t> types;
    for (auto& r : replies(n)) types.push_back(r[4]);
    return types;
  }
  // The next n replies, whole; fewer when the connection ends or stays silent for some seconds.
  std::vector<std::vector<uint8_t>> replies(std::size_t n) {
    std::vector<std::vector<uint8_t>> got;
    while (got.size() < n) {
      if (auto size = ninep::sizeField(in_); size && in_.size() >= 5 && in_.size() >= *size) {
        got.emplace_back(in_.begin(), in_.begin() + std::ptrdiff_t(*size));
        in_.erase(in_.begin(), in_.begin() + std::ptrdiff_t(*size));
        continue;
      }
      pollfd p{fd_.get(), POLLIN, 0};
      if (poll(&p, 1, kWaitMilliseconds) <= 0) break;
      uint8_t buf[65536];
      ssize_t k = recv(fd_.get(), buf, sizeof buf, 0);
      if (k <= 0) break;
      in_.insert(in_.end(), buf, buf + k);
    }
    return got;
  }

 private:
  // Long enough for a loaded machine running a sanitizer build; only a failing case waits it out.
  static constexpr int kWaitMilliseconds = 20000;
  base::UniqueFd fd_;
  bool connected_ = false;
  std::vector<uint8_t> in_;  // bytes received and not yet taken as a reply
};

std::vector<uint8_t> tversion(uint32_t msize) {
  std::vector<uint8_t> m = {19, 0, 0, 0, 100, 0xff, 0xff};
  for (int i = 0; i < 4; i++) m.push_back(uint8_t(msize >> (8 * i)));
  m.insert(m.end(), {6, 0, '9', 'P', '2', '0', '0', '0'});
  return m;
}

// Messages encoded one after the other, each with tag 1.
std::vector<uint8_t> encoded(std::vector<ninep::Fcall> messages) {
  std::vector<uint8_t> wire, one;
  for (ninep::Fcall& f : messages) {
    if (f.tag == 0) f.tag = 1;
    EXPECT_TRUE(ninep::encode(f, one).has_value());
    wire.insert(wire.end(), one.begin(), one.end());
  }
  return wire;
}

ninep::Fcall attachAs(uint32_t fid, std::string_view uname) {
  ninep::Fcall a;
  a.type = ninep::Tattach;
  a.fid = fid;
  a.afid = ninep::kNoFid;
  a.uname = uname;
  return a;
}

ninep::Fcall walkTo(uint32_t fid, uint32_t newfid, std::vector<std::string_view> names = {}) {
  ninep::Fcall w;
  w.type = ninep::Twalk;
  w.fid = fid;
  w.newfid = newfid;
  w.nwname = uint16_t(names.size());
  for (std::size_t i = 0; i < names.size(); i++) w.wname[i] = names[i];
  return w;
}

ninep::Fcall withFid(uint8_t type, uint32_t fid) {
  ninep::Fcall f;
  f.type = type;
  f.fid = fid;
  return f;
}

// The version exchange at msize 131072 and an attach of fid 0 as tester, which both programs' tests
// make: their two replies come first.
std::vector<uint8_t> versionAndAttach() {
  std::vector<uint8_t> wire = tversion(131072);
  std::vector<uint8_t> attach = encoded({attachAs(0, "tester")});
  wire.insert(wire.end(), attach.begin(), attach.end());
  return wire;
}

std::vector<uint8_t> joined(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A field of /proc/PID/status in KiB, such as VmRSS (resident now) or VmHWM (the most resident so far).
long statusKiB(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string l; std::getline(in, l);)
    if (l.starts_with(field + ":")) return std::stol(l.substr(field.size() + 1));
  return -1;
}

TEST_F(MemfsTest, ManyFidsReadingABigDirectoryHoldNoCopiesOfIt) {
  // 5,000 records of some 120 bytes: a copy of the directory's records takes 600 KB, so 400 fids that
  // each kept one would take 240 MB.
  constexpr int kEntries = 5000;
  constexpr uint32_t kFids = 400;
  fs::create_directories(seed_ / "many");
  for (int i = 0; i < kEntries; i++) {
    char name[80];
    std::snprintf(name, sizeof name, "entry-%05d-with-a-name-long-enough-to-make-records-large", i);
    spit(seed_ / "many" / name, "");
  }
  startServer();
  // The peak so far, seeding included, so that what follows is measured by how far it raises it.
  long before = statusKiB(server_.pid(), "VmHWM");
  ASSERT_GT(before, 0);

  std::vector<uint8_t> requests, one;
  auto add = [&](ninep::Fcall f) {
    f.tag = 1;
    ASSERT_TRUE(ninep::encode(f, one).has_value());
    requests.insert(requests.end(), one.begin(), one.end());
  };
  requests = tversion(131072);
  ninep::Fcall attach;
  attach.type = ninep::Tattach;
  attach.fid = 0;
  attach.afid = ninep::kNoFid;
  attach.uname = "tester";
  add(attach);
  for (uint32_t fid = 1; fid <= kFids; fid++) {
    ninep::Fcall walk;
    walk.type = ninep::Twalk;
    walk.fid = 0;
    walk.newfid = fid;
    walk.nwname = 1;
    walk.wname[0] = "many";
    add(walk);
    ninep::Fcall open;
    open.type = ninep::Topen;
    open.fid = fid;
    add(open);
    ninep::Fcall read;
    read.type = ninep::Tread;
    read.fid = fid;
    read.count = 8192;
    add(read);
  }
  RawConnection conn(socketPath());
  ASSERT_TRUE(conn.connected());
  ASSERT_TRUE(conn.send(requests));
  std::vector<uint8_t> types = conn.replyTypes(2 + 3 * kFids);
  ASSERT_EQ(types.size(), 2 + 3 * kFids);
  EXPECT_EQ(std::count(types.begin(), types.end(), ninep::Rread), kFids);
  long grown = statusKiB(server_.pid(), "VmHWM") - before;
  EXPECT_LT(grown, 32 * 1024) << "memfs grew by " << grown << " KiB";
}

TEST_F(MemfsTest, HostileConnectionsAreClosedWhileOthersAreServed) {
  startServer();
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> oversize = tversion(8192);
  oversize.insert(oversize.end(), {0x00, 0x40, 0x00, 0x00, 118});  // a Twrite of 16 KiB after msize 8192
  for (const Case& c : {Case{"size field of 1 GiB", {0, 0, 0, 0x40, 100, 0xff, 0xff}},
                        Case{"size field below a header", {6, 0, 0, 0, 100, 0xff}},
                        Case{"message longer than the agreed msize", oversize}}) {
    RawConnection conn(socketPath());
    ASSERT_TRUE(conn.connected());
    // Another connection holds half a message all the while: the server does not wait for it.
    RawConnection idle(socketPath());
    ASSERT_TRUE(idle.send({19, 0, 0, 0, 100}));
    EXPECT_TRUE(conn.send(c.bytes)) << c.name;
    EXPECT_TRUE(conn.closedByServer()) << c.name;
    EXPECT_EQ(ok({"read", "/docs/a"}), "abc") << c.name;
  }
}

// A file of 1 MiB, for reads that must move many bytes.
std::string mebibyte() {
  std::string contents(1 << 20, '\0');
  for (std::size_t i = 0; i < contents.size(); i++) contents[i] = char('a' + i % 26);
  return contents;
}

// Treads of fid 2, count bytes each, at offsets going through the mebibyte of /big.
std::vector<uint8_t> readsOfBig(int reads, uint32_t count) {
  std::vector<ninep::Fcall> m;
  for (int i = 0; i < reads; i++) {
    ninep::Fcall r = withFid(ninep::Tread, 2);
    r.offset = uint64_t(i) * count % (1 << 20);
    r.count = count;
    m.push_back(r);
  }
  return encoded(m);
}

// The version exchange and attach, a walk of fid 2 to /big and its open for reading: four replies.
std::vector<uint8_t> openBig() {
  return joined(versionAndAttach(), encoded({walkTo(0, 2, {"big"}), withFid(ninep::Topen, 2)}));
}

TEST_F(MemfsTest, AfterTheClientEndsItsStreamEveryRequestItSentWholeIsAnswered) {
  seedFile("big", mebibyte(), 0644);
  startServer();
  for (int reads : {4, 40}) {
    RawConnection conn(socketPath());
    ASSERT_TRUE(conn.connected());
    // The Treads of 64 KiB, then the start of one more, which never arrives whole.
    std::vector<uint8_t> wire = joined(openBig(), readsOfBig(reads, 65536));
    std::vector<uint8_t> cut = readsOfBig(1, 65536);
    cut.resize(10);
    ASSERT_TRUE(conn.send(joined(wire, cut)));
    conn.endStream();
    std::vector<uint8_t> types = conn.replyTypes(4 + std::size_t(reads));
    EXPECT_EQ(types.size(), 4 + std::size_t(reads)) << reads << " Treads";
    EXPECT_EQ(std::count(types.begin(), types.end(), ninep::Rread), reads) << reads << " Treads";
    EXPECT_TRUE(conn.closedByServer()) << reads << " Treads";
  }
}

TEST_F(MemfsTest, StopsOnSigtermAndSigintAndRemovesItsSocket) {
  for (int sig : {SIGTERM, SIGINT}) {
    started_ = false;
    startServer();
    EXPECT_EQ(ok({"read", "/docs/a"}), "abc");
    ASSERT_TRUE(fs::exists(socketPath()));
    int status = server_.stop(sig);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "signal " << sig << ", status " << status;
    EXPECT_FALSE(fs::exists(socketPath())) << "signal " << sig;
  }
}

// At the end, a socket file that cannot be removed is named and fails the run; one already gone is no
// failure.
TEST_F(MemfsTest, SaysSoAndFailsWhenItsSocketFileCannotBeRemoved) {
  if (kAuditArch == 0) GTEST_SKIP() << "no seccomp filter for this machine's system calls";
  struct Case {
    std::string name;
    bool refused;  // every unlink of the server fails with EACCES
    bool gone;     // the socket file is removed while the server runs
    int status;
    std::string err;
  };
  // The refusal comes last, for it stays with the server from then on.
  for (const Case& c : {Case{"already gone", false, true, 0, ""},
                        Case{"refused", true, false, 1,
                             "quarn-memfs: remove socket " + socketPath() + ": permission denied\n"}}) {
    server_.stop(SIGKILL);
    started_ = false;
    if (c.refused) server_.failUnlinks();
    startServer();
    EXPECT_EQ(ok({"read", "/docs/a"}), "abc") << c.name;
    if (c.gone) {
      ASSERT_EQ(unlink(socketPath().c_str()), 0);
    }
    int status = server_.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << c.name << ": status " << status;
    EXPECT_EQ(slurp(dir_ / "memfs.err"), c.err) << c.name;
    EXPECT_EQ(fs::exists(socketPath()), c.refused) << c.name;
  }
}

TEST_F(MemfsTest, StopsOnSigtermWhileRequestsKeepComing) {
  startServer();
  // Connections, each with a thread that sends Tversions without pause and one that reads the
  // replies, until memfs ends them or a minute has gone.
  constexpr int kConnections = 8;
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  std::vector<std::unique_ptr<RawConnection>> conns;
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  std::vector<uint8_t> batch;
  for (int i = 0; i < 100; i++) {
    std::vector<uint8_t> one = tversion(8192);
    batch.insert(batch.end(), one.begin(), one.end());
  }
  for (int i = 0; i < kConnections; i++) {
    conns.push_back(std::make_unique<RawConnection>(socketPath()));
    ASSERT_TRUE(conns.back()->connected());
    int fd = conns.back()->fd();
    threads.emplace_back([&, fd] {
      while (!done && std::chrono::steady_clock::now() < until)
        if (::send(fd, batch.data(), batch.size(), MSG_NOSIGNAL) <= 0) break;
    });
    threads.emplace_back([&, fd] {
      char buf[65536];
      while (!done && std::chrono::steady_clock::now() < until)
        if (recv(fd, buf, sizeof buf, 0) <= 0) break;
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int status = server_.stop(SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_FALSE(fs::exists(socketPath()));
  done = true;
  for (auto& c : conns) shutdown(c->fd(), SHUT_RDWR);
  for (auto& t : threads) t.join();
}

// The descriptors memfs may have: a soft limit of 16, which it raises to the hard one, 48.
class MemfsFewDescriptorsTest : public MemfsTest {
 protected:
  void SetUp() override {
    MemfsTest::SetUp();
    server_.limitDescriptors(16, 48);
  }
};

TEST_F(MemfsFewDescriptorsTest, ClientsPastTheRoomForThemAreClosedNotLeftWaiting) {
  startServer();
  constexpr std::size_t kClients = 100;
  std::vector<std::unique_ptr<RawConnection>> conns;
  for (std::size_t i = 0; i < kClients; i++) {
    conns.push_back(std::make_unique<RawConnection>(socketPath()));
    ASSERT_TRUE(conns.back()->connected());
  }
  // Every client is answered or closed, within some seconds for all of them together; a client
  // answered may be closed later, when a newer one takes its place.
  auto settle = [&](const std::vector<std::size_t>& which) {
    std::vector<std::size_t> answered;
    std::size_t closed = 0;
    for (std::size_t i : which) (void)conns[i]->send(tversion(8192));
    std::vector<bool> settled(kClients);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (answered.size() + closed < which.size() && std::chrono::steady_clock::now() < until) {
      std::vector<pollfd> fds;
      for (std::size_t i : which) fds.push_back({settled[i] ? -1 : conns[i]->fd(), POLLIN, 0});
      if (poll(fds.data(), fds.size(), 1000) <= 0) continue;
      for (std::size_t k = 0; k < which.size(); k++) {
        std::size_t i = which[k];
        if (settled[i] || !fds[k].revents) continue;
        uint8_t buf[19];
        ssize_t n = recv(conns[i]->fd(), buf, sizeof buf, MSG_WAITALL);
        settled[i] = true;
        if (n == sizeof buf && buf[4] == ninep::Rversion)
          answered.push_back(i);
        else
          closed++;
      }
    }
    EXPECT_EQ(answered.size() + closed, which.size())
        << answered.size() << " answered, " << closed << " closed";
    return answered;
  };
  std::vector<std::size_t> all;
  for (std::size_t i = 0; i < kClients; i++) all.push_back(i);
  std::vector<std::size_t> served = settle(settle(all));
  // Those still served at the end fill the room that 48 descriptors leave, more than 16 would.
  EXPECT_GT(served.size(), 16u);
  EXPECT_LT(served.size(), 48u);
  EXPECT_EQ(ok({"read", "/docs/a"}), "abc");
}

TEST_F(MemfsTest, ASocketPathTakenByAnotherKindOfFileIsLeftAlone) {
  const fs::path file = dir_ / "file", directory = dir_ / "directory";
  spit(file, "keep");
  fs::create_directory(directory);
  for (const fs::path& taken : {file, directory}) {
    ProgramRun r;
    r.args = {"--socket", taken.string()};
    ProgramResult result = support::runProgram(kMemfs, r);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "quarn-memfs: " + taken.string() + " exists and is not a socket\n");
    EXPECT_EQ(result.out, "");
  }
  EXPECT_EQ(slurp(file), "keep");
  EXPECT_TRUE(fs::is_directory(directory));
}

// memfs that traces every message.
class MemfsTraceTest : public MemfsTest {
 protected:
  std::vector<std::string> extraArgs() const override { return {"--trace"}; }
};

// A line of the trace: the time it gives, in microseconds since the server started, and what follows
// the time. A line without a time as the trace writes it (the seconds right-aligned in five places, a
// point, six digits of microseconds and a blank) has none.
struct TracedLine {
  std::optional<uint64_t> micros;
  std::string rest;
};

TracedLine traced(const std::string& line) {
  static const std::regex kTime(R"(^(?=[ 0-9]{4}[0-9]\.) *([0-9]+)\.([0-9]{6}) )");
  std::smatch m;
  if (!std::regex_search(line, m, kTime)) return {std::nullopt, line};
  return {std::stoull(m[1]) * 1'000'000 + std::stoull(m[2]), m.suffix()};
}

TEST_F(MemfsTraceTest, TracesEachRequestAndReplyOnALineOfItsOwn) {
  EXPECT_EQ(ok({"read", "/docs/a"}), "abc");
  ProgramResult r = run({"stat", "/docs/nothing"});
  EXPECT_EQ(r.exitCode, 1);
  server_.stop();
  // The trace's lines after their times, which never go back, without any diagnostic of the server's
  // own, and with the client's process number, which changes from run to run, as P.
  std::vector<std::string> messages;
  uint64_t last = 0;
  const std::regex pid(" pid [0-9]+ ");
  for (const std::string& l : lines(slurp(dir_ / "memfs.err"))) {
    if (l.starts_with("quarn-memfs:")) continue;
    TracedLine t = traced(l);
    EXPECT_TRUE(t.micros.has_value()) << l;
    EXPECT_GE(t.micros.value_or(0), last) << l;
    last = t.micros.value_or(last);
    messages.push_back(std::regex_replace(t.rest, pid, " pid P "));
  }
  const std::string uid = std::to_string(getuid());
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "1: open pid P uid " + uid,
                          R"(1: Tversion tag 65535 msize 131072 version "9P2000")",
                          R"(1: Rversion tag 65535 msize 131072 version "9P2000")",
                          R"(1: Tattach tag 1 fid 1 afid 4294967295 uname "tester" aname "quarn")",
                          R"(1: Rattach tag 1 qid (0 4 80))",
                          R"(1: Twalk tag 1 fid 1 newfid 2 nwname 2 0 "docs" 1 "a")",
                          R"(1: Rwalk tag 1 nwqid 2 0 (1 2 80) 1 (2 0 00))",
                          R"(1: Topen tag 1 fid 2 mode 0)",
                          R"(1: Ropen tag 1 qid (2 0 00) iounit 131048)",
                          R"(1: Tread tag 1 fid 2 offset 0 count 32768)",
                          R"(1: Rread tag 1 count 3)",
                          R"(1: Tread tag 1 fid 2 offset 3 count 32768)",
                          R"(1: Rread tag 1 count 0)",
                          R"(1: Tclunk tag 1 fid 2)",
                          R"(1: Rclunk tag 1)",
                          "1: close end of stream",
                          "2: open pid P uid " + uid,
                          R"(2: Tversion tag 65535 msize 131072 version "9P2000")",
                          R"(2: Rversion tag 65535 msize 131072 version "9P2000")",
                          R"(2: Tattach tag 1 fid 1 afid 4294967295 uname "tester" aname "quarn")",
                          R"(2: Rattach tag 1 qid (0 4 80))",
                          R"(2: Twalk tag 1 fid 1 newfid 2 nwname 2 0 "docs" 1 "nothing")",
                          R"(2: Rwalk tag 1 nwqid 1 0 (1 2 80))",
                          "2: close end of stream",
                      }));
}

// A standard error that takes nothing, a pipe nobody reads, holds up no client: one that sends 5,000
// Tstat gets every reply, and another is answered at once. Once the pipe is read, every line of the
// trace is there, in order, or counted among those left out.
TEST_F(MemfsTraceTest, AStandardErrorThatTakesNothingHoldsUpNoClient) {
  // A name of 255 bytes makes each Rstat's line long: the trace comes to megabytes.
  const std::string name(255, 'n');
  seedFile(name, "", 0644);
  int err[2];
  ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
  base::UniqueFd errRead(err[0]);
  server_.standardErrorTo(err[1]);
  startServer();
  close(err[1]);

  constexpr std::size_t kStats = 5000;
  std::vector<uint8_t> requests = tversion(131072), one;
  auto add = [&](ninep::Fcall f) {
    f.tag = 1;
    ASSERT_TRUE(ninep::encode(f, one).has_value());
    requests.insert(requests.end(), one.begin(), one.end());
  };
  ninep::Fcall attach;
  attach.type = ninep::Tattach;
  attach.fid = 0;
  attach.afid = ninep::kNoFid;
  attach.uname = "tester";
  add(attach);
  ninep::Fcall walk;
  walk.type = ninep::Twalk;
  walk.fid = 0;
  walk.newfid = 1;
  walk.nwname = 1;
  walk.wname[0] = name;
  add(walk);
  for (std::size_t i = 0; i < kStats; i++) {
    ninep::Fcall stat;
    stat.type = ninep::Tstat;
    stat.fid = 1;
    add(stat);
  }
  RawConnection greedy(socketPath());
  ASSERT_TRUE(greedy.connected());
  ASSERT_TRUE(greedy.send(requests));

  RawConnection other(socketPath());
  ASSERT_TRUE(other.connected());
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(other.send(tversion(8192)));
  EXPECT_EQ(other.replyTypes(1), std::vector<uint8_t>{ninep::Rversion});
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
  std::vector<uint8_t> types = greedy.replyTypes(3 + kStats);
  ASSERT_EQ(types.size(), 3 + kStats);
  EXPECT_EQ(std::count(types.begin(), types.end(), ninep::Rstat), std::ptrdiff_t(kStats));

  std::string trace;
  std::thread reader([&] {
    char buf[65536];
    for (ssize_t n; (n = read(errRead.get(), buf, sizeof buf)) > 0;) trace.append(buf, std::size_t(n));
  });
  int status = server_.stop();
  reader.join();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

  // Both connections' opening, requests, replies and closing at the server's end: the greedy one's
  // version, attach, walk and stats, the other's version.
  constexpr std::size_t kLines = 2 * (3 + kStats) + 2 + 2 + 2;
  static const std::regex kLeftOut(R"(^trace: left out ([0-9]+) lines?$)");
  std::size_t shown = 0, leftOut = 0;
  uint64_t last = 0;
  for (const std::string& l : lines(trace)) {
    TracedLine t = traced(l);
    ASSERT_TRUE(t.micros.has_value()) << l;
    EXPECT_GE(*t.micros, last) << l;
    last = *t.micros;
    std::smatch m;
    if (std::regex_match(t.rest, m, kLeftOut))
      leftOut += std::stoul(m[1]);
    else
      shown++;
  }
  EXPECT_GT(leftOut, 0u) << "a pipe nobody read took the whole trace";
  EXPECT_EQ(shown + leftOut, kLines) << shown << " lines shown, " << leftOut << " left out";
}

// memfs with room for 1 KiB of file data, of which the seed takes 108 bytes.
class MemfsSmallBudgetTest : public MemfsTest {
 protected:
  std::vector<std::string> extraArgs() const override { return {"--max-data", "1K"}; }
};

TEST_F(MemfsSmallBudgetTest, WritePastTheDataBudgetFailsWithTheServersWordsAndChangesNothing) {
  ProgramResult r = run({"write", "/docs/b"}, std::string(1000, 'x'));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "quarn-vorn: write /docs/b: file system full\n");
  EXPECT_EQ(words(ok({"stat", "/docs/b"}))[3], "0");
  EXPECT_EQ(ok({"write", "/docs/b"}, std::string(916, 'y')), "");
  EXPECT_EQ(ok({"read", "/docs/b"}), std::string(916, 'y'));
  EXPECT_EQ(run({"write", "/hundred"}, std::string(101, 'z')).err,
            "quarn-vorn: write /hundred: file system full\n");
}

// memfs at the largest msize, whose messages may be 16 MiB long once the version exchange is done,
// and with a minute for that exchange, so that only what a connection sends can close it sooner.
class MemfsLargestMsizeTest : public MemfsTest {
 protected:
  uint32_t msize() const override { return 1 << 24; }
  std::vector<std::string> extraArgs() const override { return {"--version-timeout", "1m"}; }
};

TEST_F(MemfsLargestMsizeTest, BeforeTheVersionExchangeOnlyASmallMessageIsTaken) {
  startServer();
  // Each says that a message of 16 MiB follows, or one byte more than 8 KiB, and sends no more: it
  // is closed at once, and what it said has cost nothing meanwhile.
  std::vector<std::unique_ptr<RawConnection>> hostile;
  for (int i = 0; i < 17; i++) {
    hostile.push_back(std::make_unique<RawConnection>(socketPath()));
    ASSERT_TRUE(hostile.back()->connected());
    ASSERT_TRUE(hostile.back()->send(i < 16 ? std::vector<uint8_t>{0, 0, 0, 1}
                                            : std::vector<uint8_t>{1, 0x20, 0, 0}));
  }
  for (auto& h : hostile) EXPECT_TRUE(h->closedByServer());
  // A Tversion of 8 KiB, its version a long dotted variant of 9P2000, is still answered.
  std::string longest = "9P2000.";
  longest.resize(8192 - 13, 'x');
  ninep::Fcall v;
  v.type = ninep::Tversion;
  v.tag = ninep::kNoTag;
  v.msize = 1 << 24;
  v.version = longest;
  RawConnection conn(socketPath());
  ASSERT_TRUE(conn.send(encoded({v})));
  EXPECT_EQ(conn.replyTypes(1), std::vector<uint8_t>{ninep::Rversion});
  EXPECT_EQ(ok({"read", "/docs/a"}), "abc");
}

TEST_F(MemfsLargestMsizeTest, AMessageOf16MiBAndItsReplyHaveRoom) {
  startServer();
  RawConnection conn(socketPath());
  std::vector<uint8_t> wire = tversion(1 << 24);
  ninep::Fcall create = withFid(ninep::Tcreate, 2);
  create.name = "large";
  create.perm = 0644;
  create.mode = ninep::kOrdwr;
  wire = joined(wire, encoded({attachAs(0, "tester"), walkTo(0, 2), create}));
  ASSERT_TRUE(conn.send(wire));
  ASSERT_EQ(conn.replyTypes(4).size(), 4u);
  const uint32_t iounit = (1 << 24) - ninep::kIoHeaderSize;
  const std::vector<uint8_t> data(iounit, 'L');
  ninep::Fcall write = withFid(ninep::Twrite, 2);
  write.data = data;
  ninep::Fcall read = withFid(ninep::Tread, 2);
  read.count = iounit;
  ASSERT_TRUE(conn.send(encoded({write, read})));
  std::vector<std::vector<uint8_t>> replies = conn.replies(2);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0][4], ninep::Rwrite);
  EXPECT_EQ(replies[1][4], ninep::Rread);
  EXPECT_EQ(replies[1].size(), ninep::kRreadFrontSize + iounit);
}

// memfs with room for 4 MiB of fids, messages and replies, and 1024 fids a connection.
class MemfsSmallHeldTest : public MemfsTest {
 protected:
  std::vector<std::string> extraArgs() const override { return {"--max-held", "4M", "--max-fids", "1024"}; }
};

TEST_F(MemfsSmallHeldTest, ConnectionsMakingAllTheFidsTheyMayLeaveRoomForOthers) {
  startServer();
  // Four connections each try for 1100 fids by walks that clone the root, sent at once.
  constexpr uint32_t kTries = 1100;
  std::vector<ninep::Fcall> clones;
  for (uint32_t fid = 1; fid <= kTries; fid++) clones.push_back(walkTo(0, fid));
  const std::vector<uint8_t> greedy = joined(versionAndAttach(), encoded(clones));
  std::vector<std::unique_ptr<RawConnection>> conns;
  std::vector<long> walked;
  for (int i = 0; i < 4; i++) {
    conns.push_back(std::make_unique<RawConnection>(socketPath()));
    ASSERT_TRUE(conns.back()->send(greedy));
    std::vector<uint8_t> types = conns.back()->replyTypes(2 + kTries);
    ASSERT_EQ(types.size(), 2 + kTries) << "connection " << i;
    walked.push_back(std::count(types.begin(), types.end(), ninep::Rwalk));
  }
  // The first has as many as --max-fids lets it; the last, fewer: its share of the budget wins.
  EXPECT_EQ(walked.front(), 1023);
  EXPECT_LT(walked.back(), 1023);
  // Another client is served whole.
  EXPECT_EQ(ok({"read", "/docs/a"}), "abc");
  EXPECT_EQ(ok({"write", "/docs/b"}, "two\n"), "");
  // And one whose message of 100,000 bytes arrives in two pieces is answered, not closed.
  RawConnection writer(socketPath());
  ninep::Fcall open = withFid(ninep::Topen, 2);
  open.mode = ninep::kOwrite;
  ASSERT_TRUE(writer.send(joined(versionAndAttach(), encoded({walkTo(0, 2, {"docs", "b"}), open}))));
  ASSERT_EQ(writer.replyTypes(4),
            (std::vector<uint8_t>{ninep::Rversion, ninep::Rattach, ninep::Rwalk, ninep::Ropen}));
  const std::vector<uint8_t> data(100000, 'w');
  ninep::Fcall write = withFid(ninep::Twrite, 2);
  write.data = data;
  std::vector<uint8_t> twrite = encoded({write});
  const std::size_t half = twrite.size() / 2;
  ASSERT_TRUE(writer.send(std::vector<uint8_t>(twrite.begin(), twrite.begin() + std::ptrdiff_t(half))));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(writer.send(std::vector<uint8_t>(twrite.begin() + std::ptrdiff_t(half), twrite.end())));
  std::vector<std::vector<uint8_t>> reply = writer.replies(1);
  ASSERT_EQ(reply.size(), 1u);
  auto decoded = ninep::decode(reply[0]);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->type, ninep::Rwrite) << decoded->ename;
  EXPECT_EQ(decoded->count, data.size());
}

// memfs with room for 8 MiB of fids, messages and replies.
class MemfsNotReadingTest : public MemfsTest {
 protected:
  std::vector<std::string> extraArgs() const override { return {"--max-held", "8M"}; }
};

TEST_F(MemfsNotReadingTest, RepliesWaitingForClientsThatDoNotReadStayWithinTheHeldBudget) {
  seedFile("big", mebibyte(), 0644);
  startServer();
  long before = statusKiB(server_.pid(), "VmHWM");
  ASSERT_GT(before, 0);
  // 32 clients each ask for 4 MiB in Treads of 64 KiB and read nothing: were the replies waiting
  // not counted, each would hold 1 MiB of them.
  constexpr int kClients = 32, kReads = 64;
  const std::vector<uint8_t> wire = joined(openBig(), readsOfBig(kReads, 65536));
  std::vector<std::unique_ptr<RawConnection>> conns;
  for (int i = 0; i < kClients; i++) {
    conns.push_back(std::make_unique<RawConnection>(socketPath()));
    ASSERT_TRUE(conns.back()->send(wire));
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  long grown = statusKiB(server_.pid(), "VmHWM") - before;
  EXPECT_LT(grown, 24 * 1024) << "memfs grew by " << grown << " KiB";
  // Every client then reads all its replies.
  for (int i = 0; i < kClients; i++) {
    std::vector<uint8_t> types = conns[i]->replyTypes(4 + kReads);
    EXPECT_EQ(std::count(types.begin(), types.end(), ninep::Rread), kReads) << "client " << i;
  }
}

// memfs that traces, with short deadlines.
class MemfsTraceCloseTest : public MemfsTest {
 protected:
  std::vector<std::string> extraArgs() const override {
    return {"--trace", "--version-timeout", "300ms", "--message-timeout", "300ms", "--idle-timeout", "1s"};
  }
};

TEST_F(MemfsTraceCloseTest, TheTraceSaysWhenEachConnectionOpensAndWhyItCloses) {
  startServer();
  struct Case {
    std::string reason;
    std::function<void(RawConnection&)> act;  // what the client does; the server closes its end after
  };
  auto versioned = [](RawConnection& c) {
    ASSERT_TRUE(c.send(tversion(8192)));
    ASSERT_EQ(c.replyTypes(1).size(), 1u);
  };
  auto closed = [](RawConnection& c) { EXPECT_TRUE(c.closedByServer()); };
  const std::vector<Case> cases = {
      {"end of stream", [&](RawConnection& c) { versioned(c), c.endStream(), closed(c); }},
      {"reset", [&](RawConnection& c) { c.send(tversion(8192)), c.closeUnread(); }},
      {"version deadline", closed},
      {"message deadline",
       [&](RawConnection& c) {
         versioned(c), c.send({11, 0, 0, 0, 120}), closed(c);
       }},
      {"idle deadline", [&](RawConnection& c) { versioned(c), closed(c); }},
      {"message too large",
       [&](RawConnection& c) {
         versioned(c), c.send({1, 0x20, 0, 0}), closed(c);
       }},
      {"message too large",
       [&](RawConnection& c) {
         c.send({1, 0x20, 0, 0}), closed(c);
       }},
      {"size below a header",
       [&](RawConnection& c) {
         c.send({6, 0, 0, 0, 100, 0xff}), closed(c);
       }},
      {"shutdown", versioned},
  };
  std::vector<std::unique_ptr<RawConnection>> conns;
  for (const Case& c : cases) {
    conns.push_back(std::make_unique<RawConnection>(socketPath()));
    ASSERT_TRUE(conns.back()->connected());
    c.act(*conns.back());
  }
  // Time for the reset to be seen; the other cases have waited for their ends.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  server_.stop();
  const std::string trace = slurp(dir_ / "memfs.err");
  const std::string opened = " open pid " + std::to_string(getpid()) + " uid " + std::to_string(getuid());
  for (std::size_t i = 0; i < cases.size(); i++) {
    const std::string number = std::to_string(i + 1);
    EXPECT_NE(trace.find(number + ":" + opened + "\n"), std::string::npos) << number;
    EXPECT_NE(trace.find(number + ": close " + cases[i].reason + "\n"), std::string::npos)
        << number << ": " << cases[i].reason << " in\n"
        << trace;
  }
}

// memfs that serves three connections at once, and traces.
class MemfsCapTest : public MemfsTest {
 protected:
  std::vector<std::string> extraArgs() const override { return {"--max-connections", "3", "--trace"}; }
};

// Whether a connection is still served: a Tversion of its own is answered.
bool stillServed(RawConnection& c) {
  return c.send(tversion(131072)) && c.replyTypes(1) == std::vector<uint8_t>{ninep::Rversion};
}

TEST_F(MemfsCapTest, AtTheCapANewcomerTakesThePlaceOfOneHoldingNoFidNeverOfOneThatHolds) {
  startServer();
  // The first holds an exclusive-use file open and is then quiet, longer than any other.
  RawConnection holder(socketPath());
  ninep::Fcall create = withFid(ninep::Tcreate, 2);
  create.name = "log";
  create.perm = ninep::kExclBit | 0644;
  create.mode = ninep::kOwrite;
  ASSERT_TRUE(holder.send(joined(versionAndAttach(), encoded({walkTo(0, 2), create}))));
  ASSERT_EQ(holder.replyTypes(4).size(), 4u);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // One that is versioned and holds nothing, then one that sends nothing.
  RawConnection idle(socketPath());
  ASSERT_TRUE(stillServed(idle));
  RawConnection silent(socketPath());
  // At the cap, a newcomer takes the place of the one not versioned, the newest.
  RawConnection second(socketPath());
  EXPECT_TRUE(silent.closedByServer());
  ASSERT_TRUE(stillServed(second));
  // The next, of the one quiet longest of those holding nothing.
  RawConnection third(socketPath());
  EXPECT_TRUE(idle.closedByServer());
  // Once all three hold fids, a newcomer is closed instead.
  ASSERT_TRUE(third.send(versionAndAttach()));
  ASSERT_EQ(third.replyTypes(2), (std::vector<uint8_t>{ninep::Rversion, ninep::Rattach}));
  ASSERT_TRUE(second.send(encoded({attachAs(0, "tester")})));
  ASSERT_EQ(second.replyTypes(1), std::vector<uint8_t>{ninep::Rattach});
  RawConnection turnedAway(socketPath());
  EXPECT_TRUE(turnedAway.closedByServer());
  EXPECT_TRUE(stillServed(second));
  EXPECT_TRUE(stillServed(third));
  // The exclusive-use file is still open through the first's fid, which still writes.
  ninep::Fcall write = withFid(ninep::Twrite, 2);
  const std::vector<uint8_t> line = {'o', 'k', '\n'};
  write.data = line;
  ASSERT_TRUE(holder.send(encoded({write})));
  EXPECT_EQ(holder.replyTypes(1), std::vector<uint8_t>{ninep::Rwrite});
  server_.stop();
  const std::string trace = slurp(dir_ / "memfs.err");
  for (std::string_view expected :
       {"3: close evicted at the cap", "2: close evicted at the cap", "6: close no place at the cap"})
    EXPECT_NE(trace.find(std::string(expected) + "\n"), std::string::npos) << expected << " in\n" << trace;
  EXPECT_EQ(trace.find("1: close evicted"), std::string::npos) << trace;
}

class MemfsAbstractTest : public MemfsTest {
 protected:
  std::string socketPath() const override { return std::string(1, '@').append(dir_.filename().string()); }
};

TEST_F(MemfsAbstractTest, ServesOnAnAbstractName) {
  EXPECT_EQ(ok({"read", "/docs/a"}), "abc");
  EXPECT_EQ(ok({"ls", "/docs"}), "a\nb\n");
}

// The messages of a trace, one for each of its lines that shows one, from the message's type on:
// what the client's and the server's traces have in common.
std::vector<std::string> messagesOf(const std::string& trace) {
  static const std::regex message(R"(\b([TR][a-z]+ tag [0-9]+.*))");
  std::vector<std::string> found;
  std::smatch m;
  for (const std::string& l : lines(trace))
    if (std::regex_search(l, m, message)) found.push_back(m[1]);
  return found;
}

// A client traced with QUARN_TRACE against memfs traced with --trace.
class MemfsBothTracedTest : public MemfsTraceTest {
 protected:
  ProgramResult traced(ProgramRun r, std::string input = "") {
    r.env.push_back("QUARN_TRACE=1");
    return runWith(std::move(r), std::move(input));
  }

  // The messages of the server's trace, once it shows at least n of them (or a while has passed).
  std::vector<std::string> serverMessages(std::size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kStopSeconds);
    std::vector<std::string> found;
    while ((found = messagesOf(slurp(dir_ / "memfs.err"))).size() < n &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return found;
  }
};

TEST_F(MemfsBothTracedTest, StatTracesEachMessageAndPrintsWhatItPrintsUntraced) {
  ProgramRun stat;
  stat.args = {"stat", "/hundred"};
  const ProgramResult r = traced(stat);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, ok({"stat", "/hundred"}));
  const std::vector<std::string> messages = messagesOf(r.err);
  std::vector<std::string> types;
  for (const std::string& m : messages) types.push_back(m.substr(0, m.find(' ')));
  EXPECT_EQ(types, (std::vector<std::string>{"Tversion", "Rversion", "Tattach", "Rattach", "Twalk", "Rwalk",
                                             "Tstat", "Rstat", "Tclunk", "Rclunk"}));
  // Every line of the client's trace is a message's.
  EXPECT_EQ(lines(r.err).size(), messages.size()) << r.err;
  // The Tstat, and every other message, reads on the client's side as on the server's, whose first
  // connection it was.
  const std::vector<std::string> server = serverMessages(messages.size());
  ASSERT_GE(server.size(), messages.size());
  EXPECT_EQ(std::vector<std::string>(server.begin(), server.begin() + std::ptrdiff_t(messages.size())),
            messages);
}

// Each command's messages read the same in both traces, from their type on: the data of a read,
// into a pipe or into a file, of a write and of a directory read are shown by their count.
struct BothTracedCase {
  std::string name;
  std::vector<std::string> words;
  std::string input;
  bool intoFile = false;
};

class MemfsBothTraced : public MemfsBothTracedTest, public testing::WithParamInterface<BothTracedCase> {};

TEST_P(MemfsBothTraced, ClientAndServerShowTheSameMessages) {
  const BothTracedCase& c = GetParam();
  ProgramRun run;
  run.args = c.words;
  const fs::path out = dir_ / "out";
  if (c.intoFile) {
    spit(out, "");
    run.stdoutPath = out.string();
  }
  const ProgramResult r = traced(run, c.input);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::vector<std::string> messages = messagesOf(r.err);
  EXPECT_EQ(lines(r.err).size(), messages.size()) << r.err;
  EXPECT_EQ(serverMessages(messages.size()), messages);
  // Data never show: the hundred bytes of /hundred are counted.
  for (const std::string& m : messages) EXPECT_EQ(m.find("0123456789"), std::string::npos) << m;
}

INSTANTIATE_TEST_SUITE_P(Commands, MemfsBothTraced,
                         testing::Values(BothTracedCase{"Stat", {"stat", "/hundred"}, "", false},
                                         BothTracedCase{"ReadIntoAPipe", {"read", "/hundred"}, "", false},
                                         BothTracedCase{"ReadIntoAFile", {"read", "/hundred"}, "", true},
                                         BothTracedCase{"Write", {"write", "/hundred"}, "0123456789", false},
                                         BothTracedCase{"LongListing", {"ls", "-l", "/docs"}, "", false}),
                         [](const auto& info) { return info.param.name; });

// A name with an escape sequence and a right-to-left override reaches neither trace raw: both show
// it escaped, in the walk to it and in its stat record.
TEST_F(MemfsBothTracedTest, NamesReachNeitherTraceRaw) {
  const std::string name =
      "esc\x1b]0;x\x07\xe2\x80\xae"
      "txt";
  seedFile(name, "", 0644);
  ProgramRun stat;
  stat.args = {"stat", "/" + name};
  const ProgramResult r = traced(stat);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::vector<std::string> client = messagesOf(r.err);
  const std::vector<std::string> server = serverMessages(client.size());
  EXPECT_EQ(server, client);
  const std::string shown = R"("esc\x1b]0;x\a\u202etxt")";
  EXPECT_NE(r.err.find("0 " + shown), std::string::npos) << r.err;     // in the Twalk
  EXPECT_NE(r.err.find("name " + shown), std::string::npos) << r.err;  // in the Rstat
  for (const std::string& trace : {r.err, slurp(dir_ / "memfs.err")}) {
    EXPECT_EQ(trace.find('\x1b'), std::string::npos) << trace;
    EXPECT_EQ(trace.find('\x07'), std::string::npos) << trace;
    EXPECT_EQ(trace.find("\xe2\x80\xae"), std::string::npos) << trace;
  }
}

// memfs on an abstract name, which clients of any user may connect to, serving two connections at
// once, and tracing.
class MemfsTwoUsersTest : public MemfsAbstractTest {
 protected:
  std::vector<std::string> extraArgs() const override { return {"--max-connections", "2", "--trace"}; }

  // Whether a client of the user nobody is served: 1 when its Tversion is answered, 0 when the
  // server closes its connection, -1 when the check itself fails.
  int servedAsNobody() {
    pid_t child = fork();
    if (child == 0) {
      if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
      RawConnection c(socketPath());
      if (!c.connected()) _exit(2);
      // A send may find the connection closed already.
      if (!c.send(tversion(131072))) _exit(1);
      std::vector<uint8_t> types = c.replyTypes(1);
      if (types == std::vector<uint8_t>{ninep::Rversion}) _exit(0);
      _exit(types.empty() && c.closedByServer() ? 1 : 2);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status) == 0 ? 1 : WEXITSTATUS(status) == 1 ? 0 : -1;
  }

  static constexpr uid_t kNobody = 65534;
};

TEST_F(MemfsTwoUsersTest, WhileAnotherUserWaitsForAPlaceOneUserCannotHoldTheWholeCap) {
  if (geteuid() != 0) GTEST_SKIP() << "connecting as another user needs root";
  startServer();
  RawConnection first(socketPath()), second(socketPath());
  for (RawConnection* c : {&first, &second}) {
    ASSERT_TRUE(c->send(versionAndAttach()));
    ASSERT_EQ(c->replyTypes(2), (std::vector<uint8_t>{ninep::Rversion, ninep::Rattach}));
  }
  // The cap is held by connections that hold fids: the other user's newcomer is closed, and waits.
  EXPECT_EQ(servedAsNobody(), 0);
  // A place comes free: the first user, who holds its part of the cap (one of two), does not get it
  // back while the other waits, and the other does.
  first.endStream();
  ASSERT_TRUE(first.closedByServer());
  RawConnection again(socketPath());
  EXPECT_TRUE(again.closedByServer());
  EXPECT_EQ(servedAsNobody(), 1);
  EXPECT_TRUE(stillServed(second));
  server_.stop();
  const std::string trace = slurp(dir_ / "memfs.err");
  for (std::string expected : {"3: close no place at the cap", "1: close end of stream",
                               "4: close user over its part of the cap", "5: close end of stream"})
    EXPECT_NE(trace.find(expected + "\n"), std::string::npos) << expected << " in\n" << trace;
  // The trace names the other user's connections by the user at their other end.
  for (std::string_view number : {"3", "5"}) {
    const std::regex opened(std::string(number) + ": open pid [0-9]+ uid " + std::to_string(kNobody) + "\n");
    EXPECT_TRUE(std::regex_search(trace, opened)) << number << " in\n" << trace;
  }
}

}  // namespace
