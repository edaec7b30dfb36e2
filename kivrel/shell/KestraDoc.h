// The image document: one bilevel image from a BMP file, the first page of a
// TIFF file or the scanner.
#pragma once

#include <cstdio>
#include <string>

#include "mfc/Document.h"
#include "win32/GlobalMemory.h"

namespace kivrel {

class CDibImage;
class CKestraView;

class CKestraDoc : public mfc::CDocument {
public:
    CKestraDoc();
    ~CKestraDoc() override;

    // Opens a BMP or TIFF file, chosen by the file name's extension.
    bool OnOpenDocument(const std::string& path) override;
    // Takes over a scanned page (a packed bitmap; the block is freed on every path).
    void SetScannedImage(HGLOBAL hDib);
    // Turns the image by a codec angle (180 or 270), rebuilds the display and
    // marks the document modified; a refused turn changes nothing.
    void RotateImage(int angle);
    // Command 57603: always asks for a name, also when the document has one.
    void OnFileSave();

    // Takes over `image` (owned from now on) as one page of a file, titled
    // `title`, with no path and not modified; false when its display failed.
    bool SetPageImage(CDibImage* image, const std::string& title);

    CKestraView* GetView() const;

    CDibImage* m_pImage = nullptr;       // owned; null until loaded or scanned
    std::FILE* m_pTiffStream = nullptr;  // the open TIFF file the image came from
    int m_nTiffPages = 0;
    int m_nTiffPage = 0;

protected:
    // Yes to the save-modified question: the save dialog; the document then
    // closes whatever the save did.
    bool DoFileSave() override;

private:
    void CloseTiffStream();
    void ResetView();
    // Replaces the image with a new, empty one.
    CDibImage* NewImage();
    // Fit, build the display, update the views; false when the display failed.
    bool ShowImage();
};

}  // namespace kivrel
