#include "Backend.h"
#include "TestSupport.h"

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

namespace {

}  // namespace

// Shortening cuts between characters, wherever the 31-byte field would fall: names of two-,
// three- and four-byte characters, shifted by one byte so that each cut position is met.
TEST(PortNames, LongUtf8NamesAreShortenedBetweenCharacters)
{
    const std::vector<std::string> characters = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x8E\xB9"};  // é € 🎹
    for (const auto& character : characters) {
        for (int shift = 0; shift < 4; ++shift) {
            std::string name(static_cast<size_t>(shift), 'a');
            while (name.size() < 80)
                name += character;
            name += std::string(static_cast<size_t>(shift), 'z');
            const auto names = MakePortNames({{name, name, "x"}, {"other", "other", "y"}});
            EXPECT_LE(names[0].size(), 31u);
            EXPECT_TRUE(support::ValidUtf8(names[0])) << "shift " << shift << ": " << names[0];
            EXPECT_NE(names[0].find('~'), std::string::npos);
        }
    }
}

// The numbers that keep names apart never give a name another port already has.
TEST(PortNames, NumbersNeverCollideWithAnotherPortsName)
{
    // Two long names that differ only in the middle are the same once shortened.
    const std::string middle1 = std::string(30, 'p') + "1" + std::string(30, 's');
    const std::string middle2 = std::string(30, 'p') + "2" + std::string(30, 's');
    const auto names = MakePortNames({
        {"a", "", "1"}, {"a", "", "2"}, {"a #2", "", "3"},  // the second "a" cannot be "a #2"
        {middle1, middle1, "4"}, {middle2, middle2, "5"},
    });
    EXPECT_EQ(names[0], "a");
    EXPECT_EQ(names[2], "a #2");
    EXPECT_EQ(names[1], "a #3");
    const std::set<std::string> distinct(names.begin(), names.end());
    EXPECT_EQ(distinct.size(), names.size());
    for (const auto& n : names)
        EXPECT_LE(n.size(), 31u) << n;
}
