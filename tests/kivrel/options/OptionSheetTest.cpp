// The options sheet driven as a user drives it: tabs clicked, text typed,
// buttons pressed, on the real widgets.
#include "kivrel/options/OptionSheet.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QRadioButton>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

#include "kivrel/res/StringTable.h"
#include "mfc/Profile.h"
#include "mfc/ScriptedPrompter.h"

namespace {

using kivrel::COptionE;
using kivrel::COptionM;
using kivrel::COptionSheet;

constexpr char kIncomplete[] = "Beides spezifizieren, Titel und Befehl.";
// Passed as the default of the profile lookup, so a value that was never written can be told from
// one stored as an empty text. Several tests depend on that difference.
constexpr char kMissing[] = "<missing>";
// None of the cases here stores this number, which keeps a missing value apart from a stored 0 or
// -1.
constexpr int kMissingInt = -12345;

// One application for all tests, gone before the process's exit handlers run
// (Qt's input devices must not outlive it).
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override { app_ = std::make_unique<QApplication>(argc_, argv_); }
    void TearDown() override { app_.reset(); }

private:
    // QApplication takes argc by reference and expects it and argv to stay valid as long as it
    // lives, so both are members. They are declared before app_ and therefore outlive it.
    int argc_ = 1;
    char name_[20] = "kivrel_options_test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};
// This initializer runs before main, so the environment is registered by the time the tests start.
// googletest takes ownership of the object, which is why there is no delete.
[[maybe_unused]] ::testing::Environment* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

std::string Stored(const std::string& value) { return mfc::GetProfileString("Settings", value, kMissing); }
int StoredInt(const std::string& value) { return mfc::GetProfileInt("Settings", value, kMissingInt); }

class OptionSheetTest : public ::testing::Test {
protected:
    // Runs before each test. The profile is emptied after the key is set, so no test sees values
    // that another one stored.
    void SetUp() override {
        mfc::SetRegistryKey("TORV\\Selvane", "Corvane Twain Reader");
        mfc::DeleteAllProfileSettings();
    }

    // The sheet as the main frame holds it: constructed, then loaded.
    static std::unique_ptr<COptionSheet> MakeSheet() {
        auto sheet = std::make_unique<COptionSheet>();
        // Cleared before loading, so a 1 found afterwards can only come from
        // m_pageTargets.LoadSettings().
        sheet->m_pageTargets.m_bSendMenuDirty = 0;
        sheet->m_pageZoom.LoadSettings();
        sheet->m_pageTargets.LoadSettings();
        return sheet;
    }

    // Shows the sheet as the options command does and lets `user` work in it
    // while it is modal; the user is expected to close it.
    int Show(const std::function<void()>& user) {
        sheet->SetTitle(std::string(kivrel::ResString(213)));
        sheet->RemoveApplyButton();
        // Shared by reference with the timer callback. That is sound because DoModal does not
        // return before the window is closed, so this frame is still alive when the callback runs.
        bool leftOpen = false;
        // DoModal blocks, so the user's actions have to be queued before it is called. A timer of
        // 0 ms fires once the modal event loop is running, when the window and its controls exist.
        QTimer::singleShot(0, [&] {
            user();
            // A failed ASSERT inside `user` returns from that lambda only, before its closing
            // click. Without this reject the modal loop would never end and the test run would
            // hang; with it, the case ends as an ordinary failure.
            if (QDialog* window = sheet->GetSafeHwnd(); window && window->isVisible()) {
                leftOpen = true;
                window->reject();
            }
        });
        const int result = sheet->DoModal();
        EXPECT_FALSE(leftOpen) << "the sheet was left open";
        return result;
    }

    // A missing control is reported here but does not stop the test, and the null pointer is still
    // returned. Button and Edit pass null on, and also return null when the control is of another
    // class, so Click and Type check before they act.
    QWidget* Item(int id) const {
        QWidget* item = sheet->GetDlgItem(id);
        EXPECT_NE(item, nullptr) << "no control " << id;
        return item;
    }
    QAbstractButton* Button(int id) const { return qobject_cast<QAbstractButton*>(Item(id)); }
    QLineEdit* Edit(int id) const { return qobject_cast<QLineEdit*>(Item(id)); }

