// Patchloft's MIDI service: the port functions of the classic multimedia MIDI API,
// written for this program and served by one backend per MIDI system
// (ALSA sequencer, JACK, the built-in monitor; an in-process one for tests).
//
// Every function returns an MMRESULT: 0 for success, otherwise a code whose text
// midiInGetErrorTextA gives (unless a test backend scripts a code without text).
//
// Everything is in namespace mmsys, under the names and with the meaning of that API, so a
// file may see the system's own header beside this one and the service is called as
// mmsys::midiOutOpen and so on. This is the service's one public header; the last section holds
// what the service offers beyond that API.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mmsys {

using UINT = unsigned int;
using DWORD = uint32_t;
using WORD = uint16_t;
using BYTE = uint8_t;
using DWORD_PTR = uintptr_t;
using UINT_PTR = uintptr_t;
using MMRESULT = UINT;
using MMVERSION = UINT;
using LPSTR = char*;

struct MidiOutPortHandle;  // opaque
struct MidiInPortHandle;   // opaque
using HMIDIOUT = MidiOutPortHandle*;
using HMIDIIN = MidiInPortHandle*;
using LPHMIDIOUT = HMIDIOUT*;
using LPHMIDIIN = HMIDIIN*;

// ---- result codes -------------------------------------------------------------
constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;        // unspecified failure
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;  // port number out of range
constexpr MMRESULT MMSYSERR_NOTENABLED = 3;
constexpr MMRESULT MMSYSERR_ALLOCATED = 4;    // port already in use
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;  // null or closed handle
constexpr MMRESULT MMSYSERR_NODRIVER = 6;     // the MIDI system is gone
constexpr MMRESULT MMSYSERR_NOMEM = 7;
constexpr MMRESULT MMSYSERR_NOTSUPPORTED = 8;
constexpr MMRESULT MMSYSERR_BADERRNUM = 9;    // no text for this code
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT MMSYSERR_HANDLEBUSY = 12;
constexpr MMRESULT MIDIERR_BASE = 64;
constexpr MMRESULT MIDIERR_UNPREPARED = MIDIERR_BASE + 0;   // header not prepared
constexpr MMRESULT MIDIERR_STILLPLAYING = MIDIERR_BASE + 1; // buffer still queued
constexpr MMRESULT MIDIERR_NOTREADY = MIDIERR_BASE + 3;
constexpr MMRESULT MIDIERR_BADOPENMODE = MIDIERR_BASE + 6;
// Codes from this value up are made by the service at run time, one per distinct
// backend error text (for example "ALSA: ... : No such device").
constexpr MMRESULT MMSYSERR_DYNAMIC_BASE = 0x1000;

constexpr UINT MAXERRORLENGTH = 128;
constexpr UINT MAXPNAMELEN = 32;

// ---- flags and messages -------------------------------------------------------
constexpr DWORD CALLBACK_NULL = 0x00000000;
constexpr DWORD CALLBACK_FUNCTION = 0x00030000;
constexpr DWORD CALLBACK_TYPEMASK = 0x00070000;

constexpr DWORD MHDR_DONE = 0x00000001;
constexpr DWORD MHDR_PREPARED = 0x00000002;
constexpr DWORD MHDR_INQUEUE = 0x00000004;
// Patchloft's own: midiOutLongMsg hands the buffer on at once, without waiting for the MIDI
// cable's time; the caller paces it itself (a handshake sends the next message only once the
// receiver has answered this one, which a receiver behind a cable cannot do sooner).
constexpr DWORD MHDR_ATONCE = 0x00010000;

constexpr UINT MIM_OPEN = 0x3C1;
constexpr UINT MIM_CLOSE = 0x3C2;
constexpr UINT MIM_DATA = 0x3C3;
constexpr UINT MIM_LONGDATA = 0x3C4;
constexpr UINT MIM_ERROR = 0x3C5;
constexpr UINT MIM_LONGERROR = 0x3C6;

// ---- records --------------------------------------------------------------------
struct MIDIHDR {
    LPSTR lpData = nullptr;        // the bytes
    DWORD dwBufferLength = 0;      // size of lpData
    DWORD dwBytesRecorded = 0;     // input: bytes filled in
    DWORD_PTR dwUser = 0;          // for the caller
    DWORD dwFlags = 0;             // MHDR_*
    MIDIHDR* lpNext = nullptr;     // reserved for the service
    DWORD_PTR reserved = 0;        // reserved for the service
    DWORD dwOffset = 0;
    DWORD_PTR dwReserved[4] = {};
};
using LPMIDIHDR = MIDIHDR*;

