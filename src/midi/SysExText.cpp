/*
 * Turns SysEx bytes into spaced hex text and back, and sends a message given as such text. Sending
 * parses the text into a temporary stream, which then goes to the SendSysEx overload that takes a
 * stream. Letters are raised to upper case before the digit lookup, which knows only capitals.
 */
#include "SysExText.h"

#include "MemoryStream.h"
#include "MidiOutput.h"

#include <cstring>

namespace {

const char kDigits[] = "123456789ABCDEF";

// The character's place in kDigits, counted from 1; 0 when it is not there.
unsigned ValueOf(char c)
{
    // strchr also matches the terminating NUL, here at index 15, so without this test a NUL inside
    // the text would count 16.
    if (c == '\0')
        return 0;
    const char* found = std::strchr(kDigits, c);
    return found == nullptr ? 0 : static_cast<unsigned>(found - kDigits) + 1;
}

char ToUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string SysExStreamToStr(TMemoryStream* aStream)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    aStream->SetPosition(0);
    const auto size = static_cast<size_t>(aStream->Size());
    text.reserve(size * 3);
    const uint8_t* bytes = aStream->Memory();
    for (size_t i = 0; i < size; ++i) {
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 0x0F];
        text += ' ';
    }
    return text;
}

void StrToSysExStream(const std::string& aText, TMemoryStream* aStream)
{
    std::string digits;
    digits.reserve(aText.size());
    for (const char c : aText) {
        if (c != ' ')
            digits += ToUpper(c);
    }
    const size_t n = digits.size() / 2;
    aStream->SetSize(static_cast<int64_t>(n));
    aStream->SetPosition(0);
    uint8_t* bytes = aStream->Memory();
    // Two digits give at most 16 * 15 + 15 = 255, so the cast loses nothing; "F7" gives 16 * 15 +
    // 7 = 247.
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(16 * ValueOf(digits[2 * i]) + ValueOf(digits[2 * i + 1]));
}

void TMidiOutput::SendSysEx(int index, const std::string& hexText)
{
    // A local: freed on every way out, also when the conversion or the send raises.
    TMemoryStream stream;
    StrToSysExStream(hexText, &stream);
    SendSysEx(index, &stream);
}
