// The "&Bild senden" menu and forwarding an image to target programs, on the
// real windows, with small target scripts that record what they were given.
#include <QDialog>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QTimer>

#include "ShellTestSupport.h"
#include "kivrel/options/OptionE.h"
#include "win32/Files.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace {

using namespace kivrel::cmd;
using shelltest::ShellTest;

[[maybe_unused]] ::testing::Environment* const kQt = suite::AddQtTestEnvironment();

// What one run of a target script saw.
struct Record {
    std::string target;    // the script's file name
    int arguments = 0;     // how many it was given
    std::string argument;  // the first one
    std::string size;      // the size of that file while the target ran, or "missing"
    std::string copy;      // a copy of that file, made while the target ran
};

// Each target script writes one record file of its own, whole or not at all,
// and copies the file it was given.
constexpr char kRecorder[] = R"sh(#!/bin/sh
d="$(dirname "$0")"
mkdir -p "$d/records" "$d/copies"
if [ -f "$1" ]; then size=$(wc -c < "$1"); cp "$1" "$d/copies/$$.bmp"; else size=missing; fi
printf '%s\n%s\n%s\n%s\n%s\n' "$(basename "$0")" "$#" "$1" "$size" "$d/copies/$$.bmp" > "$d/records/.$$"
mv "$d/records/.$$" "$d/records/$$"
)sh";

class ForwardTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        mfc::WriteProfileInt("Settings", "ZoomFit", 0);
        // Where the targets live has a blank in it, as program folders often do.
        targetDir = dir + "/Ziel programme";
        QDir().mkpath(targetDir);
        for (int i = 1; i <= 5; ++i) {
            const QString path = targetDir + QString("/ziel%1").arg(i);
            QFile script(path);
            ASSERT_TRUE(script.open(QIODevice::WriteOnly));
            script.write(kRecorder);
            script.close();
            ASSERT_TRUE(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        tempDir = dir + "/temp";
        QDir().mkpath(tempDir);
        qputenv("TMP", tempDir.toLocal8Bit());
    }
    void TearDown() override {
        ShellTest::TearDown();
        qunsetenv("TMP");
    }

    std::string Target(int i) { return (targetDir + QString("/ziel%1").arg(i)).toStdString(); }
    kivrel::COptionE& Targets() { return Frame()->m_optionSheet.m_pageTargets; }

    // Changes the targets while the options sheet is open, as the user does,
    // and closes it; the send menu follows.
    void ChangeTargets(const std::function<void(kivrel::COptionE&)>& change) {
        QTimer::singleShot(0, [&] {
            QWidget* sheet = QApplication::activeModalWidget();
            ASSERT_NE(sheet, nullptr);
            change(Targets());
            static_cast<QDialog*>(sheet)->reject();
        });
        Command(ID_OPTIONS);
    }
    void SetTarget(kivrel::COptionE& targets, int number, const std::string& title) {
        targets.FwTitle(number - 1) = title;
        targets.FwCommand(number - 1) = title.empty() ? std::string() : Target(number);
    }

    // The "&Bild senden" submenu: (text, command) of each item.
    std::vector<std::pair<std::string, unsigned>> SendMenu() {
        std::vector<std::pair<std::string, unsigned>> items;
        for (QAction* a : Frame()->MenuBarMenus().at(2)->actions())
            items.emplace_back(a->text().toStdString(), a->data().toUInt());
        return items;
    }
    void ChooseSendItem(int index) {
        Frame()->MenuBarMenus().at(2)->actions().at(index)->trigger();
        Idle();
    }

    // Waits until `count` targets have run and reads what they recorded.
    std::vector<Record> Records(size_t count) {
        const QDir records(targetDir + "/records");
        EXPECT_TRUE(QTest::qWaitFor([&] { return records.entryList(QDir::Files).size() >= qsizetype(count); }, 10000))
            << "targets run: " << records.entryList(QDir::Files).size();
        std::vector<Record> result;
        for (const QString& name : records.entryList(QDir::Files)) {
            QFile file(records.filePath(name));
            EXPECT_TRUE(file.open(QIODevice::ReadOnly));
            const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
            EXPECT_GE(lines.size(), 5);
            if (lines.size() < 5) continue;
            result.push_back({lines[0].toStdString(), lines[1].toInt(), lines[2].toStdString(),
                              lines[3].trimmed().toStdString(), lines[4].toStdString()});
        }
        return result;
    }
    // Gives a target that should not run the time to show itself.
    size_t RecordsAfterAWhile() {
        QTest::qWait(300);
        return QDir(targetDir + "/records").entryList(QDir::Files).size();
    }

    QString targetDir, tempDir;
};

