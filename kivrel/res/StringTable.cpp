/*
 * Keeps the German texts in one constant array ordered by number and answers every query through a
 * binary search in Find. The order is proved at compile time, so a misplaced entry stops the build
 * instead of making lookups fail. ResString gives the whole text as a view into the array's
 * literals, valid for the life of the program, while ResPrompt and ResToolTip return copies of the
 * parts before and after the first line break.
 */
#include "kivrel/res/StringTable.h"

#include <algorithm>
#include <array>

namespace kivrel {
namespace {

// The form of a text depends on its use. Commands hold the prompt, a line break and the tool tip;
// file filters alternate label and pattern between bars; %1 and %2 mark places that the caller
// fills in. A translation must keep these marks.
struct Entry {
    unsigned id;
    std::string_view text;
};

// Sorted by number; looked up by binary search.
constexpr Entry kStrings[] = {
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
    // Documents of several pages.
    {250, "PDF-Dokument (*.pdf)|*.pdf| Mehrseitige TIFF-Datei (*.tif)|*.tif|"},
    {251, "Alle Seiten speichern"},
    {252, "Nur PDF- (.pdf) oder TIFF-Format (.tif) kann gespeichert werden."},
    {253, "TIFF-Datei (*.tif;*.tiff)|*.tif;*.tiff| Alle Dateien (*.*)|*.*|"},
    {254, "Alle Seiten öffnen"},
    {255, "%1 - Seite %2"},
    {256, "Mehrere Seiten können nur als PDF- oder TIFF-Datei gespeichert werden."},
    {257, "Die Datei %1 hat keine Seite %2."},
    // The print switches given without a file.
    {270, "Zum Drucken muss der Name einer Bilddatei angegeben werden."},
    // Text recognition for searchable PDF files.
    {280, "Die Texterkennung ist nicht installiert. Installieren Sie das Paket „tesseract-ocr“."},
    {281, "Für die Sprache „%1“ fehlen die Daten der Texterkennung. Installieren Sie das Paket „%2“."},
    {282, "Die Texterkennung ist fehlgeschlagen."},
    {283, "&Text erkennen (durchsuchbares PDF)"},
    {284, "Text wird erkannt: Seite %1 von %2"},
    {285, "Soll das PDF ohne Text gespeichert werden?"},
    {286, "Das PDF wird ohne Text gespeichert."},
    {290, "Aufruf: kivrel [DATEI]\n"
          "       kivrel /p DATEI            DATEI auf dem Standarddrucker drucken\n"
          "       kivrel /pt DATEI DRUCKER   DATEI auf DRUCKER drucken\n"
          "       kivrel /Unregister         die Einstellungen entfernen\n"
          "       kivrel --help | --version\n"
          "DATEI: eine BMP- oder TIFF-Datei (.bmp, .tif, .tiff). Handbuch: man kivrel\n"},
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
    {32840, "Alle Bildfenster als eine PDF- oder mehrseitige TIFF-Datei speichern\nAlle Seiten speichern"},
    {32841, "Jede Seite einer TIFF-Datei in einem eigenen Fenster öffnen\nAlle Seiten öffnen"},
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
    {61702, "Der Druckvorgang konnte nicht gestartet werden."},
    {61703, "Die Hilfe konnte nicht aufgerufen werden."},
    {61707, "Die Einstellungen des Programms wurden entfernt."},
    {61708, "Die Einstellungen des Programms konnten nicht entfernt werden."},
};

// Compares each entry with its predecessor. Because >= also rejects equal numbers, a second 209
// fails just as a 208 placed after 209 does.
constexpr bool Sorted() {
    for (size_t i = 1; i < std::size(kStrings); ++i)
        if (kStrings[i - 1].id >= kStrings[i].id) return false;
    return true;
}
// The search in Find relies on this order: in an unsorted table it could miss entries that exist,
// and of two equal numbers it would only ever find the first.
static_assert(Sorted(), "string table must be sorted by number without duplicates");

// Returns a pointer into the table, or null when the number is absent.
const Entry* Find(unsigned id) {
    // The comparison takes the entry first and the number second, as lower_bound calls it, so no
    // dummy Entry is needed for the search.
    auto it = std::lower_bound(std::begin(kStrings), std::end(kStrings), id,
                               [](const Entry& e, unsigned v) { return e.id < v; });
    // lower_bound gives the first entry not below the number, which need not be a match: 208 lands
    // on 209 and yields null. A number above the last, such as 61709, lands on the end, so that
    // test must come before the entry is read.
    return (it != std::end(kStrings) && it->id == id) ? it : nullptr;
}

}  // namespace

// For an unknown number the view is empty and its data pointer is null, so it must not go to a
// function that expects a C string.
std::string_view ResString(unsigned id) {
    const Entry* e = Find(id);
    return e ? e->text : std::string_view{};
}

bool HasResString(unsigned id) { return Find(id) != nullptr; }

// Without a line break find returns npos and substr takes the whole text, so 57616 is all prompt.
// 32823, "Bild holen\nScan", gives "Bild holen". Messages that merely contain a line break, such
// as 225, would lose their second half here and need ResString.
std::string ResPrompt(unsigned id) {
    std::string_view s = ResString(id);
    return std::string(s.substr(0, s.find('\n')));
}

// Everything after the first line break belongs to the tip, later breaks included; 32823 gives
// "Scan". An unknown number gives an empty string.
std::string ResToolTip(unsigned id) {
    std::string_view s = ResString(id);
    size_t nl = s.find('\n');
    // The npos test is needed because npos + 1 wraps to 0 and would return the whole text as the
    // tip. A break at the very end is fine: substr may start at the length and then gives an empty
    // string.
    return nl == std::string_view::npos ? std::string() : std::string(s.substr(nl + 1));
}

}  // namespace kivrel
