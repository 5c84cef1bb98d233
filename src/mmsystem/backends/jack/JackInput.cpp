// The JACK input connection (see JackInput.h and JackBackend.h).
#include "JackInput.h"

#include "JackConnection.h"
#include "JackEventParser.h"

#include <jack/midiport.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace mmsys {

namespace {

using namespace std::chrono_literals;

constexpr size_t kInRing = 1 << 20;        // bytes of received events per port

class JackInput final : public InputConnection {
public:
    JackInput(std::shared_ptr<JackClient> client, std::string source, InputSink& sink, bool restarted,
              JackClientForOpen reopen)
        : FClient(std::move(client)), FSource(std::move(source)), FRestarted(restarted), FReopen(std::move(reopen)),
          FSink(sink), FParser(sink)
    {
    }
    ~JackInput() override { Release(); }

    Status Open()
    {
        if (FPort.ring == nullptr)
            FPort.ring = NewJackRing(kInRing);
        if (FPort.ring == nullptr)
            return Status::Code(MMSYSERR_NOMEM);
        FEvent.resize(kInRing);
        jack_client_t* c = FClient->Handle();
        std::lock_guard lock(FClient->Mutex());
        const std::string name = "in-" + std::to_string(FClient->NextPortNumber());
        const auto port = FClient->Call(
            [c, name] { return jack_port_register(c, name.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0); });
        if (!port)
            return Status::Fail(FClient->DownText());
        FPort.port = *port;
        if (FPort.port == nullptr)
            return Status::Fail("JACK: cannot register an input port");
        FReader = std::thread([this] { Read(); });
        if (!FClient->Attach(&FPort))
            return Status::Fail("JACK: too many ports are open");
        FAttached = true;
        const auto connected = FClient->Call([c, source = FSource, ours = std::string(jack_port_name(FPort.port))] {
            return jack_connect(c, source.c_str(), ours.c_str());
        });
        if (!connected)
            return Status::Fail(FClient->DownText());
        const int r = *connected;
        if (r != 0 && r != EEXIST) {
            if (jack_port_by_name(c, FSource.c_str()) == nullptr)
                return Status::Fail(JackMissingPort(FSource, FRestarted));
            return Status::Fail("JACK: cannot connect from " + FSource);
        }
        // What is sent before the server has made the connection never reaches us.
        if (!FClient->WaitConnected(FPort.port, FSource, 2s)) {
            if (FClient->Down())
                return Status::Fail(FClient->DownText());
            return Status::Fail("JACK: cannot connect from " + FSource);
        }
        FConnected.store(true, std::memory_order_release);
        return Status::Ok();
    }

    Status Start() override
    {
        if (Status s = ReopenIfGone(); !s.ok())
            return s;
        if (FClient->Down())
            return Status::Fail(FClient->DownText());
        std::lock_guard lock(FDeliver);
        FStarted = true;
        FPort.started.store(true, std::memory_order_release);
        return Status::Ok();
    }

    Status Stop() override
    {
        FPort.started.store(false, std::memory_order_release);
        std::lock_guard lock(FDeliver);  // waits for a delivery under way
        FStarted = false;
        FParser.Reset();
        return Status::Ok();
    }

    Status Close() override
    {
        Stop();
        Release();
        return Status::Ok();
    }

private:
    // The server the port was on has gone: the port went with it. On the server there now (a
    // restarted one, or the one that stopped answering, running again) the port is opened anew
    // from the source of the same name, from a fresh start: nothing left of what came before.
    // So is a port whose last such open failed.
    Status ReopenIfGone()
    {
        JackRenewal renewal = RenewJackClient(*FClient, FPort.port != nullptr, FReopen);
        if (renewal.client == nullptr)
            return renewal.status;
        Release();  // ends the reader; no request goes to the server that went
        FClient = std::move(renewal.client);
        FRestarted = renewal.restarted;
        FPort.started.store(false);
        jack_ringbuffer_reset(FPort.ring);
        FPort.dropped.store(0);
        FPort.copied.store(0);
        FPort.taken.store(0);
        while (sem_trywait(&FPort.arrived) == 0) {
        }
        FConnected.store(false);
        FQuit = false;
        {
            std::lock_guard lock(FDeliver);
            FParser.Reset();
        }
        if (Status s = Open(); !s.ok()) {
            Release();
            return s;
        }
        return Status::Ok();
    }

