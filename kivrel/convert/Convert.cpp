// kivrel-convert EINGABE... AUSGABE [--g3] [--rotate 90|180|-90] [--all-pages | --page N] [--ocr [SPRACHE]]
//
// Loads each input by its extension as the program opens files (a BMP file,
// or the first page of a TIFF file; every page with --all-pages, page N with
// --page N), turns every page as the view's rotate commands do, and saves by
// the extension of the output: .bmp, .tif/.tiff (G3-coded with --g3) or .pdf.
// Several pages go into one multi-page TIFF or PDF file; with --ocr the
// recognised text of each page lies invisibly over it in the PDF file. Failures print the
// program's message to standard error and exit with 1, wrong usage exits
// with 2; the output is replaced only by a completely written file.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

#include "kivrel/image/DibImage.h"
#include "kivrel/image/MultiPage.h"
#include "kivrel/image/Tiff.h"
#include "kivrel/image/Report.h"
#include "kivrel/ocr/Ocr.h"
#include "kivrel/res/StringTable.h"
#include "mfc/File.h"

namespace {

using kivrel::CDibImage;
using kivrel::ReportError;

const char kUsage[] =
    "Aufruf: kivrel-convert EINGABE... AUSGABE [--g3] [--rotate 90|180|-90] [--all-pages | --page N]\n"
    "                      [--ocr [SPRACHE]]\n"
    "  EINGABE      .bmp- oder .tif-Datei (bei TIFF die erste Seite); mehrere Eingaben\n"
    "               ergeben eine mehrseitige Ausgabe, Seite für Seite in dieser Reihenfolge\n"
    "  AUSGABE      .bmp-, .tif-, .tiff- oder .pdf-Datei; mehrere Seiten nur als TIFF oder PDF\n"
    "  --g3         TIFF mit G3-Kompression speichern (jede Seite)\n"
    "  --rotate     jede Seite um 90, 180 oder -90 Grad drehen (90: im Uhrzeigersinn)\n"
    "  --all-pages  alle Seiten der TIFF-Eingaben übernehmen\n"
    "  --page N     nur Seite N der Eingaben übernehmen (die erste Seite ist 1)\n"
    "  --ocr        den Text jeder Seite erkennen und unsichtbar ins PDF legen (durchsuchbar);\n"
    "               SPRACHE wie deu (so ohne Angabe), eng oder deu+eng\n"
    "  --help       diese Hilfe; --version die Version\n"
    "  PDF-Dateien enthalten jede Seite als CCITT-Gruppe-4-Bild in ihrer Auflösung.\n";


// The three letters after the last "." of the whole path, as the document chooses its reader.
std::string ReaderKind(const std::string& path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos) return "";
    const std::string ext = path.substr(dot + 1, 3);
    if (strcasecmp(ext.c_str(), "bmp") == 0) return "bmp";
    if (strcasecmp(ext.c_str(), "tif") == 0) return "tif";
    return "";
}

bool Load(const std::string& path, CDibImage& image) {
    const std::string kind = ReaderKind(path);
    if (kind == "bmp") {
        mfc::CFile file;
        if (!file.Open(path, mfc::CFile::modeRead | mfc::CFile::shareDenyWrite)) return ReportError(kivrel::ERR_OPEN);
        return image.ReadBmp(file);
    }
    if (kind == "tif") {
        std::FILE* stream = std::fopen(path.c_str(), "rb");
        if (!stream) return ReportError(kivrel::ERR_OPEN);
        bool ok = kivrel::TiffGetPageCount(stream) > 0 ? image.ReadTiff(stream, 0)
                                                       : ReportError(kivrel::ERR_TIFF_FORMAT);
        std::fclose(stream);
        return ok;
    }
    return ReportError(kivrel::ERR_FORMAT);
}

// The text after the last "." of the file name, as the save command takes it.
std::string SaveExtension(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? "" : name.substr(dot + 1);
}