TEST_F(ForwardTest, TheSendMenuListsTheTitlesWithGaplessCommands) {
    ASSERT_NE(Start(), nullptr);
    // Changed while no document window is open: the menu follows when one is activated.
    ChangeTargets([&](kivrel::COptionE& t) {
        SetTarget(t, 2, "Faxprogramm");
        SetTarget(t, 4, "Archiv");
    });
    EXPECT_EQ(Targets().m_bSendMenuDirty, 1);
    const std::string path = PictureFile("seite.bmp", testpages::Alternating(64, 64));
    OpenByDialog({path});
    EXPECT_EQ(SendMenu(), (std::vector<std::pair<std::string, unsigned>>{{"Faxprogramm", ID_SEND_TARGET_FIRST},
                                                                         {"Archiv", ID_SEND_TARGET_FIRST + 1}}));
    EXPECT_EQ(Targets().m_bSendMenuDirty, 0);

    // The second item starts the fourth target.
    ChooseSendItem(1);
    std::vector<Record> records = Records(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].target, "ziel4");
    EXPECT_EQ(records[0].argument, path);

    // All titles cleared: only the note that nothing is set, which does nothing.
    ChangeTargets([&](kivrel::COptionE& t) {
        for (int i = 1; i <= 5; ++i) SetTarget(t, i, "");
    });
    EXPECT_EQ(SendMenu(), (std::vector<std::pair<std::string, unsigned>>{
                              {"Die Weitersendeadresse des Bildes ist nicht eingestellt.", ID_SEND_TARGET_FIRST}}));
    ChooseSendItem(0);
    QTest::mouseClick(Button(ID_SEND_IMAGE), Qt::LeftButton);
    Idle();
    EXPECT_EQ(RecordsAfterAWhile(), 1u);
    EXPECT_TRUE(prompter.messages.empty());
}

TEST_F(ForwardTest, EverySendOfAnUnsavedScanWritesANewTemporaryFileDeletedAtExit) {
    ASSERT_NE(Start(), nullptr);
    ChangeTargets([&](kivrel::COptionE& t) {
        SetTarget(t, 1, "Betrachter");
        t.m_nReferNum = 0;
    });
    ScanPage();
    kivrel::CKestraDoc* doc = ActiveDoc();
    ASSERT_NE(doc, nullptr);
    ASSERT_TRUE(doc->GetPathName().empty());
    QTest::mouseClick(Button(ID_SEND_IMAGE), Qt::LeftButton);  // "Senden"
    Idle();
    Command(ID_SEND_TARGET_FIRST);
    const std::vector<Record> records = Records(2);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_NE(records[0].argument, records[1].argument);
    const kivrel::CDibImage& image = *doc->m_pImage;
    const std::string bmpSize = std::to_string(62 + image.RowBytes() * image.Height());
    for (const Record& r : records) {
        SCOPED_TRACE(r.argument);
        EXPECT_EQ(r.target, "ziel1");
        EXPECT_EQ(r.arguments, 1);
        const QFileInfo file(QString::fromStdString(r.argument));
        EXPECT_EQ(file.absolutePath(), tempDir);
        EXPECT_TRUE(QRegularExpression("^[0-9]+\\.bmp$").match(file.fileName()).hasMatch());
        EXPECT_EQ(r.size, bmpSize);
        // What the target found was the page.
        const QImage sent(QString::fromStdString(r.copy));
        ASSERT_EQ(sent.size(), QSize(image.Width(), image.Height()));
        const testpages::Bitmap pixels = Pixels(image);
        for (int y = 0; y < sent.height(); ++y)
            for (int x = 0; x < sent.width(); ++x)
                ASSERT_EQ(qGray(sent.pixel(x, y)) < 128, pixels.Pixel(x, y)) << x << "," << y;
        EXPECT_TRUE(file.exists());
    }
    EXPECT_TRUE(doc->GetPathName().empty());
    EXPECT_TRUE(doc->IsModified());

    prompter.AnswerMessage(mfc::IDNO);  // do not save Tavek1
    Command(ID_APP_EXIT);
    Quit();
    for (const Record& r : records) EXPECT_FALSE(QFile::exists(QString::fromStdString(r.argument))) << r.argument;
}

TEST_F(ForwardTest, TemporaryNamesSomeoneElseTookAreNeverWrittenThrough) {
    ASSERT_NE(Start(), nullptr);
    ChangeTargets([&](kivrel::COptionE& t) {
        SetTarget(t, 1, "Betrachter");
        t.m_nReferNum = 0;
    });
    ScanPage();
    // Where the numbering stands; the names after it are taken first, by
    // links to a file of the user's and by files of their own.
    std::string probe;
    const int fd = CreateTempFile(".bmp", probe);
    ASSERT_GE(fd, 0);
    close(fd);
    std::remove(probe.c_str());
    const unsigned long number = std::stoul(QFileInfo(QString::fromStdString(probe)).fileName().toStdString());
    const QString victim = dir + "/opfer.bmp";
    {
        QFile f(victim);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("alt");
    }
    std::vector<QString> planted;
    for (unsigned long i = 1; i <= 20; ++i) {
        planted.push_back(tempDir + "/" + QString::number((number + i) % 1000000000) + ".bmp");
        if (i % 2) {
            ASSERT_TRUE(QFile::link(victim, planted.back()));
        } else {
            QFile f(planted.back());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("alt");
        }
    }

    Command(ID_SEND_TARGET_FIRST);
    const std::vector<Record> records = Records(1);
    ASSERT_EQ(records.size(), 1u);
    const kivrel::CDibImage& image = *ActiveDoc()->m_pImage;
    EXPECT_EQ(records[0].size, std::to_string(62 + image.RowBytes() * image.Height()));
    EXPECT_EQ(std::count(planted.begin(), planted.end(), QString::fromStdString(records[0].argument)), 0);
    for (const QString& path : planted) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
        EXPECT_EQ(f.readAll(), "alt") << path.toStdString();
    }
    EXPECT_TRUE(prompter.messages.empty());
}

