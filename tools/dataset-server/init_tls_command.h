#pragma once

#include <string>
#include <vector>

// The init-tls command: creates the certificate files its options ask for and says where
// they are. Returns the process's exit status.
int run_init_tls(const std::vector<std::string>& args);
