// The fixture of the window's tests over a real JACK server: the server of the test's own, the
// JACK backend as the service's only one, and fresh port lists; the window's forms go after.
#pragma once

#include "Application.h"
#include "Backend.h"
#include "JackBackend.h"
#include "JackFixtures.h"
#include "PortLists.h"

#include <gtest/gtest.h>

#include <memory>

class WindowOverJack : public patchloft::test::JackTest {
protected:
    void SetUp() override
    {
        JackTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        support::FreePortLists();
        backend = mmsys::CreateJackBackend();
        ASSERT_NE(backend, nullptr) << "the JACK backend did not find the server:\n" << FServer.Output();
        mmsys::SetBackends({backend});
    }
    void TearDown() override
    {
        Application->DestroyForms();
        support::FreePortLists();
        mmsys::SetBackends({});
        backend.reset();
        JackTest::TearDown();
    }

    std::shared_ptr<mmsys::Backend> backend;
};
