#pragma once

#include <string>
#include <vector>

// Faults for testing clients, switched on with --fault (never by default). Each rule
// applies to requests of one role whose decoded path contains `match`:
//   status:ROLE:MATCH:CODE          answer with that status and a short text body
//   stall:ROLE:MATCH                 never answer (hold the request until shutdown)
//   drop:ROLE:MATCH                  announce the full length, send half the body, hang up
//   body:ROLE:MATCH:TYPE:FILE        answer 200 with FILE's content as content type TYPE
//   redirect:ROLE:MATCH:URL          answer 302 to URL
// ROLE is index, download, upload or any.
struct FaultRule {
    enum Kind { Status, Stall, Drop, Body, Redirect } kind = Status;
    std::string role;
    std::string match;
    int status = 500;
    std::string content_type;
    std::string body;
    std::string location;
};

// Parses one --fault value; returns false and sets `error` when it is malformed.
bool parse_fault_rule(const std::string& text, FaultRule* rule, std::string* error);

// The first rule that applies to a request, or null.
const FaultRule* find_fault(const std::vector<FaultRule>& rules, const std::string& role, const std::string& path);
