// Starting a child process for the tests: no shell, standard input from
// /dev/null, standard output and error appended to a log file.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Starts arguments[0] (looked up on PATH when it holds no "/") with exactly the
// given environment ("NAME=value" entries); returns its process id or -1.
pid_t SpawnLogged(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                  const std::string& logPath);

// This process's environment as "NAME=value" entries.
std::vector<std::string> CurrentEnvironment();
