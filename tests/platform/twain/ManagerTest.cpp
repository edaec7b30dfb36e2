// The Source Manager as an application sees it: its states and sequence
// errors, the source list and the default source, the selection dialog, and
// folders without usable sources.

#include "TwainHarness.h"

#include <QListWidget>
#include <QSettings>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

using namespace twaintest;

namespace {

// Fixture whose sources folder and settings are rebuilt before a test body runs. It steers the
// manager from outside, through environment variables and the settings file, so a body has to make
// its own changes to them before it loads a Manager. List and Default expect a manager that the
// caller has already opened with MSG_OPENDSM.
class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        ClearManagerSettings();
        // Both variables are process-wide and TearDown leaves them alone, so they are reset here.
        // The NotSources case, for one, ends with KIVREL_TEST_SOURCE_DEVICES at "0", which would
        // make the pair library list nothing in the next test.
        SetEnv("KIVREL_VIRTUAL_SCANNER_SCENARIO", nullptr);
        SetEnv("KIVREL_TEST_SOURCE_DEVICES", nullptr);
        // The virtual scanner and a library offering two identities.
        folder = NewFolder("sources");
        LinkInto(folder, VIRTUAL_SOURCE_PATH);
        LinkInto(folder, PAIR_SOURCE_PATH);
        SetEnv("KIVREL_TWAIN_SOURCES", folder.c_str());
    }
    void TearDown() override { SetEnv("KIVREL_TWAIN_SOURCES", nullptr); }

    // Walks the list with MSG_GETFIRST and MSG_GETNEXT until a call returns something other than
    // success. A failure therefore ends the walk just as the end of the list does, and shows up as
    // missing names. The manager is left standing at the end of its list.
    std::vector<std::string> List(Manager& dsm, TW_IDENTITY* app) {
        std::vector<std::string> names;
        TW_IDENTITY id{};
        for (TW_UINT16 rc = dsm.Call(app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &id); rc == TWRC_SUCCESS;
             rc = dsm.Call(app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &id)) {
            // The unary plus passes a promoted copy. The macro takes its arguments by const
            // reference, and a field of a packed struct cannot be bound to one.
            EXPECT_NE(+id.Id, 0u);
            names.push_back(id.ProductName);
        }
        return names;
    }

    std::string Default(Manager& dsm, TW_IDENTITY* app) {
        TW_IDENTITY id{};
        if (dsm.Call(app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &id) != TWRC_SUCCESS) return "<none>";
        return id.ProductName;
    }

    // Path of the folder filled in SetUp. Tests may put more files into it before they load a
    // Manager.
    std::string folder;
};

