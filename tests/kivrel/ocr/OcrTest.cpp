// Text recognition and the searchable PDF: the engine's output parsed, the
// words laid over the page, and the files checked by outside readers
// (qpdf, pdftotext, pdfimages) on the virtual scanner's pages, whose text is
// known.
#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "PageMaker.h"
#include "kivrel/image/DibImage.h"
#include "kivrel/image/MultiPage.h"
#include "kivrel/image/PdfText.h"
#include "kivrel/ocr/Ocr.h"
#include "mfc/Prompter.h"
#include "mfc/ScriptedPrompter.h"
#include "tests/support/OneBitInfo.h"
#include "tests/support/QtTestEnvironment.h"

namespace {

// Drives recognition in three ways: on literal strings, against small shell scripts that stand in
// for the engine, and with the installed engine on drawn pages. KIVREL_TESSERACT picks the engine,
// so a test sets it before the call that is to use it, and the fixture clears it afterwards. A
// batch is used in the order Start, Wait, Words; the words of each page then go to WritePdfPages,
// and command line tools read the file back through Shell. Each test works in a temporary
// directory of its own.
[[maybe_unused]] ::testing::Environment* const qtEnvironment = suite::AddQtTestEnvironment();

using kivrel::CDibImage;
using kivrel::OcrWord;


// Splits at any run of white space, form feeds between PDF pages included, so layout padding never
// yields empty words.
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// Returns standard output only; a command that should show its errors too needs 2>&1. The status
// is -1 when a signal ended the shell, and stays untouched when popen fails, which is why callers
// start it at -1.
std::string Shell(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    const int rc = pclose(p);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

// An empty TMPDIR counts as unset. mkdtemp replaces the XXXXXX inside the string's own buffer, so
// dir holds the real name afterwards.
std::string TempDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/ocrtest-XXXXXX";
    EXPECT_NE(mkdtemp(dir.data()), nullptr);
    return dir;
}

// Names in `dir` starting with `prefix`.
std::vector<std::string> Entries(const std::string& dir, const std::string& prefix) {
    std::vector<std::string> names;
    // A directory that cannot be opened gives an empty list, the same as one without matches.
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name).rfind(prefix, 0) == 0) names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// A virtual scanner page at `dpi`, as the program receives it.
void VirtualPage(int number, double dpi, CDibImage& image) {
    namespace vs = twain::virtual_scanner;
    // The size is A4 in millimetres, 210 by 297, turned into pixels at the wanted resolution.
    vs::PageRequest request;
    request.pageNumber = number;
    request.width = vs::PixelsFor(210, dpi);
    request.height = vs::PixelsFor(297, dpi);
    request.dpiX = request.dpiY = dpi;
    request.pelsPerMeterX = request.pelsPerMeterY = vs::PelsPerMeter(dpi);
    HGLOBAL block = vs::MakePage(request);
    // ASSERT macros return from the function they stand in, so this helper has to be void and
    // hands the image out through a parameter.
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(image.ReadDib(block), 1);
}

class OcrTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The prompter is a member of the fixture, so TearDown has to take it out again before the
        // fixture is destroyed.
        mfc::SetPrompter(&prompter);
        dir = TempDir();
    }
    void TearDown() override {
        mfc::SetPrompter(nullptr);
        unsetenv("KIVREL_TESSERACT");
        std::system(("rm -rf '" + dir + "'").c_str());
    }
    mfc::ScriptedPrompter prompter;
    std::string dir;
};

