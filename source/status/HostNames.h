#pragma once

#include <string>
#include <vector>

namespace orvostatus
{
// The names a request's Host header may carry for a page listening on `address`: the
// loopback names and the address itself, and `more` (lower case, without a port).
std::vector<std::string> hostNamesFor (const std::string& address, const std::vector<std::string>& more);

// Whether a Host header ("name", "name:port", "[v6]:port"; empty where a client sent none,
// as HTTP/1.0 tools may, which no browser does) names one of `allowed`.
bool hostAllowed (const std::string& hostHeader, const std::vector<std::string>& allowed);

// Whether `address` is one only this machine reaches (127.0.0.0/8, ::1, localhost).
bool isLoopback (const std::string& address);
} // namespace orvostatus