    // A request to change the page, not a guarantee: the sheet may refuse it, so tests that depend
    // on the result check the active index afterwards.
    void ClickTab(int index) const {
        QTabBar* bar = sheet->GetTabControl()->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
    }
    void Click(int id) const {
        QAbstractButton* button = Button(id);
        if (!button) return;
        // A radio button takes clicks on its circle and text only, not on the
        // rest of its row: click on the circle.
        const int half = button->height() / 2;
        // Half the height serves as both x and y, since the circle sits at the left end of the
        // row. A radio button 20 pixels high is clicked at (10, 10), however wide it is.
        const QPoint at = qobject_cast<QRadioButton*>(button) ? QPoint(half, half) : button->rect().center();
        QTest::mouseClick(button, Qt::LeftButton, {}, at);
    }
    void Type(int id, const QString& text) const {
        QLineEdit* edit = Edit(id);
        if (!edit) return;
        // keyClicks knows ASCII only; umlauts go as the keys that carry them.
        for (QChar c : text) {
            // Qt's key codes for Latin-1 letters equal the code of the capital letter. For "ü"
            // (U+00FC) the key is 0xDC, the code of "Ü", while the text sent along stays the small
            // letter.
            if (c.unicode() < 0x80)
                QTest::keyClick(edit, c.toLatin1());
            else
                QTest::sendKeyEvent(QTest::Click, edit, Qt::Key(c.toUpper().unicode()), QString(c), Qt::NoModifier);
        }
    }
    bool Checked(int id) const { return Button(id) && Button(id)->isChecked(); }
    std::string Text(int id) const { return Edit(id) ? Edit(id)->text().toStdString() : kMissing; }
    // The result counts from 0, like ReferNum, while the profile names count from 1: a result of 1
    // means the target stored as FwTitle2 and FwCommand2. With no button checked it is -1.
    int CheckedReference() const {
        for (int i = 0; i < COptionE::kTargets; ++i)
            if (Checked(COptionE::kRowIds[i].refer)) return i;
        return -1;
    }

