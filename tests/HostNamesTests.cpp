// Which Host headers the status page answers: its own names only, so that a page of another
// site that points its name at this machine (DNS rebinding) reads nothing.
#include "status/HostNames.h"

#include <gtest/gtest.h>

using namespace orvostatus;

TEST (HostNames, APageAnswersToItsOwnNamesOnly)
{
    struct Row
    {
        const char* address; // where the page listens
        std::vector<std::string> more;
        const char* host;
        bool answered;
    };
    const std::vector<std::string> machine { "stage-pc", "stage-pc.local", "192.168.1.20", "fe80::1" };
    for (const auto& row : std::vector<Row> {
             { "127.0.0.1", {}, "127.0.0.1:8080", true },
             { "127.0.0.1", {}, "LOCALHOST:8080", true },
             { "127.0.0.1", {}, "[::1]:8080", true },
             { "127.0.0.1", {}, "localhost.:8080", true },
             { "127.0.0.1", {}, "", true }, // an HTTP/1.0 tool that sends none (a browser always does)
             { "127.0.0.1", {}, "evil.example", false },
             { "127.0.0.1", {}, "evil.example:8080", false },
             { "127.0.0.1", {}, "127.0.0.1.nip.io:8080", false },
             { "127.0.0.1", {}, "192.168.1.20:8080", false },
             { "127.0.0.5", {}, "127.0.0.5:8080", true },
             { "0.0.0.0", machine, "192.168.1.20:8080", true },
             { "0.0.0.0", machine, "Stage-PC:8080", true },
             { "0.0.0.0", machine, "stage-pc.local", true },
             { "0.0.0.0", machine, "[fe80::1]:8080", true },
             { "0.0.0.0", machine, "0.0.0.0:8080", false },
             { "0.0.0.0", machine, "stage-pc.evil.example", false },
             { "0.0.0.0", { "clock.show.lan" }, "clock.show.lan:8080", true },
             { "192.168.1.20", {}, "192.168.1.20:8080", true },
         })
        EXPECT_EQ (hostAllowed (row.host, hostNamesFor (row.address, row.more)), row.answered) << row.address << " asked as " << row.host;
}
