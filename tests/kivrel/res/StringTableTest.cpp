/*
 * Looks up texts by number and compares them with literals, checks that an unused number gives an
 * empty text instead of an error, and that one stored string yields both a status-bar prompt and a
 * tool tip.
 */
#include "kivrel/res/StringTable.h"

#include <gtest/gtest.h>

using kivrel::ResPrompt;
using kivrel::ResString;
using kivrel::ResToolTip;

TEST(StringTable, TextsAreStoredOnceAndExactlyAsQuoted) {
    EXPECT_EQ(ResString(202), "Die Datei kann nicht gelesen werden und ist möglicherweise zerstört.");
    EXPECT_EQ(ResString(216),
              "Alle Dateien (*.*)|*.*| TIFF-Datei (*.tif;*.tiff)|*.tif;*.tiff| Bitmap-Datei (*.bmp)|*.bmp|");
    EXPECT_EQ(ResString(225), "Die Datei existiert bereits.\nÜberschreiben?");
    EXPECT_EQ(ResString(57345), " ");
    EXPECT_EQ(ResString(61699), "Änderungen in %1 speichern?");
    EXPECT_EQ(ResString(129), "\nTavek\nTavek\n\n\nLomira.Document\nLomira Document");
}

TEST(StringTable, MissingNumbersAreEmpty) {
    EXPECT_TRUE(ResString(208).empty());
    EXPECT_FALSE(kivrel::HasResString(208));
    EXPECT_TRUE(kivrel::HasResString(57345));
}

TEST(StringTable, PromptAndToolTipSplitAtTheFirstNewline) {
    // "8% zoom.\n8% zoom" gives "8% zoom." and "8% zoom". Without a newline the whole text is the
    // prompt and the tip is empty; an unknown number such as 4711 leaves both empty.
    struct Case {
        unsigned id;
        const char* prompt;
        const char* tip;
    } cases[] = {
        {32823, "Bild holen", "Scan"},
        {32824, "Datenquelle wählen", "Nauswählen "},
        {32821, "8% zoom.", "8% zoom"},
        {57616, "Gewählte Datei öffnen.", ""},
        {32835, "Bild weitersenden...Bild weitersenden", ""},
        {4711, "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ResPrompt(c.id), c.prompt) << c.id;
        EXPECT_EQ(ResToolTip(c.id), c.tip) << c.id;
    }
}
