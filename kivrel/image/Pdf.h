// A writer of PDF files whose pages are bilevel images, each stored as one
// CCITT Group 4 image XObject that fills its page. The page's size follows
// from the image's resolution.
//
// The file is written front to back in one pass: Begin, then AddPage for each
// page (and WriteObject for objects pages share, such as a font), then Finish
// with the document information, which writes the page tree, the
// cross-reference table and the trailer. A page may carry content drawn over
// its image and entries of its own in its resource dictionary, so that a text
// layer can be laid over the scanned page later.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace kivrel {

constexpr int PDF_ERR_MEMORY = -6001;
constexpr int PDF_ERR_WRITE = -6002;   // the stream refused bytes
constexpr int PDF_ERR_ENCODE = -6003;  // the Group 4 encoder failed
constexpr int PDF_ERR_SIZE = -6004;    // an image the encoder's 16-bit sizes cannot carry, or no pages
constexpr int PDF_ERR_ORDER = -6005;   // a call out of turn (a page before Begin, an object number not reserved)

// One page's picture: `rows` points at the top row, the next row lies
// `stride` bytes further (negative for bottom-up rows); the leftmost pixel is
// in the most significant bit, 1 = black, and the picture starts at pixel `x`
// of each row.
struct PdfImage {
    const uint8_t* rows = nullptr;
    ptrdiff_t stride = 0;
    int32_t x = 0;
    int32_t width = 0;
    int32_t height = 0;
    double xDpi = 0;  // dots per inch; below 1 is taken as 72
    double yDpi = 0;
};

// What a page carries besides its image. `content` is drawn after the image,
// in the page's default coordinates (points, origin at the bottom left);
// `resources` are further entries of the page's resource dictionary naming
// objects written with WriteObject (for example "/Font << /F1 7 0 R >>").
struct PdfPageExtra {
    std::string content;
    std::string resources;
};

// The document information dictionary; texts in UTF-8.
struct PdfInfo {
    std::string title;
    std::string creator;
    std::string producer;
    std::time_t created = 0;
};

class CPdfWriter {
public:
    // The stream stays the caller's and must be open for writing at its start.
    explicit CPdfWriter(std::FILE* stream);
    CPdfWriter(const CPdfWriter&) = delete;
    CPdfWriter& operator=(const CPdfWriter&) = delete;

    // Every call returns 0 or a negative PDF_ERR code; after a failure the
    // file is unusable and the writer refuses further calls.
    int Begin();
    int AddPage(const PdfImage& image, const PdfPageExtra* extra = nullptr);
    // An object number for an object written later with WriteObject.
    uint32_t ReserveObject();
    // Writes object `number` with its dictionary (or any other value) and, when
    // `data` is given, a stream of `bytes` bytes; /Length is added here.
    int WriteObject(uint32_t number, const std::string& dictionary, const uint8_t* data = nullptr,
                    size_t bytes = 0);
    int Finish(const PdfInfo& info);

    int PageCount() const { return static_cast<int>(m_pages.size()); }

private:
    int Put(const void* data, size_t bytes);
    int Put(const std::string& text) { return Put(text.data(), text.size()); }
    int StartObject(uint32_t number);
    int Fail(int code);

    std::FILE* m_stream;
    uint64_t m_offset = 0;
    int m_error = 0;
    bool m_begun = false;
    uint32_t m_nextObject = 4;            // 1 catalog, 2 page tree, 3 document information
    std::vector<uint64_t> m_objectAt;     // file offset of each object, 0 while not written
    std::vector<uint32_t> m_pages;        // the page objects, in order
};

// A PDF date, "D:YYYYMMDDHHmmSS+HH'mm'", in local time.
std::string PdfDate(std::time_t when);
// The next code point of UTF-8 `s` from `i`, moving `i` past it; a broken
// sequence, a surrogate or a value beyond U+10FFFF gives U+FFFD for one byte.
unsigned NextUtf8(const std::string& s, size_t& i);
// `bytes` as a PDF literal string, escaped where PDF needs it.
std::string PdfLiteral(const std::string& bytes);
// A PDF text string for the document information: a literal string, in
// UTF-16BE with its byte order mark unless the text is plain ASCII.
std::string PdfTextString(const std::string& utf8);

}  // namespace kivrel
