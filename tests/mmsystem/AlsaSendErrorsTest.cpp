// The errors of a sequencer send that tell that the receiving port has gone (a USB unit
// unplugged) from those that are a failure of their own.
#include "AlsaSequencer.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(AlsaSendErrors, ThoseOfAnUnpluggedDeviceMeanThePortHasGone)
{
    struct Case {
        int err;
        bool gone;
    };
    const Case cases[] = {
        {-ENOENT, true},      // the device's client or port already removed
        {-ENXIO, true},       // no such device behind the port
        {-ENODEV, true},      // the device has gone
        {-ESHUTDOWN, true},   // its endpoint shut down
        {-EIO, true},         // its last transfer failed
        {-EAGAIN, false},     // a full buffer: waited for, never gone
        {-EINTR, false},      // tried again
        {-ENOMEM, false},     // a failure of its own
        {-EINVAL, false},
        {-EPERM, false},
        {-EFAULT, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mmsys::SendMeansGone(c.err), c.gone) << "errno " << -c.err;
}

}  // namespace
