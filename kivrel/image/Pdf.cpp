/*
 * Builds a PDF front to back without seeking: Put counts the bytes it writes, StartObject notes
 * the count as an object's offset, and Finish turns the offsets into the cross-reference table.
 * For a page, the picture's bits are packed into rows, encoded, and written as an image object,
 * followed by the drawing stream and the page object that names both. The first failure is kept in
 * the writer and stops later writes. The free functions bring numbers, dates and texts into PDF
 * syntax.
 */
#include "kivrel/image/Pdf.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include <zlib.h>

#include "brenza/Brenza.h"

namespace kivrel {
namespace {

// The dictionaries name these objects by literal references (1 0 R, 2 0 R, 3 0 R), so the values
// must match; m_nextObject starts at 4 to keep them free.
constexpr uint32_t kCatalog = 1, kPageTree = 2, kInfo = 3;
constexpr double kPixelMargin = 0.01;

// A number as PDF writes it: no exponent, at most four decimals, trailing
// zeros dropped. Truncated rather than rounded, so that a page is never a
// fraction of a pixel larger than its image.
std::string Number(double v) {
    const double scaled = std::trunc(v * 10000.0);
    char text[48];
    std::snprintf(text, sizeof text, "%.4f", scaled / 10000.0);
    std::string s = text;
    while (!s.empty() && s.back() == '0') s.pop_back();
    // The point ends the run of zeros above, so 100.0000 becomes 100 and not 1.
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s == "-0" ? "0" : s;
}

// Rows of (width + 7) / 8 bytes starting at pixel x of the source rows, bits
// beyond the width cleared: the layout the encoder reads.
bool Pack(const PdfImage& image, std::unique_ptr<uint8_t[]>& out) {
    const size_t row = (static_cast<size_t>(image.width) + 7) / 8;
    out.reset(new (std::nothrow) uint8_t[row * static_cast<size_t>(image.height)]);
    if (!out) return false;
    const unsigned shift = static_cast<unsigned>(image.x % 8);
    // Width 10 leaves 2 pixels in the last byte: shift 6, mask 0xC0. For width 16 the outer % 8
    // turns shift 8, which would clear the byte, into 0, mask 0xFF.
    const uint8_t lastMask = static_cast<uint8_t>(0xFF << ((8 - image.width % 8) % 8));
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t* src = image.rows + static_cast<ptrdiff_t>(y) * image.stride + image.x / 8;
        uint8_t* dst = out.get() + static_cast<size_t>(y) * row;
        if (shift == 0) {
            std::memcpy(dst, src, row);
        } else {
            // The byte after the picture's last one may lie past the row: read it only when the picture reaches it.
            const size_t srcBytes = (static_cast<size_t>(image.x % 8) + image.width + 7) / 8;
            // With x = 3 and width = 16, row is 2 and srcBytes 3: dst[1] joins the low 5 bits of
            // src[1] to the top 3 of src[2]. With width = 10, srcBytes is 2 and zeros come in
            // instead.
            for (size_t i = 0; i < row; ++i) {
                const unsigned next = i + 1 < srcBytes ? src[i + 1] : 0;
                dst[i] = static_cast<uint8_t>(src[i] << shift | next >> (8 - shift));
            }
        }
        dst[row - 1] &= lastMask;
    }
    return true;
}

// Returns its code without recording it; AddPage passes it to Fail. The casts to 16 bits rely on
// AddPage having refused sizes above 0xFFFF.
int EncodeGroup4(const PdfImage& image, std::vector<uint8_t>& coded) {
    std::unique_ptr<uint8_t[]> rows;
    if (!Pack(image, rows)) return PDF_ERR_MEMORY;
    std::unique_ptr<uint8_t[]> output(new (std::nothrow) uint8_t[CODEC_OUTPUT_CAPACITY]);
    if (!output) return PDF_ERR_MEMORY;
    CodecEncodeBlock block{};
    block.mode = CODEC_MODE_T6;
    block.flag = 6;
    block.output = output.get();
    block.outputCapacity = CODEC_OUTPUT_CAPACITY;
    block.input = rows.get();
    block.width = block.width2 = static_cast<uint16_t>(image.width);
    block.height = block.height2 = static_cast<uint16_t>(image.height);
    coded.clear();
    // The calls share one output buffer, so its bytes must be appended before the next call.
    // CODEC_DONE is tested after the copy because the last call may deliver bytes too, and
    // produced before it, so that the copy stays inside the buffer.
    for (;;) {
        const int status = CodecEncode(&block);
        if (status == CODEC_FAILED || block.produced > CODEC_OUTPUT_CAPACITY) return PDF_ERR_ENCODE;
        try {
            coded.insert(coded.end(), output.get(), output.get() + block.produced);
        } catch (const std::bad_alloc&) {
            return PDF_ERR_MEMORY;
        }
        if (status == CODEC_DONE) return 0;
    }
}

// Takes the low 16 bits only; PdfTextString splits larger code points into surrogates first.
void AppendHex(std::string& s, unsigned v) {
    static const char kHex[] = "0123456789ABCDEF";
    s += kHex[(v >> 12) & 15];
    s += kHex[(v >> 8) & 15];
    s += kHex[(v >> 4) & 15];
    s += kHex[v & 15];
}

}  // namespace

