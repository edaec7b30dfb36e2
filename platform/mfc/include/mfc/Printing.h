// Print jobs: the job's state handed to the view's print steps, the print
// dialog's data, and where printers come from.
#pragma once

#include <QRect>
#include <memory>
#include <string>

class QPrinter;

namespace mfc {

// Flags of the print dialog data.
constexpr unsigned PD_PAGENUMS = 0x00000002;
constexpr unsigned PD_NOPAGENUMS = 0x00000008;
constexpr unsigned PD_USEDEVMODECOPIESANDCOLLATE = 0x00040000;

// What the print dialog shows and returns. The printer is the device mode:
// its copy count is what the driver prints.
struct CPrintDialogData {
    int nMinPage = 1;
    int nMaxPage = 0xFFFF;
    int nFromPage = 1;
    int nToPage = 0xFFFF;
    int nCopies = 1;  // copies the application prints itself (flag clear)
    unsigned Flags = PD_USEDEVMODECOPIESANDCOLLATE;
    QPrinter* printer = nullptr;
};

// One print job, as the view's print steps see it.
struct CPrintInfo {
    CPrintInfo();
    ~CPrintInfo();

    void SetMinPage(int page) { m_pd.nMinPage = page; }
    void SetMaxPage(int page) { m_pd.nMaxPage = page; }
    int GetMinPage() const { return m_pd.nMinPage; }
    int GetMaxPage() const { return m_pd.nMaxPage; }
    int GetFromPage() const;
    int GetToPage() const;
    // The copies asked for: the driver's count when it handles copies, else the dialog's.
    int GetCopies() const;

    CPrintDialogData m_pd;
    std::unique_ptr<QPrinter> m_printer;  // the job's printer
    bool m_bDirect = false;               // no dialog: default or named printer
    std::string m_strPrinterName;         // named printer of a direct job, empty: default
    bool m_bPreview = false;
    bool m_bContinuePrinting = true;
    int m_nCurPage = 1;
    QRect m_rectDraw;  // drawing area of the current page, device units
};

// Where printers come from. The system one uses the printers Qt knows; tests
// install one that prints into files.
class PrinterSystem {
public:
    virtual ~PrinterSystem() = default;
    // Sets `printer` up for the named printer, or the default one when the
    // name is empty; false when there is no such printer.
    virtual bool Select(QPrinter& printer, const std::string& name) = 0;
};

PrinterSystem& GetPrinterSystem();
void SetPrinterSystem(PrinterSystem* system);  // null: the system's printers

}  // namespace mfc
