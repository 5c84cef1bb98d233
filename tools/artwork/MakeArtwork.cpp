// Draws the program's pictures and writes them to a folder:
//   about.jpg          the About box picture: a controller with knobs and faders, 231 x 173,
//                      baseline JPEG with three components and an Exif block (APP1)
//   patchloft-16.png, patchloft-32.png, patchloft-48.png   the application icon
//
// Usage: make-artwork <output folder>
// The drawing is plain QPainter on a QImage (no window system needed); the JPEG is encoded
// with libjpeg's compress API, so its markers are exactly the ones written here.
#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QString>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

#include <numbers>

namespace {

constexpr int kPictureWidth = 231;
constexpr int kPictureHeight = 173;

void Knob(QPainter& p, QPointF centre, double radius, double angleDegrees)
{
    // LED ring: twelve dots around the knob, the lit ones up to the knob's angle.
    for (int i = 0; i < 13; ++i) {
        const double a = (225.0 - i * 22.5) * std::numbers::pi / 180.0;
        const QPointF dot(centre.x() + std::cos(a) * (radius + 3.2), centre.y() - std::sin(a) * (radius + 3.2));
        const bool lit = 225.0 - i * 22.5 >= angleDegrees;
        p.setPen(Qt::NoPen);
        p.setBrush(lit ? QColor(255, 70, 40) : QColor(90, 30, 25));
        p.drawEllipse(dot, 0.9, 0.9);
    }
    QRadialGradient g(centre - QPointF(radius / 3, radius / 3), radius * 1.6);
    g.setColorAt(0, QColor(120, 124, 132));
    g.setColorAt(1, QColor(28, 29, 33));
    p.setBrush(g);
    p.setPen(QPen(QColor(12, 12, 14), 0.8));
    p.drawEllipse(centre, radius, radius);
    const double a = angleDegrees * std::numbers::pi / 180.0;
    p.setPen(QPen(QColor(235, 235, 235), 1.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(centre + QPointF(std::cos(a) * radius * 0.25, -std::sin(a) * radius * 0.25),
               centre + QPointF(std::cos(a) * radius * 0.85, -std::sin(a) * radius * 0.85));
}

void Fader(QPainter& p, double x, double top, double bottom, double level)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(10, 10, 12));
    p.drawRoundedRect(QRectF(x - 1.5, top, 3, bottom - top), 1.5, 1.5);
    const double y = bottom - (bottom - top) * level;
    QLinearGradient g(0, y - 5, 0, y + 5);
    g.setColorAt(0, QColor(230, 230, 226));
    g.setColorAt(0.5, QColor(150, 150, 146));
    g.setColorAt(1, QColor(210, 210, 206));
    p.setBrush(g);
    p.setPen(QPen(QColor(40, 40, 40), 0.6));
    p.drawRoundedRect(QRectF(x - 7, y - 5, 14, 10), 1.5, 1.5);
    p.setPen(QPen(QColor(30, 30, 30), 0.8));
    p.drawLine(QPointF(x - 6, y), QPointF(x + 6, y));
}

void Button(QPainter& p, QRectF r, bool lit)
{
    p.setPen(QPen(QColor(15, 15, 15), 0.6));
    p.setBrush(lit ? QColor(255, 120, 60) : QColor(190, 190, 186));
    p.drawRoundedRect(r, 1.2, 1.2);
}

QImage DrawController()
{
    QImage image(kPictureWidth, kPictureHeight, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    QLinearGradient wall(0, 0, 0, kPictureHeight);
    wall.setColorAt(0, QColor(214, 222, 236));
    wall.setColorAt(1, QColor(150, 162, 190));
    p.fillRect(image.rect(), wall);

    // Shadow, then the body in a slight perspective.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(60, 66, 84, 110));
    p.drawRoundedRect(QRectF(12, 16, 214, 152), 9, 9);
    QLinearGradient body(0, 8, 0, 164);
    body.setColorAt(0, QColor(92, 96, 106));
    body.setColorAt(1, QColor(46, 48, 54));
    p.setBrush(body);
    p.setPen(QPen(QColor(20, 20, 24), 1.2));
    p.drawRoundedRect(QRectF(7, 9, 214, 152), 9, 9);
    // Side cheeks.
    p.setBrush(QColor(30, 31, 36));
    p.drawRoundedRect(QRectF(7, 9, 10, 152), 5, 5);
    p.drawRoundedRect(QRectF(211, 9, 10, 152), 5, 5);

    // Eight encoders with LED rings.
    const double angles[8] = {200, 150, 95, 60, 180, 120, 30, 160};
    for (int i = 0; i < 8; ++i)
        Knob(p, QPointF(31 + i * 23.5, 30), 7, angles[i]);
    // Two rows of buttons.
    for (int i = 0; i < 8; ++i) {
        Button(p, QRectF(25 + i * 23.5, 47, 12, 6), i == 2 || i == 5);
        Button(p, QRectF(25 + i * 23.5, 57, 12, 6), i == 0);
    }
    // Eight faders.
    const double levels[8] = {0.75, 0.55, 0.35, 0.6, 0.9, 0.45, 0.25, 0.65};
    for (int i = 0; i < 8; ++i)
        Fader(p, 31 + i * 23.5, 74, 150, levels[i]);
    // Display and the preset keys on the right.
    p.setPen(QPen(QColor(15, 15, 15), 0.8));
    p.setBrush(QColor(60, 10, 8));
    p.drawRoundedRect(QRectF(194, 20, 13, 10), 1.5, 1.5);
    p.setPen(QPen(QColor(255, 60, 30), 1.2));
    p.drawLine(QPointF(197, 23), QPointF(204, 23));
    p.drawLine(QPointF(204, 23), QPointF(200, 28));
    for (int i = 0; i < 4; ++i)
        Button(p, QRectF(195, 74 + i * 14, 11, 8), i == 1);
    p.end();
    return image;
}

QImage DrawIcon(int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 48.0, size / 48.0);
    QLinearGradient body(0, 4, 0, 44);
    body.setColorAt(0, QColor(96, 100, 112));
    body.setColorAt(1, QColor(40, 42, 48));
    p.setBrush(body);
    p.setPen(QPen(QColor(16, 16, 20), 1.5));
    p.drawRoundedRect(QRectF(3, 4, 42, 40), 6, 6);
    // One knob and two faders.
    p.setBrush(QColor(255, 90, 50));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(14, 15), 6.5, 6.5);
    p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(14, 15), QPointF(10, 11));
    for (int i = 0; i < 2; ++i) {
        const double x = 28 + i * 9;
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(10, 10, 12));
        p.drawRect(QRectF(x - 1.5, 9, 3, 30));
        p.setBrush(QColor(230, 230, 226));
        p.drawRoundedRect(QRectF(x - 4, i == 0 ? 26 : 14, 8, 7), 1.5, 1.5);
    }
    p.setBrush(QColor(103, 171, 245));
    p.drawRoundedRect(QRectF(8, 28, 12, 11), 2, 2);
    p.end();
    return image;
}

