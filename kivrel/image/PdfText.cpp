#include "kivrel/image/PdfText.h"

#include <cmath>
#include <cstdio>

namespace kivrel {
namespace {

// Helvetica's ascent and descent in em: a glyph box of 0.925 em, with the
// baseline 0.207 em above its bottom.
constexpr double kAscent = 0.718, kDescent = 0.207;
constexpr double kGlyphWidth = 0.5;  // every glyph is declared 500/1000 em wide

// WinAnsiEncoding's codes 0x80 to 0x9F, as Unicode; 0 where the code is unused.
constexpr uint16_t kWinAnsi80[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// A number with at most two decimals, as the content stream needs no more.
std::string Num(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", v);
    std::string s = text;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s == "-0" ? "0" : s;
}

}  // namespace

std::string WinAnsiFromUtf8(const std::string& utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        const unsigned cp = NextUtf8(utf8, i);
        if ((cp >= 0x20 && cp < 0x7F) || (cp >= 0xA0 && cp <= 0xFF)) {
            out += static_cast<char>(cp);
            continue;
        }
        // Recognisers like to join letters into ligatures: give the letters back.
        static const char* const kLigatures[] = {"ff", "fi", "fl", "ffi", "ffl", "st", "st"};
        if (cp >= 0xFB00 && cp <= 0xFB06) {
            out += kLigatures[cp - 0xFB00];
            continue;
        }
        char code = '?';
        for (unsigned k = 0; k < 32; ++k)
            if (kWinAnsi80[k] && kWinAnsi80[k] == cp) code = static_cast<char>(0x80 + k);
        out += code;
    }
    return out;
}

int WritePdfTextFont(CPdfWriter& pdf, uint32_t* font) {
    std::string cmap =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
        "1 begincodespacerange\n<00> <FF>\nendcodespacerange\n"
        "2 beginbfrange\n<20> <7E> <0020>\n<A0> <FF> <00A0>\nendbfrange\n";
    std::string chars;
    int count = 0;
    for (unsigned k = 0; k < 32; ++k) {
        if (!kWinAnsi80[k]) continue;
        char line[24];
        std::snprintf(line, sizeof line, "<%02X> <%04X>\n", 0x80 + k, kWinAnsi80[k]);
        chars += line;
        ++count;
    }
    cmap += std::to_string(count) + " beginbfchar\n" + chars + "endbfchar\n";
    cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";

    std::string widths;
    for (int code = 32; code <= 255; ++code) widths += code == 32 ? "500" : " 500";
    const uint32_t toUnicode = pdf.ReserveObject();
    *font = pdf.ReserveObject();
    if (int rc = pdf.WriteObject(toUnicode, "<<>>", reinterpret_cast<const uint8_t*>(cmap.data()), cmap.size()))
        return rc;
    return pdf.WriteObject(*font, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica/Encoding/WinAnsiEncoding"
                                  "/FirstChar 32/LastChar 255/Widths[" + widths + "]/ToUnicode " +
                                      std::to_string(toUnicode) + " 0 R>>");
}

PdfPageExtra PdfTextLayer(const std::vector<OcrWord>& words, const PdfImage& page, uint32_t font) {
    PdfPageExtra extra;
    extra.resources = "/Font<</Tx " + std::to_string(font) + " 0 R>>";
    const double xScale = 72.0 / (page.xDpi >= 1 ? page.xDpi : 72), yScale = 72.0 / (page.yDpi >= 1 ? page.yDpi : 72);
    const double pageHeight = page.height * yScale;
    std::string& s = extra.content;
    s = "BT 3 Tr\n";
    double lastSize = -1, lastScale = -1;
    for (const OcrWord& word : words) {
        const std::string text = WinAnsiFromUtf8(word.text);
        if (text.empty() || word.width <= 0 || word.height <= 0) continue;
        // The glyph boxes span the word's box: the size from its height, the
        // horizontal scaling from its width.
        const double size = word.height * yScale / (kAscent + kDescent);
        const double scale = 100.0 * word.width * xScale / (text.size() * kGlyphWidth * size);
        const double x = word.left * xScale, baseline = pageHeight - (word.top + word.height) * yScale + kDescent * size;
        if (std::fabs(size - lastSize) >= 0.005) s += "/Tx " + Num(size) + " Tf ";
        if (std::fabs(scale - lastScale) >= 0.005) s += Num(scale) + " Tz ";
        lastSize = size;
        lastScale = scale;
        // A space after every word, so that copied text has its spaces.
        s += "1 0 0 1 " + Num(x) + " " + Num(baseline) + " Tm " + PdfLiteral(text + " ") + " Tj\n";
    }
    s += "ET\n";
    return extra;
}

}  // namespace kivrel
