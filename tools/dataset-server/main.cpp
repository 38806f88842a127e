// boxwright-dataset-server: publishes one folder tree over HTTPS as the three servers
// Boxwright synchronises with -- an index server (folder listings with MD5 digests, file
// information), a download server (file contents) and an upload server (stores files
// below the tree's "uploads" folder).

#include "init_tls_command.h"
#include "serve_command.h"
#include "usage.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        print_usage(args.empty() ? stderr : stdout);
        return args.empty() ? 2 : 0;
    }
    const std::string command = args[0];
    if (command == "init-tls")
        return run_init_tls(std::vector<std::string>(args.begin() + 1, args.end()));
    if (command == "serve")
        return run_serve(std::vector<std::string>(args.begin() + 1, args.end()));
    if (command.rfind("--", 0) == 0)
        return run_serve(args);
    print_usage(stderr);
    return 2;
}