// A word row (level 5) takes top and height from its line row (level 4) if it lies within that
// line, and keeps its own left and width. The first word spans 210 to 250 inside the line's 200 to
// 260, so it becomes top 200, height 60. The third starts at 180, above the line, and keeps 180
// and 50.
TEST_F(OcrTest, TsvRowsBecomeWordsInTheirLines) {
    const std::string tsv =
        "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext\n"
        "1\t1\t0\t0\t0\t0\t0\t0\t2480\t3508\t-1\t\n"
        "4\t1\t1\t1\t1\t0\t100\t200\t900\t60\t-1\t\n"
        "5\t1\t1\t1\t1\t1\t100\t210\t300\t40\t96.5\tGrüße\n"
        "5\t1\t1\t1\t1\t2\t420\t205\t200\t50\t91\t \n"       // no text
        "5\t1\t1\t1\t1\t3\t700\t180\t200\t50\t91\tragt\n"    // beyond its line: its own box
        "5\t1\t1\t1\t1\t4\tx\t205\t200\t50\t91\tkaputt\n"    // broken number
        "5\t1\t1\t1\t1\t5\t800\t210\t100\t40\t90\n"          // too few fields
        "4\t1\t1\t1\t2\t0\t100\t300\t500\t70\t-1\t\n"
        "5\t1\t1\t1\t2\t1\t110\t310\t200\t50\t88\tZeile\r\n";
    const std::vector<OcrWord> words = kivrel::ParseTesseractTsv(tsv);
    // Of six word rows three drop out: the blank one, the one with a broken number and the short
    // one. None of them stops the rows after it.
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[0].text, "Grüße");
    EXPECT_EQ(std::vector<int>({words[0].left, words[0].top, words[0].width, words[0].height}),
              std::vector<int>({100, 200, 300, 60}));
    EXPECT_EQ(std::vector<int>({words[1].left, words[1].top, words[1].width, words[1].height}),
              std::vector<int>({700, 180, 200, 50}));
    // The row ends in a carriage return, which must not stick to the text; the box comes from the
    // second line's row, not the first's.
    EXPECT_EQ(words[2].text, "Zeile");
    EXPECT_EQ(words[2].top, 300);
    EXPECT_EQ(words[2].height, 70);
}

TEST_F(OcrTest, TextIsWrittenInWinAnsi) {
    // The replacement is one question mark per character, not per byte: the two Japanese
    // characters take six bytes and give two. The literal for ß is split before the e, because a
    // hex escape would swallow that letter as a further digit.
    const struct {
        const char* utf8;
        const char* winAnsi;
    } cases[] = {
        {"Grüße", "Gr\xFC\xDF" "e"},
        {"ÄÖÜäöü", "\xC4\xD6\xDC\xE4\xF6\xFC"},
        {"5 €", "5 \x80"},
        {"„gut“ – ja…", "\x84gut\x93 \x96 ja\x85"},
        {"\xEF\xAC\x81nden", "finden"},  // the fi ligature
        {"日本", "??"},
        {"\xC3", "?"},                   // a broken sequence
    };
    for (const auto& c : cases) EXPECT_EQ(kivrel::WinAnsiFromUtf8(c.utf8), c.winAnsi) << c.utf8;
}

TEST_F(OcrTest, MissingEngineAndLanguageNameThePackageToInstall) {
    std::string missing;
    // These checks run before this test sets KIVREL_TESSERACT, so the engine in place must know
    // deu and must not know xyz. Of a joined list only the part that is missing is reported.
    EXPECT_EQ(kivrel::OcrCheckLanguage("deu", &missing), kivrel::OCR_OK);
    EXPECT_EQ(kivrel::OcrCheckLanguage("deu+xyz", &missing), kivrel::OCR_ERR_NO_LANGUAGE);
    EXPECT_EQ(missing, "xyz");
    EXPECT_EQ(kivrel::OcrMessage(kivrel::OCR_ERR_NO_LANGUAGE, missing),
              "Für die Sprache „xyz“ fehlen die Daten der Texterkennung. Installieren Sie das Paket "
              "„tesseract-ocr-xyz“.");
    // Nothing but a language name reaches the engine's command line.
    EXPECT_EQ(kivrel::OcrCheckLanguage("deu;rm", &missing), kivrel::OCR_ERR_NO_LANGUAGE);
    // Debian package names allow no underscore, so it turns into a hyphen.
    EXPECT_EQ(kivrel::OcrLanguagePackage("deu_latf"), "tesseract-ocr-deu-latf");

    // The earlier checks have already succeeded, so the next one can fail only if the engine is
    // looked up anew instead of being remembered.
    setenv("KIVREL_TESSERACT", (dir + "/no-such-engine").c_str(), 1);
    EXPECT_EQ(kivrel::OcrCheckLanguage("deu", &missing), kivrel::OCR_ERR_NO_ENGINE);
    EXPECT_EQ(kivrel::OcrMessage(kivrel::OCR_ERR_NO_ENGINE, ""),
              "Die Texterkennung ist nicht installiert. Installieren Sie das Paket „tesseract-ocr“.");
    kivrel::COcrBatch batch;
    CDibImage page;
    ASSERT_EQ(page.Create(64, 64), 1);
    EXPECT_EQ(batch.Start({kivrel::PdfPageOf(page)}, "deu"), kivrel::OCR_ERR_NO_ENGINE);
}

