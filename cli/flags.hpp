#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// The outcome of parsing flags from the front of a word list.
struct FlagOutcome {
  enum Kind { Parsed, HelpRequested, Failed };
  Kind kind = Parsed;
  std::string message;   // for Failed: the line to show before the usage text, without newline
  std::size_t rest = 0;  // for Parsed: index of the first word that is not a flag
};

// A set of named flags, boolean or text-valued, parsed with one fixed syntax: flags come first;
// parsing stops before a word shorter than two characters or not beginning with "-"; "--" ends the
// flags and is dropped; one or two dashes mean the same; "-name=value" gives a value inline; a text
// flag without "=" takes the next word; -h and -help are a help request.
class FlagSet {
 public:
  explicit FlagSet(std::string_view name) : name_(name) {}

  void boolFlag(std::string_view name, bool* target, std::string_view help);
  void textFlag(std::string_view name, std::string* target, std::string_view help);

  // Parses and sets the targets; stops at the first error.
  FlagOutcome parse(std::span<const std::string_view> words);

  // "Usage of NAME:" and one line per flag in alphabetical order: two spaces, -name, a tab, the help.
  std::string usageText() const;

 private:
  struct Flag {
    std::string_view name;
    std::string_view help;
    bool* boolTarget = nullptr;
    std::string* textTarget = nullptr;
  };
  const Flag* find(std::string_view name) const;

  std::string_view name_;
  std::vector<Flag> flags_;
};

}  // namespace cli
