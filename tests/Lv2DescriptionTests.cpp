// Reads the built LV2 bundle's description with serd's Turtle reader (a parser we did
// not write) and checks every parameter against the processor's own.
#include "FakeMidiOutputs.h"
#include "core/MonitorProcessor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <regex>
#include <string>
#include <vector>

#ifndef ORVO_LV2_TTL
#error "ORVO_LV2_TTL must name the bundle's dsp.ttl"
#endif

namespace
{
// subject -> predicate -> objects, from N-Triples
using Triples = std::map<std::string, std::multimap<std::string, std::string>>;

// Runs serdi through a shell and sorts its N-Triples output into the map, one line per triple. If
// the pipe can't be opened the map comes back empty, so both tests assert that it isn't before
// looking anything up.
Triples readTurtle (const std::string& path)
{
    Triples triples;
    const auto command = "serdi -i turtle -o ntriples '" + path + "'";
    FILE* pipe = popen (command.c_str(), "r");
    if (pipe == nullptr)
        return triples;
    // The subject and object are kept as written, with angle brackets, quotes and datatype, while
    // the predicate loses its brackets. Lookups must therefore use "<...>" for a subject and the
    // bare address for a predicate.
    const std::regex line (R"(^(\S+) <([^>]+)> (.+) \.$)");
    char buffer[4096];
    while (fgets (buffer, sizeof (buffer), pipe) != nullptr)
    {
        // fgets leaves the newline on, and the pattern has to match the whole text up to the final
        // dot.
        std::string text (buffer);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        std::smatch m;
        if (std::regex_match (text, m, line))
            triples[m[1]].emplace (m[2], m[3]);
    }
    // pclose waits for serdi and gives its exit status, so a parse error or a missing serdi fails
    // here.
    EXPECT_EQ (pclose (pipe), 0) << "serdi could not read " << path;
    return triples;
}

const std::string lv2 = "http://lv2plug.in/ns/lv2core#";
const std::string rdfs = "http://www.w3.org/2000/01/rdf-schema#";
const std::string rdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";

// For predicates with a single object. A missing subject or predicate gives an empty string, which
// number() turns into NaN; NaN equals nothing, so the caller's EXPECT_EQ fails.
std::string one (const Triples& t, const std::string& subject, const std::string& predicate)
{
    const auto s = t.find (subject);
    if (s == t.end())
        return {};
    const auto p = s->second.find (predicate);
    return p == s->second.end() ? std::string() : p->second;
}

// "2"^^<...#integer> or "0.5"^^<...#decimal> -> 2.0, 0.5
double number (const std::string& literal)
{
    // The search starts past the opening quote: for "0.5" in quotes the closing one is at 4, and
    // the 3 characters from 1 are parsed.
    const auto end = literal.find ('"', 1);
    return literal.size() > 1 && end != std::string::npos ? std::stod (literal.substr (1, end - 1)) : std::nan ("");
}

std::string text (const std::string& literal)
{
    // Searching from the back drops a language tag or datatype, and a quote inside the label
    // doesn't cut it short.
    const auto end = literal.rfind ('"');
    return literal.size() > 1 && end > 0 ? literal.substr (1, end - 1) : std::string();
}
} // namespace

TEST (Lv2Description, RangesDefaultsAndMenuEntriesAreTheParametersOwn)
{
    const auto triples = readTurtle (ORVO_LV2_TTL);
    ASSERT_FALSE (triples.empty());

    FakeMidiOutputs midi;
    MonitorProcessor processor (midi, orvoltc::OutputBridge::Start::never);

    int checked = 0;
    for (auto* base : processor.getParameters())
    {
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (base);
        ASSERT_NE (param, nullptr);
        const auto id = param->getParameterID().toStdString();
        const auto subject = "<https://orvo-software/plugins/ltc-monitor:" + id + ">";
        SCOPED_TRACE (id);
        // Stops the test here, as triples.at (subject) below would throw.
        ASSERT_TRUE (triples.count (subject));

        const auto& range = param->getNormalisableRange();
        EXPECT_EQ (number (one (triples, subject, lv2 + "minimum")), range.start);
        EXPECT_EQ (number (one (triples, subject, lv2 + "maximum")), range.end);
        // getDefaultValue() is normalised to 0..1, the description is in the parameter's own
        // units. The comparison is exact, a parsed double against a float: 0.1 in the text would
        // not equal 0.1f.
        EXPECT_EQ (number (one (triples, subject, lv2 + "default")), param->convertFrom0to1 (param->getDefaultValue()));

        // Each menu entry: the label is what the parameter shows at the value a host writes.
        std::vector<double> values;
        // A scale point's object is itself a subject, whose own triples hold the value and the
        // label.
        const auto points = triples.at (subject).equal_range (lv2 + "scalePoint");
        for (auto it = points.first; it != points.second; ++it)
        {
            const double value = number (one (triples, it->second, rdf + "value"));
            const auto label = text (one (triples, it->second, rdfs + "label"));
            EXPECT_EQ (label, param->getText (param->convertTo0to1 ((float) value), 1024).toStdString()) << "at " << value;
            values.push_back (value);
        }
        // Stepped parameters need an entry for each step; the limit leaves out those with too many
        // steps for a menu.
        if (param->getNumSteps() < 1000 && (param->isDiscrete() || param->isBoolean()))
        {
            ASSERT_EQ (values.size(), (size_t) param->getNumSteps());
            std::sort (values.begin(), values.end());
            EXPECT_EQ (values.front(), range.start);
            EXPECT_EQ (values.back(), range.end);
        }
        ++checked;
    }
    // Changes with the parameter list; it also keeps an empty list from passing.
    EXPECT_EQ (checked, 13);

    // The output mode, spelled out: a host that writes the labelled value gets that mode.
    const auto outMode = "<https://orvo-software/plugins/ltc-monitor:OUTMODE>";
    // The loop above would still pass if processor and description changed together; these fixed
    // numbers would not.
    std::map<std::string, double> entries;
    const auto points = triples.at (outMode).equal_range (lv2 + "scalePoint");
    for (auto it = points.first; it != points.second; ++it)
        entries[text (one (triples, it->second, rdfs + "label"))] = number (one (triples, it->second, rdf + "value"));
    EXPECT_EQ (entries, (std::map<std::string, double> { { "MUTED", 0.0 }, { "INPUT THRU", 1.0 }, { "REGEN LTC", 2.0 } }));
}

TEST (Lv2Description, NoAuthorLinkPointsAtTheDescriptionItself)
{
    const auto triples = readTurtle (ORVO_LV2_TTL);
    ASSERT_FALSE (triples.empty());
    const std::string foaf = "http://xmlns.com/foaf/0.1/";
    int authors = 0;
    for (const auto& [subject, properties] : triples)
        for (const auto& [predicate, object] : properties)
        {
            authors += predicate == foaf + "name" ? 1 : 0;
            if (predicate == foaf + "homepage" || predicate == foaf + "mbox")
            {
                // An empty reference in Turtle resolves to the file being read, so such a link
                // would come out naming dsp.ttl.
                EXPECT_EQ (object.find ("dsp.ttl"), std::string::npos) << predicate << " " << object;
            }
        }
    EXPECT_GE (authors, 1) << "the author's name stays";
}

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    // Has to outlive RUN_ALL_TESTS, since the tests create a JUCE processor.
    juce::ScopedJuceInitialiser_GUI gui;
    return RUN_ALL_TESTS();
}
