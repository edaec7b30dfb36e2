/*
 * Saves several images as one PDF or TIFF file and reads the pages of a TIFF file, running the
 * single-page TIFF code on streams over memory. On saving, pages go one after another to a
 * SafeWrite stream, which is committed only if the writing returned 0. A TIFF page is first
 * written to a vector, then stripped of its header and given offsets that fit its place. On
 * reading, Open or Load keeps the whole file and lists its directories, and Read shows the reader
 * just one of them.
 */
#include "kivrel/image/MultiPage.h"

#include <cmath>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <functional>
#include <new>
#include <set>

#include "kivrel/image/DibImage.h"
#include "kivrel/image/ImageLayout.h"
#include "kivrel/image/SafeWrite.h"
#include "kivrel/image/Tiff.h"
#include "kivrel/res/StringTable.h"
#include "kivrel/image/Report.h"

namespace kivrel {
namespace {

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) {
    // The bytes are widened before the shift, since 0x80 or more shifted by 24 would overflow an
    // int.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A stream over bytes in memory, so that the single-page TIFF writer and
// reader, which seek, can work on a page held in memory. Writing grows
// `bytes`; reading sees the patches in place of the bytes they cover.
struct MemoryFile {
    struct Patch {
        size_t at;
        uint8_t bytes[4];
    };
    std::vector<uint8_t>* bytes = nullptr;
    const uint8_t* data = nullptr;  // reading
    size_t size = 0;
    std::vector<Patch> patches;
    off64_t position = 0;

    static ssize_t Read(void* cookie, char* buf, size_t n) {
        auto* f = static_cast<MemoryFile*>(cookie);
        if (f->position >= static_cast<off64_t>(f->size)) return 0;
        const size_t from = static_cast<size_t>(f->position);
        n = std::min(n, f->size - from);
        std::memcpy(buf, f->data + from, n);
        // Tested byte by byte, so a patch cut by the end of a chunk is applied in both parts: with
        // one at 4, a read of bytes 0 to 5 gets its first half and the next read the rest.
        for (const Patch& p : f->patches)
            for (size_t i = 0; i < 4; ++i)
                if (p.at + i >= from && p.at + i < from + n) buf[p.at + i - from] = static_cast<char>(p.bytes[i]);
        f->position += static_cast<off64_t>(n);
        return static_cast<ssize_t>(n);
    }
    static ssize_t Write(void* cookie, const char* buf, size_t n) {
        auto* f = static_cast<MemoryFile*>(cookie);
        const size_t end = static_cast<size_t>(f->position) + n;
        try {
            if (f->bytes->size() < end) f->bytes->resize(end);
        } catch (const std::bad_alloc&) {
            errno = ENOMEM;
            return -1;
        }
        std::memcpy(f->bytes->data() + f->position, buf, n);
        f->position = static_cast<off64_t>(end);
        return static_cast<ssize_t>(n);
    }
    static int Seek(void* cookie, off64_t* offset, int whence) {
        auto* f = static_cast<MemoryFile*>(cookie);
        const off64_t end = static_cast<off64_t>(f->bytes ? f->bytes->size() : f->size);
        const off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->position : end;
        // Refuses a position before the start. Otherwise the absolute position goes back through
        // `offset`, as stdio expects: -10 from the end of 100 bytes gives 90.
        if (*offset < -base) return -1;
        f->position = *offset = base + *offset;
        return 0;
    }
};

// The stream keeps a pointer to `file`, which must therefore outlive it and stay where it is.
std::FILE* OpenMemory(MemoryFile& file, bool write) {
    cookie_io_functions_t io{};
    io.read = write ? nullptr : &MemoryFile::Read;
    io.write = write ? &MemoryFile::Write : nullptr;
    io.seek = &MemoryFile::Seek;
    return fopencookie(&file, write ? "wb" : "rb", io);
}

// Writes through SafeWrite, so that a failure leaves an existing file as it was.
int WriteReplacing(const std::string& path, const std::function<int(std::FILE*)>& write) {
    SafeWrite file(path);
    if (!file.Open()) return ReportError(ERR_OPEN);
    if (int rc = write(file.Stream())) {
        file.Discard();
        return ReportError(rc == ERR_MEMORY ? ERR_MEMORY : ERR_WRITE);
    }
    return file.Commit() ? 1 : ReportError(ERR_WRITE);
}

// The single-page file of an image as WriteTiff writes it, in memory.
int SinglePageTiff(const CDibImage& image, bool g3, std::vector<uint8_t>& out) {
    out.clear();
    MemoryFile file;
    file.bytes = &out;
    std::FILE* stream = OpenMemory(file, true);
    if (!stream) return ERR_MEMORY;
    const int rc = detail::WriteTiffTo(image, stream, g3);
    // Closing flushes what stdio still buffers, so `out` is complete only after it, and a failed
    // close counts as a failed write.
    const bool closed = std::fclose(stream) == 0;
    if (rc == ERR_MEMORY || rc == TIFF_ERR_MEMORY) return ERR_MEMORY;
    return rc < 0 || !closed || out.size() < 10 ? ERR_WRITE : 0;
}

bool HasPixels(const CDibImage* image) { return image && image->GetInfo() && image->GetBits(); }

}  // namespace

PdfImage PdfPageOf(const CDibImage& image) {
    const PictureArea area = image.Picture();
    const BITMAPINFOHEADER& h = image.GetInfo()->bmiHeader;
    PdfImage page;
    // Signed, because the stride is negative. For a 50 x 40 picture at the top of a 64 x 64 image,
    // R is 8: rows start at byte 504 and step back by 8 to byte 192. The page points into the
    // image's own rows, so the image must outlive it.
    const ptrdiff_t R = static_cast<ptrdiff_t>(image.RowBytes());
    // Memory rows are bottom-up: the picture's top row is the image's row H-1-y.
    page.rows = image.GetBits() + (h.biHeight - 1 - area.y) * R;
    page.stride = -R;
    page.x = area.x;
    page.width = area.width;
    page.height = area.height;
    // Rounding matters: 15748 pixels per metre are 399.9992 dpi, which a plain cast would make
    // 399.
    page.xDpi = std::round(h.biXPelsPerMeter * 0.0254);
    page.yDpi = std::round(h.biYPelsPerMeter * 0.0254);
    return page;
}

PdfInfo PdfDocumentInfo(const std::string& title) {
    PdfInfo info;
    info.title = title;
    info.creator = std::string(ResString(ids::AFX_IDS_APP_TITLE));
    info.producer = info.creator + " " + std::string(ResString(ids::IDS_TW_VERSION_INFO));
    info.created = std::time(nullptr);
    return info;
}

int WritePdfPages(const std::vector<const CDibImage*>& pages, const std::string& path, const PdfInfo& info,
                  const std::vector<std::vector<OcrWord>>* text) {
    if (pages.empty() || (text && text->size() != pages.size())) return ReportError(ERR_WRITE);
    for (const CDibImage* page : pages)
        if (!HasPixels(page)) return ReportError(ERR_WRITE);
    return WriteReplacing(path, [&](std::FILE* stream) {
        CPdfWriter pdf(stream);
        int rc = pdf.Begin();
        uint32_t font = 0;
        // The font is written once, ahead of the pages, and its number is shared by every text
        // layer.
        if (rc == 0 && text) rc = WritePdfTextFont(pdf, &font);
        for (size_t i = 0; rc == 0 && i < pages.size(); ++i) {
            const PdfImage image = PdfPageOf(*pages[i]);
            if (!text) {
                rc = pdf.AddPage(image);
                continue;
            }
            const PdfPageExtra layer = PdfTextLayer((*text)[i], image, font);
            rc = pdf.AddPage(image, &layer);
        }
        if (rc == 0) rc = pdf.Finish(info);
        return rc == PDF_ERR_MEMORY ? ERR_MEMORY : rc ? ERR_WRITE : 0;
    });
}

int WriteTiffPages(const std::vector<const CDibImage*>& pages, const std::string& path, bool g3) {
    // The page total has to fit the 16 bits it gets in tag 297.
    if (pages.empty() || pages.size() > 0xFFFF) return ReportError(ERR_WRITE);
    for (const CDibImage* page : pages)
        if (!HasPixels(page)) return ReportError(ERR_WRITE);
    return WriteReplacing(path, [&](std::FILE* stream) {
        static const uint8_t kHeader[8] = {'I', 'I', 42, 0, 8, 0, 0, 0};
        if (std::fwrite(kHeader, 1, 8, stream) != 8) return ERR_WRITE;
        // Each page is the single-page file without its header, moved to where
        // it lands: its directory first (page 0's at 8, as in a single-page
        // file), then its resolutions and pixel data; pages start on even offsets.
        uint64_t base = 8;
        std::vector<uint8_t> file;
        for (size_t k = 0; k < pages.size(); ++k) {
            if (int rc = SinglePageTiff(*pages[k], g3, file)) return rc;
            uint8_t* blob = file.data() + 8;
            const size_t blobBytes = file.size() - 8;
            // Rounds up to an even offset: base 8 with 1001 bytes gives 1010, with 1000 bytes
            // 1008. The last page gets 0, which ends the chain.
            const uint64_t next = k + 1 < pages.size() ? (base + blobBytes + 1) / 2 * 2 : 0;
            if (next > 0xFFFFFFFFu || base + blobBytes > 0xFFFFFFFFu) return ERR_WRITE;
            // How far the page moves from its single-page place: 0 for the first page, 1002 for
            // one that starts at 1010.
            const uint32_t delta = static_cast<uint32_t>(base - 8);
            const uint16_t entries = U16(blob);
            if (2 + 12ull * entries + 4 > blobBytes) return ERR_WRITE;
            for (uint16_t i = 0; i < entries; ++i) {
                uint8_t* entry = blob + 2 + 12 * i;
                uint8_t* value = entry + 8;
                switch (U16(entry)) {
                    case 254: PutU32(value, 2); break;  // one page of several
                    // Two 16-bit values share the field, the page in the low half: k = 1 of 3
                    // pages is stored as 01 00 03 00.
                    case 297: PutU32(value, static_cast<uint32_t>(k) | static_cast<uint32_t>(pages.size()) << 16); break;
                    case 273:
                    case 282:
                    // These fields hold file offsets, so they move with the page. Any further tag
                    // whose value lies outside its entry has to be added here, or it would point
                    // into another page.
                    case 283: PutU32(value, U32(value) + delta); break;
                    default: break;
                }
            }
            PutU32(blob + 2 + 12 * entries, static_cast<uint32_t>(next));
            if (std::fwrite(blob, 1, blobBytes, stream) != blobBytes) return ERR_WRITE;
            base += blobBytes;
            // True only after an odd end; one zero byte then fills the gap up to the offset
            // already written as the link.
            if (next > base) {
                if (std::fputc(0, stream) == EOF) return ERR_WRITE;
                ++base;
            }
        }
        return 0;
    });
}

int CTiffPages::Open(const std::string& path) {
    // Cleared first, so that a failed Open leaves no pages of an earlier file.
    m_file.clear();
    m_directories.clear();
    m_bDamaged = false;
    std::FILE* stream = std::fopen(path.c_str(), "rb");
    if (!stream) return ReportError(ERR_OPEN);
    bool read = fseeko(stream, 0, SEEK_END) == 0;
    const off_t length = read ? ftello(stream) : -1;
    read = length >= 0 && fseeko(stream, 0, SEEK_SET) == 0;
    if (read) {
        try {
            m_file.resize(static_cast<size_t>(length));
        } catch (const std::bad_alloc&) {
            std::fclose(stream);
            return ReportError(ERR_MEMORY);
        }
        read = std::fread(m_file.data(), 1, m_file.size(), stream) == m_file.size();
    }
    std::fclose(stream);
    if (!read) return ReportError(ERR_READ);
    return Load(std::move(m_file));
}

int CTiffPages::Load(std::vector<uint8_t> file) {
    m_file = std::move(file);
    m_directories.clear();
    m_bDamaged = false;
    const uint8_t* f = m_file.data();
    const size_t size = m_file.size();
    if (size < 8 || U16(f) != 0x4949 || U16(f + 2) != 42) return ReportError(ERR_TIFF_FORMAT);
    // Follow the chain to its end, to the first link outside the file, or to
    // a directory seen before.
    std::set<uint32_t> seen;
    for (uint32_t at = U32(f + 4); at != 0; ) {
        // A chain that loops back ends the list without being marked as damage.
        if (!seen.insert(at).second) break;
        // The first test must precede reading the entry count, which it keeps inside the file;
        // size is at least 8, so size - 2 cannot wrap. The second needs room for count, entries
        // and link: 12 entries take 2 + 144 + 4 = 150 bytes.
        if (at > size - 2 || 2 + 12ull * U16(f + at) + 4 > size - at) {
            m_bDamaged = true;
            break;
        }
        const uint16_t entries = U16(f + at);
        uint32_t subfileType = 0;
        for (uint16_t i = 0; i < entries; ++i) {
            const uint8_t* e = f + at + 2 + 12 * i;
            // A 16-bit value (type 3) fills only the first half of the field, so the other two
            // bytes must not be read as part of it.
            if (U16(e) == 254) subfileType = U16(e + 2) == 3 ? U16(e + 8) : U32(e + 8);
        }
        if ((subfileType & 1) == 0) m_directories.push_back(at);  // bit 0: a reduced-resolution copy
        at = U32(f + at + 2 + 12 * entries);
    }
    if (m_directories.empty()) return ReportError(ERR_TIFF_FORMAT);
    return 1;
}

int CTiffPages::Read(int page, CDibImage& image) const {
    if (page < 0 || page >= Count()) return ReportError(ERR_READ);
    // The file as the reader sees it: its first directory is the page's, and
    // the chain ends there, so that damage after the page does not refuse it.
    const uint32_t at = m_directories[static_cast<size_t>(page)];
    MemoryFile file;
    file.data = m_file.data();
    file.size = m_file.size();
    // Points the header's link at this directory and covers the directory's own link with zeros.
    // With 12 entries at 1010 that link lies at 1010 + 2 + 144 = 1156. m_file itself stays
    // unchanged, so pages can be read in any order.
    MemoryFile::Patch first{4, {}}, last{at + 2 + 12 * static_cast<size_t>(U16(m_file.data() + at)), {}};
    PutU32(first.bytes, at);
    file.patches = {first, last};
    std::FILE* stream = OpenMemory(file, false);
    if (!stream) return ReportError(ERR_MEMORY);
    // ReadTiff needs TiffGetPageCount to have run on the stream; the page asked for is 0, since
    // the patched chain holds a single directory.
    const int ok = TiffGetPageCount(stream) > 0 ? image.ReadTiff(stream, 0) : ReportError(ERR_TIFF_FORMAT);
    std::fclose(stream);
    return ok;
}

}  // namespace kivrel
