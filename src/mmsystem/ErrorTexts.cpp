// Texts of the service's result codes, and codes made at run time for backend failure texts.
#include "Backend.h"
#include "MmSystem.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace mmsys {

namespace {

const char* FixedText(MMRESULT code)
{
    switch (code) {
    case MMSYSERR_ERROR: return "Unspecified error in the MIDI service";
    case MMSYSERR_BADDEVICEID: return "The MIDI port number is out of range";
    case MMSYSERR_NOTENABLED: return "The MIDI driver could not be enabled";
    case MMSYSERR_ALLOCATED: return "The MIDI port is already in use";
    case MMSYSERR_INVALHANDLE: return "The MIDI port handle is not valid: the port is not open";
    case MMSYSERR_NODRIVER: return "No MIDI system is available";
    case MMSYSERR_NOMEM: return "Not enough memory for the MIDI service";
    case MMSYSERR_NOTSUPPORTED: return "The MIDI service does not support this function";
    case MMSYSERR_INVALFLAG: return "An invalid flag was passed to the MIDI service";
    case MMSYSERR_INVALPARAM: return "An invalid parameter was passed to the MIDI service";
    case MMSYSERR_HANDLEBUSY: return "The MIDI port is in use by another thread";
    case MIDIERR_UNPREPARED: return "The MIDI buffer header has not been prepared";
    case MIDIERR_STILLPLAYING: return "The MIDI buffer is still queued";
    case MIDIERR_NOTREADY: return "The MIDI port is not ready";
    case MIDIERR_BADOPENMODE: return "The MIDI port cannot be opened in this mode";
    default: return nullptr;
    }
}

// Dynamic codes: index i is code MMSYSERR_DYNAMIC_BASE + i. Texts are interned, so the table
// grows only with the number of distinct failure texts.
std::mutex gTextMutex;
// Entries are only appended, never removed or reordered, so a code once given out keeps its text
// until the process ends.
std::vector<std::string> gTexts;

// Tries the fixed texts first, which need no lock, then the table; false means the code has no
// text, and `out` is then left untouched.
bool TextFor(MMRESULT code, std::string& out)
{
    if (const char* fixed = FixedText(code)) {
        out = fixed;
        return true;
    }
    // Keeps the subtraction below from going under zero.
    if (code < MMSYSERR_DYNAMIC_BASE)
        return false;
    std::lock_guard lock(gTextMutex);
    const size_t index = code - MMSYSERR_DYNAMIC_BASE;
    if (index >= gTexts.size())
        return false;
    // Copied while the lock is held: a CodeForText on another thread may grow the vector and move
    // its strings.
    out = gTexts[index];
    return true;
}

MMRESULT GetText(MMRESULT code, LPSTR text, UINT size)
{
    if (text == nullptr || size == 0)
        return MMSYSERR_INVALPARAM;
    std::string t;
    if (!TextFor(code, t))
        return MMSYSERR_BADERRNUM;
    // One place is kept for the NUL; size 0 was refused above, so size - 1 cannot wrap. With size
    // 8, "The MIDI port is already in use" becomes "The MID" plus NUL, and the cut text still
    // counts as success.
    const size_t n = std::min<size_t>(t.size(), size - 1);
    std::memcpy(text, t.data(), n);
    text[n] = '\0';
    return MMSYSERR_NOERROR;
}

}  // namespace

// Search and append happen under one lock, so two threads reporting the same new text cannot enter
// it twice. The first text gets the base code, a second one base + 1, and the first again the
// base.
MMRESULT CodeForText(const std::string& text)
{
    std::lock_guard lock(gTextMutex);
    const auto it = std::find(gTexts.begin(), gTexts.end(), text);
    if (it != gTexts.end())
        return MMSYSERR_DYNAMIC_BASE + static_cast<MMRESULT>(it - gTexts.begin());
    gTexts.push_back(text);
    return MMSYSERR_DYNAMIC_BASE + static_cast<MMRESULT>(gTexts.size() - 1);
}

// Input and output share one table, so either call explains a code that came from the other
// direction.
MMRESULT midiInGetErrorTextA(MMRESULT mmrError, LPSTR pszText, UINT cchText) { return GetText(mmrError, pszText, cchText); }
MMRESULT midiOutGetErrorTextA(MMRESULT mmrError, LPSTR pszText, UINT cchText) { return GetText(mmrError, pszText, cchText); }

}  // namespace mmsys
