// The JACK output connection (see JackOutput.h and JackBackend.h).
#include "JackOutput.h"

#include "CablePacer.h"
#include "Deadline.h"
#include "JackBridges.h"
#include "JackConnection.h"
#include "JackFrames.h"

#include <jack/midiport.h>

#include <algorithm>
#include <chrono>
#include <mutex>

namespace mmsys {

namespace {

using namespace std::chrono_literals;

constexpr size_t kOutRing = 1 << 16;       // bytes of queued output per port
constexpr size_t kLongPiece = 512;         // piece size of a SysEx longer than one event
constexpr auto kStallMargin = 2000ms;      // no process cycle for this long: the server has stopped cycling
constexpr auto kCloseGrace = 250ms;        // a close after a stall waits this long for a cycle

const char kStalled[] = "JACK: the server stopped running its cycles";

class JackOutput final : public OutputConnection {
public:
    JackOutput(std::shared_ptr<JackClient> client, std::string target, bool restarted, JackClientForOpen reopen)
        : FClient(std::move(client)), FTarget(std::move(target)), FRestarted(restarted), FReopen(std::move(reopen))
    {
    }
    ~JackOutput() override
    {
        Disconnect();  // after a failed open; unregistering the port disconnects it as well
        Release();
    }

    Status Open()
    {
        if (FPort.ring == nullptr)
            FPort.ring = NewJackRing(kOutRing);
        if (FPort.ring == nullptr)
            return Status::Code(MMSYSERR_NOMEM);
        jack_client_t* c = FClient->Handle();
        {
            std::lock_guard lock(FClient->Mutex());
            const std::string name = "out-" + std::to_string(FClient->NextPortNumber());
            const auto port = FClient->Call(
                [c, name] { return jack_port_register(c, name.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0); });
            if (!port)
                return Status::Fail(FClient->DownText());
            FPort.port = *port;
            if (FPort.port == nullptr)
                return Status::Fail("JACK: cannot register an output port");
            if (!FClient->Attach(&FPort))
                return Status::Fail("JACK: too many ports are open");
            FAttached = true;
            const auto connected = FClient->Call([c, ours = std::string(jack_port_name(FPort.port)), target = FTarget] {
                return jack_connect(c, ours.c_str(), target.c_str());
            });
            if (!connected)
                return Status::Fail(FClient->DownText());
            const int r = *connected;
            if (r != 0 && r != EEXIST) {
                if (jack_port_by_name(c, FTarget.c_str()) == nullptr)
                    return Status::Fail(JackMissingPort(FTarget, FRestarted));
                return Status::Fail("JACK: cannot connect to " + FTarget);
            }
        }
        // The connection carries once the server has made it; one cycle after that tells the
        // largest event the port's buffer takes.
        if (!FClient->WaitConnected(FPort.port, FTarget, 2s) && !FClient->Down())
            return Status::Fail("JACK: cannot connect to " + FTarget);
        if (!FClient->WaitCycle(2s))
            return Status::Fail(FClient->Down() ? FClient->DownText() : "JACK: the server does not run its cycles");
        return Status::Ok();
    }

    Status SendShort(const uint8_t* bytes, size_t count) override
    {
        if (Status s = ReopenIfGone(); !s.ok())
            return s;
        const jack_time_t called = jack_get_time();  // the caller's timing, before any look at the port
        if (Status s = Check(); !s.ok())
            return s;
        if (Status s = Outcome(); !s.ok())
            return s;
        const Due due = MessageDue(count, called, true);
        return Queue(bytes, count, due.frame, due.after, true, nullptr);
    }