std::string PdfDate(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char stamp[32], zone[8];
    std::strftime(stamp, sizeof stamp, "D:%Y%m%d%H%M%S", &local);
    std::strftime(zone, sizeof zone, "%z", &local);  // +hhmm
    std::string s = stamp;
    // +0200 becomes +02'00'; if %z gives anything but five characters, the date goes without a
    // zone.
    if (std::strlen(zone) == 5) {
        s += zone[0];
        s.append(zone + 1, 2);
        s += '\'';
        s.append(zone + 3, 2);
        s += '\'';
    }
    return s;
}

// Needs i < s.size(). The lead byte gives the length and the top bits, and each further byte adds
// six: E2 82 AC gives 2, then 0x82, then 0x20AC. A stray continuation byte gets len 0. Since a
// failure still moves i by one, a loop over the text ends and can resume at the next lead byte.
unsigned NextUtf8(const std::string& s, size_t& i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    bool ok = len != 0 && i + len <= s.size();
    unsigned cp = len == 1 ? c : c & (0x7Fu >> len);
    for (size_t k = 1; ok && k < len; ++k) {
        const unsigned char t = static_cast<unsigned char>(s[i + k]);
        ok = (t & 0xC0) == 0x80;
        cp = cp << 6 | (t & 0x3F);
    }
    if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += len;
    return cp;
}

std::string PdfLiteral(const std::string& bytes) {
    std::string s = "(";
    for (unsigned char c : bytes) {
        if (c == '(' || c == ')' || c == '\\') {
            s += '\\';
            s += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char esc[8];
            // Padded to three octal digits, so that a digit following in the text is not read as
            // part of the escape: 0xE9 becomes \351.
            std::snprintf(esc, sizeof esc, "\\%03o", c);
            s += esc;
        } else {
            s += static_cast<char>(c);
        }
    }
    return s + ")";
}

std::string PdfTextString(const std::string& utf8) {
    bool ascii = true;
    for (unsigned char c : utf8) ascii &= c < 0x80;
    if (ascii) return PdfLiteral(utf8);
    // UTF-8 to UTF-16BE; a broken sequence becomes U+FFFD.
    std::string s = "<FEFF";
    for (size_t i = 0; i < utf8.size();) {
        unsigned cp = NextUtf8(utf8, i);
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600 here; its upper ten bits give D83D, its lower ten DE00.
            cp -= 0x10000;
            AppendHex(s, 0xD800 + (cp >> 10));
            AppendHex(s, 0xDC00 + (cp & 0x3FF));
        } else {
            AppendHex(s, cp);
        }
    }
    return s + ">";
}

CPdfWriter::CPdfWriter(std::FILE* stream) : m_stream(stream) {}

// The first code stays in m_error; a later one is returned but does not replace it.
int CPdfWriter::Fail(int code) {
    if (!m_error) m_error = code;
    return code;
}

int CPdfWriter::Put(const void* data, size_t bytes) {
    if (m_error) return m_error;
    if (bytes && std::fwrite(data, 1, bytes, m_stream) != bytes) return Fail(PDF_ERR_WRITE);
    // Counted here rather than asked of the stream, so nothing else may write to the stream
    // between Begin and Finish.
    m_offset += bytes;
    return 0;
}