    // Declared before the sheet and so destroyed after it. The sheet never outlives the prompter
    // that records its messages and answers its file dialogs.
    mfc::ScriptedPrompter prompter;
    // Kept after Show returns, because the tests read the pages' fields once the window is gone.
    std::unique_ptr<COptionSheet> sheet = nullptr;
};

TEST_F(OptionSheetTest, WithoutStoredValuesItShowsFitEmptyTargetsAndTheFirstReference) {
    sheet = MakeSheet();
    EXPECT_EQ(sheet->m_pageZoom.m_nZoomFit, 1);
    EXPECT_EQ(sheet->m_pageTargets.m_nReferNum, 0);
    EXPECT_EQ(sheet->m_pageTargets.m_bSendMenuDirty, 0);

    const int result = Show([&] {
        EXPECT_EQ(sheet->GetSafeHwnd()->windowTitle(), QString::fromUtf8("Optionen-Einstellung."));
        QTabWidget* tabs = sheet->GetTabControl();
        // Must hold before the two tab texts are read. On failure only this lambda is left, and
        // Show then closes the window.
        ASSERT_EQ(tabs->count(), 2);
        EXPECT_EQ(tabs->tabText(0), QString::fromUtf8("Standardeinstellungen"));
        EXPECT_EQ(tabs->tabText(1), QString::fromUtf8("Ziel"));
        // RemoveApplyButton in Show took away the sheet's standard button. The button labelled
        // "Übernehmen" is a separate control with its own number, IDC_APPLY.
        EXPECT_EQ(sheet->GetDlgItem(mfc::ID_APPLY_NOW), nullptr);
        EXPECT_EQ(Button(COptionM::IDC_ZOOM_100)->text(), QString::fromUtf8("100%"));
        EXPECT_EQ(Button(COptionM::IDC_ZOOM_FIT)->text(), QString::fromUtf8("Anpassen"));
        EXPECT_TRUE(Checked(COptionM::IDC_ZOOM_FIT));
        EXPECT_FALSE(Checked(COptionM::IDC_ZOOM_100));

        ClickTab(1);
        EXPECT_EQ(sheet->GetActiveIndex(), 1);
        for (const COptionE::RowIds& row : COptionE::kRowIds) {
            EXPECT_EQ(Text(row.title), "");
            EXPECT_EQ(Text(row.command), "");
            EXPECT_EQ(Button(row.browse)->text(), QString::fromUtf8("..."));
        }
        EXPECT_EQ(CheckedReference(), 0);
        Click(mfc::IDCANCEL);
    });
    EXPECT_EQ(result, mfc::IDCANCEL);
    EXPECT_TRUE(prompter.messages.empty());
    // DoModal has destroyed the window by now, so controls can be asked for only inside the lambda
    // given to Show.
    EXPECT_EQ(sheet->GetSafeHwnd(), nullptr);
}

// Any value but 0 is brought to 1 on loading, so 7 and -1 still check one of the two radio
// buttons. Text that is no number counts as fit too, like a missing value.
TEST_F(OptionSheetTest, AStoredZoomFitReadsAsFitUnlessItIsZero) {
    const struct {
        const char* stored;  // null: no value
        int zoomFit;
    } cases[] = {{nullptr, 1}, {"0", 0}, {"1", 1}, {"7", 1}, {"-1", 1}, {"viel", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "missing");
        mfc::DeleteAllProfileSettings();
        // Written as a string even for the numbers, since "viel" could not be stored through the
        // integer call.
        if (c.stored) mfc::WriteProfileString("Settings", "ZoomFit", c.stored);
        sheet = MakeSheet();
        EXPECT_EQ(sheet->m_pageZoom.m_nZoomFit, c.zoomFit);
        Show([&] {
            EXPECT_EQ(Checked(COptionM::IDC_ZOOM_FIT), c.zoomFit == 1);
            EXPECT_EQ(Checked(COptionM::IDC_ZOOM_100), c.zoomFit == 0);
            Click(mfc::IDOK);
        });
        // OK takes the value back from the radio buttons. This shows that the way through the
        // controls and back does not change it.
        EXPECT_EQ(sheet->m_pageZoom.m_nZoomFit, c.zoomFit);
    }
}

TEST_F(OptionSheetTest, StoredTargetsFillThePageAndAskForANewSendMenu) {
    mfc::WriteProfileString("Settings", "FwTitle2", "Archiv");
    mfc::WriteProfileString("Settings", "FwCommand2", "/usr/bin/archiv");
    // ReferNum counts from 0, so 1 selects the second target, the one whose texts were stored
    // above.
    mfc::WriteProfileInt("Settings", "ReferNum", 1);
    sheet = MakeSheet();
    EXPECT_EQ(sheet->m_pageTargets.m_strFwTitle2, "Archiv");
    EXPECT_EQ(sheet->m_pageTargets.m_strFwCommand2, "/usr/bin/archiv");
    EXPECT_EQ(sheet->m_pageTargets.m_nReferNum, 1);
    // MakeSheet set the flag to 0, so loading a stored text is what raised it. The second half of
    // this test shows that a reference number alone does not.
    EXPECT_EQ(sheet->m_pageTargets.m_bSendMenuDirty, 1);
    Show([&] {
        ClickTab(1);
        EXPECT_EQ(Text(1029), "Archiv");
        EXPECT_EQ(Text(1030), "/usr/bin/archiv");
        EXPECT_EQ(CheckedReference(), 1);
        Click(mfc::IDCANCEL);
    });

    // A reference number without any text leaves the menu alone; one outside
    // the five targets is kept and selects no radio button.
    mfc::DeleteAllProfileSettings();
    mfc::WriteProfileInt("Settings", "ReferNum", 7);
    sheet = MakeSheet();
    EXPECT_EQ(sheet->m_pageTargets.m_nReferNum, 7);
    EXPECT_EQ(sheet->m_pageTargets.m_bSendMenuDirty, 0);
    Show([&] {
        ClickTab(1);
        EXPECT_EQ(CheckedReference(), -1);
        Click(mfc::IDCANCEL);
    });
    // Cancel leaves the odd number as it was loaded; it is not pulled into the range 0 to 4.
    EXPECT_EQ(sheet->m_pageTargets.m_nReferNum, 7);
}

// A target must have both title and command or neither. While one half is missing, neither a page
// change nor OK gets through; Cancel does, and drops what was typed.
TEST_F(OptionSheetTest, AnIncompletePairKeepsTheTargetsPageUntilCancel) {
    sheet = MakeSheet();
    const int result = Show([&] {
        ClickTab(1);
        Type(1029, QString::fromUtf8("Archiv"));      // title 2 without a command
        Type(1036, QString::fromUtf8("/bin/true"));   // command 4 without a title

        // Every way off the page is refused with one message, for the first pair.
        QLineEdit* title = Edit(1029);
        // The list mixes mouse, keyboard and a direct setCurrentIndex. The last involves no input
        // event at all, so a refusal built only into click or key handling would fail here.
        const std::vector<std::pair<const char*, std::function<void()>>> ways = {
            {"tab click", [&] { ClickTab(0); }},
            {"arrow key on the tabs", [&] { QTest::keyClick(sheet->GetTabControl()->tabBar(), Qt::Key_Left); }},
            {"Ctrl+Tab", [&] { QTest::keyClick(title, Qt::Key_Tab, Qt::ControlModifier); }},
            {"OK", [&] { Click(mfc::IDOK); }},
            {"Enter", [&] { QTest::keyClick(title, Qt::Key_Return); }},
            {"tab changed directly", [&] { sheet->GetTabControl()->setCurrentIndex(0); }},
        };
        for (const auto& [name, leave] : ways) {
            SCOPED_TRACE(name);
            // Emptied before each attempt, so the comparison below proves exactly one message per
            // attempt although two pairs are incomplete.
            prompter.messages.clear();
            leave();
            // An ASSERT because the next lines read messages[0], which must exist.
            ASSERT_EQ(prompter.Texts(), std::vector<std::string>{kIncomplete});
            EXPECT_EQ(prompter.messages[0].caption, "Corvane Twain Reader");
            // The mask keeps only the bits that choose the buttons, so an added icon flag would
            // not fail the test.
            EXPECT_EQ(prompter.messages[0].style & mfc::MB_TYPEMASK, mfc::MB_OK);
            // The sheet's own index and that of the tab widget are checked separately: after a
            // refusal both must name the targets page, or the tab shown and the page in force
            // would differ.
            EXPECT_EQ(sheet->GetActiveIndex(), 1);
            EXPECT_EQ(sheet->GetTabControl()->currentIndex(), 1);
            EXPECT_TRUE(sheet->GetSafeHwnd()->isVisible());
            EXPECT_FALSE(Button(COptionSheet::IDC_APPLY)->isEnabled());
            EXPECT_FALSE(Button(COptionSheet::IDC_RESET)->isEnabled());
        }
        Click(mfc::IDCANCEL);
    });
    EXPECT_EQ(result, mfc::IDCANCEL);
    // Nothing of the refused page was taken over, in this run or for the next.
    EXPECT_EQ(sheet->m_pageTargets.m_strFwTitle2, "");
    EXPECT_EQ(sheet->m_pageTargets.m_strFwCommand4, "");
    // Not even the default reference was written, as the sentinels prove: a stored empty text or a
    // 0 would differ from them.
    EXPECT_EQ(Stored("FwTitle2"), kMissing);
    EXPECT_EQ(StoredInt("ReferNum"), kMissingInt);
}

TEST_F(OptionSheetTest, LeavingTheTargetsPageMovesTheReferenceToATargetWithACommand) {
    // The reference on target 3, which has no command, and a command only in
    // target 5: typed in, then the page is left by a tab click.
    sheet = MakeSheet();
    Show([&] {
        ClickTab(1);
        Click(1043);
        // Makes sure that the click took effect. Otherwise the later move to 4 would prove nothing
        // about a reference on 2.
        ASSERT_EQ(CheckedReference(), 2);
        Type(1038, QString::fromUtf8("Drucken über lp"));
        Type(1039, QString::fromUtf8("/usr/bin/lp"));
        ClickTab(0);
        EXPECT_EQ(sheet->GetActiveIndex(), 0);
        // The radio button is already moved by the tab click, before OK. The controls of the
        // hidden page can still be read.
        EXPECT_EQ(CheckedReference(), 4);
        Click(mfc::IDOK);
    });
    EXPECT_TRUE(prompter.messages.empty());
    const COptionE& targets = sheet->m_pageTargets;
    EXPECT_EQ(targets.m_nReferNum, 4);
    EXPECT_EQ(targets.m_strFwTitle5, "Drucken über lp");
    EXPECT_EQ(targets.m_strFwCommand5, "/usr/bin/lp");
    EXPECT_EQ(StoredInt("ReferNum"), 4);
    EXPECT_EQ(Stored("FwTitle5"), "Drucken über lp");
    EXPECT_EQ(Stored("FwCommand5"), "/usr/bin/lp");
    for (int i = 1; i <= 4; ++i) {  // empty texts are written as empty values
        EXPECT_EQ(Stored("FwTitle" + std::to_string(i)), "");
        EXPECT_EQ(Stored("FwCommand" + std::to_string(i)), "");
    }

    // Further cases, with the targets stored and the reference chosen by a click.
    const struct {
        const char* name;
        std::vector<int> withCommand;  // targets 0 to 4 that have a title and a command
        int storedRefer;
        int click;  // radio button clicked, -1: none
        int expected;
    } cases[] = {
        {"reference with a command stays", {0, 2}, 0, 2, 2},
        {"first target without a command", {1, 3}, 0, 0, 1},
        {"no command anywhere", {}, 0, 3, 0},
        {"stored reference outside the targets, none selected", {0}, 9, -1, -1},
        {"OK leaves the page too", {2}, 0, 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mfc::DeleteAllProfileSettings();
        for (int i : c.withCommand) {
            // The list counts from 0 and the profile names from 1: entry 0 becomes FwTitle1 with
            // the text "Ziel 1".
            mfc::WriteProfileString("Settings", "FwTitle" + std::to_string(i + 1), "Ziel " + std::to_string(i + 1));
            mfc::WriteProfileString("Settings", "FwCommand" + std::to_string(i + 1), "/bin/ziel" + std::to_string(i + 1));
        }
        mfc::WriteProfileInt("Settings", "ReferNum", c.storedRefer);
        sheet = MakeSheet();
        // True when the name begins with "OK". The name thus chooses the way off the page, and
        // renaming that case would change what it tests.
        const bool leaveByOk = std::string(c.name).rfind("OK", 0) == 0;
        Show([&] {
            ClickTab(1);
            if (c.click >= 0) Click(COptionE::kRowIds[c.click].refer);
            // OK closes the window directly from the targets page, so the radio buttons cannot be
            // read afterwards. The checks after Show cover this case.
            if (leaveByOk) {
                Click(mfc::IDOK);
                return;
            }
            ClickTab(0);
            EXPECT_EQ(CheckedReference(), c.expected);
            Click(mfc::IDOK);
        });
        EXPECT_EQ(sheet->m_pageTargets.m_nReferNum, c.expected);
        EXPECT_EQ(StoredInt("ReferNum"), c.expected);
    }
}

// Two places are followed: the page's field, which OK and Übernehmen set, and the profile, which
// only Übernehmen writes. After "100% and OK" the field is 0 but nothing is stored, so the next
// run is back at 1.
TEST_F(OptionSheetTest, TheZoomIsTakenAtLeavingAndStoredOnlyByUebernehmen) {
    const struct {
        const char* name;
        std::optional<int> stored;
        // Control numbers in the order they are clicked; -1 stands for a click on the second tab.
        std::vector<int> clicks;
        int zoomFit;                // in force for the rest of the run
        std::optional<int> after;   // stored afterwards
    } cases[] = {
        {"100% and OK", std::nullopt, {COptionM::IDC_ZOOM_100, mfc::IDOK}, 0, std::nullopt},
        {"100% and Cancel", std::nullopt, {COptionM::IDC_ZOOM_100, mfc::IDCANCEL}, 1, std::nullopt},
        {"100%, Übernehmen, Cancel", std::nullopt, {COptionM::IDC_ZOOM_100, COptionSheet::IDC_APPLY, mfc::IDCANCEL}, 0, 0},
        {"100%, Ziel, OK", std::nullopt, {COptionM::IDC_ZOOM_100, -1, mfc::IDOK}, 0, std::nullopt},
        {"Zurückstellen and OK", 0, {COptionSheet::IDC_RESET, mfc::IDOK}, 1, 0},
        {"Zurückstellen and Cancel", 0, {COptionSheet::IDC_RESET, mfc::IDCANCEL}, 0, 0},
        {"Zurückstellen, Übernehmen", 0, {COptionSheet::IDC_RESET, COptionSheet::IDC_APPLY, mfc::IDCANCEL}, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mfc::DeleteAllProfileSettings();
        if (c.stored) mfc::WriteProfileInt("Settings", "ZoomFit", *c.stored);
        sheet = MakeSheet();
        Show([&] {
            for (int id : c.clicks) {
                if (id == -1) {
                    ClickTab(1);
                } else {
                    Click(id);
                }
                if (id == COptionSheet::IDC_RESET) {
                    EXPECT_TRUE(Checked(COptionM::IDC_ZOOM_FIT));
                    EXPECT_FALSE(Checked(COptionM::IDC_ZOOM_100));
                    // The dereference needs a stored value, and each case that clicks IDC_RESET
                    // has one. A new case with that button must set it too.
                    EXPECT_EQ(sheet->m_pageZoom.m_nZoomFit, *c.stored);  // only the controls changed
                }
            }
        });
        EXPECT_EQ(sheet->m_pageZoom.m_nZoomFit, c.zoomFit);
        // An empty `after` is compared with the sentinel, so these cases demand that no value
        // exists, not merely that it is unchanged.
        EXPECT_EQ(StoredInt("ZoomFit"), c.after.value_or(kMissingInt));
        // The next run starts with what is stored.
        COptionM nextRun;
        nextRun.LoadSettings();
        // With nothing stored, loading gives the default 1.
        EXPECT_EQ(nextRun.m_nZoomFit, c.after.value_or(1));
    }
}

TEST_F(OptionSheetTest, TheExtraButtonsSitBesideOkAndRestWhileZielIsShown) {
    sheet = MakeSheet();
    Show([&] {
        QWidget* ok = Item(mfc::IDOK);
        QAbstractButton* apply = Button(COptionSheet::IDC_APPLY);
        QAbstractButton* reset = Button(COptionSheet::IDC_RESET);
        ASSERT_TRUE(ok && apply && reset);
        EXPECT_EQ(apply, sheet->m_btnApply.data());
        EXPECT_EQ(reset, sheet->m_btnReset.data());
        EXPECT_EQ(apply->text(), QString::fromUtf8("Übernehmen"));
        EXPECT_EQ(reset->text(), QString::fromUtf8("Zurückstellen"));
        const QWidget* window = sheet->GetSafeHwnd();
        // mapTo gives positions relative to the window, so the three rectangles can be compared
        // whatever the buttons' direct parents are.
        const QRect okRect(ok->mapTo(window, QPoint(0, 0)), ok->size());
        const QRect applyRect(apply->mapTo(window, QPoint(0, 0)), apply->size());
        const QRect resetRect(reset->mapTo(window, QPoint(0, 0)), reset->size());
        for (const QRect& r : {applyRect, resetRect}) {
            EXPECT_EQ(r.top(), okRect.top());
            EXPECT_EQ(r.height(), okRect.height());
            EXPECT_EQ(r.width(), okRect.width());
        }
        // QRect::right() is the last column inside the rectangle, so "less than" permits touching
        // buttons but no overlap. From left to right the order is apply, reset, OK.
        EXPECT_LT(applyRect.right(), resetRect.left());
        EXPECT_LT(resetRect.right(), okRect.left());
        EXPECT_EQ(apply->font(), ok->font());
        // Long texts are not cut: the buttons are as wide as the longest needs.
        EXPECT_GE(resetRect.width(), reset->sizeHint().width());

        EXPECT_TRUE(apply->isEnabled());
        EXPECT_TRUE(reset->isEnabled());
        ClickTab(1);
        EXPECT_FALSE(apply->isEnabled());
        EXPECT_FALSE(reset->isEnabled());
        // The button is disabled here, so this click must have no effect. The check after Show
        // confirms it: ZoomFit is still missing from the profile.
        Click(COptionSheet::IDC_APPLY);
        ClickTab(0);
        EXPECT_TRUE(apply->isEnabled());
        EXPECT_TRUE(reset->isEnabled());
        QTest::keyClick(sheet->GetSafeHwnd(), Qt::Key_Escape);  // Escape is Cancel
    });
    EXPECT_EQ(StoredInt("ZoomFit"), kMissingInt);
    // The member goes null with the window. The local pointers used inside the lambda are invalid
    // from here on.
    EXPECT_TRUE(sheet->m_btnApply.isNull());

    // Each showing builds its buttons again.
    Show([&] {
        EXPECT_TRUE(Button(COptionSheet::IDC_APPLY)->isEnabled());
        Click(mfc::IDCANCEL);
    });
}

// The order of steps matters: row 3 is filled first, then the other rows one after another, and
// after each step all five commands are compared, so a button writing into a wrong row is noticed
// at once.
TEST_F(OptionSheetTest, ABrowseButtonFillsOnlyItsOwnRowsCommand) {
    const QString dir = QDir::tempPath();
    const std::string program = (dir + "/scan2pdf").toStdString();
    const std::string notes = (dir + "/notes.txt").toStdString();
    // Both files get the same content; they differ in name and in the owner's execute permission.
    for (const auto& [path, executable] : {std::pair{program, true}, std::pair{notes, false}}) {
        QFile file(QString::fromStdString(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
        file.close();
        // setPermissions replaces the whole set, so reading and writing have to be named again.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | (executable ? QFile::ExeOwner : QFile::Permissions()));
    }

    sheet = MakeSheet();
    Show([&] {
        ClickTab(1);
        // Old text in the command of row 3, to show that the chosen path replaces it and is not
        // appended.
        Type(1033, QString::fromUtf8("alt"));
        // The user first picks a text file, which is refused, then the program.
        prompter.AnswerFile({true, {notes, program}, 1, true});
        Click(1034);
        ASSERT_EQ(prompter.fileRequests.size(), 1u);
        const mfc::FileDialogRequest& request = prompter.fileRequests[0];
        EXPECT_EQ(request.kind, mfc::FileDialogRequest::Kind::Open);
        EXPECT_EQ(request.title, "Ziel-Anwendungsprogramm auswählen");
        const auto filters = mfc::SplitFilter(request.filter);
        ASSERT_EQ(filters.size(), 1u);
        EXPECT_EQ(filters[0].first, "Ausführungs-Datei (*.exe)");
        // The label still names *.exe but the pattern lets every name through. Programs such as
        // scan2pdf have no extension and would otherwise not be listed.
        EXPECT_EQ(filters[0].second, "*");
        // Filter numbers count from 1, so this is the only filter in the list.
        EXPECT_EQ(request.filterIndex, 1);
        EXPECT_TRUE(request.fileMustExist);
        EXPECT_TRUE(request.initialName.empty());
        EXPECT_EQ(request.owner, sheet->GetSafeHwnd());
        EXPECT_TRUE(request.nameCheck(dir.toStdString(), 1));  // a folder is opened, not refused

        for (int i = 0; i < COptionE::kTargets; ++i) {
            EXPECT_EQ(Text(COptionE::kRowIds[i].title), "");
            EXPECT_EQ(Text(COptionE::kRowIds[i].command), i == 2 ? program : "");
        }
        EXPECT_EQ(sheet->m_pageTargets.m_strFwCommand3, "");  // the field follows at the next exchange

        // Each row's button fills its own row; a cancelled dialog changes nothing.
        for (int i = 0; i < COptionE::kTargets; ++i) {
            if (i == 2) continue;
            // An answer has to be queued before the click, because the dialog is answered while
            // the click is being handled.
            prompter.AnswerFileCancel();
            Click(COptionE::kRowIds[i].browse);
            EXPECT_EQ(Text(COptionE::kRowIds[i].command), "");
            prompter.AnswerFile({true, {program}, 1, false});
            Click(COptionE::kRowIds[i].browse);
            // Rows up to i are filled by now, and row 2 since the start. For i = 1 that means rows
            // 0, 1 and 2 hold the program while 3 and 4 are empty.
            for (int j = 0; j < COptionE::kTargets; ++j)
                EXPECT_EQ(Text(COptionE::kRowIds[j].command), j <= i || j == 2 ? program : "") << i << " " << j;
        }
        // Every row has a command by now, so each needs a title as well, or OK would be refused
        // for an incomplete pair.
        for (int i = 0; i < COptionE::kTargets; ++i) Type(COptionE::kRowIds[i].title, QString("Ziel %1").arg(i + 1));
        Click(mfc::IDOK);
    });
    EXPECT_TRUE(prompter.messages.empty());
    EXPECT_EQ(sheet->m_pageTargets.m_strFwCommand3, program);
    EXPECT_EQ(sheet->m_pageTargets.m_strFwTitle3, "Ziel 3");
    EXPECT_EQ(Stored("FwCommand1"), program);
}

}  // namespace
