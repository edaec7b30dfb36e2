#include "SelectSourceDialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace twain {

int RunSelectSourceDialog(const std::vector<TW_IDENTITY>& sources, int preselected, QWidget* parent) {
    QDialog dialog(parent);
    dialog.setObjectName(kSelectDialogName);
    dialog.setWindowTitle(QStringLiteral("Datenquelle wählen"));

    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QStringLiteral("Von welcher Datenquelle soll gescannt werden?"), &dialog));

    auto* list = new QListWidget(&dialog);
    list->setObjectName(kSelectListName);
    for (const TW_IDENTITY& identity : sources) {
        auto* item = new QListWidgetItem(QString::fromUtf8(identity.ProductName), list);
        item->setToolTip(QStringLiteral("%1, %2 (%3)")
                             .arg(QString::fromUtf8(identity.Manufacturer), QString::fromUtf8(identity.ProductFamily),
                                  QString::fromUtf8(identity.Version.Info)));
    }
    if (preselected >= 0 && preselected < list->count()) list->setCurrentRow(preselected);
    layout->addWidget(list);

    auto* buttons = new QDialogButtonBox(&dialog);
    QPushButton* select = buttons->addButton(QStringLiteral("Auswählen"), QDialogButtonBox::AcceptRole);
    select->setObjectName(kSelectButtonName);
    select->setDefault(true);
    QPushButton* cancel = buttons->addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(kCancelButtonName);
    layout->addWidget(buttons);

    auto updateSelect = [list, select] { select->setEnabled(list->currentRow() >= 0); };
    updateSelect();
    QObject::connect(list, &QListWidget::currentRowChanged, &dialog, updateSelect);
    QObject::connect(list, &QListWidget::itemDoubleClicked, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);

    if (dialog.exec() != QDialog::Accepted) return -1;
    return list->currentRow();
}

}  // namespace twain
