// kivrel-convert IN OUT [--g3] [--rotate 90|180|-90]
//
// Loads IN by its extension as the program opens files (a BMP file, or the
// first page of a TIFF file), turns it as the view's rotate commands do, and
// saves it by the extension of OUT (.bmp, or .tif/.tiff, G3-coded with --g3).
// Failures print the program's message to standard error and exit with 1;
// OUT is replaced only by a completely written file.
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "kivrel/image/DibImage.h"
#include "kivrel/image/Tiff.h"
#include "kivrel/image/Report.h"
#include "kivrel/res/StringTable.h"
#include "mfc/File.h"

namespace {

using kivrel::CDibImage;
using kivrel::ReportError;

const char kUsage[] =
    "Aufruf: kivrel-convert EINGABE AUSGABE [--g3] [--rotate 90|180|-90]\n"
    "  EINGABE  .bmp- oder .tif-Datei (bei TIFF die erste Seite)\n"
    "  AUSGABE  .bmp-, .tif- oder .tiff-Datei\n"
    "  --g3     TIFF mit G3-Kompression speichern\n"
    "  --rotate 90, 180 oder -90 Grad drehen (90: im Uhrzeigersinn)\n"
    "  --help   diese Hilfe; --version die Version\n";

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

}  // namespace

int main(int argc, char** argv) {
    std::string in, out;
    bool g3 = false;
    int rotate = 0;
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
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            return Usage();
        } else if (in.empty()) {
            in = arg;
        } else if (out.empty()) {
            out = arg;
        } else {
            return Usage();
        }
    }
    if (in.empty() || out.empty()) return Usage();

    CDibImage image;
    if (!Load(in, image)) return 1;
    // The angles of the view's commands: 90 is the codec's 270, -90 is 270 then 180.
    // Rotate refuses silently only what a loaded image never is.
    bool turned = true;
    if (rotate == 90) turned = image.Rotate(270);
    else if (rotate == 180) turned = image.Rotate(180);
    else if (rotate == -90) turned = image.Rotate(270) && image.Rotate(180);
    if (!turned) return 1;
    return Save(image, out, g3) ? 0 : 1;
}
