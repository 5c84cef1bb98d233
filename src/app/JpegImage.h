// Decoding a JPEG picture with libjpeg (the About box's picture; Qt's image plugins are not used).
#pragma once

#include <QByteArray>
#include <QImage>

// What libjpeg found in a JPEG's header.
struct JpegInfo {
    int width = 0;
    int height = 0;
    int components = 0;
    bool baseline = false;   // sequential DCT, 8-bit, Huffman (SOF0)
    bool exif = false;       // an APP1 block beginning "Exif\0\0"
};

// Decodes `data` into an RGB image; `info` (when given) gets the header's facts.
// Raises Exception("Cannot decode JPEG picture: <libjpeg's text>") when the data is no JPEG
// libjpeg can read, or a damaged one (cut short, corrupt) that it would only warn about.
QImage DecodeJpeg(const QByteArray& data, JpegInfo* info = nullptr);
