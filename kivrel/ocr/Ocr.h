// Text recognition of page images by the Tesseract engine, one child process
// per page, as many at once as the machine has cores.
//
// The batch never blocks its caller: Start hands out the first pages, Poll
// collects the pages whose process ended and starts the next, so that the
// program's window keeps answering while it polls from a timer; Wait polls
// until all are done, for the converter. Cancel ends every process and
// removes every file the batch made. Plain C++ and POSIX: the converter links
// no Qt.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "kivrel/image/Pdf.h"
#include "kivrel/image/PdfText.h"

namespace kivrel {

enum {
    OCR_OK = 0,
    OCR_ERR_NO_ENGINE = -7001,    // no tesseract program
    OCR_ERR_NO_LANGUAGE = -7002,  // a language the engine has no data for
    OCR_ERR_FAILED = -7003,       // the engine ended with an error, or its output was unusable
    OCR_ERR_SYSTEM = -7004        // no temporary folder, no process
};

// The engine to run: $KIVREL_TESSERACT, else "tesseract" from PATH.
std::string OcrEngine();
// Checks that the engine runs and has data for every part of `language`
// ("deu", "deu+eng"); OCR_OK or an OCR_ERR code, with the language part that
// is missing in `missing`.
int OcrCheckLanguage(const std::string& language, std::string* missing);
// The German message for an OCR_ERR code, naming the package to install.
std::string OcrMessage(int code, const std::string& missing);
// The Debian package with the engine's data for `language` ("tesseract-ocr-deu").
std::string OcrLanguagePackage(const std::string& language);

// Words of a page in reading order, parsed from the engine's TSV output: the
// horizontal extent of each word, the vertical extent of its line.
std::vector<OcrWord> ParseTesseractTsv(const std::string& tsv);

class COcrBatch {
public:
    COcrBatch() = default;
    COcrBatch(const COcrBatch&) = delete;
    COcrBatch& operator=(const COcrBatch&) = delete;
    ~COcrBatch() { Cancel(); }

    // Starts recognising `pages` (their pixels must stay valid until the batch
    // is done) in `language`, at most `jobs` at once (0: one per core).
    // OCR_OK, or an OCR_ERR code with nothing left running.
    int Start(const std::vector<PdfImage>& pages, const std::string& language, unsigned jobs = 0);
    // Collects ended processes and starts waiting pages; true once every page
    // is done or the batch failed (see Error).
    bool Poll();
    // Polls until the batch is done; its error.
    int Wait();
    // Ends every process and removes the batch's files; the batch is idle.
    void Cancel();

    int Count() const { return static_cast<int>(m_pages.size()); }
    int Done() const { return m_done; }
    int Error() const { return m_error; }
    const std::vector<OcrWord>& Words(int page) const { return m_words[page]; }

private:
    struct Job {
        pid_t pid = -1;
        int page = -1;
    };
    int Launch(int page);
    int Finish(const Job& job, int status);
    void Fail(int code);
    std::string PagePath(int page, const char* suffix) const;

    std::vector<PdfImage> m_pages;
    std::vector<std::vector<OcrWord>> m_words;
    std::vector<Job> m_running;
    std::string m_language, m_folder, m_engine;
    unsigned m_jobs = 1;
    int m_next = 0, m_done = 0, m_error = OCR_OK;
};

}  // namespace kivrel