TEST_F(ForwardTest, AnOpenedFileSendsItsPathAsStoredEvenAfterAnUnsavedRotation) {
    ASSERT_NE(Start(), nullptr);
    ChangeTargets([&](kivrel::COptionE& t) {
        SetTarget(t, 3, "Drucker");
        t.m_nReferNum = 2;
    });
    const std::string path = PictureFile("seite.tif", testpages::Noise(96, 64, 7));
    const QByteArray stored = [&] {
        QFile f(QString::fromStdString(path));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }();
    OpenByDialog({path});
    Command(ID_ROTATE_90);
    ASSERT_TRUE(ActiveDoc()->IsModified());
    QTest::mouseClick(Button(ID_SEND_IMAGE), Qt::LeftButton);
    Idle();
    const std::vector<Record> records = Records(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].target, "ziel3");
    EXPECT_EQ(records[0].arguments, 1);
    EXPECT_EQ(records[0].argument, path);
    QFile copy(QString::fromStdString(records[0].copy));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), stored);
    EXPECT_TRUE(QDir(tempDir).isEmpty());
}

TEST_F(ForwardTest, NothingIsSentWithoutACommandOrWithoutAnImage) {
    ASSERT_NE(Start(), nullptr);
    ChangeTargets([&](kivrel::COptionE& t) {
        SetTarget(t, 1, "Betrachter");
        t.m_nReferNum = 2;  // target 3, which has no command
    });
    OpenByDialog({PictureFile("seite.bmp", testpages::Alternating(64, 64))});
    QTest::mouseClick(Button(ID_SEND_IMAGE), Qt::LeftButton);
    Idle();
    Targets().m_nReferNum = 7;
    Command(ID_SEND_IMAGE);
    // Commands past the targets that have one.
    Command(ID_SEND_TARGET_FIRST + 1);
    EXPECT_EQ(RecordsAfterAWhile(), 0u);

    // An empty document (Ctrl+N) has nothing to send.
    Key(Qt::Key_N);
    Command(ID_SEND_TARGET_FIRST);
    EXPECT_EQ(RecordsAfterAWhile(), 0u);
    EXPECT_TRUE(QDir(tempDir).isEmpty());

    // A program that cannot be started shows nothing; the temporary file still goes at exit.
    ChangeTargets([&](kivrel::COptionE& t) { t.FwCommand(0) = (dir + "/fehlt").toStdString(); });
    ScanPage();
    Command(ID_SEND_TARGET_FIRST);
    EXPECT_TRUE(prompter.messages.empty());
    ASSERT_EQ(QDir(tempDir).entryList(QDir::Files).size(), 1);
    prompter.AnswerMessage(mfc::IDNO);
    Command(ID_APP_EXIT);
    Quit();
    EXPECT_TRUE(QDir(tempDir).isEmpty());
}

TEST_F(ForwardTest, APathWithBlanksQuotesAndCommandSubstitutionReachesTheTargetUnchanged) {
    ASSERT_NE(Start(), nullptr);
    ChangeTargets([&](kivrel::COptionE& t) { SetTarget(t, 1, "Betrachter"); });
    const QString folder = dir + "/Ordner \"mit\" 'Anf\xC3\xBChrung' & $HOME";
    QDir().mkpath(folder);
    const QString name = "Bild $(touch gehackt) `touch gehackt2`; touch gehackt3 | \\ \".bmp";
    const std::string path = (folder + "/" + name).toStdString();
    const std::string made = PictureFile("bild.bmp", testpages::Alternating(64, 64));
    ASSERT_TRUE(QFile::rename(QString::fromStdString(made), QString::fromStdString(path)));
    OpenByDialog({path});
    ASSERT_EQ(ActiveDoc()->GetPathName(), path);
    Command(ID_SEND_TARGET_FIRST);
    const std::vector<Record> records = Records(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].arguments, 1);
    EXPECT_EQ(records[0].argument, path);
    EXPECT_EQ(records[0].size, std::to_string(QFileInfo(QString::fromStdString(path)).size()));
    for (const QString& where : {dir, folder, targetDir, QDir::currentPath()})
        for (const char* planted : {"gehackt", "gehackt2", "gehackt3"})
            EXPECT_FALSE(QFile::exists(where + "/" + planted)) << where.toStdString() << "/" << planted;
}

}  // namespace
