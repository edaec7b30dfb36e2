// An invisible text layer over a PDF page image: the words recognised on the
// page, each placed over the box it is printed in, so that a viewer's search
// highlights the word where it stands and copying gives the text.
//
// The words are set in Helvetica with WinAnsiEncoding (German umlauts and ß
// included) in text render mode 3 (neither filled nor stroked), every glyph
// declared 500/1000 em wide so that a horizontal scaling fits each word to its
// box exactly; a ToUnicode map gives the text back to copy and search.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kivrel/image/Pdf.h"

namespace kivrel {

// A recognised word: its text in UTF-8 and its box in image pixels, from the
// top left corner of the page's picture.
struct OcrWord {
    std::string text;
    int32_t left = 0, top = 0, width = 0, height = 0;
};

// Writes the font the text layers of a file share (the font and its ToUnicode
// map) and returns its object number in `font`; 0 or a PDF_ERR code.
int WritePdfTextFont(CPdfWriter& pdf, uint32_t* font);

// The page content and resources that lay `words` over `page`'s picture, for
// CPdfWriter::AddPage. Words with no text or an empty box are left out.
PdfPageExtra PdfTextLayer(const std::vector<OcrWord>& words, const PdfImage& page, uint32_t font);

// `utf8` in WinAnsiEncoding; characters it lacks become '?'.
std::string WinAnsiFromUtf8(const std::string& utf8);

}  // namespace kivrel
