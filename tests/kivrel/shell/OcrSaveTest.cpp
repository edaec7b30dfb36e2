// "Alle Seiten speichern" with "Text erkennen": scanned pages saved as a
// searchable PDF while the program keeps answering, cancelled without a trace,
// and saved without text when the engine lacks the language.
#include "ShellTestSupport.h"

#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <dirent.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>

namespace {

// Scans pages, queues the answer to the save dialog, runs the save-all command and then examines
// what is left behind. ExecuteCommand returns only when the save is over, so whatever happens
// during recognition is done by a QTimer started beforehand or seen by an event filter. The PDF is
// judged with qpdf, pdftotext and pdfimages, which must be on the path, and the tidying up by
// looking for temporary folders and child processes.
[[maybe_unused]] ::testing::Environment* const kQt = suite::AddQtTestEnvironment();

using shelltest::ShellTest;

QProgressDialog* VisibleProgress() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* progress = qobject_cast<QProgressDialog*>(w); progress && progress->isVisible()) return progress;
    return nullptr;
}

// Returns only what the command writes to standard output; the exit status is dropped, so callers
// judge the text and add 2>&1 where errors matter.
std::string Shell(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

bool NoOcrFolderIn(const QString& folder) {
    return QDir(folder).entryList({"kivrel-ocr-*"}, QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty();
}

// ECHILD means there is no child at all. A child still running makes waitpid return 0 and one that
// ended unreaped returns its id, so both count as left over. pclose has already reaped the
// commands run by Shell.
bool NoChildProcess() {
    errno = 0;
    return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// Counts paints of any widget while the recognition's progress dialog is up.
class PaintWatch : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Paint && VisibleProgress() && object != VisibleProgress()) ++paints;
        // Only counts; the event goes on to its widget.
        return false;
    }
};

class OcrSaveTest : public ShellTest {
protected:
    // Expects no document windows to be open, since the number of titles must equal pages. The
    // scenario is written after Start but before the scan that uses it.
    void ScanPages(int pages) {
        Scenario("auto_scan = 1\nauto_close = 1\npages = " + std::to_string(pages) + "\n");
        Frame()->ExecuteCommand(kivrel::cmd::ID_SCAN);
        WaitUntilIdle();
        ASSERT_EQ(WindowTitles().size(), static_cast<size_t>(pages));
    }
    // The save dialog answered with `path`, PDF, and the check box checked.
    void AnswerSaveWithText(const std::string& path) {
        mfc::ScriptedPrompter::FileAnswer answer;
        answer.ok = true;
        answer.paths = {path};
        answer.filterIndex = 1;
        answer.checked = 1;
        prompter.AnswerFile(answer);
    }
};

TEST_F(OcrSaveTest, ScannedPagesBecomeASearchablePdfWhileTheWindowsAnswer) {
    ASSERT_NE(Start(), nullptr);
    ScanPages(3);
    const std::string out = (dir + "/stapel.pdf").toStdString();
    AnswerSaveWithText(out);
    PaintWatch watch;
    qApp->installEventFilter(&watch);
    bool sawProgress = false;
    QTimer poke;
    // The timer can fire only if events are processed during the save, so sawProgress and the
    // paints together show that the program was not blocked.
    QObject::connect(&poke, &QTimer::timeout, [&] {
        if (!VisibleProgress()) return;
        sawProgress = true;
        Frame()->update();  // the main window asked to paint while the pages are recognised
    });
    poke.start(20);
    Frame()->ExecuteCommand(kivrel::cmd::ID_FILE_SAVE_ALL_PAGES);
    poke.stop();
    qApp->removeEventFilter(&watch);

    ASSERT_EQ(prompter.fileRequests.size(), 1u);
    EXPECT_EQ(prompter.fileRequests[0].checkBox, "&Text erkennen (durchsuchbares PDF)");
    EXPECT_FALSE(prompter.fileRequests[0].checked);  // off until the user turns it on
    EXPECT_TRUE(sawProgress);
    EXPECT_GT(watch.paints, 0);
    // The text after << is evaluated only on failure, so front() is not called on an empty list.
    EXPECT_TRUE(prompter.messages.empty()) << prompter.Texts().front();
    EXPECT_NE(Shell("qpdf --check '" + out + "' 2>&1").find("No syntax or stream encoding errors"), std::string::npos);
    const std::string text = Shell("pdftotext '" + out + "' -");
    // The umlauts and ß show that German letters survive recognition, the three page numbers that
    // no page is missing.
    for (const char* word : {"Testseite", "Prüfung", "größeren", "Grüßen", "Seite 1", "Seite 2", "Seite 3"})
        EXPECT_NE(text.find(word), std::string::npos) << word;
    EXPECT_TRUE(NoOcrFolderIn(QDir::tempPath()));
    EXPECT_TRUE(NoChildProcess());

    // The choice is remembered for the next save, and the pages count as saved.
    EXPECT_EQ(mfc::GetProfileInt("Settings", "Ocr", 0), 1);
    // Cancelled, as only the state of the check box in the second request matters.
    prompter.AnswerFileCancel();
    Frame()->ExecuteCommand(kivrel::cmd::ID_FILE_SAVE_ALL_PAGES);
    ASSERT_EQ(prompter.fileRequests.size(), 2u);
    EXPECT_TRUE(prompter.fileRequests[1].checked);
    for (mfc::CMDIChildWnd* child : Frame()->MDIChildren())
        EXPECT_FALSE(child->GetActiveDocument()->IsModified());
}