struct MIDIOUTCAPSA {
    WORD wMid;
    WORD wPid;
    MMVERSION vDriverVersion;
    char szPname[MAXPNAMELEN];     // NUL-terminated when shorter than 32
    WORD wTechnology;
    WORD wVoices;
    WORD wNotes;
    WORD wChannelMask;
    DWORD dwSupport;
};
using LPMIDIOUTCAPSA = MIDIOUTCAPSA*;

struct MIDIINCAPSA {
    WORD wMid;
    WORD wPid;
    MMVERSION vDriverVersion;
    char szPname[MAXPNAMELEN];
    DWORD dwSupport;
};
using LPMIDIINCAPSA = MIDIINCAPSA*;

constexpr WORD MOD_MIDIPORT = 1;

// Input callback: handle, message (MIM_*), instance data, param1, param2.
// MIM_DATA: param1 = status | data1 << 8 | data2 << 16, param2 = milliseconds since start.
// MIM_LONGDATA / MIM_LONGERROR: param1 = the MIDIHDR*, param2 = milliseconds.
// MIM_ERROR: the MIDI system reported input lost or broken (a SysEx in progress in a queued
// buffer comes back as MIM_LONGERROR just before); param1 = a result code whose text
// midiInGetErrorTextA gives, param2 = milliseconds.
// Always runs on a thread of the service's own, one call at a time per port.
using MidiInProc = void (*)(HMIDIIN, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR);

// ---- output ------------------------------------------------------------------
// Number of output ports; each call lists the MIDI systems afresh.
UINT midiOutGetNumDevs();
// Name and kind of output port uDeviceID of the last listing; cbmoc = sizeof(MIDIOUTCAPSA).
MMRESULT midiOutGetDevCapsA(UINT_PTR uDeviceID, LPMIDIOUTCAPSA pmoc, UINT cbmoc);
// Opens output port uDeviceID; *phmo gets the handle (null on failure). Only CALLBACK_NULL.
MMRESULT midiOutOpen(LPHMIDIOUT phmo, UINT uDeviceID, DWORD_PTR dwCallback, DWORD_PTR dwInstance, DWORD fdwOpen);
// Closes the port; MMSYSERR_INVALHANDLE for a null or closed handle.
MMRESULT midiOutClose(HMIDIOUT hmo);
// One short message packed as status | data1 << 8 | data2 << 16.
MMRESULT midiOutShortMsg(HMIDIOUT hmo, DWORD dwMsg);
MMRESULT midiOutPrepareHeader(HMIDIOUT hmo, LPMIDIHDR pmh, UINT cbmh);
// Sends the prepared buffer as one message. Returns when the bytes have left through the
// backend (the buffer may be reused at once), and never earlier than 320 us per byte after
// it began: the MIDI 1.0 cable rate, or the port's slower one (midiOutSetRate), unless the
// header has MHDR_ATONCE.
MMRESULT midiOutLongMsg(HMIDIOUT hmo, LPMIDIHDR pmh, UINT cbmh);
MMRESULT midiOutUnprepareHeader(HMIDIOUT hmo, LPMIDIHDR pmh, UINT cbmh);
MMRESULT midiOutReset(HMIDIOUT hmo);

// ---- input -------------------------------------------------------------------
UINT midiInGetNumDevs();
MMRESULT midiInGetDevCapsA(UINT_PTR uDeviceID, LPMIDIINCAPSA pmic, UINT cbmic);
// Opens input port uDeviceID with CALLBACK_FUNCTION (dwCallback = a MidiInProc) or CALLBACK_NULL.
MMRESULT midiInOpen(LPHMIDIIN phmi, UINT uDeviceID, DWORD_PTR dwCallback, DWORD_PTR dwInstance, DWORD fdwOpen);
// Closes the port; MIDIERR_STILLPLAYING while buffers are queued (reset first).
MMRESULT midiInClose(HMIDIIN hmi);
MMRESULT midiInPrepareHeader(HMIDIIN hmi, LPMIDIHDR pmh, UINT cbmh);
MMRESULT midiInUnprepareHeader(HMIDIIN hmi, LPMIDIHDR pmh, UINT cbmh);
// Queues a prepared buffer for SysEx bytes.
MMRESULT midiInAddBuffer(HMIDIIN hmi, LPMIDIHDR pmh, UINT cbmh);
MMRESULT midiInStart(HMIDIIN hmi);
MMRESULT midiInStop(HMIDIIN hmi);
// Stops input and hands every queued buffer back (MIM_LONGDATA, MHDR_DONE, possibly 0 bytes)
// through the callback; returns after those calls have been made.
MMRESULT midiInReset(HMIDIIN hmi);