// Climbs the states in one test because each one can be reached only from its neighbour. In most
// steps a triplet that does not belong to the state is tried first, and the condition code is read
// straight after the refusal, before another call can replace it.
TEST_F(ManagerTest, WalksStatesOneToSevenAndBackRefusingTripletsOutOfOrder) {
    // State 1 can only be claimed if no earlier test has left the library loaded.
    ASSERT_FALSE(Manager::Loaded());  // state 1
    Owner owner;
    // DAT_PARENT takes the address of a window handle, so the handle needs a variable of its own.
    HWND parent = &owner;
    TW_IDENTITY app = AppIdentity();
    TW_IDENTITY source = NoIdentity();
    {
        // The inner block ends the Manager's life before the last check, while the owner window
        // declared outside outlives it.
        Manager dsm;  // state 2
        EXPECT_EQ(dsm.Condition(&app), TWCC_SUCCESS);
        EXPECT_EQ(dsm.Call(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source), TWRC_FAILURE);
        EXPECT_EQ(dsm.Condition(&app), TWCC_SEQERROR);
        EXPECT_EQ(dsm.Call(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent), TWRC_FAILURE);
        EXPECT_EQ(dsm.Call(nullptr, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent), TWRC_FAILURE);

        // State 3.
        ASSERT_EQ(dsm.Call(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent), TWRC_SUCCESS);
        // AppIdentity leaves Id at zero, so a nonzero value must have been written by MSG_OPENDSM.
        EXPECT_NE(+app.Id, 0u);
        EXPECT_EQ(dsm.Call(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent), TWRC_FAILURE);
        EXPECT_EQ(dsm.Condition(&app), TWCC_SEQERROR);
        // Without a destination the triplet is meant for the manager itself. It answers an image
        // request with a protocol error, not a sequence error, although it is open.
        EXPECT_EQ(dsm.Call(&app, nullptr, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &source), TWRC_FAILURE);
        EXPECT_EQ(dsm.Condition(&app), TWCC_BADPROTOCOL);
        TW_IDENTITY listed{};
        ASSERT_EQ(dsm.Call(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &listed), TWRC_SUCCESS);
        // The container is null on the way in: for MSG_GET the source allocates it and the
        // application frees it.
        TW_CAPABILITY cap{ICAP_PIXELTYPE, TWON_DONTCARE16, nullptr};
        EXPECT_EQ(dsm.Call(&app, &listed, DG_CONTROL, DAT_CAPABILITY, MSG_GET, &cap), TWRC_FAILURE);
        EXPECT_EQ(dsm.Condition(&app), TWCC_SEQERROR) << "a source that is not open";
        // An identity taken from the list but not opened gives a sequence error, while an Id the
        // manager does not know gives a bad destination. The two cases must stay distinguishable.
        TW_IDENTITY stranger{};
        stranger.Id = 9999;
        EXPECT_EQ(dsm.Call(&app, &stranger, DG_CONTROL, DAT_CAPABILITY, MSG_GET, &cap), TWRC_FAILURE);
        EXPECT_EQ(dsm.Condition(&app), TWCC_BADDEST);

        // State 4: the default source, the virtual scanner.
        ASSERT_EQ(dsm.Call(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source), TWRC_SUCCESS);
        EXPECT_STREQ(source.ProductName, "Virtueller Scanner");
        EXPECT_NE(+source.Id, 0u);
        EXPECT_EQ(dsm.Call(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source), TWRC_FAILURE);
        EXPECT_EQ(dsm.Condition(&app), TWCC_SEQERROR);
        // The manager refuses to close while a source is open, so MSG_CLOSEDS has to come before
        // MSG_CLOSEDSM.
        EXPECT_EQ(dsm.Call(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent), TWRC_FAILURE);
        EXPECT_EQ(dsm.Condition(&app), TWCC_SEQERROR);
        TW_HANDLE handle = nullptr;
        EXPECT_EQ(dsm.Call(&app, &source, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle), TWRC_FAILURE);
        // Passing the source as destination asks the source for its condition. Without it, the
        // manager answers for itself.
        EXPECT_EQ(dsm.Condition(&app, &source), TWCC_SEQERROR);
        TW_PENDINGXFERS pending{};
        EXPECT_EQ(dsm.Call(&app, &source, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_FAILURE);
        EXPECT_EQ(dsm.Condition(&app, &source), TWCC_SEQERROR);
        // ModalUI goes in as true, so that the false found after MSG_ENABLEDS must have been
        // written by the source.
        TW_USERINTERFACE ui{TW_TRUE, TW_TRUE, &owner};
        EXPECT_EQ(dsm.Call(&app, &source, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_FAILURE);
        EXPECT_EQ(dsm.Condition(&app, &source), TWCC_SEQERROR);

        // State 5: enabled with its dialog.
        owner.Route(&dsm, &app, &source);
        // The owner has to be routed before events are pumped. Without a route it files posted
        // messages as unrouted, and the later wait for MSG_XFERREADY would time out.
        ASSERT_EQ(dsm.Call(&app, &source, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_SUCCESS);
        EXPECT_EQ(ui.ModalUI, TW_FALSE);
        EXPECT_NE(FindWindow("virtualScannerDialog"), nullptr);
        EXPECT_EQ(dsm.Call(&app, &source, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_FAILURE);
        EXPECT_EQ(dsm.Condition(&app, &source), TWCC_SEQERROR);
        // The close requests work on a copy, so source keeps its identity for the calls that
        // follow, including the refused one after the close.
        TW_IDENTITY closing = source;
        EXPECT_EQ(dsm.Call(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &closing), TWRC_FAILURE);
        EXPECT_EQ(dsm.Condition(&app), TWCC_SEQERROR) << "the source's refusal, answered by the manager";
        EXPECT_EQ(dsm.Call(&app, &source, DG_CONTROL, DAT_CAPABILITY, MSG_GET, &cap), TWRC_SUCCESS)
            << "queries stay allowed";
        GlobalFree(static_cast<HGLOBAL>(cap.hContainer));
        // GHND zeroes the block, so the item value is 0 and only the type has to be filled in. The
        // expected sequence error shows that the state is the reason for the refusal, not the
        // value.
        HGLOBAL one = GlobalAlloc(GHND, sizeof(TW_ONEVALUE));
        static_cast<TW_ONEVALUE*>(GlobalLock(one))->ItemType = TWTY_UINT16;
        GlobalUnlock(one);
        TW_CAPABILITY set{ICAP_PIXELTYPE, TWON_ONEVALUE, one};
        EXPECT_EQ(dsm.Call(&app, &source, DG_CONTROL, DAT_CAPABILITY, MSG_SET, &set), TWRC_FAILURE);
        EXPECT_EQ(dsm.Condition(&app, &source), TWCC_SEQERROR);
        // The container of a MSG_SET still belongs to the caller, even after a refusal.
        GlobalFree(one);
        EXPECT_EQ(dsm.Call(&app, &source, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &pending), TWRC_FAILURE);
        EXPECT_EQ(dsm.Condition(&app, &source), TWCC_SEQERROR);

        // State 6: the user scans; the ready note comes through the event loop.
        ASSERT_TRUE(Click("virtualScannerDialog", "scanButton"));
        // WaitFor starts counting after the click. That works because the note waits in the event
        // queue until WaitFor pumps it.
        ASSERT_TRUE(owner.WaitFor(MSG_XFERREADY));
        // With a transfer pending the source cannot be disabled. MSG_ENDXFER has to bring it back
        // to state 5 first.
        EXPECT_EQ(dsm.Call(&app, &source, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_FAILURE);
        EXPECT_EQ(dsm.Condition(&app, &source), TWCC_SEQERROR);
        ASSERT_EQ(dsm.Call(&app, &source, DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &pending), TWRC_SUCCESS);
        EXPECT_EQ(pending.Count, 1);
        TW_IMAGEINFO info{};
        ASSERT_EQ(dsm.Call(&app, &source, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS);
        EXPECT_EQ(info.BitsPerPixel, 1);

        // State 7: one page transferred.
        const size_t blocks = GlobalLiveBlocks();
        ASSERT_EQ(dsm.Call(&app, &source, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle), TWRC_XFERDONE);
        // Exactly one more live block means that the page was handed over and no working memory
        // was left behind.
        EXPECT_EQ(GlobalLiveBlocks(), blocks + 1);
        TW_HANDLE second = nullptr;
        // The first page has not been acknowledged with MSG_ENDXFER yet, so a second transfer is
        // out of order.
        EXPECT_EQ(dsm.Call(&app, &source, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &second), TWRC_FAILURE);
        EXPECT_EQ(dsm.Condition(&app, &source), TWCC_SEQERROR);
        const Page page = ReadPage(static_cast<HGLOBAL>(handle));
        EXPECT_TRUE(page.readableAsBmp);
        // The width announced in state 6 must match the one in the header of the transferred
        // bitmap.
        EXPECT_EQ(page.width, +info.ImageWidth);
        // GlobalFree returns null on success. The application owns the page once it has been
        // transferred.
        EXPECT_EQ(GlobalFree(static_cast<HGLOBAL>(handle)), nullptr);

        // Back to 5, 4, 3.
        ASSERT_EQ(dsm.Call(&app, &source, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
        // Ending the transfer takes the count from 1 to 0, and at 0 the source drops to state 5.
        // That is why a second MSG_ENDXFER is refused.
        EXPECT_EQ(pending.Count, 0);
        EXPECT_EQ(dsm.Call(&app, &source, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_FAILURE);
        EXPECT_EQ(dsm.Condition(&app, &source), TWCC_SEQERROR);
        ASSERT_EQ(dsm.Call(&app, &source, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
        EXPECT_EQ(FindWindow("virtualScannerDialog"), nullptr);
        ASSERT_EQ(dsm.Call(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &closing), TWRC_SUCCESS);
        EXPECT_EQ(dsm.Call(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &closing), TWRC_FAILURE);
        EXPECT_EQ(dsm.Condition(&app), TWCC_SEQERROR);
        EXPECT_EQ(dsm.Call(&app, &source, DG_CONTROL, DAT_CAPABILITY, MSG_GET, &cap), TWRC_FAILURE);

        // Back to 2.
        ASSERT_EQ(dsm.Call(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent), TWRC_SUCCESS);
        // The library is still loaded here, so the manager can refuse the call and still report a
        // condition.
        EXPECT_EQ(dsm.Call(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent), TWRC_FAILURE);
        EXPECT_EQ(dsm.Condition(&app), TWCC_SEQERROR);
        EXPECT_EQ(dsm.Call(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &listed), TWRC_FAILURE);
        EXPECT_EQ(dsm.Condition(&app), TWCC_SEQERROR);
    }
    EXPECT_FALSE(Manager::Loaded()) << "state 1 again: the library is gone";
}

// The pair library contributes two names from one file, 'A' + 0 and 'A' + 1, and the virtual
// scanner one. The test then opens sources by name to see how connections are limited.
TEST_F(ManagerTest, ListsEveryIdentityOfEveryLibraryInFileOrder) {
    Manager dsm;
    Owner owner;
    HWND parent = &owner;
    TW_IDENTITY app = AppIdentity();
    ASSERT_EQ(dsm.Call(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent), TWRC_SUCCESS);
    EXPECT_EQ(List(dsm, &app), (std::vector<std::string>{"Testquelle A", "Testquelle B", "Virtueller Scanner"}));
    TW_IDENTITY id{};
    // List has used up the three entries, so one more MSG_GETNEXT still reports the end and does
    // not start over.
    EXPECT_EQ(dsm.Call(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &id), TWRC_ENDOFLIST);

    // One identity of a library at a time; the source learns which one is meant.
    TW_IDENTITY b = Named("Testquelle B");
    // Named fills in just the product name and leaves Id at zero, so the manager has to find the
    // source by its name.
    ASSERT_EQ(dsm.Call(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &b), TWRC_SUCCESS);
    TW_IDENTITY answered{};
    // The pair library answers with the identity it has open, index 1 here. Had the manager opened
    // its first identity instead, the answer would be "Testquelle A".
    ASSERT_EQ(dsm.Call(&app, &b, DG_CONTROL, DAT_IDENTITY, MSG_GET, &answered), TWRC_SUCCESS);
    EXPECT_STREQ(answered.ProductName, "Testquelle B");
    TW_IDENTITY a = Named("Testquelle A");
    // The limit holds per library: A is refused because B is open in the same one, while the
    // virtual scanner, in another library, opens beside it.
    EXPECT_EQ(dsm.Call(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &a), TWRC_FAILURE);
    EXPECT_EQ(dsm.Condition(&app), TWCC_MAXCONNECTIONS);
    TW_IDENTITY scanner = Named("Virtueller Scanner");
    ASSERT_EQ(dsm.Call(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &scanner), TWRC_SUCCESS);
    // An unknown name fails and does not fall back to the default source. That is reserved for an
    // empty name.
    TW_IDENTITY missing = Named("Gibt es nicht");
    EXPECT_EQ(dsm.Call(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &missing), TWRC_FAILURE);
    EXPECT_EQ(dsm.Condition(&app), TWCC_NODS);
    EXPECT_EQ(dsm.Call(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &scanner), TWRC_SUCCESS);
    EXPECT_EQ(dsm.Call(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &b), TWRC_SUCCESS);
    EXPECT_EQ(dsm.Call(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent), TWRC_SUCCESS);
}

// Uses two Manager lifetimes in turn. The choice made in the first can reach the second only
// through the settings file.
TEST_F(ManagerTest, ChosenDefaultSurvivesARestartAndCancelKeepsIt) {
    Owner owner;
    HWND parent = &owner;
    TW_IDENTITY app = AppIdentity();
    {
        Manager dsm;
        ASSERT_EQ(dsm.Call(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent), TWRC_SUCCESS);
        EXPECT_EQ(Default(dsm, &app), "Virtueller Scanner") << "the embedded default while none is chosen";

        int preselected = -1;
        // MSG_USERSELECT does not return until its dialog is closed, so the click has to be
        // arranged beforehand. It runs inside the dialog's event loop, while the captured locals
        // are still alive.
        ClickWhenShown("twainSelectSourceDialog", "selectButton", [&](QWidget* dialog) {
            auto* list = dialog->findChild<QListWidget*>("sources");
            preselected = list->currentRow();
            list->setCurrentRow(1);  // Testquelle B
        });
        TW_IDENTITY chosen{};
        ASSERT_EQ(dsm.Call(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_USERSELECT, &chosen), TWRC_SUCCESS);
        // The rows follow the source list: A is 0, B is 1 and the virtual scanner is 2. A value of
        // -1 would mean that the dialog was not seen or had no current row.
        EXPECT_EQ(preselected, 2) << "the default is highlighted";
        EXPECT_STREQ(chosen.ProductName, "Testquelle B");
        EXPECT_NE(+chosen.Id, 0u);
        EXPECT_EQ(Default(dsm, &app), "Testquelle B");
        ASSERT_EQ(dsm.Call(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent), TWRC_SUCCESS);
    }
    // If the library were still loaded, the remembered choice could come from its memory and the
    // check below would prove nothing.
    ASSERT_FALSE(Manager::Loaded());
    EXPECT_NE(ReadFile(ManagerSettingsPath()).find("Testquelle B"), std::string::npos);

    Manager dsm;
    ASSERT_EQ(dsm.Call(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent), TWRC_SUCCESS);
    EXPECT_EQ(Default(dsm, &app), "Testquelle B");
    TW_IDENTITY source = NoIdentity();
    ASSERT_EQ(dsm.Call(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source), TWRC_SUCCESS);
    EXPECT_STREQ(source.ProductName, "Testquelle B") << "MSG_OPENDS without a name opens the default";
    ASSERT_EQ(dsm.Call(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source), TWRC_SUCCESS);

    int preselected = -1;
    ClickWhenShown("twainSelectSourceDialog", "cancelButton", [&](QWidget* dialog) {
        auto* list = dialog->findChild<QListWidget*>("sources");
        preselected = list->currentRow();
        // Moves the highlight to "Testquelle A" before cancelling. If cancelling stored the
        // highlighted row, the default checked below would change.
        list->setCurrentRow(0);
    });
    // The name serves as a marker: a cancelled selection must leave the caller's identity as it
    // was.
    TW_IDENTITY untouched = Named("unverändert");
    EXPECT_EQ(dsm.Call(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_USERSELECT, &untouched), TWRC_CANCEL);
    EXPECT_EQ(preselected, 1);
    EXPECT_STREQ(untouched.ProductName, "unverändert");
    EXPECT_EQ(dsm.Condition(&app), TWCC_SUCCESS) << "cancelling is no failure";
    EXPECT_EQ(Default(dsm, &app), "Testquelle B");
    ASSERT_EQ(dsm.Call(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent), TWRC_SUCCESS);
}

TEST_F(ManagerTest, DefaultFallsBackWhenTheChosenSourceIsGone) {
    ClearManagerSettings();
    {
        Owner owner;
        HWND parent = &owner;
        TW_IDENTITY app = AppIdentity();
        Manager dsm;
        ASSERT_EQ(dsm.Call(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent), TWRC_SUCCESS);
        // Row 0 is "Testquelle A", which is stored as the chosen default.
        ClickWhenShown("twainSelectSourceDialog", "selectButton",
                       [](QWidget* d) { d->findChild<QListWidget*>("sources")->setCurrentRow(0); });
        TW_IDENTITY chosen{};
        ASSERT_EQ(dsm.Call(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_USERSELECT, &chosen), TWRC_SUCCESS);
        ASSERT_EQ(dsm.Call(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent), TWRC_SUCCESS);
    }
    // Testquelle A was chosen; now its library offers no device and the
    // virtual scanner is gone too: the first source listed is the default.
    const std::string other = NewFolder("other");
    LinkInto(other, PAIR_SOURCE_PATH);
    SetEnv("KIVREL_TWAIN_SOURCES", other.c_str());
    // With "1" the pair library lists index 0 alone. The virtual scanner is not linked into this
    // folder, so "Testquelle A" is the one source in it.
    SetEnv("KIVREL_TEST_SOURCE_DEVICES", "1");
    Owner owner;
    HWND parent = &owner;
    TW_IDENTITY app = AppIdentity();
    Manager dsm;
    ASSERT_EQ(dsm.Call(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent), TWRC_SUCCESS);
    EXPECT_EQ(Default(dsm, &app), "Testquelle A");
    ASSERT_EQ(dsm.Call(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent), TWRC_SUCCESS);
}

// Holds a recipe and not a finished path. The parameters are built when the suite is registered,
// long before SetUp, which would undo a variable set that early.
struct FolderCase {
    const char* name;
    std::function<std::string()> makeFolder;  // the sources folder to use
};

// GoogleTest finds this by argument-dependent lookup and prints the name where it would otherwise
// dump the bytes of the struct.
void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class NoSourceTest : public ManagerTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(NoSourceTest, EveryRequestForASourceFailsWithNoDataSource) {
    // Runs after SetUp, so the folder replaces the fixture's one, and a variable the recipe sets
    // is still in force when the manager loads.
    const std::string where = GetParam().makeFolder();
    SetEnv("KIVREL_TWAIN_SOURCES", where.c_str());
    Owner owner;
    HWND parent = &owner;
    TW_IDENTITY app = AppIdentity();
    Manager dsm;
    ASSERT_EQ(dsm.Call(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent), TWRC_SUCCESS)
        << "the manager itself works";
    TW_IDENTITY id{};
    // MSG_USERSELECT is among them with no click arranged, so it has to fail without showing its
    // dialog, or the test would hang in it.
    for (TW_UINT16 msg : {MSG_GETFIRST, MSG_GETDEFAULT, MSG_USERSELECT, MSG_OPENDS}) {
        // Starts from an empty identity each time, so that MSG_OPENDS asks for the default and not
        // for a name left by an earlier call.
        id = NoIdentity();
        EXPECT_EQ(dsm.Call(&app, nullptr, DG_CONTROL, DAT_IDENTITY, msg, &id), TWRC_FAILURE) << msg;
        EXPECT_EQ(dsm.Condition(&app), TWCC_NODS) << msg;
    }
    EXPECT_EQ(FindWindow("twainSelectSourceDialog"), nullptr);
    EXPECT_EQ(dsm.Call(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent), TWRC_SUCCESS);
}

// The last lambda turns the case name into the test's suffix, so names must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Folders, NoSourceTest,
    ::testing::Values(FolderCase{"Missing", [] { return NewFolder("gone") + "/nothing-here"; }},
                      FolderCase{"Empty", [] { return NewFolder("empty"); }},
                      FolderCase{"NotSources",
                                 [] {
                                     std::string f = NewFolder("not-sources");
                                     LinkInto(f, NOT_A_SOURCE_PATH);
                                     WriteFile(f + "/libbroken.so", "this is no library");
                                     std::filesystem::create_directory(f + "/libfolder.so");
                                     // A source library with no device attached now.
                                     LinkInto(f, PAIR_SOURCE_PATH);
                                     // With "0" the pair library's cursor 0 already reaches the
                                     // device count, so MSG_GETFIRST reports the end of the list
                                     // at once.
                                     SetEnv("KIVREL_TEST_SOURCE_DEVICES", "0");
                                     return f;
                                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// The list must be the same as without the extra files: one that cannot be used is skipped and
// does not end the search.
TEST_F(ManagerTest, PassesOverWhatIsNotASourceBesideRealOnes) {
    LinkInto(folder, NOT_A_SOURCE_PATH);
    WriteFile(folder + "/libbroken.so", "this is no library");
    WriteFile(folder + "/README", "not even named like a library");
    Owner owner;
    HWND parent = &owner;
    TW_IDENTITY app = AppIdentity();
    Manager dsm;
    ASSERT_EQ(dsm.Call(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent), TWRC_SUCCESS);
    EXPECT_EQ(List(dsm, &app), (std::vector<std::string>{"Testquelle A", "Testquelle B", "Virtueller Scanner"}));
    ASSERT_EQ(dsm.Call(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent), TWRC_SUCCESS);
}

TEST_F(ManagerTest, SourcesFolderComesFromTheEnvironmentTheSettingOrBesideTheManager) {
    Owner owner;
    HWND parent = &owner;
    // Loads a fresh manager on each call, so changes to the environment and the settings take
    // effect. It uses EXPECT because ASSERT returns without a value, which a lambda returning a
    // list does not allow.
    auto listed = [&] {
        TW_IDENTITY app = AppIdentity();
        Manager dsm;
        EXPECT_EQ(dsm.Call(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent), TWRC_SUCCESS);
        std::vector<std::string> names = List(dsm, &app);
        EXPECT_EQ(dsm.Call(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent), TWRC_SUCCESS);
        return names;
    };
    const std::string configured = NewFolder("configured");
    LinkInto(configured, PAIR_SOURCE_PATH);
    {
        // The block matters: QSettings writes its changes out at the latest in its destructor, and
        // the manager reads the file after that.
        QSettings settings(QString::fromStdString(ManagerSettingsPath()), QSettings::IniFormat);
        settings.setValue("Sources/Folder", QString::fromStdString(configured));
    }
    // Three sources come from the fixture's folder. The configured one would give two.
    EXPECT_EQ(listed().size(), 3u) << "the environment comes first";
    SetEnv("KIVREL_TWAIN_SOURCES", nullptr);
    EXPECT_EQ(listed(), (std::vector<std::string>{"Testquelle A", "Testquelle B"}));
    ClearManagerSettings();
    EXPECT_EQ(listed(), (std::vector<std::string>{"Virtueller Scanner"})) << "the installed sources folder";
}

// Leaves the block in state 6 without ending the transfer, disabling or closing, so the cleanup
// rests on unloading the library alone.
TEST_F(ManagerTest, UnloadingWithASourceStillEnabledClosesIt) {
    Owner owner;
    HWND parent = &owner;
    TW_IDENTITY app = AppIdentity();
    TW_IDENTITY source = NoIdentity();
    {
        Manager dsm;
        ASSERT_EQ(dsm.Call(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent), TWRC_SUCCESS);
        ASSERT_EQ(dsm.Call(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source), TWRC_SUCCESS);
        TW_USERINTERFACE ui{TW_TRUE, TW_FALSE, &owner};
        ASSERT_EQ(dsm.Call(&app, &source, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_SUCCESS);
        owner.Route(&dsm, &app, &source);
        ASSERT_TRUE(Click("virtualScannerDialog", "scanButton"));
        ASSERT_TRUE(owner.WaitFor(MSG_XFERREADY));  // state 6
        // The owner outlives the manager, so its pointers are cleared before the Manager is
        // destroyed. A late message would otherwise be routed through a dead object.
        owner.Route(nullptr, nullptr, nullptr);
    }
    EXPECT_FALSE(Manager::Loaded());
    EXPECT_EQ(FindWindow("virtualScannerDialog"), nullptr);
    // A fresh manager opens the source again.
    Manager dsm;
    // A new identity is used because app still carries the Id given by the manager that is gone.
    TW_IDENTITY again = AppIdentity();
    ASSERT_EQ(dsm.Call(&again, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent), TWRC_SUCCESS);
    source = NoIdentity();
    ASSERT_EQ(dsm.Call(&again, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source), TWRC_SUCCESS);
    ASSERT_EQ(dsm.Call(&again, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source), TWRC_SUCCESS);
    ASSERT_EQ(dsm.Call(&again, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent), TWRC_SUCCESS);
}

}  // namespace