// The Exif block (APP1 payload): "Exif\0\0", then a little-endian TIFF header with IFD0
// (orientation, software, resolution unit, pointer to the Exif IFD) and the Exif IFD
// (Exif version, colour space, pixel dimensions).
std::vector<uint8_t> ExifBlock()
{
    std::vector<uint8_t> b = {'E', 'x', 'i', 'f', 0, 0};
    const size_t tiff = b.size();
    auto u16 = [&b](unsigned v) {
        b.push_back(static_cast<uint8_t>(v & 0xFF));
        b.push_back(static_cast<uint8_t>(v >> 8));
    };
    auto u32 = [&b](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto entry = [&](unsigned tag, unsigned type, uint32_t count, uint32_t value) {
        u16(tag);
        u16(type);
        u32(count);
        u32(value);
    };
    constexpr unsigned kShort = 3, kLong = 4, kAscii = 2, kUndefined = 7;
    const std::string software = "Patchloft make-artwork";  // 22 characters + NUL: stored after the IFDs

    b.insert(b.end(), {'I', 'I', 42, 0});
    u32(8);  // IFD0 right after the header
    // IFD0: 4 entries -> 2 + 4*12 + 4 = 54 bytes, from offset 8 to 62.
    const uint32_t exifIfd = 8 + 2 + 4 * 12 + 4;
    // Exif IFD: 4 entries -> 54 bytes, from 62 to 116; the software text follows at 116.
    const uint32_t softwareAt = exifIfd + 2 + 4 * 12 + 4;
    u16(4);
    entry(0x0112, kShort, 1, 1);                                        // Orientation: top-left
    entry(0x0128, kShort, 1, 2);                                        // ResolutionUnit: inch
    entry(0x0131, kAscii, static_cast<uint32_t>(software.size() + 1), softwareAt);  // Software
    entry(0x8769, kLong, 1, exifIfd);                                   // Exif IFD pointer
    u32(0);
    u16(4);
    entry(0x9000, kUndefined, 4, '0' | '2' << 8 | '3' << 16 | static_cast<uint32_t>('0') << 24);  // ExifVersion 0230
    entry(0xA001, kShort, 1, 1);                                        // ColorSpace: sRGB
    entry(0xA002, kLong, 1, kPictureWidth);                            // PixelXDimension
    entry(0xA003, kLong, 1, kPictureHeight);                           // PixelYDimension
    u32(0);
    if (b.size() - tiff != softwareAt)
        std::abort();
    b.insert(b.end(), software.begin(), software.end());
    b.push_back(0);
    return b;
}

bool WriteJpeg(const QImage& source, const std::string& path)
{
    const QImage image = source.convertToFormat(QImage::Format_RGB888);
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr)
        return false;
    jpeg_compress_struct cinfo {};
    jpeg_error_mgr jerr {};
    cinfo.err = jpeg_std_error(&jerr);  // errors print and exit: fine for a build tool
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, out);
    cinfo.image_width = static_cast<JDIMENSION>(image.width());
    cinfo.image_height = static_cast<JDIMENSION>(image.height());
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);  // baseline, Huffman, YCbCr with three components
    jpeg_set_quality(&cinfo, 81, TRUE);
    cinfo.write_JFIF_header = FALSE;  // an Exif file carries APP1 in place of JFIF's APP0
    jpeg_start_compress(&cinfo, TRUE);
    const std::vector<uint8_t> exif = ExifBlock();
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, exif.data(), static_cast<unsigned>(exif.size()));
    while (cinfo.next_scanline < cinfo.image_height) {
        auto* row = const_cast<JSAMPROW>(image.constScanLine(static_cast<int>(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return std::fclose(out) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-artwork <output folder>\n");
        return 2;
    }
    const std::string dir = argv[1];
    if (!WriteJpeg(DrawController(), dir + "/about.jpg")) {
        std::fprintf(stderr, "make-artwork: cannot write %s/about.jpg\n", dir.c_str());
        return 1;
    }
    for (int size : {16, 32, 48}) {
        const std::string path = dir + "/patchloft-" + std::to_string(size) + ".png";
        if (!DrawIcon(size).save(QString::fromStdString(path), "PNG")) {
            std::fprintf(stderr, "make-artwork: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