int CPdfWriter::StartObject(uint32_t number) {
    if (m_error) return m_error;
    if (number == 0 || number >= m_nextObject) return Fail(PDF_ERR_ORDER);
    if (m_objectAt.size() <= number) m_objectAt.resize(number + 1, 0);
    // 0 can mean "not written" because the 15-byte header comes first and no object starts at
    // offset 0.
    if (m_objectAt[number]) return Fail(PDF_ERR_ORDER);  // written twice
    m_objectAt[number] = m_offset;
    return Put(std::to_string(number) + " 0 obj\n");
}

int CPdfWriter::Begin() {
    if (m_error) return m_error;
    if (m_begun || !m_stream) return Fail(PDF_ERR_ORDER);
    m_begun = true;
    // The second line's bytes above 127 mark the file as binary for transfer programs.
    static const char kHeader[] = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    return Put(kHeader, sizeof kHeader - 1);
}

uint32_t CPdfWriter::ReserveObject() { return m_nextObject++; }

int CPdfWriter::WriteObject(uint32_t number, const std::string& dictionary, const uint8_t* data, size_t bytes) {
    if (!m_begun) return Fail(PDF_ERR_ORDER);
    if (int rc = StartObject(number)) return rc;
    if (!data) return Put(dictionary + "\nendobj\n");
    // The dictionary's closing ">>" gets /Length in front of it.
    const size_t close = dictionary.rfind(">>");
    if (close == std::string::npos) return Fail(PDF_ERR_ORDER);
    if (int rc = Put(dictionary.substr(0, close) + "/Length " + std::to_string(bytes) + dictionary.substr(close) +
                     "\nstream\n"))
        return rc;
    if (int rc = Put(data, bytes)) return rc;
    return Put("\nendstream\nendobj\n");
}

int CPdfWriter::AddPage(const PdfImage& image, const PdfPageExtra* extra) {
    if (m_error) return m_error;
    if (!m_begun) return Fail(PDF_ERR_ORDER);
    // The stride's magnitude must cover x + width pixels, or Pack would read beyond a row: x = 3
    // and width = 10 need 2 bytes.
    if (!image.rows || image.width < 1 || image.height < 1 || image.width > 0xFFFF || image.height > 0xFFFF ||
        image.x < 0 ||
        static_cast<size_t>(image.stride < 0 ? -image.stride : image.stride) <
            (static_cast<size_t>(image.x) + image.width + 7) / 8)
        return Fail(PDF_ERR_SIZE);

    std::vector<uint8_t> coded;
    if (int rc = EncodeGroup4(image, coded)) return Fail(rc);

    const double xDpi = image.xDpi >= 1 ? image.xDpi : 72, yDpi = image.yDpi >= 1 ? image.yDpi : 72;
    // The page is a hundredth of a pixel smaller than the image: a renderer at
    // exactly the image's resolution then maps pixel to pixel, where at a scale
    // of exactly 1 some (poppler among them) interpolate and blur the edges.
    const std::string w = Number((image.width - kPixelMargin) * 72.0 / xDpi),
                      h = Number((image.height - kPixelMargin) * 72.0 / yDpi);
    // Reserved together so that the page can name the other two. If nothing was reserved before,
    // the first page takes 4, 5 and 6, written in the order 6, 5, 4.
    const uint32_t page = ReserveObject(), content = ReserveObject(), picture = ReserveObject();
    const std::string width = std::to_string(image.width), height = std::to_string(image.height);

    // BlackIs1 false: the filter gives 0 for black, which DeviceGray shows black.
    if (int rc = WriteObject(picture,
                             "<</Type/XObject/Subtype/Image/Width " + width + "/Height " + height +
                                 "/ColorSpace/DeviceGray/BitsPerComponent 1/Filter/CCITTFaxDecode"
                                 "/DecodeParms<</K -1/Columns " + width + "/Rows " + height + "/BlackIs1 false>>>>",
                             coded.data(), coded.size()))
        return rc;
    // An image is drawn as a unit square, which cm stretches to the page: 2480 pixels at 300 dpi
    // give 2479.99 * 72 / 300 = 595.1976 points. Q undoes the scaling, so that the extra content
    // is placed in points.
    std::string drawing = "q " + w + " 0 0 " + h + " 0 0 cm /Im0 Do Q\n";
    if (extra && !extra->content.empty()) {
        // Drawings over the image (a text layer: many small, similar operators)
        // are stored deflated, so that they add little to the page's size.
        drawing += extra->content;
        // The worst case, so compress2 has room enough; it then sets packed to the real size,
        // which becomes the stream's length.
        uLongf packed = compressBound(static_cast<uLong>(drawing.size()));
        std::unique_ptr<uint8_t[]> deflated(new (std::nothrow) uint8_t[packed]);
        if (!deflated) return Fail(PDF_ERR_MEMORY);
        if (compress2(deflated.get(), &packed, reinterpret_cast<const Bytef*>(drawing.data()),
                      static_cast<uLong>(drawing.size()), Z_BEST_COMPRESSION) != Z_OK)
            return Fail(PDF_ERR_MEMORY);
        if (int rc = WriteObject(content, "<</Filter/FlateDecode>>", deflated.get(), packed)) return rc;
    } else if (int rc = WriteObject(content, "<<>>", reinterpret_cast<const uint8_t*>(drawing.data()),
                                    drawing.size())) {
        return rc;
    }
    const std::string resources =
        "<</XObject<</Im0 " + std::to_string(picture) + " 0 R>>" + (extra ? extra->resources : std::string()) + ">>";
    // The parent reference points forward: Finish writes the page tree once all pages are known.
    if (int rc = WriteObject(page, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 " + w + " " + h + "]/Resources" +
                                       resources + "/Contents " + std::to_string(content) + " 0 R>>"))
        return rc;
    try {
        m_pages.push_back(page);
    } catch (const std::bad_alloc&) {
        return Fail(PDF_ERR_MEMORY);
    }
    return 0;
}

