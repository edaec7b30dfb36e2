/*
 * Paints a page of German text and packs it as an uncompressed bitmap in one global memory block.
 * MakePage validates the request, lets RenderPage draw a Qt image, then writes header, colour
 * table and rows byte by byte. One-bit pages are drawn in grey and reduced to black and white
 * during packing. The layout is computed in millimetres and points from the drawing resolution,
 * whereas the resolution stated in the header comes from separate request fields and may differ.
 */
#include "PageMaker.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace twain::virtual_scanner {

namespace {

constexpr double kInchesPerMetre = 39.37007874015748;
// Limits the row data alone; header and colour table come on top.
constexpr size_t kMaxBlock = size_t(1) << 30;

constexpr char kTitle[] = "Testseite des virtuellen Scanners";

const char* const kParagraphs[] = {
    "Sehr geehrte Damen und Herren,",
    "mit diesem Schreiben bestätigen wir den Eingang Ihrer Unterlagen vom vergangenen Monat. "
    "Die Prüfung der eingereichten Belege ist abgeschlossen; die Ergebnisse finden Sie in der "
    "beigefügten Übersicht. Bitte prüfen Sie die Angaben sorgfältig und teilen Sie uns etwaige "
    "Abweichungen innerhalb von vierzehn Tagen mit.",
    "Franz jagt im komplett verwahrlosten Taxi quer durch Bayern. Zwölf Boxkämpfer jagen Viktor "
    "quer über den großen Sylter Deich. Falsches Üben von Xylophonmusik quält jeden größeren Zwerg.",
    "Für Rückfragen stehen wir Ihnen gern zur Verfügung. Die Bearbeitung erfolgt in der Reihenfolge "
    "des Eingangs; eine Zwischennachricht erhalten Sie, sobald weitere Unterlagen benötigt werden. "
    "Wir danken Ihnen für Ihre Geduld und Ihr Verständnis.",
    "Mit freundlichen Grüßen",
};

// Without fonts (no GUI application) words are drawn as bars, so that the page
// still has the grey value and structure of text.
void DrawBars(QPainter& p, const QRect& area, int lineHeight, int pageNumber) {
    // Seeding from the page number gives a page the same bars on every run, yet different bars
    // from its neighbours.
    unsigned seed = 12345u + static_cast<unsigned>(pageNumber);
    const int xHeight = std::max(1, lineHeight / 2);
    for (int y = area.top() + lineHeight; y + lineHeight <= area.bottom(); y += lineHeight + lineHeight / 2) {
        for (int x = area.left(); x < area.right();) {
            seed = seed * 1103515245u + 12345u;
            // A word is two to eight xHeight wide: with lineHeight 16, xHeight is 8 and words span
            // 16 to 64 pixels. The first word that does not fit ends the line, which leaves a
            // ragged right edge.
            const int word = xHeight * (2 + static_cast<int>((seed >> 16) % 7));
            if (x + word > area.right()) break;
            p.fillRect(QRect(x, y - xHeight, word, xHeight), Qt::black);
            x += word + xHeight;
        }
    }
}

QImage RenderPage(const PageRequest& r, double dpiX, double dpiY) {
    // Both 1-bit and 8-bit pages are painted in 8-bit grey; MakePage applies the threshold later.
    QImage image(r.width, r.height, r.bits == 24 ? QImage::Format_RGB888 : QImage::Format_Grayscale8);
    if (image.isNull()) return image;
    image.fill(Qt::white);
    // Qt converts the fonts' point sizes to pixels through this density, so without it the text
    // would not grow with the resolution.
    image.setDotsPerMeterX(std::max(1, static_cast<int>(dpiX * kInchesPerMetre)));
    image.setDotsPerMeterY(std::max(1, static_cast<int>(dpiY * kInchesPerMetre)));
    auto mmX = [&](double mm) { return static_cast<int>(mm * dpiX / 25.4); };
    auto mmY = [&](double mm) { return static_cast<int>(mm * dpiY / 25.4); };

    QPainter p(&image);
    // The margin is 15 mm or a tenth of the shorter side, whichever is less, so a page 50 mm wide
    // gets 5 mm.
    const double marginMm = std::min(15.0, std::min(r.width / dpiX, r.height / dpiY) * 25.4 / 10);
    const QRect frame(mmX(marginMm), mmY(marginMm), r.width - 2 * mmX(marginMm), r.height - 2 * mmY(marginMm));
    p.setPen(QPen(Qt::black, std::max(1, mmY(0.6))));
    p.drawRect(frame);
    const QRect inner = frame.adjusted(mmX(marginMm / 2), mmY(marginMm / 2), -mmX(marginMm / 2), -mmY(marginMm / 2));
    // The order matters: the font database may be queried only once a QGuiApplication exists.
    const bool fonts = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) && !QFontDatabase::families().isEmpty();
    if (!fonts) {
        DrawBars(p, inner, std::max(2, mmY(4)), r.pageNumber);
        return image;
    }

