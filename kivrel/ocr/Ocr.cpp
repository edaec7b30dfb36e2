/*
 * Runs an external OCR engine, one child process per page, and turns its tab-separated output into
 * words with boxes. Start checks the language, creates a temporary folder and makes the first
 * Poll; after that the caller drives the batch by calling Poll, or Wait, which repeats it. Poll
 * collects ended children through Finish and fills free places through Launch, so pages may end
 * out of order while the words stay filed by page number. A non-empty m_folder marks a batch in
 * progress; the first failure cancels the rest and leaves its code in m_error.
 */
#include "kivrel/ocr/Ocr.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <algorithm>
#include <thread>

#include "kivrel/res/StringTable.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace kivrel {
namespace {

// The folder for temporary files, as the program chooses it everywhere.
std::string TempFolder() {
    // TMP wins over TMPDIR, and a variable set to an empty string counts as unset.
    for (const char* name : {"TMP", "TMPDIR"}) {
        const char* value = std::getenv(name);
        if (value && *value) return value;
    }
    return "/tmp";
}

// Language names as the engine's data files are named: letters, digits and
// "_", parts joined by "+". Anything else never reaches its command line.
bool SplitLanguage(const std::string& language, std::vector<std::string>* parts) {
    std::string part;
    // The loop runs one step past the end and sees a "+" there, so the last part is stored by the
    // same branch as the others. "eng+deu" gives two parts; "", "eng+" and "+eng" fail on an empty
    // part.
    for (size_t i = 0; i <= language.size(); ++i) {
        const char c = i < language.size() ? language[i] : '+';
        if (c == '+') {
            if (part.empty()) return false;
            parts->push_back(part);
            part.clear();
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') {
            part += c;
        } else {
            return false;
        }
    }
    return true;
}

// The environment of an engine process: one thread each, since the batch runs
// one process per core.
std::vector<char*> EngineEnvironment(std::vector<std::string>& storage) {
    // An inherited limit is dropped first, so the list holds the name once, with the value 1.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "OMP_THREAD_LIMIT=", 17) != 0) storage.emplace_back(*e);
    storage.emplace_back("OMP_THREAD_LIMIT=1");
    std::vector<char*> env;
    // The pointers lead into `storage`, so they are taken only once it has stopped growing, and
    // the caller must keep it alive and unchanged until the process is started.
    for (std::string& s : storage) env.push_back(s.data());
    env.push_back(nullptr);
    return env;
}

// Starts the engine with `args`; its standard output goes to `out` (a file
// descriptor, or -1 for nowhere), its standard error nowhere.
int Spawn(const std::string& engine, const std::vector<std::string>& args, int out, pid_t* pid) {
    std::vector<std::string> argStorage{engine};
    argStorage.insert(argStorage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // As with the environment, pointers are taken after the last insertion, because a reallocation
    // would move the strings.
    for (std::string& s : argStorage) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStorage;
    std::vector<char*> envp = EngineEnvironment(envStorage);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (out >= 0)
        posix_spawn_file_actions_adddup2(&actions, out, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // A name without a slash is searched for on PATH. The error number is the return value, not
    // errno.
    const int rc = posix_spawnp(pid, engine.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc == ENOENT || rc == EACCES || rc == ENOEXEC) return OCR_ERR_NO_ENGINE;
    return rc == 0 ? OCR_OK : OCR_ERR_SYSTEM;
}

// The page's picture as a PBM file (P4: 1 = black, leftmost pixel in the most
// significant bit, the layout of the image rows).
bool WritePbm(const PdfImage& image, const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fprintf(f, "P4\n%d %d\n", image.width, image.height) > 0;
    const size_t row = (static_cast<size_t>(image.width) + 7) / 8;
    std::vector<uint8_t> line(row + 1);
    // A picture may start inside a byte of its source row, so each output byte is joined from two
    // source bytes. With x = 10 and width = 12 the shift is 2: the first byte is src[0] << 2 |
    // src[1] >> 6, starting from source byte 1 of the row.
    const unsigned shift = static_cast<unsigned>(image.x % 8);
    for (int32_t y = 0; ok && y < image.height; ++y) {
        const uint8_t* src = image.rows + static_cast<ptrdiff_t>(y) * image.stride + image.x / 8;
        // Source bytes the picture touches, counted from its first one; the bound on `next` keeps
        // the last output byte from reading beyond them. In the example above, (2 + 12 + 7) / 8 =
        // 2, so the second output byte takes 0 for its missing neighbour.
        const size_t srcBytes = (shift + static_cast<size_t>(image.width) + 7) / 8;
        for (size_t i = 0; i < row; ++i) {
            const unsigned next = shift && i + 1 < srcBytes ? src[i + 1] : 0;
            line[i] = static_cast<uint8_t>(shift ? (src[i] << shift | next >> (8 - shift)) : src[i]);
        }
        ok = std::fwrite(line.data(), 1, row, f) == row;
    }
    return std::fclose(f) == 0 && ok;
}

}  // namespace

std::string OcrEngine() {
    const char* engine = std::getenv("KIVREL_TESSERACT");
    return engine && *engine ? engine : "tesseract";
}

std::string OcrLanguagePackage(const std::string& language) {
    std::string package = "tesseract-ocr-";
    // Package names use lower case and hyphens: "chi_sim" becomes "tesseract-ocr-chi-sim".
    for (char c : language) package += c == '_' ? '-' : static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return package;
}

int OcrCheckLanguage(const std::string& language, std::string* missing) {
    missing->clear();
    std::vector<std::string> parts;
    if (!SplitLanguage(language, &parts)) {
        *missing = language;
        return OCR_ERR_NO_LANGUAGE;
    }
    int fds[2];
    // Close-on-exec keeps the pipe's own descriptors out of the engine; only the copy made as its
    // standard output survives there.
    if (pipe2(fds, O_CLOEXEC) != 0) return OCR_ERR_SYSTEM;
    pid_t pid = -1;
    const int rc = Spawn(OcrEngine(), {"--list-langs"}, fds[1], &pid);
    // The parent's write end must go before the reading starts, or read would never report the end
    // of the listing.
    close(fds[1]);
    std::string listing;
    char buffer[4096];
    // The listing is drained before waitpid, since an engine blocked on a full pipe would never
    // exit. After a failed spawn the loop is skipped and only the descriptor is closed.
    for (ssize_t n; rc == OCR_OK && (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        listing.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (rc != OCR_OK) return rc;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A shell that could not find the program, or an engine that cannot start.
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) return OCR_ERR_NO_ENGINE;
    std::vector<std::string> installed;
    std::istringstream lines(listing);
    std::string line;
    std::getline(lines, line);  // "List of available languages in ..."
    while (std::getline(lines, line)) installed.push_back(line);
    // Every part must be installed; the first one that is not is reported through `missing`.
    for (const std::string& part : parts) {
        bool found = false;
        for (const std::string& have : installed) found |= have == part;
        if (!found) {
            *missing = part;
            return OCR_ERR_NO_LANGUAGE;
        }
    }
    return OCR_OK;
}

std::string OcrMessage(int code, const std::string& missing) {
    auto fill = [](std::string_view text, const std::string& a, const std::string& b) {
        std::string s(text);
        for (const auto& [mark, value] : {std::pair<std::string, std::string>{"%1", a}, {"%2", b}})
            for (size_t at; (at = s.find(mark)) != std::string::npos;) s.replace(at, 2, value);
        return s;
    };
    switch (code) {
        case OCR_ERR_NO_ENGINE: return std::string(ResString(ids::IDS_OCR_NO_ENGINE));
        case OCR_ERR_NO_LANGUAGE:
            return fill(ResString(ids::IDS_OCR_NO_LANGUAGE), missing, OcrLanguagePackage(missing));
        default: return std::string(ResString(ids::IDS_OCR_FAILED));
    }
}

std::vector<OcrWord> ParseTesseractTsv(const std::string& tsv) {
    std::vector<OcrWord> words;
    std::istringstream lines(tsv);
    std::string line;
    int32_t lineTop = 0, lineHeight = 0;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> f;
        size_t from = 0;
        // At most eleven splits, so tabs after the eleventh stay in the twelfth field, the text.
        for (size_t tab; f.size() < 11 && (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
            f.push_back(line.substr(from, tab - from));
        f.push_back(line.substr(from));
        if (f.size() != 12) continue;  // the header, or a broken row
        char* end = nullptr;
        const long level = std::strtol(f[0].c_str(), &end, 10);
        // The row of column names also has twelve fields; it drops out here because "level" is not
        // a number.
        if (*end) continue;
        long box[4];
        bool ok = true;
        for (int k = 0; k < 4; ++k) {
            box[k] = std::strtol(f[6 + k].c_str(), &end, 10);
            // Fields 6 to 9 are left, top, width and height. The upper bound keeps the later casts
            // and the sum of top and height well within range.
            ok &= !*end && box[k] >= 0 && box[k] < (1L << 24);
        }
        if (!ok) continue;
        // A level 4 row is a text line and its level 5 words follow it, so the box is remembered
        // for them.
        if (level == 4) {
            lineTop = static_cast<int32_t>(box[1]);
            lineHeight = static_cast<int32_t>(box[3]);
        } else if (level == 5) {
            std::string text = f[11];
            while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
            while (!text.empty() && text.front() == ' ') text.erase(0, 1);
            if (text.empty() || f[10] == "-1") continue;
            OcrWord word;
            word.text = text;
            word.left = static_cast<int32_t>(box[0]);
            word.width = static_cast<int32_t>(box[2]);
            // The word within its line: the line's box where it holds the word.
            const bool inLine = lineHeight > 0 && box[1] >= lineTop && box[1] + box[3] <= lineTop + lineHeight;
            // With a line at top 100, height 40, a word at 110, height 25 ends at 135 and takes
            // the line's 100 and 40. A word at 120, height 30 ends at 150, beyond 140, and keeps
            // its own box.
            word.top = inLine ? lineTop : static_cast<int32_t>(box[1]);
            word.height = inLine ? lineHeight : static_cast<int32_t>(box[3]);
            words.push_back(std::move(word));
        }
    }
    return words;
}

std::string COcrBatch::PagePath(int page, const char* suffix) const {
    return m_folder + "/page" + std::to_string(page) + suffix;
}

// Cancel comes first because it needs the old folder and job list to clear up an earlier batch.
// The pictures are read only when their page is launched, so the pixel rows must stay valid until
// then. With `jobs` 0, one process per core is allowed.
int COcrBatch::Start(const std::vector<PdfImage>& pages, const std::string& language, unsigned jobs) {
    Cancel();
    std::string missing;
    if (int rc = OcrCheckLanguage(language, &missing)) return m_error = rc;
    std::string folder = TempFolder() + "/kivrel-ocr-XXXXXX";
    if (!mkdtemp(folder.data())) return m_error = OCR_ERR_SYSTEM;
    // Set only once the folder exists, since Poll and Cancel take a non-empty name as a batch to
    // work on.
    m_folder = folder;
    m_engine = OcrEngine();
    m_language = language;
    m_pages = pages;
    m_words.assign(pages.size(), {});
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    m_jobs = jobs ? jobs : cores;
    m_next = m_done = 0;
    m_error = OCR_OK;
    Poll();
    return m_error;
}

// A job enters m_running only after its process has started, so each entry there has a child to
// wait for. On failure the picture file is left to the Cancel that Fail makes.
int COcrBatch::Launch(int page) {
    const PdfImage& image = m_pages[page];
    if (!WritePbm(image, PagePath(page, ".pbm"))) return OCR_ERR_SYSTEM;
    // Rounded to the nearest whole number, 299.6 to 300; a resolution below 1 is replaced by 72.
    const int dpi = static_cast<int>(image.xDpi >= 1 ? image.xDpi + 0.5 : 72);
    Job job;
    job.page = page;
    if (int rc = Spawn(m_engine,
                       {PagePath(page, ".pbm"), PagePath(page, ""), "-l", m_language, "--dpi", std::to_string(dpi),
                        "tsv"},
                       -1, &job.pid))
        return rc;
    m_running.push_back(job);
    return OCR_OK;
}

// Called after the child has been waited for, so its output is complete. The engine adds ".tsv" to
// the base name Launch gave it. Both files are removed on success and on a bad exit, which lets
// Poll remove the empty folder at the end.
int COcrBatch::Finish(const Job& job, int status) {
    std::remove(PagePath(job.page, ".pbm").c_str());
    const std::string out = PagePath(job.page, ".tsv");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::remove(out.c_str());
        return WIFEXITED(status) && WEXITSTATUS(status) == 127 ? OCR_ERR_NO_ENGINE : OCR_ERR_FAILED;
    }
    std::ifstream in(out, std::ios::binary);
    if (!in) return OCR_ERR_FAILED;
    std::ostringstream text;
    text << in.rdbuf();
    in.close();
    std::remove(out.c_str());
    m_words[job.page] = ParseTesseractTsv(text.str());
    ++m_done;
    return OCR_OK;
}

void COcrBatch::Fail(int code) {
    Cancel();
    m_error = code;
}

// Never blocks on a running engine. True means that nothing is left to do, whether by success or
// failure; m_error tells which.
bool COcrBatch::Poll() {
    if (m_folder.empty()) return true;  // idle: done, failed or cancelled
    for (size_t i = 0; i < m_running.size();) {
        int status = 0;
        const pid_t ended = waitpid(m_running[i].pid, &status, WNOHANG);
        if (ended == 0 || (ended < 0 && errno == EINTR)) {
            ++i;
            continue;
        }
        const Job job = m_running[i];
        // The job leaves the list before Finish can fail: its process is already reaped, and the
        // Cancel made by Fail must not signal or wait for that pid again. The index stays put, as
        // the next job has moved into this place.
        m_running.erase(m_running.begin() + static_cast<ptrdiff_t>(i));
        if (int rc = ended < 0 ? OCR_ERR_SYSTEM : Finish(job, status)) {
            Fail(rc);
            return true;
        }
    }
    while (m_error == OCR_OK && m_running.size() < m_jobs && m_next < Count()) {
        if (int rc = Launch(m_next++)) {
            Fail(rc);
            return true;
        }
    }
    // Reached at once for a batch without pages, which then ends successfully.
    if (m_done < Count()) return false;
    rmdir(m_folder.c_str());
    m_folder.clear();
    return true;
}

int COcrBatch::Wait() {
    while (!Poll()) {
        const timespec pause{0, 5 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    return m_error;
}

// All children are signalled before the first wait, so they shut down side by side. Files are
// removed only after the wait, because a live engine could still write its output. m_error is left
// alone, and with no batch in progress the call does nothing.
void COcrBatch::Cancel() {
    for (const Job& job : m_running) kill(job.pid, SIGTERM);
    for (const Job& job : m_running) {
        while (waitpid(job.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        std::remove(PagePath(job.page, ".pbm").c_str());
        std::remove(PagePath(job.page, ".tsv").c_str());
    }
    m_running.clear();
    if (!m_folder.empty()) {
        // Pages written but not yet started leave nothing either.
        for (int page = 0; page < Count(); ++page) {
            std::remove(PagePath(page, ".pbm").c_str());
            std::remove(PagePath(page, ".tsv").c_str());
        }
        rmdir(m_folder.c_str());
        m_folder.clear();
    }
}

}  // namespace kivrel