// Leaves the stream open and unflushed for the caller. A second call fails with PDF_ERR_ORDER, as
// object 2 is already written.
int CPdfWriter::Finish(const PdfInfo& info) {
    if (m_error) return m_error;
    if (!m_begun || m_pages.empty()) return Fail(PDF_ERR_SIZE);

    std::string kids;
    for (uint32_t page : m_pages) kids += std::to_string(page) + " 0 R ";
    kids.pop_back();
    if (int rc = WriteObject(kPageTree, "<</Type/Pages/Kids[" + kids + "]/Count " + std::to_string(m_pages.size()) +
                                            ">>"))
        return rc;
    if (int rc = WriteObject(kCatalog, "<</Type/Catalog/Pages 2 0 R>>")) return rc;
    if (int rc = WriteObject(kInfo, "<</Title" + PdfTextString(info.title) + "/Creator" +
                                        PdfTextString(info.creator) + "/Producer" + PdfTextString(info.producer) +
                                        "/CreationDate" + PdfTextString(PdfDate(info.created)) + ">>"))
        return rc;

    // Every reserved number must have been written: the table has no holes.
    const uint64_t xrefAt = m_offset;
    // Covers numbers reserved but never started, so that the loop finds 0 for them instead of
    // reading past the end.
    m_objectAt.resize(m_nextObject, 0);
    std::string xref = "xref\n0 " + std::to_string(m_nextObject) + "\n0000000000 65535 f \n";
    for (uint32_t n = 1; n < m_nextObject; ++n) {
        if (!m_objectAt[n]) return Fail(PDF_ERR_ORDER);
        char entry[40];
        // An entry must be exactly 20 bytes, hence the space before the line break; offset 15 is
        // written as 0000000015.
        std::snprintf(entry, sizeof entry, "%010llu 00000 n \n", static_cast<unsigned long long>(m_objectAt[n]));
        xref += entry;
    }
    xref += "trailer\n<</Size " + std::to_string(m_nextObject) + "/Root 1 0 R/Info 3 0 R>>\nstartxref\n" +
            std::to_string(xrefAt) + "\n%%EOF\n";
    return Put(xref);
}

}  // namespace kivrel
