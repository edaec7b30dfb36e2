#include "mfc/Prompter.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>

#include "mfc/FrameWnd.h"
#include "mfc/Printing.h"
#include "mfc/WinApp.h"

namespace mfc {
namespace {

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string S(const QString& s) { return s.toUtf8().toStdString(); }

// Without an owner a box belongs to the window the user works in, or else to
// the main window (while the program is in the background), so that it opens
// over it rather than anywhere on the screen.
QWidget* OwnerOr(QWidget* owner) {
    if (owner) return owner;
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    if (QWidget* active = QApplication::activeWindow()) return active;
    CMDIFrameWnd* main = AfxGetMainWnd();
    return main && main->isVisible() ? main : nullptr;
}

// Where a dialog without a folder of its own opens: the folder of the last
// choice, as the system's dialogs move the current folder there, so that the
// user goes on where he was.
QString& LastFolder() {
    static QString folder;
    return folder;
}

// Sizes and dates of the file list in the program's language (the default
// locale), where the file system model would take the system's.
class LocalDetails : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override {
        constexpr int kSizeColumn = 1, kDateColumn = 3;
        auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
        if (role != Qt::DisplayRole || !files || (index.column() != kSizeColumn && index.column() != kDateColumn))
            return QIdentityProxyModel::data(index, role);
        const QFileInfo info = files->fileInfo(mapToSource(index));
        if (index.column() == kDateColumn) return QLocale().toString(info.lastModified(), QLocale::ShortFormat);
        return info.isDir() ? QString() : QLocale().formattedDataSize(info.size());
    }
};

// A file dialog whose confirmation runs the caller's name check first.
class CheckedFileDialog : public QFileDialog {
public:
    CheckedFileDialog(QWidget* parent, const FileDialogRequest& request, const QStringList& filters)
        : QFileDialog(parent), request_(request), filters_(filters) {}

    // With the filter details hidden the dialog may name the chosen filter
    // without its trailing pattern list; match either form.
    int FilterIndex() const {
        const QString chosen = selectedNameFilter();
        for (qsizetype i = 0; i < filters_.size(); ++i) {
            const QString& filter = filters_.at(i);
            if (filter == chosen || filter.left(filter.lastIndexOf(" (")) == chosen) return static_cast<int>(i) + 1;
        }
        return 0;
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
        // Qt's own dialog for opening and saving alike: only it can run the
        // save dialog's name check, and the two are then the same to the user.
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        dialog.setProxyModel(new LocalDetails(&dialog));
        // The descriptions carry their patterns already, as the program's filter strings do.
        dialog.setOption(QFileDialog::HideNameFilterDetails, true);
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
        if (!request.initialDir.empty())
            dialog.setDirectory(Q(request.initialDir));
        else if (!LastFolder().isEmpty() && QFileInfo(LastFolder()).isDir())
            dialog.setDirectory(LastFolder());
        // A pattern in the name field ("*.bmp") is a filter, not a name.
        if (!request.initialName.empty() && request.initialName.find('*') == std::string::npos)
            dialog.selectFile(Q(request.initialName));

        // A check box needs the dialog whose layout can take it.
        QCheckBox* check = nullptr;
        if (!request.checkBox.empty()) {
            dialog.setOption(QFileDialog::DontUseNativeDialog, true);
            if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
                check = new QCheckBox(Q(request.checkBox), &dialog);
                check->setChecked(request.checked);
                grid->addWidget(check, grid->rowCount(), 0, 1, grid->columnCount());
            }
        }

        FileDialogResult result;
        if (dialog.exec() != QDialog::Accepted) return result;
        result.checked = check ? check->isChecked() : request.checked;
        for (const QString& f : dialog.selectedFiles()) result.paths.push_back(S(f));
        if (!result.paths.empty()) LastFolder() = QFileInfo(Q(result.paths.front())).absolutePath();
        // A selection too long for the caller's buffer ends the dialog as if cancelled.
        if (!SelectionFits(result.paths, request.nameBufferSize)) return FileDialogResult{};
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
            // Printer setup chooses the printer and its paper and prints nothing,
            // so it is not called "Drucken" nor confirmed with "Drucken".
            dialog.setWindowTitle(QStringLiteral("Druckeinrichtung"));
            if (auto* buttons = dialog.findChild<QDialogButtonBox*>())
                if (QPushButton* ok = buttons->button(QDialogButtonBox::Ok)) ok->setText(QStringLiteral("OK"));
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
            // Without the device-mode flag the program prints the copies itself
            // and the printer makes one of each page.
            if (!(data->Flags & PD_USEDEVMODECOPIESANDCOLLATE)) {
                data->nCopies = request.printer->copyCount();
                request.printer->setCopyCount(1);
            }
        }
        return true;
    }

    void PrintPreview(PrintPreviewRequest& request) override {
        if (!request.printer || !request.paint) return;
        QPrintPreviewDialog dialog(request.printer, OwnerOr(request.owner));
        QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog,
                         [&request](QPrinter* printer) { request.paint(printer); });
        dialog.exec();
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
void Prompter::PrintPreview(PrintPreviewRequest&) {}

bool SelectionFits(const std::vector<std::string>& paths, size_t size) {
    if (size == 0 || paths.empty()) return true;
    if (paths.size() == 1) return paths.front().size() + 1 <= size;
    const std::string& first = paths.front();
    const size_t slash = first.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : first.substr(0, slash);
    size_t needed = folder.size() + 1;
    for (const std::string& path : paths) {
        const bool inFolder = !folder.empty() && path.size() > folder.size() + 1 &&
                              path.compare(0, folder.size() + 1, folder + '/') == 0;
        needed += (inFolder ? path.size() - folder.size() - 1 : path.size()) + 1;
    }
    return needed + 1 <= size;
}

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
