#pragma once

#include <string>
#include <vector>

// The serve command: publishes the folder tree or bucket its options name until it is
// told to stop. Returns the process's exit status.
int run_serve(const std::vector<std::string>& args);
