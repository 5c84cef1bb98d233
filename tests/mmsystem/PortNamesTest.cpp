#include "Backend.h"

#include <gtest/gtest.h>

#include <set>

using mmsys::MakePortNames;
using mmsys::PortInfo;

TEST(PortNames, OwnNameWhereUniqueQualifiedWhereNot)
{
    const std::vector<PortInfo> ports = {
        {"Midi Through Port-0", "Midi Through:Midi Through Port-0", "14:0"},
        {"VirMIDI 1-0", "Virtual Raw MIDI 1-0:VirMIDI 1-0", "16:0"},
        {"in", "BCR2000:in", "bcr:in"},
        {"in", "BCF2000:in", "bcf:in"},
    };
    const auto names = MakePortNames(ports);
    EXPECT_EQ(names[0], "Midi Through Port-0");
    EXPECT_EQ(names[1], "VirMIDI 1-0");
    EXPECT_EQ(names[2], "BCR2000:in");
    EXPECT_EQ(names[3], "BCF2000:in");
}

TEST(PortNames, AlwaysShortEnoughAndDistinct)
{
    const std::string longClient(40, 'c');
    std::vector<PortInfo> ports;
    for (int i = 0; i < 5; ++i)  // same long qualified names: only a number tells them apart
        ports.push_back({"port", longClient + ":port", std::to_string(i)});
    ports.push_back({std::string(50, 'z'), std::string(50, 'z'), "x"});
    const auto names = MakePortNames(ports);
    std::set<std::string> distinct(names.begin(), names.end());
    EXPECT_EQ(distinct.size(), names.size());
    for (const auto& n : names)
        EXPECT_LE(n.size(), 31u) << n;
    EXPECT_EQ(names[5].front(), 'z');
}
