// Documents of several pages: many images saved as one PDF file (a Group 4
// image per page) or as one multi-page TIFF file (every page a directory as
// the single-page writer writes it), and every page of a TIFF file read as an
// image of its own, however many there are.
//
// The writers return 1 on success and 0 after reporting the failure through
// ReportError, as the single-page writers do; they write a new file beside
// `path` and put it in place only when it is complete, so a failure leaves an
// existing file as it was.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kivrel/image/Pdf.h"
#include "kivrel/image/PdfText.h"

namespace kivrel {

class CDibImage;

// The page of a PDF file for an image: its picture without the padding, at
// the image's resolution rounded to whole dots per inch.
PdfImage PdfPageOf(const CDibImage& image);
// Document information with the program as creator and producer.
PdfInfo PdfDocumentInfo(const std::string& title);

// With `text`, one list of words for each page, laid over it invisibly.
int WritePdfPages(const std::vector<const CDibImage*>& pages, const std::string& path, const PdfInfo& info,
                  const std::vector<std::vector<OcrWord>>* text = nullptr);
// Page k of n carries NewSubfileType 2 and PageNumber k (from 0), n.
int WriteTiffPages(const std::vector<const CDibImage*>& pages, const std::string& path, bool g3);

// Every page of a TIFF file: each directory of its chain except reduced-
// resolution images, with no limit on their number. Each page is read by the
// program's TIFF reader as if it were the first page of a file of its own.
class CTiffPages {
public:
    // Reads the file and finds its pages; 0 after a report when the file
    // cannot be opened or its first directory is unusable (-104).
    int Open(const std::string& path);
    // The same for the bytes of a file already read.
    int Load(std::vector<uint8_t> file);
    int Count() const { return static_cast<int>(m_directories.size()); }
    // True when the chain of directories ended in damage after the pages found.
    bool Damaged() const { return m_bDamaged; }
    // Reads page `page` (from 0) into `image`; 1, or 0 after a report.
    int Read(int page, CDibImage& image) const;

private:
    std::vector<uint8_t> m_file;
    std::vector<uint32_t> m_directories;
    bool m_bDamaged = false;
};

}  // namespace kivrel
