// SysEx as readable hex text: two upper-case hex digits and a blank per byte ("F0 7E F7 ").
#pragma once

#include <string>

class TMemoryStream;

// The stream's bytes, each as two upper-case hex digits followed by one blank (n bytes give
// 3n characters). Taken from the stream's memory; the stream's position is left at 0.
std::string SysExStreamToStr(TMemoryStream* aStream);

// Replaces the stream's content by the bytes the text gives; position 0. Blanks are ignored
// wherever they stand; every other character pairs up from the start, high digit first, and
// counts its place in "123456789ABCDEF" (either case), 0 when not there: so 0 and any other
// character count 0. An odd character left at the end is ignored. Never an error about the
// text; only growing the stream can fail (the stream's own error).
void StrToSysExStream(const std::string& aText, TMemoryStream* aStream);