TEST_F(OcrSaveTest, CancellingLeavesNoFileNoProcessAndThePagesUnsaved) {
    ASSERT_NE(Start(), nullptr);
    ScanPages(2);
    const std::string out = (dir + "/abgebrochen.pdf").toStdString();
    AnswerSaveWithText(out);
    QTimer cancel;
    QObject::connect(&cancel, &QTimer::timeout, [&] {
        // The user presses "Abbrechen".
        if (QProgressDialog* progress = VisibleProgress())
            for (QPushButton* button : progress->findChildren<QPushButton*>())
                if (button->text() == "Abbrechen") button->click();
    });
    // Asked every 20 ms because the moment the dialog appears is not known.
    cancel.start(20);
    Frame()->ExecuteCommand(kivrel::cmd::ID_FILE_SAVE_ALL_PAGES);
    cancel.stop();

    EXPECT_FALSE(QFile::exists(QString::fromStdString(out)));
    // Also looks for hidden files and names with something after .pdf, so a half-written file is
    // found too.
    EXPECT_TRUE(QDir(dir).entryList({"*.pdf*", ".*pdf*"}, QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_TRUE(NoOcrFolderIn(QDir::tempPath()));
    EXPECT_TRUE(NoChildProcess());
    for (mfc::CMDIChildWnd* child : Frame()->MDIChildren())
        EXPECT_TRUE(child->GetActiveDocument()->IsModified());
}

TEST_F(OcrSaveTest, AMissingLanguageNamesItsPackageAndSavesWithoutText) {
    ASSERT_NE(Start(), nullptr);
    ASSERT_TRUE(mfc::WriteProfileString("Settings", "OcrLanguage", "xyz"));
    ScanPages(1);
    const std::string out = (dir + "/ohne-text.pdf").toStdString();
    AnswerSaveWithText(out);
    prompter.AnswerMessage(mfc::IDYES);  // "Soll das PDF ohne Text gespeichert werden?"
    Frame()->ExecuteCommand(kivrel::cmd::ID_FILE_SAVE_ALL_PAGES);

    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.Texts()[0],
              "Für die Sprache „xyz“ fehlen die Daten der Texterkennung. Installieren Sie das Paket "
              "„tesseract-ocr-xyz“.\nSoll das PDF ohne Text gespeichert werden?");
    ASSERT_TRUE(QFile::exists(QString::fromStdString(out)));
    // pdftotext ends each page with a form feed; with blanks, line ends and form feeds removed, an
    // empty result means no recognised text.
    EXPECT_EQ(Shell("pdftotext '" + out + "' - | tr -d ' \\n\\f'"), "");
    // The page's picture must still be there, stored with CCITT fax compression.
    EXPECT_NE(Shell("pdfimages -list '" + out + "'").find("ccitt"), std::string::npos);
}

}  // namespace
