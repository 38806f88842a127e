/*
 * Fills ServeOptions from the command line in one pass, then checks the options against each other
 * and adds defaults. The later steps need the whole line read, since options may come in any
 * order. A repeated option replaces its earlier value, except --fault, which adds a rule. On false
 * a message has been printed and `o` may be partly filled.
 */
#include "server_options.h"

#include "path_rules.h"
#include "tls_files.h"

#include <cstdio>
#include <utility>

bool parse_int(const std::string& text, int min, int max, int* value)
{
    // stoi throws on text without a number and on one too large for an int; both end as false. It
    // also stops quietly at the first other character, so `used` is compared with the length:
    // "80x" uses 2 of 3 and is refused. `value` changes just on success.
    try {
        size_t used = 0;
        const int v = std::stoi(text, &used);
        if (used != text.size() || v < min || v > max)
            return false;
        *value = v;
        return true;
    } catch (...) {
        return false;
    }
}

bool parse_serve_options(const std::vector<std::string>& args, ServeOptions* o)
{
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // An option that needs a value but stands last matches no branch and ends as a bad option.
        // `a` still names the option after ++i has moved on to the value, so the message below
        // shows the name.
        const bool has_value = i + 1 < args.size();
        bool ok = true;
        if (a == "--root" && has_value)
            o->root = args[++i];
        else if (a == "--host" && has_value)
            o->host = args[++i];
        else if (a == "--index-port" && has_value)
            ok = parse_int(args[++i], 0, 65535, &o->index_port);
        else if (a == "--download-port" && has_value)
            ok = parse_int(args[++i], 0, 65535, &o->download_port);
        else if (a == "--upload-port" && has_value)
            ok = parse_int(args[++i], 0, 65535, &o->upload_port);
        else if (a == "--cert" && has_value)
            o->cert = args[++i];
        else if (a == "--key" && has_value)
            o->key = args[++i];
        else if (a == "--threads" && has_value)
            ok = parse_int(args[++i], 1, 1024, &o->threads);
        else if (a == "--max-upload-mb" && has_value)
            ok = parse_int(args[++i], 1, 1 << 20, &o->max_upload_mb);
        else if (a == "--request-timeout" && has_value)
            ok = parse_int(args[++i], 1, 3600, &o->request_timeout);
        else if (a == "--max-connections-per-address" && has_value)
            ok = parse_int(args[++i], 1, 100000, &o->max_per_address);
        else if (a == "--digest-cache" && has_value)
            o->digest_cache = args[++i];
        else if (a == "--s3-endpoint" && has_value)
            o->s3_endpoint = args[++i];
        else if (a == "--s3-bucket" && has_value)
            o->s3_bucket = args[++i];
        else if (a == "--s3-prefix" && has_value)
            o->s3_prefix = args[++i];
        else if (a == "--s3-region" && has_value)
            o->s3_region = args[++i];
        else if (a == "--s3-ca-file" && has_value)
            o->s3_ca_file = args[++i];
        else if (a == "--s3-redirect")
            o->s3_redirect = true;
        else if (a == "--s3-redirect-seconds" && has_value)
            ok = parse_int(args[++i], 1, 604800, &o->s3_redirect_seconds);
        else if (a == "--verbose")
            o->verbose = true;
        else if (a == "--exit-on-stdin-eof")
            o->exit_on_stdin_eof = true;
        else if (a == "--fault" && has_value) {
            FaultRule rule;
            std::string error;
            if (!parse_fault_rule(args[++i], &rule, &error)) {
                std::fprintf(stderr, "--fault %s: %s\n", args[i].c_str(), error.c_str());
                return false;
            }
            o->faults.push_back(std::move(rule));
        } else
            ok = false;
        if (!ok) {
            std::fprintf(stderr, "bad option: %s\n", a.c_str());
            return false;
        }
    }
    const bool s3 = !o->s3_endpoint.empty() || !o->s3_bucket.empty();
    // Either S3 option selects the bucket, and then both are required and --root is refused. A
    // bucket without an endpoint therefore fails here, which lets run_serve tell the two modes
    // apart by the endpoint alone.
    if (s3 ? o->s3_endpoint.empty() || o->s3_bucket.empty() || !o->root.empty() : o->root.empty()) {
        std::fprintf(stderr, "give either --root, or --s3-endpoint and --s3-bucket\n");
        return false;
    }
    // S3Storage expects a prefix without outer slashes: "/data/v1/" becomes "data/v1", and "/"
    // becomes empty, which means the whole bucket. The path check comes after the trimming, so
    // outer slashes are not held against the prefix.
    while (!o->s3_prefix.empty() && o->s3_prefix.back() == '/')
        o->s3_prefix.pop_back();
    while (!o->s3_prefix.empty() && o->s3_prefix.front() == '/')
        o->s3_prefix.erase(0, 1);
    if (!o->s3_prefix.empty() && !is_publishable_path(o->s3_prefix)) {
        std::fprintf(stderr, "--s3-prefix must be a plain path\n");
        return false;
    }
    // Each file gets its default separately, so giving one option leaves the other at its default.
    // Whether the files exist is checked in run_serve.
    if (o->cert.empty())
        o->cert = default_tls_dir() + "/server.pem";
    if (o->key.empty())
        o->key = default_tls_dir() + "/server.key";
    return true;
}