    // Returns once the message is queued and the cable would have carried it: the callback
    // writes it at its due frame, which may come later (see Outcome for what becomes of a write
    // it could not make).
    Status SendLong(const uint8_t* bytes, size_t count) override { return Long(bytes, count, true); }
    // Returns once the message is queued; the frame floor still keeps it to the cable's pace.
    Status SendLongAtOnce(const uint8_t* bytes, size_t count) override { return Long(bytes, count, false); }
    // Below the cable's rate each byte is its own event, due when the rate allows it, and a
    // send at once is paced as any other: a device slower than the cable takes no burst.
    Status SetRate(DWORD bytesPerSecond) override
    {
        FBytesPerSecond = bytesPerSecond;
        return Status::Ok();
    }

private:
    Status Long(const uint8_t* bytes, size_t count, bool paced)
    {
        // Below the cable's rate nothing goes at once: the device is slower than the cable, and
        // a caller that waits for an answer begins to wait once the bytes have left.
        paced = paced || FBytesPerSecond < kCableBytesPerSecond;
        if (Status s = ReopenIfGone(); !s.ok())
            return s;
        const jack_time_t called = jack_get_time();  // the caller's timing, before any look at the port
        const auto cableEnd =
            std::chrono::steady_clock::now() +
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(CableTime(paced ? count : 0, FBytesPerSecond));
        if (Status s = Check(); !s.ok())
            return s;
        if (Status s = Outcome(); !s.ok())
            return s;
        if (count == 0)
            return Status::Ok();
        if (FBridgeMost != 0 && count > FBridgeMost)
            return Status::Fail(JackTooLongForBridge(count));
        const jack_nframes_t rate = jack_get_sample_rate(FClient->Handle());
        const size_t most = MaxLongMessage(rate, FBytesPerSecond);
        if (count > most)
            return Status::Fail("JACK: a message of " + std::to_string(count) + " bytes is too long for this port (at most " +
                                std::to_string(most) + " bytes at " + std::to_string(rate) + " Hz" +
                                (FBytesPerSecond < kCableBytesPerSecond
                                     ? " and " + std::to_string(FBytesPerSecond) + " bytes a second)"
                                     : std::string(")")));
        const size_t maxEvent = FPort.maxEvent.load(std::memory_order_relaxed);
        if (maxEvent == 0)
            return Status::Fail("JACK: this port's buffer takes no events");
        const size_t oneEvent = std::min(maxEvent, kOutRing / 2);
        const size_t piece = FBytesPerSecond < kCableBytesPerSecond ? 1
                             : count <= oneEvent                     ? count
                                                                     : std::min(kLongPiece, oneEvent);
        const Due first = MessageDue(count, called, paced);
        for (size_t at = 0; at < count; at += piece) {
            const jack_nframes_t offset = CableOffsetFrames(at, rate, FBytesPerSecond);
            if (Status s = Queue(bytes + at, std::min(piece, count - at), first.frame + offset,
                                 at == 0 ? first.after : offset, at == 0, nullptr);
                !s.ok())
                return s;
        }
        return WaitCable(cableEnd);
    }

public:
    Status Close() override
    {
        // What is queued leaves first (short messages are not waited for when sent).
        // A server that stalls fails the close, drops what is queued and keeps the port open
        // (a later Close tries again); bytes for a target that has gone, or a server that has
        // shut down, have nowhere to go. A server that has run no cycle since a send found it
        // stalled answers no request either: given a moment to run one (it may just have
        // resumed), the close fails soon rather than wait for it, so that whoever closes after
        // the failed send can tell the failure without waiting for the server as well.
        if (FStalled && !FClient->Down() && FClient->Cycles() == FStallCycles && !FClient->WaitCycle(kCloseGrace))
            return Status::Fail(kStalled);
        if (!FClient->Down() && Check().ok()) {
            const Status s = WaitWritten(FPort.queued.load());
            if (!s.ok() && !FClient->Down() && Check().ok())
                return s;
            // An event the server refused after the last send returned: its failure is this
            // close's (once; the port stays open and a later close goes on).
            if (Status r = Refused(); !r.ok())
                return r;
        } else {
            Drop();
        }
        if (Status s = Disconnect(); !s.ok())
            return s;
        Release();
        return Status::Ok();
    }

private:
    // The server the port was on has gone: the port went with it. On the server there now (a
    // restarted one, or the one that stopped answering, running again) the port is opened anew
    // by the target's name, from a fresh start: nothing queued, no stall, a new pacing clock.
    // So is a port whose last such open failed (the target was not there yet, say).
    Status ReopenIfGone()
    {
        JackRenewal renewal = RenewJackClient(*FClient, FPort.port != nullptr, FReopen);
        if (renewal.client == nullptr)
            return renewal.status;
        Release();  // no request goes to the server that went
        FClient = std::move(renewal.client);
        FRestarted = renewal.restarted;
        jack_ringbuffer_reset(FPort.ring);
        FPort.queued.store(0);
        FPort.written.store(0);
        FPort.maxEvent.store(0);
        FPort.refused.store(0);
        FPort.dropTo.store(0);
        while (sem_trywait(&FPort.progress) == 0) {
        }
        FPrevSet = false;
        FPacing = JackPacingClock{};
        FStalled = false;
        if (Status s = Open(); !s.ok()) {
            Disconnect();
            Release();
            return s;
        }
        return Status::Ok();
    }

