// Test fixtures over a real JACK server: the server of the test's own (JackServer.h) and the
// clients that receive and send on it (JackTestClients.h).
//
// Typical use:
//
//   class MyTest : public patchloft::test::JackTest {};   // starts a server in SetUp
//   TEST_F(MyTest, Arrives) {
//       patchloft::test::JackTestReceiver rx("rx");
//       ... send to rx.PortName() ...
//       ASSERT_TRUE(rx.WaitFor(1, std::chrono::seconds(5)));
//       EXPECT_EQ(rx.Messages()[0].bytes, expected);
//   }
#pragma once

#include "JackServer.h"
#include "JackTestClients.h"
