/*
 * Tests the flag parser in two ways, chosen by the low bit of the first input byte. Arbitrary
 * words, cut from the input at its zero bytes, go both to cli::FlagSet and to a second reading of
 * the syntax written out here, and the two must agree on outcome, message, operand position and
 * settings. Generated words are built side by side with the settings they stand for, so the parser
 * must give back what was put in. Both ways parse through one helper, so its flag definitions, the
 * fields of Settings and the names the second reading knows have to stay in step.
 */
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "base/format.hpp"
#include "cli/flags.hpp"
#include "fuzz/checks/checks.hpp"
#include "fuzz/checks/input.hpp"

namespace fuzz {
namespace {

// The flags under test: a text flag and two boolean ones, as the programs and ls define them.
struct Settings {
  std::string a;
  bool n = false;
  bool l = false;
  bool operator==(const Settings&) const = default;
};

constexpr std::array<std::string_view, 6> kTrue = {"1", "t", "T", "true", "TRUE", "True"};
constexpr std::array<std::string_view, 6> kFalse = {"0", "f", "F", "false", "FALSE", "False"};

// What the words say, read straight from the rules of the syntax: the outcome and the settings.
struct Said {
  cli::FlagOutcome outcome;
  Settings settings;
};

// Reads from the left until an operand, a "--", a failure or a help request. For {"-n", "-a", "x",
// "y"} it sets n, takes "x" as the value of a and stops at "y" with i = 3, which becomes the
// outcome's rest.
Said whatTheWordsSay(const std::vector<std::string_view>& words) {
  Said said;
  auto failed = [&](std::string message) {
    said.outcome = {cli::FlagOutcome::Failed, std::move(message), 0};
    return said;
  };
  std::size_t i = 0;
  for (; i < words.size(); i++) {
    std::string_view word = words[i];
    // An empty word and a lone "-" are operands, not flags.
    bool isFlag = word.size() >= 2 && word[0] == '-';
    if (!isFlag) break;
    if (word == "--") {
      // Steps past the terminator, so that rest names the word after it.
      i++;
      break;
    }
    std::string_view body = word.substr(word.starts_with("--") ? 2 : 1);
    if (body.empty() || body[0] == '-' || body[0] == '=')
      return failed("bad flag syntax: " + std::string(word));
    // Only the first '=' splits: "-a=b=c" gives a the value "b=c". Without one, eq is npos and the
    // name is the whole body.
    std::size_t eq = body.find('=', 1);
    std::string_view name = body.substr(0, eq);
    std::optional<std::string_view> value;
    // An empty value differs from none: "-a=" sets a to "", while "-a" goes on to the next word.
    if (eq != std::string_view::npos) value = body.substr(eq + 1);
    if (name == "a") {
      if (!value) {
        if (i + 1 == words.size()) return failed("flag needs an argument: -a");
        // The next word is the value whatever it looks like, even "--", and advancing i keeps the
        // loop from reading it as a flag.
        value = words[++i];
      }
      said.settings.a = *value;
    } else if (name == "n" || name == "l") {
      // A boolean flag takes no separate value: in "-n false" the second word is the first
      // operand.
      bool on = true;
      if (value) {
        if (std::ranges::find(kTrue, *value) != kTrue.end())
          on = true;
        else if (std::ranges::find(kFalse, *value) != kFalse.end())
          on = false;
        else
          return failed("invalid boolean value " + base::quote(*value) + " for -" + std::string(name) +
                        ": parse error");
      }
      (name == "n" ? said.settings.n : said.settings.l) = on;
    } else if (name == "h" || name == "help") {
      // Help ends the reading at once, so a bad flag after it goes unreported.
      said.outcome = {cli::FlagOutcome::HelpRequested, {}, 0};
      return said;
    } else {
      return failed("flag provided but not defined: -" + std::string(name));
    }
  }
  said.outcome = {cli::FlagOutcome::Parsed, {}, i};
  return said;
}

cli::FlagOutcome parse(const std::vector<std::string_view>& words, Settings& s) {
  cli::FlagSet set("fuzz");
  set.textFlag("a", &s.a, "text");
  set.boolFlag("n", &s.n, "boolean");
  set.boolFlag("l", &s.l, "boolean");
  return set.parse(words);
}

base::Result<> checkArbitraryWords(std::string_view text) {
  std::vector<std::string_view> words = splitAtZeros(text);
  Settings parsed;
  cli::FlagOutcome outcome = parse(words, parsed);
  Said said = whatTheWordsSay(words);
  if (outcome.kind != said.outcome.kind || outcome.message != said.outcome.message)
    return base::failf("parsed as %d %q, the words say %d %q", int(outcome.kind), outcome.message,
                       int(said.outcome.kind), said.outcome.message);
  // Settings made before a failure or a help request are not compared.
  if (outcome.kind != cli::FlagOutcome::Parsed) return {};
  if (outcome.rest != said.outcome.rest)
    return base::failf("operands from word %d, the words say %d", outcome.rest, said.outcome.rest);
  if (parsed != said.settings)
    return base::failf("set a=%q n=%d l=%d", parsed.a, int(parsed.n), int(parsed.l));
  return {};
}

// Words made from settings in every spelling the syntax allows, then operands: parsed, they give
// back the settings and the operands.
base::Result<> checkGeneratedWords(InputReader& in) {
  std::vector<std::string> words;
  Settings expected;
  for (int count = in.byte() % 12; count > 0; count--) {
    // Bit 0 picks the dashes, bit 1 the inline value, and the higher bits modulo 3 the flag. A
    // choice of 6 gives "-n=" and a value.
    uint8_t choice = in.byte();
    std::string dashes = choice & 1 ? "--" : "-";
    bool inlineValue = choice & 2;
    switch ((choice >> 2) % 3) {
      case 0: {
        std::string value = in.text(in.byte() % 8);
        expected.a = value;
        if (inlineValue) {
          words.push_back(dashes + "a=" + value);
        } else {
          words.push_back(dashes + "a");
          words.push_back(value);
        }
        break;
      }
      default: {
        std::string name = (choice >> 2) % 3 == 1 ? "n" : "l";
        bool& target = name == "n" ? expected.n : expected.l;
        // 0 to 5 index kTrue and 6 to 11 kFalse, so 8 spells "F". A flag without an inline value
        // ignores it.
        uint8_t spelling = in.byte() % 12;
        if (inlineValue) {
          bool on = spelling < 6;
          words.push_back(dashes + name + "=" + std::string(on ? kTrue[spelling] : kFalse[spelling - 6]));
          target = on;
        } else {
          words.push_back(dashes + name);
          target = true;
        }
      }
    }
  }
  // Operands after "--" may look like anything; without it the first must not look like a flag.
  bool terminated = in.byte() & 1;
  if (terminated) words.push_back("--");
  // Counted after any "--", to match the parser's rest.
  std::size_t firstOperand = words.size();
  for (int count = in.byte() % 4; count > 0; count--) {
    std::string operand = in.text(in.byte() % 6);
    if (!terminated && words.size() == firstOperand && operand.size() >= 2 && operand[0] == '-')
      operand[0] = 'x';
    words.push_back(operand);
  }
  // The views point into words, which must not change after this.
  std::vector<std::string_view> views(words.begin(), words.end());
  Settings parsed;
  cli::FlagOutcome outcome = parse(views, parsed);
  if (outcome.kind != cli::FlagOutcome::Parsed)
    return base::failf("generated words refused: %q", outcome.message);
  std::size_t rest = firstOperand;
  if (outcome.rest != rest)
    return base::failf("operands from word %d, generated from %d", outcome.rest, rest);
  if (parsed != expected) return base::failf("set a=%q n=%d l=%d", parsed.a, int(parsed.n), int(parsed.l));
  return {};
}

}  // namespace

base::Result<> checkFlags(Input input) {
  InputReader in(input);
  if (in.byte() & 1) return checkGeneratedWords(in);
  return checkArbitraryWords(asText(in.rest()));
}

}  // namespace fuzz