    // Disconnects while the callback still clears the port's buffer each cycle: a buffer left
    // alone would be read again by the target in every cycle until the port is gone.
    Status Disconnect()
    {
        if (FPort.port == nullptr || FClient->Down())
            return Status::Ok();
        std::lock_guard lock(FClient->Mutex());
        const auto r = FClient->Call([c = FClient->Handle(), p = FPort.port] { return jack_port_disconnect(c, p); });
        // A server that does not answer: the port is given up with its client (see Release).
        if (r && *r != 0)
            return Status::Fail("JACK: cannot disconnect from " + FTarget);
        return Status::Ok();
    }

    void Release()
    {
        if (FAttached) {
            FClient->Detach(&FPort);
            FAttached = false;
        }
        if (FPort.port != nullptr) {
            std::lock_guard lock(FClient->Mutex());
            FClient->Call([c = FClient->Handle(), p = FPort.port] { return jack_port_unregister(c, p); });
            FPort.port = nullptr;
        }
    }

    Status Check() const
    {
        if (FClient->Down())
            return Status::Fail(FClient->DownText());
        if (FPort.port == nullptr)
            return Status::Fail(JackMissingPort(FTarget, false));  // not opened again (ReopenIfGone)
        // Gone or disconnected by someone else: when a client ends, JACK disconnects its
        // ports before it removes them, so the two cannot be told apart reliably here.
        if (!jack_port_connected_to(FPort.port, FTarget.c_str()))
            return Status::Fail("JACK: the port " + FTarget + " is no longer connected");
        return Status::Ok();
    }

    // What became of the messages earlier sends left queued, told by the next call: an event
    // the server refused, or records still unwritten while the server has run no cycle for
    // kStallMargin (they are dropped then: nothing of them goes out once it runs again).
    Status Outcome()
    {
        if (Status s = Refused(); !s.ok())
            return s;
        if (Unwritten() && std::chrono::steady_clock::now() - FClient->LastCycle() >= kStallMargin) {
            MarkStalled();
            Drop();
            return Status::Fail(kStalled);
        }
        return Status::Ok();
    }

    // Waits until `cableEnd`, the moment the cable would have carried the message, failing at
    // once when the target goes, the server shuts down, refuses an event, or runs no cycle for
    // kStallMargin while records are still to be written; what is queued is then dropped.
    Status WaitCable(std::chrono::steady_clock::time_point cableEnd)
    {
        const auto called = std::chrono::steady_clock::now();
        for (;;) {
            if (Status s = FailedNow(); !s.ok())
                return s;
            const auto now = std::chrono::steady_clock::now();
            if (now >= cableEnd)
                return Status::Ok();
            auto until = cableEnd;
            if (Unwritten()) {
                const auto stall = std::max(FClient->LastCycle(), called) + kStallMargin;
                if (now >= stall) {
                    MarkStalled();
                    Drop();
                    return Status::Fail(FClient->Down() ? FClient->DownText() : kStalled);
                }
                until = std::min(until, stall);
            }
            WaitSemaphoreUntil(FPort.progress, framework::MonotonicTimespec(until));
        }
    }

    // A wait's look at the port: the target gone, the server shut down, or an event refused
    // (Check, then Refused) fails it, and what is queued is dropped.
    Status FailedNow()
    {
        Status s = Check();
        if (s.ok())
            s = Refused();
        if (!s.ok())
            Drop();
        return s;
    }