// A stand-in engine that answers "--list-langs", notes when each page starts
// and ends, and recognises one word per page after a pause.
std::string FakeEngine(const std::string& dir) {
    const std::string path = dir + "/fake-tesseract";
    std::ofstream script(path);
    // The second argument is the output name without its ending, to which the script adds .tsv.
    // Each run appends a plus line with its thread limit before the pause and a minus line after
    // writing its result; the pause makes parallel runs overlap in the log.
    script << "#!/bin/sh\n"
              "if [ \"$1\" = --list-langs ]; then printf 'List of languages\\ndeu\\n'; exit 0; fi\n"
              "echo \"+ $OMP_THREAD_LIMIT\" >>'" << dir << "/log'\n"
              "sleep 0.3\n"
              "printf 'level\\tpage_num\\tblock_num\\tpar_num\\tline_num\\tword_num\\tleft\\ttop\\twidth\\theight\\tconf\\ttext\\n"
              "5\\t1\\t1\\t1\\t1\\t1\\t1\\t2\\t3\\t4\\t90\\tWort\\n' >\"$2.tsv\"\n"
              "echo - >>'" << dir << "/log'\n";
    // Closing flushes the script and releases it: Linux refuses to execute a file that is still
    // open for writing.
    script.close();
    chmod(path.c_str(), 0755);
    return path;
}

TEST_F(OcrTest, PagesRunInParallelUpToTheLimitEachOnOneThread) {
    setenv("KIVREL_TESSERACT", FakeEngine(dir).c_str(), 1);
    CDibImage page;
    ASSERT_EQ(page.Create(64, 64), 1);
    std::vector<kivrel::PdfImage> pages(6, kivrel::PdfPageOf(page));
    kivrel::COcrBatch batch;
    ASSERT_EQ(batch.Start(pages, "deu", 2), kivrel::OCR_OK);
    ASSERT_EQ(batch.Wait(), kivrel::OCR_OK);
    EXPECT_EQ(batch.Done(), 6);
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(batch.Words(i).size(), 1u);
        EXPECT_EQ(batch.Words(i)[0].text, "Wort");
    }
    std::ifstream log(dir + "/log");
    // Replays the log as a counter. The lines + + - + would give 1, 2, 1, 2 and a peak of 2. A
    // minus is written before its process exits, so a batch that waits for the exit never counts
    // one too many.
    int running = 0, most = 0, started = 0;
    for (std::string line; std::getline(log, line);) {
        if (line[0] == '+') {
            EXPECT_EQ(line, "+ 1");
            ++started;
            most = std::max(most, ++running);
        } else {
            --running;
        }
    }
    EXPECT_EQ(started, 6);
    // Equality checks both sides: 3 would break the limit, 1 would mean the pages ran one after
    // another.
    EXPECT_EQ(most, 2);
}

