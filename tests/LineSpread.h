#pragma once

// Timing figures: how far points stray from the least-squares line through them.
#include <algorithm>
#include <cmath>
#include <vector>

namespace linespread
{
// Distances (ms) of the points (x, y in seconds) from their least-squares line, sorted.
inline std::vector<double> aroundLine (const std::vector<double>& x, const std::vector<double>& y)
{
    const auto n = (double) x.size();
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        sx += x[i];
        sy += y[i];
        sxx += x[i] * x[i];
        sxy += x[i] * y[i];
    }
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx), offset = (sy - slope * sx) / n;
    std::vector<double> ms;
    for (size_t i = 0; i < x.size(); ++i)
        ms.push_back (std::abs (y[i] - offset - slope * x[i]) * 1000.0);
    std::sort (ms.begin(), ms.end());
    return ms;
}

// The same against the points' order: y[i] stands at x = i.
inline std::vector<double> aroundLine (const std::vector<double>& y)
{
    std::vector<double> x (y.size());
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = (double) i;
    return aroundLine (x, y);
}

// Distances (ms) of values (seconds) from their median, sorted: how they scatter about a
// constant offset.
inline std::vector<double> aroundMedian (std::vector<double> values)
{
    std::vector<double> ms;
    if (values.empty())
        return ms;
    auto sorted = values;
    std::sort (sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    for (const double v : values)
        ms.push_back (std::abs (v - median) * 1000.0);
    std::sort (ms.begin(), ms.end());
    return ms;
}

// A share (0.5, 0.99) of sorted values; -1 when there are none.
inline double share (const std::vector<double>& sorted, double fraction)
{
    return sorted.empty() ? -1.0 : sorted[std::min (sorted.size() - 1, (size_t) (fraction * (double) sorted.size()))];
}
} // namespace linespread
