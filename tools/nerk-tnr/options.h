// Command-line options of one subcommand: "--name value", "--name=value", flags, positionals.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace nerktnr {

struct OptionSpec {
  const char* name;  // without the leading "--"
  bool takesValue;
};

struct ParsedOptions {
  std::map<std::string, std::string> values;  // options given, flags with an empty value
  std::vector<std::string> positionals;

  bool has(const std::string& name) const { return values.count(name) != 0; }
  std::string get(const std::string& name, const std::string& fallback = "") const {
    auto it = values.find(name);
    return it == values.end() ? fallback : it->second;
  }
};

// false with a one-line reason for an unknown option or a missing value. "--" ends the options.
bool parseOptions(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs,
                  ParsedOptions& out, std::string& err);

}  // namespace nerktnr
