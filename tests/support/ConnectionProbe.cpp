/*
 * Tests a link by trial: one numbered probe, a wait for it, then the next number.
 */
#include "ConnectionProbe.h"

namespace support {

bool WaitCarries(const std::function<void(uint8_t n)>& send,
                 const std::function<bool(uint8_t n, std::chrono::milliseconds within)>& came)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (uint8_t n = 0;; n = static_cast<uint8_t>((n + 1) & 0x7F)) {
        send(n);
        if (came(n, std::chrono::milliseconds(250)))
            return true;
        // Looked at after the wait, so at least one probe is always sent.
        if (std::chrono::steady_clock::now() >= until)
            return false;
    }
}

}  // namespace support
