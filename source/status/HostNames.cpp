/*
 * Decides whether a request's Host header names this server. hostNamesFor() builds the list and
 * hostAllowed() looks the header up in it; both bring names to one form with withoutPort(), so a
 * plain string comparison is enough and the port plays no part.
 */
#include "HostNames.h"

#include <algorithm>
#include <cctype>

namespace orvostatus
{
namespace
{
std::string lowerCase (std::string s)
{
    std::transform (s.begin(), s.end(), s.begin(), [] (unsigned char c) { return static_cast<char> (std::tolower (c)); });
    return s;
}

// "[::1]:8080" -> "[::1]", "name:8080" -> "name", a trailing dot of a fully qualified name gone.
std::string withoutPort (const std::string& host)
{
    std::string name = host;
    // A name with two or more colons and no bracket is kept whole, as a bare IPv6 address has no
    // port to cut: "::1" stays "::1".
    if (!name.empty() && name.front() == '[')
        name = name.substr (0, name.find (']') == std::string::npos ? name.size() : name.find (']') + 1);
    else if (const auto colon = name.find (':'); colon != std::string::npos && name.find (':', colon + 1) == std::string::npos)
        name = name.substr (0, colon);
    // Comes after the port is cut, so that "name.:8080" loses its dot as well.
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    return lowerCase (name);
}
} // namespace

bool isLoopback (const std::string& address)
{
    const auto a = lowerCase (address);
    return a.rfind ("127.", 0) == 0 || a == "::1" || a == "[::1]" || a == "localhost";
}

std::vector<std::string> hostNamesFor (const std::string& address, const std::vector<std::string>& more)
{
    std::vector<std::string> names { "127.0.0.1", "localhost", "[::1]" };
    // The wildcard address stands for every interface, so it adds no name of its own.
    if (address != "0.0.0.0" && !address.empty())
        names.push_back (withoutPort (address));
    // "fe80::1" has a second colon and becomes "[fe80::1]", while "box:8080" has one and ends as
    // "box".
    for (const auto& name : more)
        if (!name.empty())
            names.push_back (withoutPort (name.find (':') != std::string::npos && name.front() != '[' &&
                                                  name.find (':', name.find (':') + 1) != std::string::npos
                                              ? "[" + name + "]" // an IPv6 address as a Host header writes it
                                              : name));
    return names;
}

bool hostAllowed (const std::string& hostHeader, const std::vector<std::string>& allowed)
{
    if (hostHeader.empty())
        return true;
    const auto name = withoutPort (hostHeader);
    return std::find (allowed.begin(), allowed.end(), name) != allowed.end();
}
} // namespace orvostatus