    QFont title(QStringLiteral("DejaVu Serif"));
    title.setPointSizeF(16);
    title.setBold(true);
    QFont body(QStringLiteral("DejaVu Serif"));
    body.setPointSizeF(11);

    // The page number in a box of its own at the top right.
    p.setFont(title);
    const QString number = QStringLiteral("Seite %1").arg(r.pageNumber);
    // The bounding rectangle is relative to the text's baseline origin, so only its size is of use
    // until moveTopRight places it.
    QRect numberBox = p.fontMetrics().boundingRect(number).adjusted(-mmX(3), -mmY(2), mmX(3), mmY(2));
    numberBox.moveTopRight(inner.topRight());
    p.drawRect(numberBox);
    p.drawText(numberBox, Qt::AlignCenter, number);

    // Colour appears on 24-bit pages only, as a blue title with a red rule beneath it.
    p.setPen(r.bits == 24 ? QColor(20, 40, 140) : QColor(Qt::black));
    const QRect titleBox(inner.left(), numberBox.bottom() + mmY(4), inner.width(), mmY(10));
    p.drawText(titleBox, Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(kTitle));
    if (r.bits == 24) p.fillRect(QRect(inner.left(), titleBox.bottom(), inner.width() / 2, std::max(1, mmY(0.8))), QColor(190, 30, 30));

    p.setPen(Qt::black);
    p.setFont(body);
    QString text;
    // Repeated to give large pages enough text; whatever runs past textBox is cut off by the clip.
    for (int repeat = 0; repeat < 8; ++repeat)
        for (const char* paragraph : kParagraphs) text += QString::fromUtf8(paragraph) + "\n\n";
    // Whole lines only, as on a printed page.
    const int lineSpacing = std::max(1, p.fontMetrics().lineSpacing());
    // The integer division drops a partial last line: 1000 pixels at a spacing of 47 become 21
    // lines, or 987 pixels.
    const int textHeight = (inner.bottom() - titleBox.bottom() - mmY(6)) / lineSpacing * lineSpacing;
    const QRect textBox(inner.left(), titleBox.bottom() + mmY(6), inner.width(), textHeight);
    p.setClipRect(textBox);
    p.drawText(textBox, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
    return image;
}

}  // namespace

// Title first, then the paragraphs in print order. The "Seite N" label is left out, so a reader of
// the page will find more text than this list.
std::vector<std::string> PrintedTexts() {
    std::vector<std::string> texts{kTitle};
    for (const char* paragraph : kParagraphs) texts.emplace_back(paragraph);
    return texts;
}

// The width of A4, 210 mm, at 200 dpi is 1653.5 and rounds to 1654 pixels.
int PixelsFor(double mm, double dpi) { return std::max(1, static_cast<int>(std::lround(mm * dpi / 25.4))); }

int32_t PelsPerMeter(double dpi) { return static_cast<int32_t>(std::lround(dpi * kInchesPerMetre)); }

