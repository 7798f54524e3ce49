// Changing the shape of the tree: create (parent opened, existence probe, Tcreate, clunks in order),
// mkdir (Tcreate of a directory) and remove (Tremove, which retires its handle without a Tclunk).
#include <gtest/gtest.h>

#include "tests/support/client.hpp"

namespace {

using namespace support;
using Names = std::vector<std::string>;

// Refuses every Twalk of exactly these names.
Faults refuseWalk(Names names) {
  return {{fault::walkOf(std::move(names)), fault::rerror("file does not exist")}};
}

// Answers every such Twalk with one qid fewer than its names.
Faults shortWalk(Names names) {
  std::size_t qids = names.size() - 1;
  return {{fault::walkOf(std::move(names)), fault::walkQids(qids)}};
}

Faults refuse(uint8_t type, std::string ename) {
  return {{fault::every(type), fault::rerror(std::move(ename))}};
}

// Refuses the walk of the given names only when it is to the given new fid.
Faults refuseWalkTo(Names names, uint32_t newfid) {
  return {{fault::walkOf(std::move(names), newfid), fault::rerror("file does not exist")}};
}

struct Case {
  std::string name;
  std::vector<std::string> words;
  Faults faults;  // over a server that says yes to everything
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
  ScriptedServer server(support::withFaults(reply::standard, c.faults));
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
             refuseWalk({"a", "b", "c"}),
             0,
             "",
             {tx::walk(1, 2, {"a", "b"}), tx::open(2, 0), tx::walk(1, 3, {"a", "b", "c"}),
              tx::walk(1, 3, {"a", "b"}), tx::create(3, "c", 0666, 1), tx::clunk(3), tx::clunk(2)}},
        Case{"ProbeStopsShort",
             {"create", "a/b/c"},
             shortWalk({"a", "b", "c"}),
             0,
             "",
             {tx::walk(1, 2, {"a", "b"}), tx::open(2, 0), tx::walk(1, 3, {"a", "b", "c"}),
              tx::walk(1, 3, {"a", "b"}), tx::create(3, "c", 0666, 1), tx::clunk(3), tx::clunk(2)}},
        // An operand without "/" is created in the root, which is opened as the parent.
        Case{"InRoot",
             {"create", "x"},
             refuseWalk({"x"}),
             0,
             "",
             {tx::walk(1, 2, {}), tx::open(2, 0), tx::walk(1, 3, {"x"}), tx::walk(1, 3, {}),
              tx::create(3, "x", 0666, 1), tx::clunk(3), tx::clunk(2)}}),
    [](const auto& info) { return info.param.name; });

