// Build step for the LV2 bundle: this framework version writes the scale points of
// discrete parameters (menu entries such as the output mode's) at their normalised
// values 0..1, while the parameter's range and the values a host writes are the
// real ones (0..2 for the output mode). A host building a menu from the labels then
// picks the wrong entries. This rewrites each scale point to min + v * (max - min)
// of its own parameter, in place. Values already above 1 mean the file is fixed.
// It also drops the author's homepage and mailbox when the framework wrote them empty
// ("<>", which a reader resolves to dsp.ttl itself).
//
// usage: orvo-lv2-scale-points path/to/dsp.ttl
#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace
{
std::optional<double> numberAfter (const std::string& block, const std::string& key)
{
    const auto at = block.find (key);
    if (at == std::string::npos)
        return std::nullopt;
    try
    {
        return std::stod (block.substr (at + key.size()));
    }
    catch (...)
    {
        return std::nullopt;
    }
}

std::string formatNumber (double v)
{
    if (std::abs (v - std::round (v)) < 1e-9)
        return std::to_string ((long long) std::llround (v));
    std::ostringstream out;
    out.precision (9);
    out << v;
    return out.str();
}

// One subject block ("plug:X ... ."): its scale point values, denormalised.
std::string fixBlock (const std::string& block)
{
    const std::string valueKey = "rdf:value ";
    const auto minimum = numberAfter (block, "lv2:minimum ");
    const auto maximum = numberAfter (block, "lv2:maximum ");
    if (!minimum || !maximum || block.find ("lv2:scalePoint") == std::string::npos)
        return block;

    std::vector<std::pair<size_t, size_t>> spans; // value positions and lengths
    double largest = 0.0;
    for (size_t at = block.find (valueKey); at != std::string::npos; at = block.find (valueKey, at + 1))
    {
        const size_t start = at + valueKey.size();
        size_t used = 0;
        const double v = std::stod (block.substr (start), &used);
        largest = std::max (largest, v);
        spans.emplace_back (start, used);
    }
    if (spans.empty() || largest > 1.0)
        return block;

    std::string out = block;
    for (auto it = spans.rbegin(); it != spans.rend(); ++it)
    {
        const double v = std::stod (block.substr (it->first, it->second));
        out.replace (it->first, it->second, formatNumber (*minimum + v * (*maximum - *minimum)));
    }
    return out;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s dsp.ttl\n", argv[0]);
        return 2;
    }

    std::ifstream in (argv[1], std::ios::binary);
    if (!in)
    {
        std::fprintf (stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    std::stringstream whole;
    whole << in.rdbuf();
    const std::string text = whole.str();
    in.close();

    std::string fixed;
    std::string withoutEmptyLinks;
    std::istringstream lines (text);
    for (std::string line; std::getline (lines, line);)
        if (line.find ("foaf:homepage <> ;") == std::string::npos && line.find ("foaf:mbox <> ;") == std::string::npos)
            withoutEmptyLinks += line + "\n";
    if (!text.empty() && text.back() != '\n')
        withoutEmptyLinks.pop_back();
    size_t begin = 0;
    while (begin < withoutEmptyLinks.size())
    {
        auto end = withoutEmptyLinks.find ("\n\n", begin);
        end = end == std::string::npos ? withoutEmptyLinks.size() : end + 2;
        fixed += fixBlock (withoutEmptyLinks.substr (begin, end - begin));
        begin = end;
    }

    if (fixed == text)
        return 0;
    std::ofstream out (argv[1], std::ios::binary | std::ios::trunc);
    out << fixed;
    return out ? 0 : 1;
}
