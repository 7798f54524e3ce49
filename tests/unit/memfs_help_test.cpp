// quarn-memfs --help and its manual page describe the same options, in the same order, with the
// same values and defaults, and the defaults the help shows are those the parser gives; the program
// prints the help, and names what was typed when an argument is wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/run_program.hpp"
#include "tools/memfs/options.hpp"

namespace {

namespace fs = std::filesystem;

// One option as a description gives it: its name (with any other spelling, as in "-h, --help"), the
// name of its value in lower case (empty when it takes none), and the text that describes it, in
// plain words with single blanks.
struct Described {
  std::string name, value, text;
};

std::string squeezed(const std::string& text) {
  std::string out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.append(out.empty() ? "" : " ").append(w);
  return out;
}

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The options of the help: an entry begins with two blanks and a dash, its name and value come before
// the next two blanks, and it goes on to the next entry or an empty line.
std::vector<Described> helpOptions(const std::string& help) {
  std::vector<Described> out;
  std::istringstream in(help);
  for (std::string l; std::getline(in, l);) {
    if (l.starts_with("  -")) {
      const std::string head = l.substr(2, l.find("  ", 2) - 2);
      Described d;
      const std::size_t blank = head.rfind(' ');
      const bool valued = blank != head.npos && head[blank + 1] != '-';
      d.name = valued ? head.substr(0, blank) : head;
      d.value = valued ? lower(head.substr(blank + 1)) : "";
      d.text = l.substr(std::min(l.size(), 2 + head.size()));
      out.push_back(d);
    } else if (l.empty()) {
      if (!out.empty()) break;
    } else if (!out.empty()) {
      out.back().text += " " + l;
    }
  }
  for (Described& d : out) d.text = squeezed(d.text);
  return out;
}

// The words of a request line's arguments, a quoted one as one word without its quotes.
std::vector<std::string> roffArguments(const std::string& rest) {
  std::vector<std::string> args;
  for (std::size_t i = 0; i < rest.size();) {
    if (rest[i] == ' ') {
      i++;
    } else if (rest[i] == '"') {
      std::size_t end = rest.find('"', i + 1);
      args.push_back(rest.substr(i + 1, end - i - 1));
      i = end == rest.npos ? rest.size() : end + 1;
    } else {
      std::size_t end = rest.find(' ', i);
      args.push_back(rest.substr(i, end - i));
      i = end == rest.npos ? rest.size() : end;
    }
  }
  return args;
}

// What a line of the page shows, as far as these tests need it: the font requests' words (joined
// by blanks for .B and .I, run together for the alternating ones), text lines as they are, nothing
// for other requests; dashes and the escapes of fonts and hyphenation taken out.
std::string roffText(const std::string& line) {
  std::string shown;
  if (line.starts_with(".")) {
    const std::string request = line.substr(1, line.find(' ') - 1);
    const std::string rest = line.size() > request.size() + 2 ? line.substr(request.size() + 2) : "";
    const auto args = roffArguments(rest);
    if (request == "B" || request == "I") {
      for (const std::string& a : args) shown.append(shown.empty() ? "" : " ").append(a);
    } else if (request.size() == 2 && std::string("BIR").find(request[0]) != std::string::npos &&
               std::string("BIR").find(request[1]) != std::string::npos) {
      for (const std::string& a : args) shown += a;
    }
  } else {
    shown = line;
  }
  static const std::regex kEscapes(R"(\\f[BIPR]|\\%|\\&)");
  shown = std::regex_replace(shown, kEscapes, "");
  return std::regex_replace(shown, std::regex(R"(\\-)"), "-");
}

// The page's section named name, as lines of its source.
std::vector<std::string> pageSection(const std::string& name) {
  std::ifstream in(fs::path(SOURCE_DIR) / "man" / "quarn-memfs.1");
  std::vector<std::string> lines;
  bool inside = false;
  for (std::string l; std::getline(in, l);) {
    if (l.starts_with(".SH "))
      inside = l == ".SH " + name;
    else if (inside)
      lines.push_back(l);
  }
  return lines;
}

// The options of the page: each entry of OPTIONS is a .TP, a line of its name and value, and the
// paragraphs up to the next .TP or the end of the list.
std::vector<Described> pageOptions() {
  std::vector<Described> out;
  const std::vector<std::string> lines = pageSection("OPTIONS");
  for (std::size_t i = 0; i < lines.size(); i++) {
    if (lines[i] == ".TP" && i + 1 < lines.size()) {
      const std::string tag = lines[++i];
      Described d;
      const auto args = roffArguments(tag.substr(tag.find(' ') + 1));
      if (tag.starts_with(".BI ") && args.size() == 2) {
        d.name = roffText(".B " + args[0]);
        d.value = squeezed(args[1]);
      } else {
        d.name = roffText(tag);
      }
      out.push_back(d);
    } else if (lines[i] == ".PP") {
      break;  // the end of the list
    } else if (!out.empty()) {
      out.back().text += " " + roffText(lines[i]);
    }
  }
  for (Described& d : out) d.text = squeezed(d.text);
  return out;
}

TEST(MemfsHelp, NamesTheOptionsOfThePageInItsOrderWithTheirValues) {
  const auto help = helpOptions(memfs::helpText());
  const auto page = pageOptions();
  std::vector<std::string> helpNames, pageNames;
  for (const Described& d : help) helpNames.push_back(d.name + " " + d.value);
  for (const Described& d : page) pageNames.push_back(d.name + " " + d.value);
  ASSERT_FALSE(help.empty());
  EXPECT_EQ(helpNames, pageNames);
  // Every value but a path has a default.
  for (const Described& d : help) {
    if (!d.value.empty() && d.value != "path" && d.value != "dir") {
      EXPECT_NE(d.text.find("(default "), std::string::npos) << d.name << ": " << d.text;
    }
  }
}

// A default in the help, "(default X)", is the one the page gives ("the default is X"), and is the
// default the parser sets: given as the option's value, it changes nothing.
TEST(MemfsHelp, ShowsTheDefaultsOfThePageAndOfTheParser) {
  std::map<std::string, std::string> pageText;
  for (const Described& d : pageOptions()) pageText[d.name] = d.text;
  static const std::regex kDefault(R"(\(default ([^)]*)\))");
  for (const Described& d : helpOptions(memfs::helpText())) {
    std::smatch m;
    if (!std::regex_search(d.text, m, kDefault)) continue;
    const std::string value = m[1];
    EXPECT_NE(pageText[d.name].find("default is " + value), std::string::npos)
        << d.name << ": the help says " << value << ", the page: " << pageText[d.name];
    if (value.find(' ') != value.npos) continue;  // described, not a value
    const std::vector<std::string_view> plain = {"--socket", "s"};
    const std::string given = d.name + "=" + value;
    const std::vector<std::string_view> withDefault = {"--socket", "s", given};
    auto a = memfs::parseOptions(plain, "alice");
    auto b = memfs::parseOptions(withDefault, "alice");
    ASSERT_TRUE(a.has_value() && b.has_value()) << given << ": " << (b ? "" : b.error().text);
    EXPECT_EQ(a->limits, b->limits) << given;
  }
}

// The line that the help gives as an example of the trace is one that the page shows too.
TEST(MemfsHelp, GivesATraceLineThatThePageGives) {
  std::string example;
  std::istringstream in(memfs::helpText());
  for (std::string l; std::getline(in, l);)
    if (l.find(": Tversion ") != l.npos) example = l;
  ASSERT_NE(example, "");
  std::vector<std::string> traceLines;
  for (const std::string& l : pageSection("TRACE")) traceLines.push_back(roffText(l));
  EXPECT_NE(std::find(traceLines.begin(), traceLines.end(), example.substr(4)), traceLines.end()) << example;
}

TEST(MemfsHelp, TheProgramPrintsItAndNamesWhatWasTypedWhenAnArgumentIsWrong) {
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
    int exitCode;
  };
  const std::string usage = memfs::usageText() + "\n";
  for (const Case& c : {
           Case{{"--help"}, memfs::helpText(), "", 0},
           Case{{"--socket", "s", "-h"}, memfs::helpText(), "", 0},
           Case{{"--version", "extra"}, "", "quarn-memfs: unexpected argument \"extra\"\n" + usage, 1},
           Case{{"--socket", "s", "--trace", ""}, "", "quarn-memfs: unexpected argument \"\"\n" + usage, 1},
           Case{{"--sokcet", "s"}, "", "quarn-memfs: unknown option --sokcet\n" + usage, 1},
           Case{{"--msize"}, "", "quarn-memfs: option --msize needs a value\n" + usage, 1},
       }) {
    support::ProgramRun run;
    run.args = c.args;
    support::ProgramResult r = support::runProgram(MEMFS_BIN, run);
    std::string shown;
    for (const std::string& a : c.args) shown += " " + a;
    EXPECT_EQ(r.out, c.out) << shown;
    EXPECT_EQ(r.err, c.err) << shown;
    EXPECT_EQ(r.exitCode, c.exitCode) << shown;
  }
}

}  // namespace