// ---- error texts ---------------------------------------------------------------
// Text of any code returned above, into pszText (cchText bytes, NUL included).
// MMSYSERR_BADERRNUM when the service has no text for the code.
MMRESULT midiInGetErrorTextA(MMRESULT mmrError, LPSTR pszText, UINT cchText);
MMRESULT midiOutGetErrorTextA(MMRESULT mmrError, LPSTR pszText, UINT cchText);

// ---- beyond the multimedia API ------------------------------------------------------
// The MIDI 1.0 cable rate, 31250 baud at 10 bits a byte: midiOutLongMsg never returns sooner
// than this per byte after it began.
constexpr std::chrono::microseconds kCableTimePerByte{320};
// The same as bytes a second: the fastest rate an output port sends at, and the one it opens with.
constexpr DWORD kCableBytesPerSecond = 3125;

// The time `bytes` bytes take at `bytesPerSecond` (1 or more), rounded up to whole nanoseconds;
// at kCableBytesPerSecond exactly kCableTimePerByte a byte.
inline std::chrono::nanoseconds CableTime(uint64_t bytes, DWORD bytesPerSecond)
{
    const uint64_t perSecond = bytesPerSecond == 0 ? 1 : bytesPerSecond;
    return std::chrono::nanoseconds(static_cast<int64_t>((bytes * 1000000000u + perSecond - 1) / perSecond));
}

// The rate output port hmo sends every buffer at from now on, for a device whose input is slower
// than the cable: 1 to kCableBytesPerSecond bytes a second (MMSYSERR_INVALPARAM for another).
// midiOutLongMsg then never returns sooner than this rate carries the buffer, with MHDR_ATONCE
// too, and the backends hand each byte on no sooner than it allows; a port opens at the cable's.
MMRESULT midiOutSetRate(HMIDIOUT hmo, DWORD bytesPerSecond);
// The rate port hmo sends at, into *pBytesPerSecond.
MMRESULT midiOutGetRate(HMIDIOUT hmo, DWORD* pBytesPerSecond);

// The port's own name and its longer qualified name (each once, none empty), as its MIDI system
// gives them, beside the short one of at most 31 characters in the caps, of port `id` of the last
// listing of that direction; none for an id outside it. For a JACK port both are its full name
// "client:port", which may be 300 characters long.
std::vector<std::string> PortSystemNames(bool output, UINT_PTR id);

// What output port `id` of the last listing carries, beyond the service's own bounds. A bridge
// that drops longer messages without a word limits its ports (a2jmidid passes no JACK event
// longer than 16 bytes on to the ALSA sequencer); a message longer than the limit is then a
// failing midiOutLongMsg with a text, and a sender checks its messages against it beforehand.
struct OutputLimit {
    size_t maxMessageBytes = 0;  // the longest message the port carries whole; 0: no limit of its own
    std::string reason;          // why, in a few words ("a2jmidid passes no longer JACK event on ...")
    std::string advice;          // what to do instead when `direct` is empty
    // The port of the same listing that reaches the same device without the bridge, when there
    // is exactly one.
    std::optional<UINT> direct;
};
// The limit of output port `id` of the last listing; none for an id outside it.
OutputLimit OutputPortLimit(UINT_PTR id);

// A few words about a message, printed after its bytes by the built-in monitor output; empty for
// none. The monitor knows no message format of its own: the programs hand in what reads theirs.
using MessageAnnotator = std::function<std::string(const uint8_t* bytes, size_t count)>;
// The annotator of monitors made from now on without one of their own (the one the service
// makes where no MIDI system answers). A program sets it before it lists the ports.
void SetMonitorAnnotator(MessageAnnotator annotate);
// Makes the built-in monitor the only MIDI system, whatever others answer (a dry run paced as a
// real port). Closes nothing: call it before any port is open.
void UseMonitorOnly();

// Hearing that the MIDI systems' ports have changed: a port plugged in or out, a program's
// port registered or gone.
class PortWatch {
public:
    // Calls `changed` whenever a port of a MIDI system in use may have come or gone (the ALSA
    // sequencer's announcements, JACK's port registrations), from that system's own thread,
    // never a real-time one; the next listing shows the change. Systems that tell nothing are
    // not watched.
    explicit PortWatch(std::function<void()> changed);
    // When it returns, no call of `changed` is under way and none follows.
    ~PortWatch();
    PortWatch(const PortWatch&) = delete;
    PortWatch& operator=(const PortWatch&) = delete;

    // How many of the systems in use are watched.
    size_t Watched() const { return FTokens.size(); }

private:
    std::vector<std::shared_ptr<void>> FTokens;
};

}  // namespace mmsys
