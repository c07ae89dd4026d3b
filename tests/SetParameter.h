#pragma once

#include "core/MonitorProcessor.h"

// Sets a parameter to a real value the way a host or the editor does.
inline void setParameter (MonitorProcessor& p, const char* id, float value)
{
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}