    // Records queued that the callback has neither written nor dropped.
    bool Unwritten() const
    {
        const uint64_t queued = FPort.queued.load(std::memory_order_relaxed);
        return FPort.written.load(std::memory_order_acquire) < queued &&
               FPort.dropTo.load(std::memory_order_relaxed) < queued;
    }

    void MarkStalled()
    {
        FStalled = true;
        FStallCycles = FClient->Cycles();
    }

    // An event the server's buffer did not take (the callback dropped it and told us so);
    // reported once, by the next call.
    Status Refused()
    {
        if (const uint32_t n = FPort.refused.exchange(0, std::memory_order_relaxed); n != 0)
            return Status::Fail("JACK: the server did not take a MIDI event of " + std::to_string(n) + " bytes");
        return Status::Ok();
    }

    // Where a message starts: the frame it is due at, and the fewest frames after the message
    // before's start that the callback writes it at (see JackSpacing).
    struct Due {
        jack_nframes_t frame;
        jack_nframes_t after;
    };

    // Where a new message of `count` bytes, sent at JACK time `now`, starts. Paced (`paced`:
    // the caller keeps its cable time and a pause after it), at the frame the pacing clock
    // gives (see JackPacingClock), one period ahead; at once (the caller paces it), at the
    // start of the next cycle. Never before the previous message's start plus its cable time
    // in frames, whatever the caller's timing, so the device never gets bytes faster than a
    // cable carries them; and the callback keeps it that far, and a paced message as far as
    // it was meant to be, from where the message before was really written (see JackSpacing).
    Due MessageDue(size_t count, jack_time_t now, bool paced)
    {
        jack_client_t* c = FClient->Handle();
        const jack_nframes_t rate = jack_get_sample_rate(c);
        const JackTimeMap map = JackTimeMap::Now(c);
        const jack_nframes_t cable = FPrevSet ? CableOffsetFrames(FPrevCount, rate, FBytesPerSecond) : 0;
        jack_nframes_t start = 0;
        if (paced) {
            const jack_nframes_t soonest = map.ToFrames(now) + jack_get_buffer_size(c);
            const jack_nframes_t floor = FPrevSet ? FPrevStart + cable : soonest;
            start = FPacing.Start(
                soonest, floor, now, rate, [&map](jack_time_t us) { return map.ToFrames(us); },
                [&map](jack_nframes_t frame) { return map.ToTime(frame); });
        } else {
            const jack_nframes_t next = map.NextCycle(now);
            start = FPrevSet ? LaterFrame(next, FPrevStart + cable) : next;
            FPacing.Reset();  // no pause is kept after it: a paced message after it starts anew
        }
        jack_nframes_t after = 0;
        // A message before that began long ago (the caller was idle) is no concern of this one.
        const auto prevCable = std::chrono::ceil<std::chrono::microseconds>(CableTime(FPrevCount, FBytesPerSecond));
        if (FPrevSet && now >= FPrevSentUs &&
            std::chrono::microseconds(now - FPrevSentUs) <= prevCable + std::chrono::seconds(1)) {
            after = cable;
            // The pause the caller kept after a paced message, as the clock spaced the two.
            if (paced && FPrevPaced)
                after = std::max(after, start - FPrevStart);
        }
        FPrevStart = start;
        FPrevCount = count;
        FPrevSentUs = now;
        FPrevPaced = paced;
        FPrevSet = true;
        return {start, after};
    }