bool Save(const CDibImage& image, const std::string& path, bool g3) {
    const std::string ext = SaveExtension(path);
    const bool bmp = strcasecmp(ext.c_str(), "bmp") == 0;
    if (!bmp && strcasecmp(ext.c_str(), "tif") != 0 && strcasecmp(ext.c_str(), "tiff") != 0) {
        const std::string_view text = kivrel::ResString(kivrel::ids::IDS_SAVE_ONLY_BMP_TIFF);
        std::fprintf(stderr, "kivrel-convert: %.*s\n", static_cast<int>(text.size()), text.data());
        return false;
    }

    // Both writers replace OUT only by a completely written file.
    return bmp ? image.WriteBmp(path) : image.WriteTiff(path, g3);
}

int Usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

void Say(unsigned id, const std::string& first = std::string(), const std::string& second = std::string()) {
    std::string text(kivrel::ResString(id));
    // The second first: a file name in place of %1 may itself hold "%2".
    if (size_t at = text.find("%2"); at != std::string::npos) text.replace(at, 2, second);
    if (size_t at = text.find("%1"); at != std::string::npos) text.replace(at, 2, first);
    std::fprintf(stderr, "kivrel-convert: %s\n", text.c_str());
}

using Pages = std::vector<std::unique_ptr<CDibImage>>;

constexpr int kFirstPage = 0, kAllPages = -1;  // else the page number, from 1

// The pages `pick` asks for of one input: a BMP file is a file of one page.
bool LoadPages(const std::string& path, int pick, Pages& pages) {
    const bool tiff = ReaderKind(path) == "tif";
    if (pick == kFirstPage || !tiff) {
        if (pick > 1) {
            Say(kivrel::ids::IDS_CONVERT_NO_SUCH_PAGE, path, std::to_string(pick));
            return false;
        }
        pages.push_back(std::make_unique<CDibImage>());
        return Load(path, *pages.back());
    }
    kivrel::CTiffPages file;
    if (!file.Open(path)) return false;
    if (pick > file.Count()) {
        Say(kivrel::ids::IDS_CONVERT_NO_SUCH_PAGE, path, std::to_string(pick));
        return false;
    }
    const int first = pick == kAllPages ? 0 : pick - 1, last = pick == kAllPages ? file.Count() - 1 : pick - 1;
    for (int page = first; page <= last; ++page) {
        pages.push_back(std::make_unique<CDibImage>());
        if (!file.Read(page, *pages.back())) return false;
    }
    // A batch tool does not go on with part of a damaged file.
    return pick == kAllPages && file.Damaged() ? ReportError(kivrel::ERR_READ) : true;
}

bool IsPdf(const std::string& path) { return strcasecmp(SaveExtension(path).c_str(), "pdf") == 0; }
bool IsTiff(const std::string& path) {
    const std::string ext = SaveExtension(path);
    return strcasecmp(ext.c_str(), "tif") == 0 || strcasecmp(ext.c_str(), "tiff") == 0;
}

// The words of every page, or false after saying why there are none: the
// PDF file is then saved without text.
bool Recognise(const std::vector<const CDibImage*>& images, const std::string& language,
               std::vector<std::vector<kivrel::OcrWord>>& text) {
    std::vector<kivrel::PdfImage> pictures;
    for (const CDibImage* image : images) pictures.push_back(kivrel::PdfPageOf(*image));
    std::string missing;
    int rc = kivrel::OcrCheckLanguage(language, &missing);
    kivrel::COcrBatch batch;
    if (rc == kivrel::OCR_OK) rc = batch.Start(pictures, language);
    if (rc == kivrel::OCR_OK) rc = batch.Wait();
    if (rc != kivrel::OCR_OK) {
        std::fprintf(stderr, "kivrel-convert: %s\n", kivrel::OcrMessage(rc, missing).c_str());
        Say(kivrel::ids::IDS_OCR_SAVED_WITHOUT);
        return false;
    }
    for (int page = 0; page < batch.Count(); ++page) text.push_back(batch.Words(page));
    return true;
}

