// The real program on offscreen widgets: start-up with arguments, the virtual
// scanner scripted by a scenario file, every dialog answered by the prompter.
#pragma once

#include <gtest/gtest.h>

#include "tests/support/QtTestEnvironment.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kivrel/image/DibImage.h"
#include "kivrel/res/CommandIds.h"
#include "kivrel/shell/KestraApp.h"
#include "kivrel/shell/KestraDoc.h"
#include "kivrel/shell/MainFrm.h"
#include "kivrel/shell/ReportError.h"
#include "kivrel/view/KestraView.h"
#include "mfc/Profile.h"
#include "mfc/ScriptedPrompter.h"
#include "tests/support/OneBitInfo.h"
#include "tests/support/TestPages.h"

namespace shelltest {


class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        qunsetenv("KIVREL_VIRTUAL_SCANNER_SCENARIO");
        qunsetenv("KIVREL_TWAIN_MANAGER");
        mfc::SetRegistryKey("TORV\\Selvane", "Corvane Twain Reader");
        mfc::DeleteAllProfileSettings();
        dir = QDir::tempPath() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
    }
    void TearDown() override {
        Quit();
        kivrel::SetCloseRequester(nullptr);
    }

    // Starts the program; null when start-up ended it.
    kivrel::CMainFrame* Start(std::vector<std::string> args = {}) {
        app = std::make_unique<kivrel::CKestraApp>();
        app->SetArguments(std::move(args));
        if (!app->InitInstance()) return nullptr;
        auto* frame = Frame();
        EXPECT_TRUE(QTest::qWaitForWindowActive(frame));
        Idle();
        return frame;
    }
    void Quit() {
        app.reset();
        Idle();
    }
    kivrel::CMainFrame* Frame() const { return app ? static_cast<kivrel::CMainFrame*>(app->m_pMainWnd) : nullptr; }

    // A key pressed in the main window, which has the focus as the user's window.
    void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::ControlModifier) {
        Frame()->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(Frame()));
        QTest::keyClick(Frame(), key, modifiers);
        Idle();
    }

    // Lets the program work off its queue, as between two user actions.
    static void Idle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    void Scenario(const std::string& text) {
        const QString path = dir + "/scenario.txt";
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.data(), static_cast<qint64>(text.size()));
        file.close();
        qputenv("KIVREL_VIRTUAL_SCANNER_SCENARIO", path.toLocal8Bit());
    }

    // The item of command `id` in the menu bar, with its menu opened.
    QAction* MenuItem(unsigned id) {
        for (QMenu* menu : Frame()->MenuBarMenus()) {
            if (QAction* item = FindIn(menu, id)) return item;
        }
        return nullptr;
    }
    static QAction* FindIn(QMenu* menu, unsigned id) {
        emit menu->aboutToShow();
        for (QAction* action : menu->actions()) {
            if (action->menu()) {
                if (QAction* inner = FindIn(action->menu(), id)) return inner;
            } else if (action->data().toUInt() == id) {
                return action;
            }
        }
        return nullptr;
    }
    QToolButton* Button(unsigned id) {
        QToolBar* bar = Frame()->GetToolBar();
        for (QAction* action : bar->actions())
            if (action->data().toUInt() == id) return qobject_cast<QToolButton*>(bar->widgetForAction(action));
        return nullptr;
    }
    std::vector<std::string> MenuTitles() {
        std::vector<std::string> titles;
        for (QMenu* menu : Frame()->MenuBarMenus()) titles.push_back(menu->title().toStdString());
        return titles;
    }
    std::vector<std::string> WindowTitles() {
        std::vector<std::string> titles;
        for (mfc::CMDIChildWnd* child : Frame()->MDIChildren()) titles.push_back(child->windowTitle().toStdString());
        return titles;
    }
    std::string ActiveTitle() {
        mfc::CMDIChildWnd* child = Frame()->MDIGetActive();
        return child ? child->windowTitle().toStdString() : std::string();
    }

    // Chooses "Bild holen" in the menu and waits until the acquisition is over.
    void ScanByMenu() {
        QAction* scan = MenuItem(kivrel::cmd::ID_SCAN);
        ASSERT_NE(scan, nullptr);
        ASSERT_TRUE(scan->isEnabled());
        scan->trigger();
        WaitUntilIdle();
    }
    void WaitUntilIdle() {
        EXPECT_TRUE(QTest::qWaitFor([this] { return Frame()->m_bBusy == 0; }, 20000));
        Idle();
    }

    // A white image file written by the program's own writers.
    std::string ImageFile(const std::string& name, int width = 96, int height = 64) {
        kivrel::CDibImage image;
        EXPECT_EQ(image.Create(width, height), 1);
        const std::string path = (dir + "/" + QString::fromStdString(name)).toStdString();
        const QString lower = QString::fromStdString(name).toLower();
        if (lower.endsWith(".bmp"))
            EXPECT_EQ(image.WriteBmp(path), 1);
        else if (lower.contains(".tif"))
            EXPECT_EQ(image.WriteTiff(path, false), 1);
        else {
            QFile file(QString::fromStdString(path));
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("\xFF\xD8\xFF\xE0", 4);
        }
        return path;
    }

    // An image file holding `page`, written by the program's own writers (BMP,
    // or TIFF for a name with ".tif").
    std::string PictureFile(const std::string& name, const testpages::Bitmap& page) {
        kivrel::CDibImage image;
        const BITMAPINFO info = testpages::OneBitInfo(page.width, page.height, 7874);
        EXPECT_EQ(image.SetFromRows(&info, page.bits.data(), page.stride), 1);
        const std::string path = (dir + "/" + QString::fromStdString(name)).toStdString();
        if (QString::fromStdString(name).toLower().contains(".tif"))
            EXPECT_EQ(image.WriteTiff(path, false), 1);
        else
            EXPECT_EQ(image.WriteBmp(path), 1);
        return path;
    }
    // The pixels of an image, top row first (1 = black).
    static testpages::Bitmap Pixels(const kivrel::CDibImage& image) {
        testpages::Bitmap b = testpages::White(image.Width(), image.Height());
        for (int y = 0; y < image.Height(); ++y)
            std::memcpy(b.Row(y), image.GetBits() + (image.Height() - 1 - y) * image.RowBytes(), b.stride);
        return b;
    }

    // Opens files the way the user does: Ctrl+O and the open dialog.
    void OpenByDialog(const std::vector<std::string>& paths) {
        prompter.AnswerFile({true, paths, 1});
        Frame()->ExecuteCommand(kivrel::cmd::ID_FILE_OPEN);
        Idle();
    }
    // A command as a menu item, button or key runs it.
    void Command(unsigned id) {
        Frame()->ExecuteCommand(id);
        Idle();
    }
    kivrel::CKestraDoc* ActiveDoc() { return dynamic_cast<kivrel::CKestraDoc*>(Frame()->GetActiveDocument()); }
    kivrel::CKestraView* ActiveView() { return dynamic_cast<kivrel::CKestraView*>(Frame()->GetActiveViewOfChild()); }
    // Scans one page with the virtual scanner, as a new untitled document.
    void ScanPage() {
        Scenario("auto_scan = 1\nauto_close = 1\npaper_mm = 40 30\n");
        Frame()->ExecuteCommand(kivrel::cmd::ID_SCAN);
        WaitUntilIdle();
    }

    QString dir;
    mfc::ScriptedPrompter prompter;
    std::unique_ptr<kivrel::CKestraApp> app;
};

}  // namespace shelltest
