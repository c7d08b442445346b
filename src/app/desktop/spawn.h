// Starting helper programs (the viewer, the clipboard holder) detached from us,
// with byte-exact arguments and never through a shell.
#pragma once

#include <string>
#include <vector>

namespace pinchpic {

// Starts program with the given arguments (args[0] is the name it sees as argv[0])
// as a grandchild in its own session: standard streams on /dev/null, working
// folder "/", no descriptors of ours, and reaped at once so no zombie remains.
// program is looked up on PATH unless it contains a '/'. extraEnvironment holds
// "NAME=value" entries that replace or extend our environment for it.
// standardOutput, when not -1, becomes its standard output instead (a pipe the
// caller reads). Returns false when the program could not be found or started.
bool SpawnDetached(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& extraEnvironment = {}, int standardOutput = -1);

// Runs program as a child and waits for it to end: standard input and output on
// /dev/null, standard error shared. Returns its exit status, or -1 when it
// could not be started or was killed.
int RunAndWait(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& extraEnvironment = {});

// The absolute path of program found on PATH (or program itself when it has a
// '/'), or "" when there is no executable file of that name.
std::string FindExecutable(const std::string& program);

}  // namespace pinchpic
