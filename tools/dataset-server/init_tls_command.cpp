/*
 * Lays the command's arguments over built-in defaults and makes one call to create_tls_files with
 * the result, exiting with 2 when the arguments are wrong, before that call, 1 when the call fails
 * and 0 once the paths are printed.
 */
#include "init_tls_command.h"

#include "server_options.h"
#include "tls_files.h"
#include "usage.h"

#include <cstdio>

int run_init_tls(const std::vector<std::string>& args)
{
    std::string dir = default_tls_dir();
    std::vector<std::string> hosts;
    int days = 825;
    bool force = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // `--dir`, `--host` or `--days` as the last argument has no value, so it matches no branch
        // and ends in the usage text. A `--days` value that parse_int rejects ends there too.
        const bool has_value = i + 1 < args.size();
        if (a == "--dir" && has_value)
            dir = args[++i];
        else if (a == "--host" && has_value)
            hosts.push_back(args[++i]);
        else if (a == "--days" && has_value && parse_int(args[++i], 1, 3650, &days))
            continue;
        else if (a == "--force")
            force = true;
        else {
            print_usage(stderr);
            return 2;
        }
    }
    // Any `--host` replaces this list rather than adding to it: `--host data.local` alone leaves
    // out localhost.
    if (hosts.empty())
        hosts = {"localhost", "127.0.0.1", "::1"};
    std::string error;
    if (!create_tls_files(dir, hosts, days, force, &error)) {
        std::fprintf(stderr, "init-tls: %s\n", error.c_str());
        return 1;
    }
    std::printf("Created %s/ca.pem, %s/server.pem and %s/server.key.\n", dir.c_str(), dir.c_str(), dir.c_str());
    std::printf("Start Boxwright with BOXWRIGHT_CA_FILE=%s/ca.pem so that it trusts this server.\n", dir.c_str());
    return 0;
}
