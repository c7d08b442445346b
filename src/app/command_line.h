// The command line: options in the getopt_long manner ("--" ends them, so a
// file whose name starts with "-" needs "./" or "--"), then the files. Options
// override the settings for one run and are never saved.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/services.h"

namespace pinchpic {

struct CommandLine {
  bool help = false;
  bool version = false;
  // The files, as given (not yet made absolute).
  std::vector<std::string> files;
  // Each option that changes a setting, in the order given.
  std::vector<std::function<void(PinchSettings&)>> overrides;
  // Why the line cannot be used ("" when it can): one line naming the option
  // or value at fault. The program then prints it with the usage and ends
  // with status 2, writing nothing.
  std::string error;

  bool HasOverrides() const { return !overrides.empty(); }
  // The settings with every override of the line applied.
  PinchSettings Apply(PinchSettings settings) const;
};

// Parses argv[1..argc) (argv[0] names the program).
CommandLine ParseCommandLine(int argc, char** argv);

// The option part of the usage text (one line an option, as --help shows it).
std::string OptionsHelp();

}  // namespace pinchpic
