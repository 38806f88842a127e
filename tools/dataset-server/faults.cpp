/*
 * Turns the text of a fault option into a rule and picks the rule for a request.
 * parse_fault_rule() cuts the text at its colons, checks the role, then fills the fields its kind
 * needs. find_fault() scans the rules in order, so an earlier match hides later ones.
 */
#include "faults.h"

#include <fstream>
#include <sstream>

// Cuts at most max_parts - 1 times, so the last part keeps further separators: "a:b:c" in 2 parts
// gives "a" and "b:c". Empty text gives one empty part.
static std::vector<std::string> split(const std::string& text, char sep, size_t max_parts)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (parts.size() + 1 < max_parts) {
        const size_t end = text.find(sep, start);
        if (end == std::string::npos)
            break;
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    parts.push_back(text.substr(start));
    return parts;
}

bool parse_fault_rule(const std::string& text, FaultRule* rule, std::string* error)
{
    std::vector<std::string> parts = split(text, ':', 4);
    if (parts.size() == 4 && parts[0] == "body") {
        // TYPE:FILE; the file name may contain ':' itself.
        const std::vector<std::string> rest = split(parts[3], ':', 2);
        // For "body:any:/a:text/plain:x:y" the fourth part gives way to "text/plain" and "x:y",
        // making the five parts that the body branch expects.
        parts.pop_back();
        parts.insert(parts.end(), rest.begin(), rest.end());
    }
    if (parts.size() < 3) {
        *error = "expected KIND:ROLE:MATCH[...]";
        return false;
    }
    rule->role = parts[1];
    rule->match = parts[2];
    if (rule->role != "index" && rule->role != "download" && rule->role != "upload" && rule->role != "any") {
        *error = "unknown role " + rule->role;
        return false;
    }
    const std::string& kind = parts[0];
    if (kind == "status" && parts.size() == 4) {
        rule->kind = FaultRule::Status;
        try {
            rule->status = std::stoi(parts[3]);
        } catch (...) {
            *error = "bad status code";
            return false;
        }
        return true;
    }
    if (kind == "stall" && parts.size() == 3) {
        rule->kind = FaultRule::Stall;
        return true;
    }
    if (kind == "redirect" && parts.size() == 4) {
        rule->kind = FaultRule::Redirect;
        rule->location = parts[3];
        return true;
    }
    if (kind == "drop" && parts.size() == 3) {
        rule->kind = FaultRule::Drop;
        return true;
    }
    if (kind == "body" && parts.size() == 5) {
        rule->kind = FaultRule::Body;
        rule->content_type = parts[3];
        // Read once, here: later changes to the file do not reach the rule.
        std::ifstream in(parts[4], std::ios::binary);
        if (!in) {
            *error = "cannot read " + parts[4];
            return false;
        }
        std::ostringstream content;
        content << in.rdbuf();
        rule->body = content.str();
        return true;
    }
    *error = "unknown fault " + text;
    return false;
}

const FaultRule* find_fault(const std::vector<FaultRule>& rules, const std::string& role, const std::string& path)
{
    for (const FaultRule& rule : rules) {
        // An empty match is found in every path. The pointer returned stays valid only while the
        // vector is unchanged.
        if ((rule.role == "any" || rule.role == role) && path.find(rule.match) != std::string::npos)
            return &rule;
    }
    return nullptr;
}
