// Runs the built program as a child with a given environment and collects its
// exit status, standard output and standard error (optionally a terminal).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace pinchpic::test {

struct ProgramResult {
  int status = -1;  // exit status; -1 when killed or not started
  std::string out, err;
};

struct ProgramRun {
  std::filesystem::path exe;
  std::vector<std::string> args;         // after the program name
  std::filesystem::path folder;          // working folder
  std::vector<std::string> environment;  // the whole environment, "NAME=value"
  bool stderrIsTerminal = false;         // standard error on a pseudo-terminal
  std::vector<std::string> wrapper;      // run through this (e.g. setpriv ...), may be empty
};

ProgramResult RunProgram(const ProgramRun& run);

// Starts the run without waiting (standard streams on /dev/null); returns its pid.
pid_t StartProgram(const ProgramRun& run);
// Waits for a started run; returns its exit status or -1.
int WaitProgram(pid_t pid);

// An environment without any display: PATH, and HOME and the XDG folders under home.
std::vector<std::string> EnvironmentWithoutDisplay(const std::filesystem::path& home);

}  // namespace pinchpic::test
