#pragma once

#include <string>
#include <vector>

// Creates, for first use, a certificate authority of this computer and a server
// certificate it signs for `hosts` (names or IP addresses), written to `dir` as
//   ca.pem      the CA certificate: point BOXWRIGHT_CA_FILE at it
//   server.pem  the server certificate
//   server.key  its private key (readable by the owner only)
// The CA's private key is never written: once the server certificate is signed it is
// thrown away, so no key exists that could issue further certificates under this CA.
// Existing files are kept unless `force`. Returns false and sets `error` on failure.
bool create_tls_files(const std::string& dir, const std::vector<std::string>& hosts, int days, bool force,
                      std::string* error);

// $XDG_CONFIG_HOME/boxwright-dataset-server, or ~/.config/boxwright-dataset-server.
std::string default_tls_dir();
