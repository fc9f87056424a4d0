/*
 * Sorts an argument list into named values and positionals in one pass from left to right,
 * checking long options against the caller's specs. The result is cleared first, and an error
 * returns at once, leaving in it whatever was read before.
 */
#include "options.h"

namespace nerktnr {

bool parseOptions(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs,
                  ParsedOptions& out, std::string& err) {
  out = ParsedOptions();
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" or an empty argument counts as a positional, not as an error.
    if (optionsEnded || a.size() < 2 || a[0] != '-' || a == "-") {
      out.positionals.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsEnded = true;
      continue;
    }
    if (a == "-h") {
      out.values["help"] = "";
      continue;
    }
    if (a.compare(0, 2, "--") != 0) {
      err = "unknown option '" + a + "'";
      return false;
    }
    std::string name = a.substr(2), value;
    // Only the first '=' splits: "--out=a=b" gives the name out and the value a=b.
    const auto eq = name.find('=');
    const bool inlineValue = eq != std::string::npos;
    if (inlineValue) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const OptionSpec* option = nullptr;
    for (const auto& s : specs) {
      if (name == s.name) option = &s;
    }
    if (!option) {
      err = "unknown option '--" + name + "'";
      return false;
    }
    if (option->takesValue && !inlineValue) {
      if (i + 1 >= args.size()) {
        err = "option '--" + name + "' needs a value";
        return false;
      }
      // The next argument is taken whatever it looks like: "--out --zoom" stores "--zoom" under
      // out.
      value = args[++i];
    } else if (!option->takesValue && inlineValue) {
      err = "option '--" + name + "' takes no value";
      return false;
    }
    if (option->takesValue && value.empty()) {
      err = "option '--" + name + "' needs a value";
      return false;
    }
    // A repeated option keeps its last value.
    out.values[name] = value;
  }
  return true;
}

}  // namespace nerktnr
