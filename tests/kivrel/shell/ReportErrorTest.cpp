/*
 * Checks that reporting an error code shows one message box and, for certain codes, also asks the
 * program to close. The fixture counts the close requests through a callback while a scripted
 * prompter records the messages. The table test compares both for each code, and the last test
 * runs without a callback.
 */
#include "kivrel/shell/ReportError.h"

#include <gtest/gtest.h>

#include "mfc/ScriptedPrompter.h"

namespace {

struct ReportErrorTest : ::testing::Test {
    mfc::ScriptedPrompter prompter;
    int closeRequests = 0;
    // The callback holds a pointer to the fixture, so TearDown must remove it before the fixture
    // is destroyed.
    void SetUp() override { kivrel::SetCloseRequester([this] { ++closeRequests; }); }
    void TearDown() override { kivrel::SetCloseRequester(nullptr); }
};

TEST_F(ReportErrorTest, ShowsTheCodesTextAndClosesOnlyForMemoryAndUnknownCodes) {
    // The codes -120 and -109 share the general text, which ends with the number itself.
    struct Case {
        int code;
        const char* text;
        bool closes;
    } cases[] = {
        {-101, "Dieses Bild-Dateiformat ist nicht geeignet.", false},
        {-102, "Die Datei kann nicht geöffnet werden.", false},
        {-103, "Die Datei kann nicht gelesen werden und ist möglicherweise zerstört.", false},
        {-104, "Dieses TIFF-Dateiformat ist nicht geeignet.", false},
        {-105, "Dieses Bitmap-Dateiformat ist nicht geeignet.", false},
        {-106, "Farbige und schattierte Bilder sind nicht geeignet.", false},
        {-107, "Dieses Bild-Kompressionsformat ist nicht geeignet.", false},
        {-108, "Die Datei kann nicht geschrieben werden.", false},
        {-110, "Unzureichender Speicher.", true},
        {-111, "Unzureichende Speicherkapazität", true},
        {-120, "Ein Fehler trat auf. Beenden Sie das Programm. (-120)", true},
        {-109, "Ein Fehler trat auf. Beenden Sie das Programm. (-109)", true},
    };
    for (const Case& c : cases) {
        // All codes share one fixture, so both records start afresh each round.
        prompter.messages.clear();
        closeRequests = 0;
        EXPECT_EQ(kivrel::ReportError(c.code), 0);
        ASSERT_EQ(prompter.messages.size(), 1u) << c.code;
        EXPECT_EQ(prompter.messages[0].text, c.text);
        EXPECT_EQ(prompter.messages[0].caption, "Corvane Twain Reader");
        // The mask keeps the button type only; icon bits do not matter here.
        EXPECT_EQ(prompter.messages[0].style & mfc::MB_TYPEMASK, mfc::MB_OK);
        EXPECT_EQ(closeRequests, c.closes ? 1 : 0) << c.code;
    }
}

TEST_F(ReportErrorTest, WithoutAShellACloseRequestIsHarmless) {
    // -110 would ask to close; with no callback the message still appears.
    kivrel::SetCloseRequester(nullptr);
    EXPECT_EQ(kivrel::ReportError(-110), 0);
    EXPECT_EQ(prompter.messages.size(), 1u);
}

}  // namespace
