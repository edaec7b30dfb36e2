/*
 * Builds the modal dialog in which the user picks a data source, and hands the pick back as an
 * identity. The sources are copied into a local vector, and one fill routine turns that vector
 * into list rows in the same order, so a row number is also an index into the vector. A new search
 * replaces the vector first and the rows right after it, which keeps the two in step. The second
 * function wraps the first for callers that want an index instead of an identity.
 */
#include "SelectSourceDialog.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstring>

namespace twain {

std::optional<TW_IDENTITY> RunSelectSourceDialog(const SelectSourceRequest& request, QWidget* parent) {
    QDialog dialog(parent);
    dialog.setObjectName(kSelectDialogName);
    dialog.setWindowTitle(QStringLiteral("Datenquelle wählen"));

    auto* layout = new QVBoxLayout(&dialog);
    if (!request.notice.empty()) {
        auto* notice = new QLabel(QString::fromStdString(request.notice), &dialog);
        notice->setObjectName(kNoticeName);
        notice->setWordWrap(true);
        layout->addWidget(notice);
    }
    auto* question = new QLabel(QStringLiteral("Von welcher &Datenquelle soll gescannt werden?"), &dialog);
    layout->addWidget(question);

    auto* list = new QListWidget(&dialog);
    list->setObjectName(kSelectListName);
    question->setBuddy(list);
    std::vector<TW_IDENTITY> sources = request.sources;
    // Rebuilds the rows. A row whose text equals `keep` becomes current again; failing that,
    // `fallback` is used if it is a valid row number. An empty list leaves no row current.
    auto fill = [&](const std::vector<TW_IDENTITY>& shown, const QString& keep, int fallback) {
        list->clear();
        for (const TW_IDENTITY& identity : shown) {
            auto* item = new QListWidgetItem(QString::fromUtf8(identity.ProductName), list);
            item->setToolTip(QStringLiteral("%1, %2 (%3)")
                                 .arg(QString::fromUtf8(identity.Manufacturer), QString::fromUtf8(identity.ProductFamily),
                                      QString::fromUtf8(identity.Version.Info)));
        }
        const auto kept = list->findItems(keep, Qt::MatchExactly);
        if (!kept.isEmpty())
            list->setCurrentItem(kept.front());
        else if (fallback >= 0 && fallback < list->count())
            list->setCurrentRow(fallback);
    };
    fill(sources, QString(), request.preselected);
    layout->addWidget(list);

    auto* buttons = new QDialogButtonBox(&dialog);
    QPushButton* select = buttons->addButton(QStringLiteral("&Auswählen"), QDialogButtonBox::AcceptRole);
    select->setObjectName(kSelectButtonName);
    select->setDefault(true);
    QPushButton* rescan = buttons->addButton(QStringLiteral("&Neu suchen"), QDialogButtonBox::ActionRole);
    rescan->setObjectName(kRescanButtonName);
    rescan->setAutoDefault(false);
    rescan->setToolTip(QStringLiteral("Sucht die Scanner noch einmal, auch die im Netzwerk."));
    // An empty std::function throws when called, so the button works only if the caller supplied a
    // search.
    rescan->setEnabled(static_cast<bool>(request.rescan));
    QPushButton* cancel = buttons->addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(kCancelButtonName);
    layout->addWidget(buttons);

    auto updateSelect = [list, select] { select->setEnabled(list->currentRow() >= 0); };
    // The first fill ran before the connection below existed, so the button's state has to be set
    // once by hand.
    updateSelect();
    QObject::connect(list, &QListWidget::currentRowChanged, &dialog, updateSelect);
    QObject::connect(list, &QListWidget::itemDoubleClicked, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    QObject::connect(rescan, &QPushButton::clicked, &dialog, [&] {
        // The selection is carried over by name because positions can shift: if row 2 was current
        // and a scanner above it is gone, the name is found again at row 1. The text must be read
        // before fill clears the items. If the name is gone too, row 0 is taken.
        const QString current = list->currentItem() ? list->currentItem()->text() : QString();
        QApplication::setOverrideCursor(Qt::WaitCursor);
        sources = request.rescan();
        QApplication::restoreOverrideCursor();
        fill(sources, current, 0);
        updateSelect();
    });

    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const int row = list->currentRow();
    // Accepting without a current row counts as cancelling.
    if (row < 0 || static_cast<size_t>(row) >= sources.size()) return std::nullopt;
    return sources[static_cast<size_t>(row)];
}

int RunSelectSourceDialog(const std::vector<TW_IDENTITY>& sources, int preselected, QWidget* parent) {
    SelectSourceRequest request;
    request.sources = sources;
    request.preselected = preselected;
    const std::optional<TW_IDENTITY> chosen = RunSelectSourceDialog(request, parent);
    if (!chosen) return -1;
    // The dialog returns an identity, so its index is looked up by name. The request carries no
    // rescan function, so the list cannot have changed meanwhile.
    for (size_t i = 0; i < sources.size(); ++i)
        if (std::strncmp(sources[i].ProductName, chosen->ProductName, sizeof(TW_STR32)) == 0) return static_cast<int>(i);
    return -1;
}

}  // namespace twain