// A probe that succeeds ends the run at once: no Tcreate, and neither the parent nor the probe is
// clunked. Operands that walk no more names than their parent exist whenever the parent does.
INSTANTIATE_TEST_SUITE_P(
    CreateExisting, CreateRemoveTest,
    testing::Values(Case{"File",
                         {"create", "a/b"},
                         {},
                         1,
                         "quarn-vorn: a/b: already exists\n",
                         {tx::walk(1, 2, {"a"}), tx::open(2, 0), tx::walk(1, 3, {"a", "b"})}},
                    Case{"Root",
                         {"create", "/"},
                         {},
                         1,
                         "quarn-vorn: /: already exists\n",
                         {tx::walk(1, 2, {}), tx::open(2, 0), tx::walk(1, 3, {})}},
                    Case{"EmptyOperand",
                         {"create", ""},
                         {},
                         1,
                         "quarn-vorn: : already exists\n",
                         {tx::walk(1, 2, {}), tx::open(2, 0), tx::walk(1, 3, {})}},
                    Case{"TrailingSlash",
                         {"create", "a/"},
                         {},
                         1,
                         "quarn-vorn: a/: already exists\n",
                         {tx::walk(1, 2, {"a"}), tx::open(2, 0), tx::walk(1, 3, {"a"})}},
                    Case{"TrailingDot",
                         {"create", "a/."},
                         {},
                         1,
                         "quarn-vorn: a/.: already exists\n",
                         {tx::walk(1, 2, {"a"}), tx::open(2, 0), tx::walk(1, 3, {"a"})}}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    CreateFails, CreateRemoveTest,
    testing::Values(
        // The parent is named as split off the operand; nothing is sent after its failed walk.
        Case{"ParentMissing",
             {"create", "d/x"},
             refuseWalk({"d"}),
             1,
             "quarn-vorn: open d: file does not exist\n",
             {tx::walk(1, 2, {"d"})}},
        Case{"ParentOfTrailingSlashMissing",
             {"create", "a/"},
             shortWalk({"a"}),
             1,
             "quarn-vorn: open a: file 'a' not found\n",
             {tx::walk(1, 2, {"a"})}},
        // A parent that cannot be opened for reading stops the run before any probe or Tcreate.
        Case{"RootNotReadable",
             {"create", "x"},
             refuse(ninep::Topen, "permission denied"),
             1,
             "quarn-vorn: open /: permission denied\n",
             {tx::walk(1, 2, {}), tx::open(2, 0), tx::clunk(2)}},
        Case{"CreationWalk",
             {"create", "d/x"},
             support::joined({refuseWalk({"d", "x"}), refuseWalkTo({"d"}, 3)}),
             1,
             "quarn-vorn: create d/x: file does not exist\n",
             {tx::walk(1, 2, {"d"}), tx::open(2, 0), tx::walk(1, 3, {"d", "x"}), tx::walk(1, 3, {"d"})}},
        // The creation handle is clunked by the failed Tcreate; the parent handle is left open.
        Case{"TcreateRefused",
             {"create", "d/x"},
             support::joined({refuseWalk({"d", "x"}), refuse(ninep::Tcreate, "not a directory")}),
             1,
             "quarn-vorn: create d/x: not a directory\n",
             {tx::walk(1, 2, {"d"}), tx::open(2, 0), tx::walk(1, 3, {"d", "x"}), tx::walk(1, 3, {"d"}),
              tx::create(3, "x", 0666, 1), tx::clunk(3)}}),
    [](const auto& info) { return info.param.name; });

// mkdir sends DMDIR|0755 with OREAD, with no probe: the name part goes out as split, even empty.
INSTANTIATE_TEST_SUITE_P(
    Mkdir, CreateRemoveTest,
    testing::Values(Case{"Nested",
                         {"mkdir", "a/b/c"},
                         {},
                         0,
                         "",
                         {tx::walk(1, 2, {"a", "b"}), tx::create(2, "c", 020000000755, 0), tx::clunk(2)}},
                    Case{"TrailingSlash",
                         {"mkdir", "a/b/"},
                         {},
                         0,
                         "",
                         {tx::walk(1, 2, {"a", "b"}), tx::create(2, "", 020000000755, 0), tx::clunk(2)}},
                    Case{"Root",
                         {"mkdir", "/"},
                         {},
                         0,
                         "",
                         {tx::walk(1, 2, {}), tx::create(2, "", 020000000755, 0), tx::clunk(2)}},
                    Case{"EmptyOperand",
                         {"mkdir", ""},
                         {},
                         0,
                         "",
                         {tx::walk(1, 2, {}), tx::create(2, "", 020000000755, 0), tx::clunk(2)}},
                    Case{"ParentMissing",
                         {"mkdir", "a/b/c"},
                         shortWalk({"a", "b"}),
                         1,
                         "quarn-vorn: mkdir a/b/c: file 'a/b' not found\n",
                         {tx::walk(1, 2, {"a", "b"})}},
                    Case{"Existing",
                         {"mkdir", "d"},
                         refuse(ninep::Tcreate, "file already exists"),
                         1,
                         "quarn-vorn: mkdir d: file already exists\n",
                         {tx::walk(1, 2, {}), tx::create(2, "d", 020000000755, 0), tx::clunk(2)}}),
    [](const auto& info) { return info.param.name; });

// remove walks the whole operand and sends Tremove; no Tclunk follows, whatever the answer.
INSTANTIATE_TEST_SUITE_P(
    Remove, CreateRemoveTest,
    testing::Values(
        Case{"Nested", {"remove", "a/b/c"}, {}, 0, "", {tx::walk(1, 2, {"a", "b", "c"}), tx::remove(2)}},
        Case{"Root", {"remove", "/"}, {}, 0, "", {tx::walk(1, 2, {}), tx::remove(2)}},
        Case{"Refused",
             {"remove", "d"},
             refuse(ninep::Tremove, "directory not empty"),
             1,
             "quarn-vorn: remove d: directory not empty\n",
             {tx::walk(1, 2, {"d"}), tx::remove(2)}},
        Case{"Missing",
             {"remove", "a/b"},
             shortWalk({"a", "b"}),
             1,
             "quarn-vorn: remove a/b: file 'a/b' not found\n",
             {tx::walk(1, 2, {"a", "b"})}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
