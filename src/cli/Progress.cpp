#include "Progress.h"

#include "Sending.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>

namespace cli {

namespace {
// The cost of a part of the job in microseconds: the pause after each message plus each
// byte at the rate.
double Cost(int messages, int64_t bytes, const ProgressLine::Pace& pace)
{
    using Us = std::chrono::duration<double, std::micro>;
    return static_cast<double>(messages) * Us(pace.pause).count() +
           static_cast<double>(bytes) * 1e6 / static_cast<double>(std::max(1, pace.bytesPerSecond));
}
}  // namespace

std::string FormatDuration(std::chrono::steady_clock::duration duration)
{
    // The form is chosen on the rounded time, so 9.96 s is "10 s" and 59.6 s "1 min 00 s".
    const double seconds = std::chrono::duration<double>(duration).count();
    const long long tenths = std::llround(seconds * 10);
    const long long whole = std::llround(seconds);
    char text[48];
    if (tenths < 100)
        std::snprintf(text, sizeof text, "%lld.%lld s", tenths / 10, tenths % 10);
    else if (whole < 60)
        std::snprintf(text, sizeof text, "%lld s", whole);
    else
        std::snprintf(text, sizeof text, "%lld min %02lld s", whole / 60, whole % 60);
    return text;
}

ProgressLine::ProgressLine(std::ostream& err, bool enabled, Pace pace) : FErr(err), FEnabled(enabled), FPace(pace) {}

ProgressLine::Clock::duration ProgressLine::Remaining(const loader::SendProgress& progress, Clock::duration elapsed,
                                                     Pace pace)
{
    const double done = Cost(progress.message, progress.bytesSent, pace);
    const double left = Cost(progress.messages - progress.message, progress.bytesTotal - progress.bytesSent, pace);
    if (done <= 0 || left <= 0)
        return Clock::duration::zero();
    const double ratio = left / done;
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
        std::chrono::duration<double>(elapsed).count() * ratio));
}

std::string ProgressLine::Text(const loader::SendProgress& progress, Clock::duration elapsed, Pace pace)
{
    return "message " + std::to_string(progress.message) + " of " + std::to_string(progress.messages) + ", " +
           std::to_string(progress.bytesSent) + " of " + std::to_string(progress.bytesTotal) + " bytes, " +
           FormatDuration(elapsed) + " elapsed, " + FormatDuration(Remaining(progress, elapsed, pace)) + " left";
}

void ProgressLine::Update(const loader::SendProgress& progress)
{
    if (!FEnabled)
        return;
    // Carriage return and "erase to the end of the line" redraw it in place.
    FErr << '\r' << Text(progress, Elapsed(), FPace) << "\x1b[K" << std::flush;
    FDrawn = true;
}

void ProgressLine::Clear()
{
    if (!FDrawn)
        return;
    FErr << "\r\x1b[K" << std::flush;
    FDrawn = false;
}

}  // namespace cli