// The caller owns the returned block. Null also covers non-positive sizes and depths other than 1,
// 8 or 24.
HGLOBAL MakePage(const PageRequest& r) {
    if (r.width <= 0 || r.height <= 0 || r.width > 100000 || r.height > 100000) return nullptr;
    if (r.bits != 1 && r.bits != 8 && r.bits != 24) return nullptr;
    // Rows are padded to a multiple of four bytes: 1654 one-bit pixels need 207 bytes and take
    // 208.
    const size_t stride = (static_cast<size_t>(r.width) * r.bits + 31) / 32 * 4;
    const size_t colours = r.bits == 1 ? 2 : r.bits == 8 ? 256 : 0;
    // Gives 48 bytes for 1 bit, 1064 for 8 bits and 40 for 24 bits, where no colour table exists.
    const size_t header = 40 + colours * 4;
    if (stride * static_cast<size_t>(r.height) > kMaxBlock) return nullptr;
    const size_t size = header + stride * static_cast<size_t>(r.height);

    // RenderPage divides by the resolution, so zero or a negative value is raised to 1.
    const QImage image = RenderPage(r, std::max(r.dpiX, 1.0), std::max(r.dpiY, 1.0));
    if (image.isNull()) return nullptr;

    // GHND zeroes the block, and the code below relies on it: row padding, the fourth byte of
    // palette entries and clear one-bit pixels are never written.
    HGLOBAL block = GlobalAlloc(GHND, size);
    auto* bytes = static_cast<unsigned char*>(GlobalLock(block));
    if (!bytes) {
        GlobalFree(block);
        return nullptr;
    }
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(bytes + at, &v, 4); };
    auto put16 = [&](size_t at, uint16_t v) { std::memcpy(bytes + at, &v, 2); };
    put32(0, 40);
    put32(4, static_cast<uint32_t>(r.width));
    put32(8, static_cast<uint32_t>(r.height));  // positive: bottom-up rows
    put16(12, 1);
    put16(14, static_cast<uint16_t>(r.bits));
    put32(16, 0);  // no compression
    put32(20, static_cast<uint32_t>(stride * static_cast<size_t>(r.height)));
    put32(24, static_cast<uint32_t>(r.pelsPerMeterX));
    put32(28, static_cast<uint32_t>(r.pelsPerMeterY));
    put32(32, static_cast<uint32_t>(colours));
    put32(36, 0);
    unsigned char* palette = bytes + 40;
    if (r.bits == 1) {
        // The second entry is the complement of the first, so the table is black then white, or
        // white then black.
        const unsigned char first = r.blackFirst ? 0 : 255;
        std::memset(palette, first, 3);
        std::memset(palette + 4, 255 - first, 3);
    } else if (r.bits == 8) {
        for (int i = 0; i < 256; ++i) std::memset(palette + 4 * i, i, 3);
    }

    // The palette index of black. It must follow blackFirst like the table above, or the page
    // would come out inverted.
    const unsigned char inkBit = r.blackFirst ? 0 : 1;
    for (int y = 0; y < r.height; ++y) {
        // Row 0 of the bitmap is the bottom of the page, so it takes the last image line.
        const uchar* src = image.constScanLine(r.height - 1 - y);
        unsigned char* dst = bytes + header + stride * static_cast<size_t>(y);
        if (r.bits == 24) {
            for (int x = 0; x < r.width; ++x) {
                // Qt stores red, green, blue; the bitmap wants blue first, hence the swap.
                dst[3 * x] = src[3 * x + 2];
                dst[3 * x + 1] = src[3 * x + 1];
                dst[3 * x + 2] = src[3 * x];
            }
        } else if (r.bits == 8) {
            std::memcpy(dst, src, static_cast<size_t>(r.width));
        } else {
            for (int x = 0; x < r.width; ++x) {
                const unsigned char bit = src[x] < 128 ? inkBit : 1 - inkBit;
                // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1.
                if (bit) dst[x >> 3] |= static_cast<unsigned char>(0x80 >> (x & 7));
            }
        }
    }
    GlobalUnlock(block);
    return block;
}

}  // namespace twain::virtual_scanner
