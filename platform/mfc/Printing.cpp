/*
 * Selects printers through a replaceable PrinterSystem and works out page range and copy count
 * from the print dialog's flags.
 */
#include "mfc/Printing.h"

#include <QPrinter>
#include <QPrinterInfo>

namespace mfc {
namespace {

class SystemPrinters : public PrinterSystem {
public:
    bool Select(QPrinter& printer, const std::string& name) override {
        const QPrinterInfo info = name.empty() ? QPrinterInfo::defaultPrinter()
                                               : QPrinterInfo::printerInfo(QString::fromStdString(name));
        // An unknown name, or no default printer when the name is empty, fails before the printer
        // object is changed.
        if (info.isNull()) return false;
        printer.setPrinterName(info.printerName());
        return printer.isValid();
    }
};

PrinterSystem* g_printers = nullptr;

}  // namespace

CPrintInfo::CPrintInfo() = default;
CPrintInfo::~CPrintInfo() = default;

// With pages 1 to 12 and PD_PAGENUMS unset the range is 1 to 12, whatever nFromPage and nToPage
// hold.
int CPrintInfo::GetFromPage() const { return (m_pd.Flags & PD_PAGENUMS) ? m_pd.nFromPage : m_pd.nMinPage; }
int CPrintInfo::GetToPage() const { return (m_pd.Flags & PD_PAGENUMS) ? m_pd.nToPage : m_pd.nMaxPage; }

int CPrintInfo::GetCopies() const {
    if (m_pd.Flags & PD_USEDEVMODECOPIESANDCOLLATE) return m_printer ? m_printer->copyCount() : 1;
    return m_pd.nCopies;
}

PrinterSystem& GetPrinterSystem() {
    static SystemPrinters system;
    return g_printers ? *g_printers : system;
}

// The pointer is borrowed and must outlive its use; null brings back the system printers.
void SetPrinterSystem(PrinterSystem* system) { g_printers = system; }

}  // namespace mfc