TEST_F(OcrTest, CancelEndsEveryProcessAndLeavesNoFile) {
    setenv("KIVREL_TESSERACT", FakeEngine(dir).c_str(), 1);
    // The batch puts its working files under TMP, so pointing it at the test's directory lets
    // Entries see them.
    setenv("TMP", dir.c_str(), 1);
    CDibImage page;
    ASSERT_EQ(page.Create(64, 64), 1);
    kivrel::COcrBatch batch;
    ASSERT_EQ(batch.Start(std::vector<kivrel::PdfImage>(4, kivrel::PdfPageOf(page)), "deu", 2), kivrel::OCR_OK);
    // Four pages, two at a time at 0.3 seconds each, take at least 0.6 seconds, so the batch is
    // still busy here.
    EXPECT_FALSE(batch.Poll());
    EXPECT_EQ(Entries(dir, "kivrel-ocr-").size(), 1u);
    batch.Cancel();
    unsetenv("TMP");
    EXPECT_TRUE(Entries(dir, "kivrel-ocr-").empty());
    errno = 0;
    // With no child left at all, waitpid fails with ECHILD. A result of 0 would mean an engine
    // still running, a process number one that had ended without being collected.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(OcrTest, EngineFailureEndsTheBatch) {
    const std::string engine = dir + "/failing-tesseract";
    // The script still lists deu, so Start accepts the language and the failure shows only when a
    // page is recognised. The temporary stream closes at the end of the statement, before the
    // script is run.
    std::ofstream(engine) << "#!/bin/sh\n[ \"$1\" = --list-langs ] && { printf 'x\\ndeu\\n'; exit 0; }\nexit 1\n";
    chmod(engine.c_str(), 0755);
    setenv("KIVREL_TESSERACT", engine.c_str(), 1);
    CDibImage page;
    ASSERT_EQ(page.Create(64, 64), 1);
    kivrel::COcrBatch batch;
    ASSERT_EQ(batch.Start(std::vector<kivrel::PdfImage>(3, kivrel::PdfPageOf(page)), "deu", 1), kivrel::OCR_OK);
    EXPECT_EQ(batch.Wait(), kivrel::OCR_ERR_FAILED);
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

// The real engine on the virtual scanner's pages: a searchable PDF whose text
// a reader finds, with the page images of a PDF without text.
TEST_F(OcrTest, VirtualScannerPagesBecomeASearchablePdf) {
    ASSERT_FALSE(QFontDatabase::families().isEmpty()) << "the pages need fonts to carry text";
    CDibImage first, second;
    VirtualPage(1, 300, first);
    VirtualPage(2, 300, second);
    const std::vector<const CDibImage*> pages{&first, &second};
    kivrel::COcrBatch batch;
    ASSERT_EQ(batch.Start({kivrel::PdfPageOf(first), kivrel::PdfPageOf(second)}, "deu"), kivrel::OCR_OK);
    ASSERT_EQ(batch.Wait(), kivrel::OCR_OK);
    const std::vector<std::vector<OcrWord>> text{batch.Words(0), batch.Words(1)};

    const std::string searchable = dir + "/searchable.pdf", plain = dir + "/plain.pdf";
    const kivrel::PdfInfo info = kivrel::PdfDocumentInfo("Tavek1");
    ASSERT_EQ(kivrel::WritePdfPages(pages, searchable, info, &text), 1);
    // Same pages and document data, only without words, so the two files can be compared image by
    // image.
    ASSERT_EQ(kivrel::WritePdfPages(pages, plain, info), 1);
    int status = -1;
    Shell("qpdf --check '" + searchable + "' 2>&1", &status);
    EXPECT_EQ(status, 0);

    // Every printed word, umlauts and ß included, is found as a word on each page.
    std::set<std::string> expected;
    for (const std::string& text : twain::virtual_scanner::PrintedTexts())
        for (const std::string& w : Words(text)) expected.insert(w);
    for (int page = 1; page <= 2; ++page) {
        const std::vector<std::string> found = Words(
            Shell("pdftotext -f " + std::to_string(page) + " -l " + std::to_string(page) + " '" + searchable + "' -"));
        const std::set<std::string> have(found.begin(), found.end());
        int hits = 0;
        std::string lost;
        for (const std::string& w : expected) {
            if (have.count(w))
                ++hits;
            else
                lost += " " + w;
        }
        // The cast keeps the division from being cut to 0 or 1. At 0.98 a page with 100 expected
        // words may lose two, one with fewer than 50 none.
        const double recall = static_cast<double>(hits) / expected.size();
        RecordProperty("recall_page_" + std::to_string(page), std::to_string(recall));
        EXPECT_GE(recall, 0.98) << "page " << page << " lost:" << lost;
        // The recall tolerates a loss, so the page number is checked apart from it.
        EXPECT_TRUE(have.count("Seite") && have.count(std::to_string(page))) << "the page number box";
    }
    // Copying keeps the reading order: the letter's sentence comes in one piece.
    EXPECT_NE(Shell("pdftotext -f 1 -l 1 '" + searchable + "' -").find("Franz jagt im komplett verwahrlosten Taxi"),
              std::string::npos);
    // The same Group 4 page images as without text (only their object numbers differ).
    auto imageList = [](const std::string& listing) {
        std::string rows;
        std::istringstream lines(listing);
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> f = Words(line);
            // Rows of pdfimages -list have 16 columns; indices 10 and 11 are the object number and
            // its generation, which shift once text objects are added. The heading loses the same
            // two, and the dashed rule, a single field, passes unchanged.
            if (f.size() == 16) f.erase(f.begin() + 10, f.begin() + 12);
            for (const std::string& field : f) rows += field + " ";
            rows += "\n";
        }
        return rows;
    };
    const std::string images = imageList(Shell("pdfimages -list '" + searchable + "'"));
    EXPECT_EQ(images, imageList(Shell("pdfimages -list '" + plain + "'")));
    // Without this, two empty listings would also count as equal.
    EXPECT_NE(images.find("ccitt"), std::string::npos);
    // For pages without text pdftotext still prints form feeds, so only other characters count as
    // text.
    EXPECT_TRUE(Shell("pdftotext '" + plain + "' -").find_first_not_of(" \n\f") == std::string::npos);
}

