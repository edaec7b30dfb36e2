// The real Qt dialogs behind the prompter (offscreen), answered through their
// own widgets as a user would fill them in.
#include <gtest/gtest.h>

#include "tests/support/QtTestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QPrintDialog>
#include <QPrinter>
#include <QSpinBox>
#include <QTimer>
#include <functional>

#include "mfc/Printing.h"
#include "mfc/Prompter.h"

namespace {

using namespace mfc;

[[maybe_unused]] ::testing::Environment* const kQt = suite::AddQtTestEnvironment();

// Runs `fill` on the modal dialog that opens next, which it must close.
void WhenTheDialogOpens(std::function<void(QWidget*)> fill) {
    QTimer::singleShot(0, [fill] {
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        fill(dialog);
    });
}

void ChooseCopiesAndPrint(QWidget* dialog, int copies) {
    auto* spin = dialog->findChild<QSpinBox*>("copies");
    ASSERT_NE(spin, nullptr);
    spin->setValue(copies);
    static_cast<QDialog*>(dialog)->accept();
}

TEST(QtDialogs, CopiesTheProgramPrintsItselfLeaveThePrinterOneCopyOfEachPage) {
    for (bool deviceCopies : {false, true}) {
        SCOPED_TRACE(deviceCopies);
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QDir::tempPath() + "/qtdialogs-copies.pdf");
        CPrintDialogData data;
        if (!deviceCopies) data.Flags &= ~PD_USEDEVMODECOPIESANDCOLLATE;
        PrintDialogRequest request;
        request.printer = &printer;
        request.data = &data;
        WhenTheDialogOpens([](QWidget* dialog) { ChooseCopiesAndPrint(dialog, 3); });
        ASSERT_TRUE(GetPrompter().PrintDialog(request));
        // Either the program prints three pages to a printer making one copy
        // of each, or the printer makes the three copies: never both.
        EXPECT_EQ(data.nCopies, deviceCopies ? 1 : 3);
        EXPECT_EQ(printer.copyCount(), deviceCopies ? 3 : 1);
    }
}

// What the open and the save dialog show of a file of 1536 bytes: whether the
// dialog is Qt's own, and the texts of its size and date columns.
struct Shown {
    bool qtDialog = false;
    QString size, date;
};

Shown ShownFor(FileDialogRequest::Kind kind, const QString& folder, const QString& name) {
    FileDialogRequest request;
    request.kind = kind;
    request.initialDir = folder.toStdString();
    request.filter = "Alle Dateien (*.*)|*.*|";
    Shown shown;
    WhenTheDialogOpens([&](QWidget* widget) {
        auto* dialog = qobject_cast<QFileDialog*>(widget);
        ASSERT_NE(dialog, nullptr);
        shown.qtDialog = dialog->testOption(QFileDialog::DontUseNativeDialog);
        auto* list = dialog->findChild<QTreeView*>("treeView");
        ASSERT_NE(list, nullptr);
        QAbstractItemModel* model = list->model();
        QModelIndex row;
        EXPECT_TRUE(QTest::qWaitFor([&] {
            const QModelIndex root = list->rootIndex();
            for (int r = 0; r < model->rowCount(root); ++r)
                if (model->index(r, 0, root).data().toString() == name) row = model->index(r, 0, root);
            return row.isValid();
        }));
        if (row.isValid()) {
            shown.size = row.siblingAtColumn(1).data().toString();
            shown.date = row.siblingAtColumn(3).data().toString();
        }
        dialog->reject();
    });
    GetPrompter().FileDialog(request);
    return shown;
}

TEST(QtDialogs, OpenAndSaveAreTheSameDialogWithDatesAndSizesInTheProgramsLanguage) {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QFile file(folder.filePath("seite.bmp"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(1536, 'x'));
    file.close();
    const QString date = QLocale().toString(QFileInfo(file).lastModified(), QLocale::ShortFormat);
    for (auto kind : {FileDialogRequest::Kind::Open, FileDialogRequest::Kind::Save}) {
        SCOPED_TRACE(kind == FileDialogRequest::Kind::Open ? "open" : "save");
        const Shown shown = ShownFor(kind, folder.path(), "seite.bmp");
        EXPECT_TRUE(shown.qtDialog);
        EXPECT_EQ(shown.size.toStdString(), "1,50 KiB");
        EXPECT_EQ(shown.date.toStdString(), date.toStdString());
    }
    QLocale::setDefault(QLocale::c());
}

}  // namespace
