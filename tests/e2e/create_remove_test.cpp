// Changing the shape of the tree: create (parent opened, existence probe, Tcreate, clunks in order),
// mkdir (Tcreate of a directory) and remove (Tremove, which retires its handle without a Tclunk).
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "tests/support/client.hpp"

namespace {

using support::Reply;
using support::Request;
using support::ScriptedServer;
namespace reply = support::reply;

using Fault = std::function<std::optional<Reply>(const Request&)>;

const Fault kNoFault = [](const Request&) -> std::optional<Reply> { return std::nullopt; };

// A server that says yes to everything except where the fault answers.
ScriptedServer::Handler withFault(Fault fault) {
  return [fault](const Request& q) {
    if (auto r = fault(q)) return *r;
    return reply::standard(q);
  };
}

std::string names(const Request& q) {
  std::string s;
  for (const auto& n : q.wname) s += "/" + n;
  return s;
}

// Refuses every Twalk whose names, joined as "/a/b", are the given ones.
Fault refuseWalk(std::string path) {
  return [path](const Request& q) -> std::optional<Reply> {
    if (q.type == ninep::Twalk && names(q) == path) return reply::error(q, "file does not exist");
    return std::nullopt;
  };
}

// Answers every such Twalk with fewer qids than names.
Fault shortWalk(std::string path) {
  return [path](const Request& q) -> std::optional<Reply> {
    if (q.type == ninep::Twalk && names(q) == path) return reply::walk(q, q.wname.size() - 1);
    return std::nullopt;
  };
}

Fault refuse(uint8_t type, std::string ename) {
  return [type, ename](const Request& q) -> std::optional<Reply> {
    if (q.type == type) return reply::error(q, ename);
    return std::nullopt;
  };
}

Fault both(Fault a, Fault b) {
  return [a, b](const Request& q) {
    auto r = a(q);
    return r ? r : b(q);
  };
}

// Refuses the walk of the given names only when it is to the given new fid.
Fault refuseWalkTo(std::string path, uint32_t newfid) {
  return [path, newfid](const Request& q) -> std::optional<Reply> {
    if (q.type == ninep::Twalk && q.newfid == newfid && names(q) == path)
      return reply::error(q, "file does not exist");
    return std::nullopt;
  };
}

struct Case {
  std::string name;
  std::vector<std::string> words;
  Fault fault;
  int status;
  std::string err;
  std::vector<std::string> transcript;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class CreateRemoveTest : public testing::TestWithParam<Case> {};

// Nothing is printed on success; a failure prints one diagnostic and exits 1. The transcript shows
// the fids, names, perms and modes sent, and which handles were clunked before the end.
TEST_P(CreateRemoveTest, SendsAndReports) {
  const Case& c = GetParam();
  ScriptedServer server(withFault(c.fault));
  auto r = support::runAgainst(server, c.words);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.exitCode, c.status);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(server.transcriptAfterAttach(), c.transcript);
}

// The probe's fid number, handed back when the probe fails, is the one the creation walk takes; the
// creation handle is clunked before the parent handle.
INSTANTIATE_TEST_SUITE_P(
    CreateSucceeds, CreateRemoveTest,
    testing::Values(
        Case{"ProbeRefused",
             {"create", "a/b/c"},
             refuseWalk("/a/b/c"),
             0,
             "",
             {"Twalk tag=1 fid=1 newfid=2 names=[a b]", "Topen tag=1 fid=2 mode=0",
              "Twalk tag=1 fid=1 newfid=3 names=[a b c]", "Twalk tag=1 fid=1 newfid=3 names=[a b]",
              "Tcreate tag=1 fid=3 name=c perm=0666 mode=1", "Tclunk tag=1 fid=3", "Tclunk tag=1 fid=2"}},
        Case{"ProbeStopsShort",
             {"create", "a/b/c"},
             shortWalk("/a/b/c"),
             0,
             "",
             {"Twalk tag=1 fid=1 newfid=2 names=[a b]", "Topen tag=1 fid=2 mode=0",
              "Twalk tag=1 fid=1 newfid=3 names=[a b c]", "Twalk tag=1 fid=1 newfid=3 names=[a b]",
              "Tcreate tag=1 fid=3 name=c perm=0666 mode=1", "Tclunk tag=1 fid=3", "Tclunk tag=1 fid=2"}},
        // An operand without "/" is created in the root, which is opened as the parent.
        Case{"InRoot",
             {"create", "x"},
             refuseWalk("/x"),
             0,
             "",
             {"Twalk tag=1 fid=1 newfid=2 names=[]", "Topen tag=1 fid=2 mode=0",
              "Twalk tag=1 fid=1 newfid=3 names=[x]", "Twalk tag=1 fid=1 newfid=3 names=[]",
              "Tcreate tag=1 fid=3 name=x perm=0666 mode=1", "Tclunk tag=1 fid=3", "Tclunk tag=1 fid=2"}}),
    [](const auto& info) { return info.param.name; });

// A probe that succeeds ends the run at once: no Tcreate, and neither the parent nor the probe is
// clunked. Operands that walk no more names than their parent exist whenever the parent does.
INSTANTIATE_TEST_SUITE_P(
    CreateExisting, CreateRemoveTest,
    testing::Values(Case{"File",
                         {"create", "a/b"},
                         kNoFault,
                         1,
                         "quarn-vorn: a/b: already exists\n",
                         {"Twalk tag=1 fid=1 newfid=2 names=[a]", "Topen tag=1 fid=2 mode=0",
                          "Twalk tag=1 fid=1 newfid=3 names=[a b]"}},
                    Case{"Root",
                         {"create", "/"},
                         kNoFault,
                         1,
                         "quarn-vorn: /: already exists\n",
                         {"Twalk tag=1 fid=1 newfid=2 names=[]", "Topen tag=1 fid=2 mode=0",
                          "Twalk tag=1 fid=1 newfid=3 names=[]"}},
                    Case{"EmptyOperand",
                         {"create", ""},
                         kNoFault,
                         1,
                         "quarn-vorn: : already exists\n",
                         {"Twalk tag=1 fid=1 newfid=2 names=[]", "Topen tag=1 fid=2 mode=0",
                          "Twalk tag=1 fid=1 newfid=3 names=[]"}},
                    Case{"TrailingSlash",
                         {"create", "a/"},
                         kNoFault,
                         1,
                         "quarn-vorn: a/: already exists\n",
                         {"Twalk tag=1 fid=1 newfid=2 names=[a]", "Topen tag=1 fid=2 mode=0",
                          "Twalk tag=1 fid=1 newfid=3 names=[a]"}},
                    Case{"TrailingDot",
                         {"create", "a/."},
                         kNoFault,
                         1,
                         "quarn-vorn: a/.: already exists\n",
                         {"Twalk tag=1 fid=1 newfid=2 names=[a]", "Topen tag=1 fid=2 mode=0",
                          "Twalk tag=1 fid=1 newfid=3 names=[a]"}}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    CreateFails, CreateRemoveTest,
    testing::Values(
        // The parent is named as split off the operand; nothing is sent after its failed walk.
        Case{"ParentMissing",
             {"create", "d/x"},
             refuseWalk("/d"),
             1,
             "quarn-vorn: open d: file does not exist\n",
             {"Twalk tag=1 fid=1 newfid=2 names=[d]"}},
        Case{"ParentOfTrailingSlashMissing",
             {"create", "a/"},
             shortWalk("/a"),
             1,
             "quarn-vorn: open a: file 'a' not found\n",
             {"Twalk tag=1 fid=1 newfid=2 names=[a]"}},
        // A parent that cannot be opened for reading stops the run before any probe or Tcreate.
        Case{"RootNotReadable",
             {"create", "x"},
             refuse(ninep::Topen, "permission denied"),
             1,
             "quarn-vorn: open /: permission denied\n",
             {"Twalk tag=1 fid=1 newfid=2 names=[]", "Topen tag=1 fid=2 mode=0", "Tclunk tag=1 fid=2"}},
        Case{"CreationWalk",
             {"create", "d/x"},
             both(refuseWalk("/d/x"), refuseWalkTo("/d", 3)),
             1,
             "quarn-vorn: create d/x: file does not exist\n",
             {"Twalk tag=1 fid=1 newfid=2 names=[d]", "Topen tag=1 fid=2 mode=0",
              "Twalk tag=1 fid=1 newfid=3 names=[d x]", "Twalk tag=1 fid=1 newfid=3 names=[d]"}},
        // The creation handle is clunked by the failed Tcreate; the parent handle is left open.
        Case{"TcreateRefused",
             {"create", "d/x"},
             both(refuseWalk("/d/x"), refuse(ninep::Tcreate, "not a directory")),
             1,
             "quarn-vorn: create d/x: not a directory\n",
             {"Twalk tag=1 fid=1 newfid=2 names=[d]", "Topen tag=1 fid=2 mode=0",
              "Twalk tag=1 fid=1 newfid=3 names=[d x]", "Twalk tag=1 fid=1 newfid=3 names=[d]",
              "Tcreate tag=1 fid=3 name=x perm=0666 mode=1", "Tclunk tag=1 fid=3"}}),
    [](const auto& info) { return info.param.name; });

// mkdir sends DMDIR|0755 with OREAD, with no probe: the name part goes out as split, even empty.
INSTANTIATE_TEST_SUITE_P(
    Mkdir, CreateRemoveTest,
    testing::Values(Case{"Nested",
                         {"mkdir", "a/b/c"},
                         kNoFault,
                         0,
                         "",
                         {"Twalk tag=1 fid=1 newfid=2 names=[a b]",
                          "Tcreate tag=1 fid=2 name=c perm=020000000755 mode=0", "Tclunk tag=1 fid=2"}},
                    Case{"TrailingSlash",
                         {"mkdir", "a/b/"},
                         kNoFault,
                         0,
                         "",
                         {"Twalk tag=1 fid=1 newfid=2 names=[a b]",
                          "Tcreate tag=1 fid=2 name= perm=020000000755 mode=0", "Tclunk tag=1 fid=2"}},
                    Case{"Root",
                         {"mkdir", "/"},
                         kNoFault,
                         0,
                         "",
                         {"Twalk tag=1 fid=1 newfid=2 names=[]",
                          "Tcreate tag=1 fid=2 name= perm=020000000755 mode=0", "Tclunk tag=1 fid=2"}},
                    Case{"EmptyOperand",
                         {"mkdir", ""},
                         kNoFault,
                         0,
                         "",
                         {"Twalk tag=1 fid=1 newfid=2 names=[]",
                          "Tcreate tag=1 fid=2 name= perm=020000000755 mode=0", "Tclunk tag=1 fid=2"}},
                    Case{"ParentMissing",
                         {"mkdir", "a/b/c"},
                         shortWalk("/a/b"),
                         1,
                         "quarn-vorn: mkdir a/b/c: file 'a/b' not found\n",
                         {"Twalk tag=1 fid=1 newfid=2 names=[a b]"}},
                    Case{"Existing",
                         {"mkdir", "d"},
                         refuse(ninep::Tcreate, "file already exists"),
                         1,
                         "quarn-vorn: mkdir d: file already exists\n",
                         {"Twalk tag=1 fid=1 newfid=2 names=[]",
                          "Tcreate tag=1 fid=2 name=d perm=020000000755 mode=0", "Tclunk tag=1 fid=2"}}),
    [](const auto& info) { return info.param.name; });

// remove walks the whole operand and sends Tremove; no Tclunk follows, whatever the answer.
INSTANTIATE_TEST_SUITE_P(
    Remove, CreateRemoveTest,
    testing::Values(Case{"Nested",
                         {"remove", "a/b/c"},
                         kNoFault,
                         0,
                         "",
                         {"Twalk tag=1 fid=1 newfid=2 names=[a b c]", "Tremove tag=1 fid=2"}},
                    Case{"Root",
                         {"remove", "/"},
                         kNoFault,
                         0,
                         "",
                         {"Twalk tag=1 fid=1 newfid=2 names=[]", "Tremove tag=1 fid=2"}},
                    Case{"Refused",
                         {"remove", "d"},
                         refuse(ninep::Tremove, "directory not empty"),
                         1,
                         "quarn-vorn: remove d: directory not empty\n",
                         {"Twalk tag=1 fid=1 newfid=2 names=[d]", "Tremove tag=1 fid=2"}},
                    Case{"Missing",
                         {"remove", "a/b"},
                         shortWalk("/a/b"),
                         1,
                         "quarn-vorn: remove a/b: file 'a/b' not found\n",
                         {"Twalk tag=1 fid=1 newfid=2 names=[a b]"}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
