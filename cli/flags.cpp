/*
 * Parses flags from the front of a word list into variables the caller owns. boolFlag and textFlag
 * record a name with a pointer to its target, so they must come before parse, and the targets must
 * outlive it. parse looks each name up with find and writes through the pointer at once, so flags
 * ahead of a bad one stay set when it fails.
 */
#include "cli/flags.hpp"

#include <algorithm>

#include "base/format.hpp"

namespace cli {
namespace {

// The texts a boolean flag accepts; anything else is a parse error.
bool parseBool(std::string_view v, bool& out) {
  for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"})
    if (v == t) return out = true, true;
  for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"})
    if (v == f) return out = false, true;
  return false;
}

FlagOutcome failure(std::string message) {
  return {FlagOutcome::Failed, std::move(message), 0};
}

}  // namespace

// Just one of the two target pointers is meant to be set; parse tells a boolean flag from a text
// flag by it.
void FlagSet::boolFlag(std::string_view name, bool* target, std::string_view help) {
  flags_.push_back({name, help, target, nullptr});
}

void FlagSet::textFlag(std::string_view name, std::string* target, std::string_view help) {
  flags_.push_back({name, help, nullptr, target});
}

const FlagSet::Flag* FlagSet::find(std::string_view name) const {
  for (const Flag& f : flags_)
    if (f.name == name) return &f;
  return nullptr;
}

FlagOutcome FlagSet::parse(std::span<const std::string_view> words) {
  std::size_t i = 0;
  while (i < words.size()) {
    std::string_view word = words[i];
    if (word.size() < 2 || word[0] != '-') break;
    std::size_t dashes = 1;
    if (word[1] == '-') {
      dashes = 2;
      if (word.size() == 2) {
        i++;
        break;
      }
    }
    std::string_view name = word.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=')
      return failure(base::formatf("bad flag syntax: %s", {word}));
    i++;
    bool hasValue = false;
    std::string_view value;
    // Splits at the first "=", so "-a=x=y" gives the name "a" and the value "x=y".
    if (auto eq = name.find('=', 1); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    const Flag* flag = find(name);
    if (!flag) {
      // Reached only when find has no match, so a registered flag named "h" would take precedence
      // over help.
      if (name == "h" || name == "help") return {FlagOutcome::HelpRequested, {}, 0};
      return failure(base::formatf("flag provided but not defined: -%s", {name}));
    }
    if (flag->boolTarget) {
      // A bare boolean flag means true and takes no further word: in "-n false", "false" is the
      // first operand.
      bool v = true;
      if (hasValue && !parseBool(value, v))
        return failure(base::formatf("invalid boolean value %q for -%s: %v", {value, name, "parse error"}));
      *flag->boolTarget = v;
      continue;
    }
    if (!hasValue) {
      if (i == words.size()) return failure(base::formatf("flag needs an argument: -%s", {name}));
      // The next word is taken whatever it looks like: "-a -n" sets the text to "-n".
      value = words[i++];
    }
    *flag->textTarget = std::string(value);
  }
  return {FlagOutcome::Parsed, {}, i};
}

std::string FlagSet::usageText() const {
  std::vector<const Flag*> sorted;
  for (const Flag& f : flags_) sorted.push_back(&f);
  std::sort(sorted.begin(), sorted.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::string out = base::formatf("Usage of %s:\n", {name_});
  for (const Flag* f : sorted) {
    out += "  -";
    out += f->name;
    // A one-letter name leaves room for the help on the same line; a longer one starts it below.
    out += f->name.size() == 1 ? "\t" : "\n    \t";
    out += f->help;
    out += '\n';
  }
  return out;
}

}  // namespace cli