bool SavePages(const Pages& pages, const std::string& in, const std::string& out, bool g3,
               const std::string& ocrLanguage) {
    std::vector<const CDibImage*> images;
    for (const auto& page : pages) images.push_back(page.get());
    if (IsPdf(out)) {
        const size_t slash = in.rfind('/');
        const kivrel::PdfInfo info = kivrel::PdfDocumentInfo(slash == std::string::npos ? in : in.substr(slash + 1));
        std::vector<std::vector<kivrel::OcrWord>> text;
        const bool withText = !ocrLanguage.empty() && Recognise(images, ocrLanguage, text);
        return kivrel::WritePdfPages(images, out, info, withText ? &text : nullptr);
    }
    if (pages.size() == 1) return Save(*pages.front(), out, g3);
    if (IsTiff(out)) return kivrel::WriteTiffPages(images, out, g3);
    Say(kivrel::ids::IDS_CONVERT_PAGES_NEED_PDF_TIFF);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> files;
    bool g3 = false;
    int rotate = 0;
    int pick = kFirstPage;
    bool allPages = false;
    std::string ocrLanguage;  // empty: no text recognition
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--version") {
            std::printf("kivrel-convert %s\n", SUITE_VERSION);
            return 0;
        } else if (arg == "--g3") {
            g3 = true;
        } else if (arg == "--rotate" && i + 1 < argc) {
            const std::string angle = argv[++i];
            if (angle == "90") rotate = 90;
            else if (angle == "180") rotate = 180;
            else if (angle == "-90") rotate = -90;
            else return Usage();
        } else if (arg == "--ocr" || arg.rfind("--ocr=", 0) == 0) {
            // The language is optional: a next word that names one (letters,
            // digits, "_" and "+", so never a file with its extension).
            ocrLanguage = arg.size() > 6 ? arg.substr(6) : "deu";
            if (arg == "--ocr" && i + 1 < argc && argv[i + 1][0] != '-' &&
                std::strspn(argv[i + 1], "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_+") ==
                    std::strlen(argv[i + 1]))
                ocrLanguage = argv[++i];
            if (ocrLanguage.empty()) return Usage();
        } else if (arg == "--all-pages") {
            allPages = true;
        } else if (arg == "--page" && i + 1 < argc) {
            const std::string number = argv[++i];
            char* end = nullptr;
            errno = 0;
            const long n = std::strtol(number.c_str(), &end, 10);
            if (number.empty() || *end || errno || n < 1 || n > 65535) return Usage();
            pick = static_cast<int>(n);
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            return Usage();
        } else {
            files.push_back(arg);
        }
    }
    if (files.size() < 2 || (allPages && pick != kFirstPage)) return Usage();
    if (!ocrLanguage.empty() && !IsPdf(files.back())) return Usage();  // text goes only into a PDF file
    if (allPages) pick = kAllPages;
    const std::string out = files.back();
    files.pop_back();

    // Several inputs need a file of several pages: said before any work.
    if (files.size() > 1 && !IsPdf(out) && !IsTiff(out)) {
        Say(kivrel::ids::IDS_CONVERT_PAGES_NEED_PDF_TIFF);
        return 1;
    }
    Pages pages;
    for (const std::string& in : files)
        if (!LoadPages(in, pick, pages)) return 1;
    for (auto& page : pages) {
        // The angles of the view's commands: 90 is the codec's 270, -90 is 270 then 180.
        // Rotate refuses silently only what a loaded image never is.
        bool turned = true;
        if (rotate == 90) turned = page->Rotate(270);
        else if (rotate == 180) turned = page->Rotate(180);
        else if (rotate == -90) turned = page->Rotate(270) && page->Rotate(180);
        if (!turned) return 1;
    }
    return SavePages(pages, files.front(), out, g3, ocrLanguage) ? 0 : 1;
}