// A word printed at a known place is found there by the reader's word boxes.
TEST_F(OcrTest, AWordLiesOverItsPrintedBox) {
    const int dpi = 300;
    QImage picture(1200, 500, QImage::Format_Grayscale8);
    picture.fill(Qt::white);
    {
        // The painter lives in its own block so that painting has ended before the pixels are
        // read.
        QPainter p(&picture);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(80);
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(240, 300, QStringLiteral("Zwerg"));
    }
    // The ink's box in pixels, and the bilevel page the program would hold.
    int left = picture.width(), right = -1, top = picture.height(), bottom = -1;
    // Rows are padded to 32 bits: 1200 pixels need 150 bytes and take 152.
    const size_t stride = (picture.width() + 31) / 32 * 4;
    std::vector<uint8_t> rows(stride * picture.height(), 0);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            if (qGray(picture.pixel(x, y)) >= 128) continue;
            // The leftmost pixel is the highest bit. For x = 10 this sets 0x20 in byte 1.
            rows[y * stride + x / 8] |= 0x80 >> (x % 8);
            left = std::min(left, x), right = std::max(right, x);
            top = std::min(top, y), bottom = std::max(bottom, y);
        }
    }
    const BITMAPINFO info = testpages::OneBitInfo(picture.width(), picture.height(), 11811);  // 300 dpi
    CDibImage image;
    ASSERT_EQ(image.SetFromRows(&info, rows.data(), stride), 1);
    kivrel::COcrBatch batch;
    ASSERT_EQ(batch.Start({kivrel::PdfPageOf(image)}, "deu"), kivrel::OCR_OK);
    ASSERT_EQ(batch.Wait(), kivrel::OCR_OK);
    const std::vector<std::vector<OcrWord>> text{batch.Words(0)};
    const std::string pdf = dir + "/word.pdf";
    ASSERT_EQ(kivrel::WritePdfPages({&image}, pdf, kivrel::PdfDocumentInfo("Zwerg"), &text), 1);

    const std::string boxes = Shell("pdftotext -bbox '" + pdf + "' -");
    const size_t word = boxes.find(">Zwerg</word>");
    ASSERT_NE(word, std::string::npos) << boxes;
    // The coordinates stand in the opening tag before the text, so the search runs backwards from
    // the word found.
    const size_t start = boxes.rfind("<word", word);
    ASSERT_NE(start, std::string::npos) << boxes;
    double box[4] = {};
    ASSERT_EQ(std::sscanf(boxes.c_str() + start, "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"", &box[0],
                          &box[1], &box[2], &box[3]),
              4)
        << boxes.substr(start, word - start);
    // One pixel is 0.24 points, and the tolerance of 3 points is 12.5 pixels. Both boxes measure
    // downwards from the top of the page, so no axis is flipped.
    const double pt = 72.0 / dpi;
    const double tolerance = 3.0;  // points
    EXPECT_NEAR(box[0], left * pt, tolerance);
    // right and bottom name the last dark pixel; its outer edge lies one further.
    EXPECT_NEAR(box[2], (right + 1) * pt, tolerance);
    EXPECT_NEAR(box[1], top * pt, tolerance);
    EXPECT_NEAR(box[3], (bottom + 1) * pt, tolerance);
}

