/*
 * Builds 1-bit pages in memory. Each generator starts from Make, which gives an all-white bitmap
 * with rows padded to 32 bits, and blackens pixels singly or by whole bytes. TextPage first draws
 * into an 8-bit grey QImage and thresholds that, so it alone needs a Qt application. Code that
 * writes whole bytes must keep the padding bits clear, because BlackPixels and the bitmap
 * comparison look at complete bytes.
 */
#include "tests/support/TestPages.h"

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QString>
#include <algorithm>
#include <bit>
#include <cstring>
#include <random>

namespace testpages {
namespace {

Bitmap Make(int width, int height) {
    Bitmap b;
    b.width = width;
    b.height = height;
    // Rounds up to whole 32-bit words: 1728 pixels give 54 words or 216 bytes, 1729 give 55 words
    // or 220 bytes.
    b.stride = (size_t(width) + 31) / 32 * 4;
    b.bits.assign(b.stride * size_t(height), 0);
    return b;
}

void EnsureGuiApplication() {
    if (QCoreApplication::instance()) return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Static because QGuiApplication keeps references to argc and argv, which must stay valid as
    // long as the application. It is never deleted, so later calls find it through instance().
    static int argc = 1;
    static char name[] = "testpages";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    (void)app;
}

const char* const kParagraphs[] = {
    "Die Vorlage wird zeilenweise abgetastet; jede Zeile besteht aus weißen und schwarzen "
    "Läufen, deren Längen mit den Codes der Empfehlung T.4 übertragen werden. Kurze Läufe "
    "erhalten kurze Codes, lange Läufe einen Aufbau- und einen Abschlusscode.",
    "Falsches Üben von Xylophonmusik quält jeden größeren Zwerg. Zwölf Boxkämpfer jagen "
    "Viktor quer über den großen Sylter Deich. 0123456789 (a+b)*c = [x/y] {§ % & @ #}.",
    "Bei der Verkleinerung auf ein Sechstel müssen feine Striche sichtbar bleiben: Serifen, "
    "i-Punkte, Kommas und Haarlinien tragen die Lesbarkeit eines Textes.",
};

}  // namespace

void Bitmap::Set(int x, int y, bool black) {
    uint8_t& byte = Row(y)[x / 8];
    // The leftmost pixel is the top bit: x = 10 lands in byte 1 with mask 0x20.
    const uint8_t bit = uint8_t(0x80 >> (x % 8));
    byte = black ? uint8_t(byte | bit) : uint8_t(byte & ~bit);
}

size_t Bitmap::BlackPixels() const {
    size_t n = 0;
    for (uint8_t b : bits) n += size_t(std::popcount(b));
    return n;
}

Bitmap White(int width, int height) { return Make(width, height); }

Bitmap Black(int width, int height) {
    Bitmap b = Make(width, height);
    for (int y = 0; y < height; ++y) {
        // Fills only the full bytes; the loop below sets the remaining pixels. At width 20 that is
        // two bytes of 0xFF, then pixels 16 to 19, which leaves the third byte at 0xF0.
        std::memset(b.Row(y), 0xFF, size_t(width) / 8);
        for (int x = width / 8 * 8; x < width; ++x) b.Set(x, y, true);
    }
    return b;
}

Bitmap Alternating(int width, int height) {
    Bitmap b = Make(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if ((x + y) % 2 == 0) b.Set(x, y, true);
    return b;
}

Bitmap Noise(int width, int height, uint32_t seed) {
    Bitmap b = Make(width, height);
    std::mt19937 random(seed);  // the engine's sequence is fixed by the standard
    for (int y = 0; y < height; ++y) {
        uint8_t* row = b.Row(y);
        // One engine draw per byte, row by row. Changing the number or order of draws changes the
        // picture that belongs to a seed.
        for (int i = 0; i < (width + 7) / 8; ++i) row[i] = uint8_t(random() >> 24);
        // Clears the bits right of the last pixel: at width 13 the mask is 0xF8, which keeps five
        // pixels.
        if (width % 8) row[width / 8] &= uint8_t(0xFF << (8 - width % 8));
    }
    return b;
}

Bitmap TextPage(int width, int height) {
    EnsureGuiApplication();
    QImage image(width, height, QImage::Format_Grayscale8);
    image.fill(255);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setRenderHint(QPainter::TextAntialiasing, false);
        painter.setPen(Qt::black);
        const int margin = width / 12;
        // An A4 width of 2480 gives 45-pixel body text and a 72-pixel heading; pages narrower than
        // 495 pixels get the minimum of 8.
        const int size = std::max(8, width / 55);
        QFont heading("DejaVu Sans", -1, QFont::Bold);
        heading.setPixelSize(size * 8 / 5);
        heading.setStyleStrategy(QFont::NoAntialias);
        QFont body("DejaVu Serif");
        body.setPixelSize(size);
        body.setStyleStrategy(QFont::NoAntialias);

        QRect area(margin, margin, width - 2 * margin, height - 2 * margin);
        painter.setClipRect(area);
        painter.setFont(heading);
        QRect used;
        painter.drawText(area, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                         QString::fromUtf8("Prüfseite für Abtastung und Codierung"), &used);
        int y = used.bottom() + size / 2;
        painter.fillRect(area.left(), y, area.width(), std::max(1, size / 16), Qt::black);
        y += size;
        painter.setFont(body);
        // Each paragraph starts below the box that drawText reported for the one before. The three
        // texts repeat until y reaches the bottom margin, where the last one may be cut off.
        for (int i = 0; y < area.bottom(); ++i) {
            QRect rest(area.left(), y, area.width(), area.bottom() - y);
            painter.drawText(rest, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                             QString::fromUtf8(kParagraphs[i % 3]), &used);
            y = used.bottom() + size;
        }
    }
    Bitmap b = Make(width, height);
    for (int y = 0; y < height; ++y) {
        const uchar* grey = image.constScanLine(y);
        for (int x = 0; x < width; ++x)
            if (grey[x] < 128) b.Set(x, y, true);
    }
    return b;
}

Bitmap FlipRows(const Bitmap& page) {
    // Rows are read from the argument, not from the copy, so none is overwritten before it has
    // been used.
    Bitmap b = page;
    for (int y = 0; y < page.height; ++y)
        std::memcpy(b.Row(y), page.Row(page.height - 1 - y), page.stride);
    return b;
}

Bitmap WithStride(const Bitmap& page, size_t stride) {
    Bitmap b;
    b.width = page.width;
    b.height = page.height;
    b.stride = stride;
    b.bits.assign(stride * size_t(page.height), 0);
    const size_t used = (size_t(page.width) + 7) / 8;
    // The smaller length keeps a short stride from writing into the next row. A 1000-pixel page
    // shrinks from 128 to 125 bytes per row without losing a pixel.
    for (int y = 0; y < page.height; ++y) std::memcpy(b.Row(y), page.Row(y), std::min(used, stride));
    return b;
}

}  // namespace testpages
