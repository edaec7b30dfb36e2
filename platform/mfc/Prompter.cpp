#include "mfc/Prompter.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>

#include "mfc/Printing.h"

namespace mfc {
namespace {

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string S(const QString& s) { return s.toUtf8().toStdString(); }

QWidget* OwnerOr(QWidget* owner) { return owner ? owner : QApplication::activeWindow(); }

// A file dialog whose confirmation runs the caller's name check first.
class CheckedFileDialog : public QFileDialog {
public:
    CheckedFileDialog(QWidget* parent, const FileDialogRequest& request, const QStringList& filters)
        : QFileDialog(parent), request_(request), filters_(filters) {}

    int FilterIndex() const {
        int i = static_cast<int>(filters_.indexOf(selectedNameFilter()));
        return i < 0 ? 0 : i + 1;
    }

    void accept() override {
        if (request_.nameCheck) {
            QStringList files = selectedFiles();
            if (!files.isEmpty() && !request_.nameCheck(S(files.front()), FilterIndex())) return;
        }
        QFileDialog::accept();
    }

private:
    const FileDialogRequest& request_;
    QStringList filters_;
};

class QtPrompter : public Prompter {
public:
    int MessageBox(const std::string& text, const std::string& caption, unsigned style,
                   QWidget* owner) override {
        QMessageBox box(OwnerOr(owner));
        box.setWindowTitle(Q(caption));
        box.setText(Q(text));
        switch (style & MB_ICONMASK) {
            case MB_ICONHAND: box.setIcon(QMessageBox::Critical); break;
            case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
            case MB_ICONEXCLAMATION: box.setIcon(QMessageBox::Warning); break;
            case MB_ICONASTERISK: box.setIcon(QMessageBox::Information); break;
            default: box.setIcon((style & MB_TYPEMASK) == MB_OK ? QMessageBox::Warning : QMessageBox::Question);
        }
        struct Button { QMessageBox::StandardButton qt; int id; const char* text; };
        std::vector<Button> buttons;
        switch (style & MB_TYPEMASK) {
            case MB_OKCANCEL: buttons = {{QMessageBox::Ok, IDOK, "OK"}, {QMessageBox::Cancel, IDCANCEL, "Abbrechen"}}; break;
            case MB_YESNOCANCEL:
                buttons = {{QMessageBox::Yes, IDYES, "&Ja"}, {QMessageBox::No, IDNO, "&Nein"}, {QMessageBox::Cancel, IDCANCEL, "Abbrechen"}};
                break;
            case MB_YESNO: buttons = {{QMessageBox::Yes, IDYES, "&Ja"}, {QMessageBox::No, IDNO, "&Nein"}}; break;
            default: buttons = {{QMessageBox::Ok, IDOK, "OK"}};
        }
        for (const Button& b : buttons) box.addButton(b.qt)->setText(QString::fromUtf8(b.text));
        box.setDefaultButton(buttons.front().qt);
        const int chosen = box.exec();
        for (const Button& b : buttons)
            if (chosen == b.qt) return b.id;
        // Closing the box without a button is Cancel where there is one, else the only answer.
        return (style & MB_TYPEMASK) == MB_YESNO ? IDNO : (buttons.size() > 1 ? IDCANCEL : IDOK);
    }

    FileDialogResult FileDialog(const FileDialogRequest& request) override {
        QStringList filters;
        for (const auto& [description, pattern] : SplitFilter(request.filter)) {
            QString patterns = Q(pattern);
            patterns.replace(';', ' ');
            filters << Q(description).trimmed() + " (" + patterns + ")";
        }
        CheckedFileDialog dialog(OwnerOr(request.owner), request, filters);
        dialog.setOption(QFileDialog::DontUseNativeDialog, request.nameCheck != nullptr);
        if (!request.title.empty()) dialog.setWindowTitle(Q(request.title));
        dialog.setAcceptMode(request.kind == FileDialogRequest::Kind::Save ? QFileDialog::AcceptSave
                                                                           : QFileDialog::AcceptOpen);
        if (request.kind == FileDialogRequest::Kind::Open)
            dialog.setFileMode(request.multiSelect ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        else
            dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.overwritePrompt);
        if (!filters.isEmpty()) {
            dialog.setNameFilters(filters);
            const int i = request.filterIndex >= 1 && request.filterIndex <= filters.size() ? request.filterIndex : 1;
            dialog.selectNameFilter(filters.at(i - 1));
        }
        if (!request.defaultExt.empty()) dialog.setDefaultSuffix(Q(request.defaultExt));
        if (!request.initialDir.empty()) dialog.setDirectory(Q(request.initialDir));
        // A pattern in the name field ("*.bmp") is a filter, not a name.
        if (!request.initialName.empty() && request.initialName.find('*') == std::string::npos)
            dialog.selectFile(Q(request.initialName));

        FileDialogResult result;
        if (dialog.exec() != QDialog::Accepted) return result;
        size_t total = 0;
        for (const QString& f : dialog.selectedFiles()) {
            result.paths.push_back(S(f));
            total += result.paths.back().size() + 1;
        }
        if (request.nameBufferSize && total + 1 > request.nameBufferSize) return FileDialogResult{};
        result.ok = !result.paths.empty();
        result.filterIndex = dialog.FilterIndex();
        return result;
    }

    bool PrintDialog(PrintDialogRequest& request) override {
        if (!request.printer) return false;
        QPrintDialog dialog(request.printer, OwnerOr(request.owner));
        CPrintDialogData* data = request.data;
        if (request.setup || !data) {
            dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
            dialog.setOption(QAbstractPrintDialog::PrintCollateCopies, false);
        } else {
            dialog.setMinMax(data->nMinPage, data->nMaxPage == 0xFFFF ? 9999 : data->nMaxPage);
            dialog.setFromTo(0, 0);
        }
        if (dialog.exec() != QDialog::Accepted) return false;
        if (data) {
            if (dialog.printRange() == QAbstractPrintDialog::PageRange) {
                data->Flags |= PD_PAGENUMS;
                data->nFromPage = dialog.fromPage();
                data->nToPage = dialog.toPage();
            }
            // Without the device-mode flag the program prints the copies itself.
            if (!(data->Flags & PD_USEDEVMODECOPIESANDCOLLATE)) data->nCopies = request.printer->copyCount();
        }
        return true;
    }
};

Prompter* g_installed = nullptr;

}  // namespace

Prompter& GetPrompter() {
    static QtPrompter qtPrompter;
    return g_installed ? *g_installed : qtPrompter;
}

void SetPrompter(Prompter* prompter) { g_installed = prompter; }

bool Prompter::PrintDialog(PrintDialogRequest&) { return false; }

std::vector<std::pair<std::string, std::string>> SplitFilter(const std::string& filter) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start < filter.size()) {
        size_t bar = filter.find('|', start);
        if (bar == std::string::npos) bar = filter.size();
        parts.push_back(filter.substr(start, bar - start));
        start = bar + 1;
    }
    std::vector<std::pair<std::string, std::string>> pairs;
    for (size_t i = 0; i + 1 < parts.size(); i += 2) pairs.emplace_back(parts[i], parts[i + 1]);
    return pairs;
}

}  // namespace mfc
