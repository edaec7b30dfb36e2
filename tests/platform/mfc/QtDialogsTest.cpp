// The real Qt dialogs behind the prompter (offscreen), answered through their
// own widgets as a user would fill them in.
#include <gtest/gtest.h>

#include "tests/support/QtTestEnvironment.h"

#include <QApplication>
#include <QDir>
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

}  // namespace