    void Release()
    {
        if (FAttached) {
            FClient->Detach(&FPort);
            FAttached = false;
        }
        if (FReader.joinable()) {
            FQuit = true;
            sem_post(&FPort.arrived);
            FReader.join();
        }
        if (FPort.port != nullptr) {
            std::lock_guard lock(FClient->Mutex());
            FClient->Call([c = FClient->Handle(), p = FPort.port] { return jack_port_unregister(c, p); });
            FPort.port = nullptr;
        }
    }

    void Read()
    {
        bool downReported = false;
        bool lostReported = false;
        uint64_t lossesSeen = 0;
        // jackd tells a removed connection before the cycle from which a client's view of the
        // graph shows it: after a notice the connection is looked at again every few ms for a
        // while, not only at the next wake-up (which may never come once the source is gone).
        std::chrono::steady_clock::time_point lookUntil{};
        bool looking = false;
        for (;;) {
            if (looking)
                WaitSemaphore(FPort.arrived, std::chrono::milliseconds(5));
            else
                while (sem_wait(&FPort.arrived) != 0 && errno == EINTR) {
                }
            if (FQuit)
                return;
            std::lock_guard lock(FDeliver);
            if (const uint64_t lost = FPort.dropped.exchange(0); lost > 0 && FStarted) {
                FParser.Reset();
                FSink.InputError("JACK: " + std::to_string(lost) + " MIDI events were lost: input came in too fast");
            }
            // Only records the callback has counted are whole.
            const uint64_t copied = FPort.copied.load(std::memory_order_acquire);
            uint64_t taken = FPort.taken.load(std::memory_order_relaxed);
            for (; taken < copied; ++taken) {
                JackInRecord r{};
                jack_ringbuffer_read(FPort.ring, reinterpret_cast<char*>(&r), sizeof r);
                jack_ringbuffer_read(FPort.ring, reinterpret_cast<char*>(FEvent.data()), r.size);
                if (FStarted)
                    FParser.Event(FEvent.data(), r.size);
            }
            FPort.taken.store(taken, std::memory_order_release);
            if (FClient->Down() && !downReported) {
                downReported = true;
                if (FStarted)
                    FSink.InputError(FClient->DownText());
            }
            // A port went or a connection was removed somewhere: when it was our source's,
            // nothing more comes from there (JACK disconnects a client's ports before it
            // removes them, so the two are one case here).
            if (const uint64_t losses = FClient->GraphLosses(); losses != lossesSeen && !lostReported) {
                lossesSeen = losses;
                looking = true;
                lookUntil = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            }
            if (looking) {
                if (!FConnected.load(std::memory_order_acquire) || !FStarted || FClient->Down() || lostReported ||
                    std::chrono::steady_clock::now() >= lookUntil) {
                    looking = false;
                } else if (!jack_port_connected_to(FPort.port, FSource.c_str())) {
                    looking = false;
                    lostReported = true;
                    FSink.InputError("JACK: the port " + FSource + " is no longer connected");
                }
            }
        }
    }

    std::shared_ptr<JackClient> FClient;
    std::string FSource;
    bool FRestarted;  // as for an output
    JackClientForOpen FReopen;
    InputSink& FSink;
    JackEventParser FParser;  // used under FDeliver
    JackInPort FPort;
    bool FAttached = false;
    std::vector<uint8_t> FEvent;  // the reader's copy of one event
    std::mutex FDeliver;          // held while the reader calls the sink
    bool FStarted = false;
    std::atomic<bool> FConnected{false};  // our port is connected from the source (Open)
    std::atomic<bool> FQuit{false};
    std::thread FReader;
};

}  // namespace

Status OpenJackInput(std::shared_ptr<JackClient> client, const std::string& source, InputSink& sink, bool restarted,
                     JackClientForOpen reopen, std::unique_ptr<InputConnection>& out)
{
    auto c = std::make_unique<JackInput>(std::move(client), source, sink, restarted, std::move(reopen));
    if (Status s = c->Open(); !s.ok())
        return s;
    out = std::move(c);
    return Status::Ok();
}

}  // namespace mmsys