    // Puts one event into the ring, waiting for room; `id` gets its record number. A failure
    // drops what is queued.
    Status Queue(const uint8_t* bytes, size_t count, jack_nframes_t due, jack_nframes_t after, bool startsMessage,
                 uint64_t* id)
    {
        if (count > kOutRing - 1 - sizeof(JackOutRecord))
            return Status::Fail("JACK: a message of " + std::to_string(count) + " bytes is too long for this port");
        const JackOutRecord r{static_cast<uint32_t>(count), due, after, startsMessage ? 1u : 0u};
        const size_t need = sizeof r + count;
        while (jack_ringbuffer_write_space(FPort.ring) < need) {
            if (Status s = Check(); !s.ok()) {
                Drop();
                return s;
            }
            if (!WaitProgress()) {
                Drop();
                return Status::Fail(kStalled);
            }
        }
        FPort.written.load(std::memory_order_acquire);  // the room the callback freed is ours again
        jack_ringbuffer_write(FPort.ring, reinterpret_cast<const char*>(&r), sizeof r);
        jack_ringbuffer_write(FPort.ring, reinterpret_cast<const char*>(bytes), count);
        const uint64_t n = FPort.queued.fetch_add(1, std::memory_order_release) + 1;
        if (id != nullptr)
            *id = n;
        return Status::Ok();
    }

    // Waits until the callback has taken records, which it does when they are due; a long
    // message can keep the ring full for many seconds. False only when no process cycle at
    // all ran for kStallMargin (counted from the last one, or from the call when that was
    // before, as after a server that resumed): the server has stopped cycling, however long
    // the wait for the records' due time would still be.
    bool WaitProgress()
    {
        const auto called = std::chrono::steady_clock::now();
        for (;;) {
            const auto left = std::max(FClient->LastCycle(), called) + kStallMargin - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) {
                MarkStalled();
                return false;
            }
            if (WaitSemaphore(FPort.progress, std::chrono::ceil<std::chrono::milliseconds>(left)))
                return true;
        }
    }

    // Waits until the callback has written record `id` (or it was dropped with a failure
    // reported before). Ends early when the target goes, the server shuts down or stops
    // cycling; what is still queued is then dropped.
    Status WaitWritten(uint64_t id)
    {
        while (FPort.written.load(std::memory_order_acquire) < id && FPort.dropTo.load(std::memory_order_relaxed) < id) {
            if (Status s = FailedNow(); !s.ok())
                return s;
            if (!WaitProgress()) {
                if (FPort.written.load(std::memory_order_acquire) >= id)
                    break;
                Drop();
                return Status::Fail(FClient->Down() ? FClient->DownText() : kStalled);
            }
        }
        return Status::Ok();
    }

    // Has the callback drop everything queued so far instead of writing it, from its next
    // cycle on (a server that has stopped runs none until it resumes: the drop holds then).
    // A cycle already under way may still write what it took before this.
    // The frame floor goes with it: what is dropped never reaches the cable.
    void Drop()
    {
        FPort.dropTo.store(FPort.queued.load(std::memory_order_relaxed), std::memory_order_release);
        FPrevSet = false;
    }

    std::shared_ptr<JackClient> FClient;
    std::string FTarget;
    bool FRestarted;  // the client is newer than the listing the target came from (see OpenJackOutput)
    JackClientForOpen FReopen;
    // The longest message the bridge behind the target passes on; 0: no bridge there.
    const size_t FBridgeMost = JackBridgeLimit(FTarget).maxMessageBytes;
    JackOutPort FPort;
    bool FAttached = false;
    jack_nframes_t FPrevStart = 0;  // the last message's first frame ...
    size_t FPrevCount = 0;          // ... its bytes ...
    jack_time_t FPrevSentUs = 0;    // ... when it was sent ...
    bool FPrevPaced = false;        // ... and whether a pause was kept after it
    bool FPrevSet = false;
    DWORD FBytesPerSecond = kCableBytesPerSecond;  // SetRate: the cable's, or a slower device's
    JackPacingClock FPacing;
    bool FStalled = false;      // a wait found the server not cycling ...
    uint64_t FStallCycles = 0;  // ... when it had run this many cycles
};

}  // namespace

Status OpenJackOutput(std::shared_ptr<JackClient> client, const std::string& target, bool restarted,
                      JackClientForOpen reopen, std::unique_ptr<OutputConnection>& out)
{
    auto c = std::make_unique<JackOutput>(std::move(client), target, restarted, std::move(reopen));
    if (Status s = c->Open(); !s.ok())
        return s;
    out = std::move(c);
    return Status::Ok();
}

}  // namespace mmsys
