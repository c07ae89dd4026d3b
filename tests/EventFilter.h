#pragma once

#include "timeline/OutputEvent.h"

#include <vector>

// The events of one kind, in the order they were made.
inline std::vector<OutputEvent> eventsOfKind (const std::vector<OutputEvent>& events, OutputEventKind kind)
{
    std::vector<OutputEvent> out;
    for (const auto& e : events)
        if (e.kind == static_cast<uint8_t> (kind))
            out.push_back (e);
    return out;
}
