/*
 * Checks that a string list keeps equal strings as separate entries, each with its own object
 * pointer, and raises on an index outside it.
 */
#include "Exception.h"
#include "StringList.h"

#include <gtest/gtest.h>

TEST(StringList, KeepsOrderDuplicatesAndObjects)
{
    TStringList l;
    int a = 0;
    EXPECT_EQ(l.AddObject("Port", nullptr), 0);
    EXPECT_EQ(l.AddObject("Port", &a), 1);
    EXPECT_EQ(l.Count(), 2);
    EXPECT_EQ(l.Strings(1), "Port");
    EXPECT_EQ(l.Objects(0), nullptr);
    EXPECT_EQ(l.Objects(1), &a);
    l.SetObject(0, &a);
    EXPECT_EQ(l.Objects(0), &a);
}

TEST(StringList, IndexOutsideRaisesWithTheIndex)
{
    TStringList l;
    l.Add("x");
    // With one item only index 0 is valid, so 1 is the first past the end.
    for (const int index : {-1, 1, 7}) {
        try {
            (void)l.Objects(index);
            FAIL() << index;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), "List index out of bounds (" + std::to_string(index) + ")");
        }
    }
}
