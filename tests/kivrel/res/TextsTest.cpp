// Every numbered text the user meets (menus, toolbar, status-bar prompts and
// tool tips, messages) against the texts the program is described with,
// written out here once more rather than taken from the table they check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kivrel/res/CommandIds.h"
#include "kivrel/res/Resources.h"
#include "kivrel/res/StringTable.h"

namespace {

using kivrel::ResString;
using mfc::MenuDef;

// One expected string: its number and the complete text, including the newline that separates
// prompt and tool tip.
struct Text {
    unsigned id;
    const char* text;
};

// Prompts and tool tips of the commands, and every message of the program.
const Text kStrings[] = {
    {128, "Corvane Twain Reader"},
    {129, "\nTavek\nTavek\n\n\nLomira.Document\nLomira Document"},
    {200, "Dieses Bild-Dateiformat ist nicht geeignet."},
    {201, "Die Datei kann nicht geöffnet werden."},
    {202, "Die Datei kann nicht gelesen werden und ist möglicherweise zerstört."},
    {203, "Die Datei kann nicht geschrieben werden."},
    {204, "Dieses TIFF-Dateiformat ist nicht geeignet."},
    {205, "Dieses Bitmap-Dateiformat ist nicht geeignet."},
    {206, "Farbige und schattierte Bilder sind nicht geeignet."},
    {207, "Dieses Bild-Kompressionsformat ist nicht geeignet."},
    {209, "Unzureichende Speicherkapazität"},
    {210, "Ein Fehler trat auf. Beenden Sie das Programm."},
    {211, "Unzureichender Speicher."},
    {213, "Optionen-Einstellung."},
    {214, "Übernehmen"},
    {215, "Zurückstellen"},
    {216, "Alle Dateien (*.*)|*.*| TIFF-Datei (*.tif;*.tiff)|*.tif;*.tiff| Bitmap-Datei (*.bmp)|*.bmp|"},
    {217, "TIFF-Datei (*.tif)|*.tif| Bitmap-Datei (*.bmp)|*.bmp|"},
    {218, "Speichern"},
    {219, "Nur Bitmap- (.bmp) oder TIFF-Format (.tif) kann gespeichert werden."},
    {220, "Bild mit Verwendung der G3-Kompression speichern?"},
    {222, "Ziel-Anwendungsprogramm auswählen"},
    {223, "Ausführungs-Datei (*.exe)|*.exe|"},
    {224, "Beides spezifizieren, Titel und Befehl."},
    {225, "Die Datei existiert bereits.\nÜberschreiben?"},
    {226, "Corvane Twain Reader"},
    {227, "Corvane Scanning System"},
    {228, "TORV"},
    {229, "1"},
    {230, "10"},
    {231, "Version 1.90"},
    {234, "Das Eingabegerät ist belegt."},
    {235, "Dieser Bild-Typ ist nicht geeignet."},
    {236, "Diese Auflösung ist nicht geeignet."},
    {237, "Monochrom-Pixel können nicht definiert werden."},
    {238, "Die Seitenzahl kann nicht eingestellt werden."},
    {239, "Dunkler kann nicht eingestellt werden."},
    {240, "Der automatische Papiervorschub kann nicht eingestellt werden."},
    {241, "Ein Lesefehler trat auf."},
    {32800, "Einstellung bevorzugter von Anzeigen und Ablageziele\nOptionen-Einstellung"},
    {32802, "Bild um 90 Grad drehen\nUm 90 Grad drehen"},
    {32803, "Bild um 180 Grad drehen\nUm 180 Grad drehen"},
    {32805, "Bild vergrößern\nVergrößern"},
    {32806, "Bild verkleinern\nVerkleinern"},
    {32807, "Bild an Fenstergröße angepaßt anzeigen\nGesamtansicht"},
    {32809, "Bild um -90 Grad drehen\nUm -90 Grad drehen"},
    {32810, "100% zoom\n100% zoom"},
    {32811, "140% zoom\n140% zoom"},
    {32812, "200% zoom\n200% zoom"},
    {32813, "300% zoom\n300% zoom"},
    {32814, "400% zoom\n400% zoom"},
    {32815, "70% zoom\n70% zoom"},
    {32816, "50% zoom\n50% zoom"},
    {32817, "35% zoom\n35% zoom"},
    {32818, "24% zoom\n24% zoom"},
    {32819, "16% zoom\n16% zoom"},
    {32820, "11% zoom\n11% zoom"},
    {32821, "8% zoom.\n8% zoom"},
    {32822, "6% zoom.\n6% zoom"},
    {32823, "Bild holen\nScan"},
    {32824, "Datenquelle wählen\nNauswählen "},
    {32830, "Fernkopie\nFernkopie"},
    {32831, "Bild senden\nSenden"},
    {32834, "Die Weitersendeadresse des Bildes ist nicht eingestellt."},
    {32835, "Bild weitersenden...Bild weitersenden"},
    {57344, "Corvane Twain Reader"},
    {57345, " "},
    {57601, "Vorhandene Datei öffnen\nÖffnen"},
    {57602, "Gegenwärtige Datei schließen\nSchließen"},
    {57603, "Gegenwärtige Datei speichern\nSpeichern"},
    {57606, "Druckereinstellung ändern\nDruckereinstellung"},
    {57607, "Gegenwärtige Datei drucken\nDrucken"},
    {57616, "Gewählte Datei öffnen."},
    {57649, "Symbole unten am Fenster anordnen\nSymbole anordnen"},
    {57650, "Fenster überlappend anordnen\nKaskade"},
    {57651, "Fenster horizontal anordnen\nHorizontal anordnen"},
    {57664, "Anzeige von Programm-Information, -Version und -Copyright\nDetails"},
    {57665, "Anwendungsprogramm beenden und Datei speichern\nBeenden"},
    {57666, "Anzeige Hilfethemen\nAnzeige Hilfethemen."},
    {59137, "CAP"},
    {59138, "NUM"},
    {59139, "SCRL"},
    {59142, "KANA"},
    {59392, "Werkzeugleiste anzeigen/ausblenden\nWerkzeugleiste anzeigen/ausblenden"},
    {59393, "Statusleiste anzeigen/ausblenden\nStatusleiste anzeigen/ausblenden"},
    {61697, "Fehler beim Öffnen des Dokuments."},
    {61699, "Änderungen in %1 speichern?"},
    {61703, "Die Hilfe konnte nicht aufgerufen werden."},
};

// EXPECT lets the loop go on after a mismatch, so one run reports every differing string with its
// number. The check goes one way only: a number that the program has but this list lacks is not
// noticed.
TEST(Texts, EveryNumberedStringIsExactlyTheQuotedText) {
    for (const Text& t : kStrings) EXPECT_EQ(ResString(t.id), t.text) << "string " << t.id;
}

// A menu flattened to lines: ">" per level before a popup's or item's text,
// the command after "=", "-" for a separator.
void Flatten(const std::vector<MenuDef>& items, const std::string& indent, std::vector<std::string>& out) {
    // Walks the tree depth first, so a popup's line is directly followed by the lines of its
    // items. That keeps the order of the menu visible in the flat list.
    for (const MenuDef& item : items) {
        if (item.IsSeparator())
            out.push_back(indent + "-");
        else if (item.IsPopup()) {
            // Popups get no "=" because they carry no command. Quoted relies on this to tell them
            // from items.
            out.push_back(indent + item.text);
            // Each level adds one ">". Under "&Anzeigen" the popup becomes
            // ">Vergrößern/Verkleinern" and its first item ">>400%=32814".
            Flatten(item.items, indent + ">", out);
        } else
            out.push_back(indent + item.text + "=" + std::to_string(item.id));
    }
}

// An unknown menu number gives an empty list. The comparison in the test then fails with a
// readable difference instead of a null pointer being followed.
std::vector<std::string> Flat(unsigned menuId) {
    std::vector<std::string> out;
    const std::vector<MenuDef>* menu = kivrel::Menu(menuId);
    if (menu) Flatten(*menu, "", out);
    return out;
}

// The menu as quoted: the program's own further commands (numbers from 32840
// on, such as "Alle Seiten speichern...") left out.
std::vector<std::string> Quoted(std::vector<std::string> items) {
    // Works on the copy taken by value, so the caller's list keeps all its items.
    std::erase_if(items, [](const std::string& item) {
        // Searched from the end, because the command is the last thing on the line and an item's
        // text could itself contain "=".
        const size_t eq = item.rfind('=');
        // The test for npos has to come first: popups and separators have no number, and stoul
        // throws on text without one. A line ending in "=32835" stays, one ending in "=32840" is
        // dropped, and from 32900 on lines stay again.
        return eq != std::string::npos && std::stoul(item.substr(eq + 1)) >= 32840 &&
               std::stoul(item.substr(eq + 1)) < 32900;
    });
    return items;
}

// Whole lists are compared, so a missing, additional or moved item fails as well as a wrong text,
// apart from the commands that Quoted removes. The "&" marks and the shortcut after the tab are
// part of the compared text.
TEST(Texts, MenusHoldTheQuotedItemsWithTheirCommandsInOrder) {
    // Kept in the notation that Flatten produces: top-level popups without a mark, their items
    // with ">", and the command after "=".
    const std::vector<std::string> menu128 = {
        "&Datei",
        ">Bild &holen...\tStrg+B=32823", ">&Datei öffnen...\tStrg+O=57601", ">Datenquelle &wählen=32824", ">-",
        ">Drucker &einstellen=57606", ">-", ">Zuletzt bearbeitete Dateien=57616", ">-", ">&Beenden=57665",
        "&Anzeigen",
        ">&Werkzeugleiste=59392", ">&Statusleiste=59393", ">-", ">&Options=32800",
        "&Hilfe",
        ">&Inhalt=57666", ">-", ">&Details...=57664",
    };
    // The menu "&Bild senden" holds a single item here. Its text is the same as string 32834, but
    // its command is 32835.
    const std::vector<std::string> menu129 = {
        "&Datei",
        ">Bild &holen...\tStrg+B=32823", ">&Öffnen...\tStrg+O=57601", ">Datenquelle &wählen=32824", ">-",
        ">&Schließen=57602", ">&Datei speichern...\tStrg+F=57603", ">-", ">D&rucken...\tStrg+P=57607",
        ">Drucker &einstellen=57606", ">-", ">&Zuletzt bearbeitete Dateien=57616", ">-", ">&Beenden=57665",
        "&Anzeigen",
        ">Drehen", ">>90 Grad=32802", ">>180 Grad=32803", ">>-90 Grad=32809",
        ">Vergrößern/Verkleinern", ">>400%=32814", ">>300%=32813", ">>200%=32812", ">>140%=32811", ">>100%=32810",
        ">>70%=32815", ">>50%=32816", ">>35%=32817", ">>24%=32818", ">>16%=32819", ">>11%=32820", ">>8%=32821",
        ">>6%=32822", ">>-", ">>Anpassen=32807",
        ">-", ">&Werkzeugleiste=59392", ">&Statusleiste=59393", ">-", ">&Optionen=32800",
        "&Bild senden",
        ">Die Weitersendeadresse des Bildes ist nicht eingestellt.=32835",
        "&Fenster",
        ">&Kaskade=57650", ">&Teilen=57651", ">&Symbole anordnen=57649",
        "&Hilfe",
        ">&Inhalt=57666", ">-", ">&Details...=57664",
    };
    // The actual menu passes through Quoted while the expected list does not, so an expected line
    // with a number from 32840 to 32899 could never match.
    EXPECT_EQ(Quoted(Flat(kivrel::res::IDR_MAINFRAME)), menu128);
    EXPECT_EQ(Quoted(Flat(kivrel::res::IDR_KESTRATYPE)), menu129);
}

TEST(Texts, TheToolbarHasTheButtonsInTheirOrder) {
    const mfc::ToolbarDef* toolbar = kivrel::Toolbar(kivrel::res::IDR_MAINFRAME);
    // An ASSERT, since the following lines dereference the pointer.
    ASSERT_NE(toolbar, nullptr);
    EXPECT_EQ(toolbar->buttonWidth, 16);
    EXPECT_EQ(toolbar->buttonHeight, 15);
    // 0: a separator.
    EXPECT_EQ(toolbar->commands, (std::vector<unsigned>{32823, 57601, 57603, 57607, 0, 32802, 32803, 32809, 0, 32805,
                                                        32806, 32807, 0, 32831}));
}

}  // namespace