// The converter: --ocr with and without a language, a missing language, and
// text only for a PDF file.
TEST_F(OcrTest, ConverterRecognisesWhenAskedAndSaysWhatIsMissing) {
    CDibImage page;
    VirtualPage(1, 200, page);
    const std::string in = dir + "/seite.bmp";
    ASSERT_EQ(page.WriteBmp(in), 1);
    const std::string convert = KIVREL_CONVERT;
    int status = -1;

    // The input path follows --ocr directly and must not be taken for a language.
    Shell(convert + " --ocr '" + in + "' '" + dir + "/a.pdf' 2>&1", &status);  // the language is optional
    EXPECT_EQ(status, 0);
    EXPECT_NE(Shell("pdftotext '" + dir + "/a.pdf' -").find("Testseite des virtuellen Scanners"), std::string::npos);
    Shell(convert + " '" + in + "' '" + dir + "/b.pdf' --ocr deu+eng 2>&1", &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(Shell("pdftotext '" + dir + "/b.pdf' -").find("Mit freundlichen Grüßen"), std::string::npos);

    // A missing language does not fail the conversion: the status stays 0 and the PDF is written
    // without text. The comparison is exact, so any further output would fail it.
    const std::string said = Shell(convert + " '" + in + "' '" + dir + "/c.pdf' --ocr xyz 2>&1", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(said,
              "kivrel-convert: Für die Sprache „xyz“ fehlen die Daten der Texterkennung. Installieren Sie das "
              "Paket „tesseract-ocr-xyz“.\nkivrel-convert: Das PDF wird ohne Text gespeichert.\n");
    EXPECT_EQ(Shell("pdftotext '" + dir + "/c.pdf' - | tr -d ' \\n\\f'"), "");
    // Empty text alone could also come from a broken file; the image listing shows that the page
    // is there.
    EXPECT_NE(Shell("pdfimages -list '" + dir + "/c.pdf'").find("ccitt"), std::string::npos);

    // Asking for text in a TIFF is refused with status 2, and no output file may be left behind.
    Shell(convert + " '" + in + "' '" + dir + "/d.tif' --ocr 2>/dev/null", &status);
    EXPECT_EQ(status, 2);
    EXPECT_FALSE(std::ifstream(dir + "/d.tif").good());
}

}  // namespace
