#pragma once

#include "faults.h"

#include <string>
#include <vector>

// `text` as a whole number within [min, max]; false (and `value` untouched) otherwise.
bool parse_int(const std::string& text, int min, int max, int* value);

// The options of the serve command, with their defaults.
struct ServeOptions {
    std::string root;
    std::string host = "127.0.0.1";
    int index_port = 9441;
    int download_port = 9442;
    int upload_port = 9443;
    std::string cert;
    std::string key;
    int threads = 256;
    int max_upload_mb = 256;
    int request_timeout = 30;
    int max_per_address = 64;
    std::string digest_cache;
    bool verbose = false;
    bool exit_on_stdin_eof = false;
    std::vector<FaultRule> faults;
    std::string s3_endpoint;
    std::string s3_bucket;
    std::string s3_prefix;
    std::string s3_region = "us-east-1";
    std::string s3_ca_file;
    bool s3_redirect = false;
    int s3_redirect_seconds = 300;
};

// Reads the serve command's options into `o` and fills in the defaults that depend on
// others; false after saying on standard error what is wrong.
bool parse_serve_options(const std::vector<std::string>& args, ServeOptions* o);
