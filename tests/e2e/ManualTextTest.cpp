// The manual quotes the program: every text it marks as the program's own
// (<span class="ui">) must be one the program shows, exactly, and every key it
// names one of its accelerators or menu keys. The texts are gathered from the
// menus, the string table and the real dialogs, built offscreen.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTextDocumentFragment>
#include <QTimer>
#include <functional>
#include <set>

#include "SelectSourceDialog.h"
#include "ScannerDialog.h"
#include "kivrel/options/OptionSheet.h"
#include "kivrel/res/Resources.h"
#include "kivrel/res/StringTable.h"
#include "mfc/Profile.h"
#include "mfc/Prompter.h"
#include "tests/support/QtTestEnvironment.h"

namespace {

[[maybe_unused]] ::testing::Environment* const kQt = suite::AddQtTestEnvironment();

QString U(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// A text as it appears on screen: mnemonics and the accelerator column gone.
QString Shown(QString text) {
    text = text.section('\t', 0, 0);
    text.replace(QRegularExpression("&(.)"), "\\1");
    return text.simplified();
}

class ProgramTexts {
public:
    void Add(const QString& text) {
        const QString shown = Shown(text);
        if (!shown.isEmpty()) texts_.insert(shown);
    }
    bool Has(const QString& text) const { return texts_.count(text.simplified()) > 0; }
    size_t Size() const { return texts_.size(); }

    void AddMenu(const std::vector<mfc::MenuDef>& menu) {
        for (const mfc::MenuDef& item : menu) {
            Add(U(item.text));
            AddMenu(item.items);
        }
    }

    // Whole strings, their lines, the prompt and tool-tip halves, and the
    // descriptions of file filters with and without their patterns.
    void AddStringTable() {
        for (unsigned id = 0; id < 0x10000; ++id) {
            if (!kivrel::HasResString(id)) continue;
            const QString text = U(kivrel::ResString(id));
            Add(text);
            for (const QString& line : text.split('\n')) Add(line);
            if (text.contains('|')) {
                const QStringList parts = text.split('|');
                for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
                    Add(parts[i]);
                    Add(parts[i].section('(', 0, 0));
                }
            }
        }
        // Untitled documents and the save question about one.
        for (int n = 1; n <= 9; ++n) {
            const QString title = U(kivrel::ResString(kivrel::ids::IDR_KESTRATYPE)).section('\n', 1, 1) +
                                  QString::number(n);
            Add(title);
            Add(U(kivrel::ResString(kivrel::ids::AFX_IDP_ASK_TO_SAVE)).replace("%1", title));
        }
    }

    void AddWidgets(QWidget* root) {
        Add(root->windowTitle());
        for (QWidget* w : root->findChildren<QWidget*>()) {
            Add(w->windowTitle());
            if (auto* label = qobject_cast<QLabel*>(w)) Add(QTextDocumentFragment::fromHtml(label->text()).toPlainText());
            if (auto* button = qobject_cast<QAbstractButton*>(w)) Add(button->text());
            if (auto* group = qobject_cast<QGroupBox*>(w)) Add(group->title());
            if (auto* combo = qobject_cast<QComboBox*>(w))
                for (int i = 0; i < combo->count(); ++i) Add(combo->itemText(i));
            if (auto* tabs = qobject_cast<QTabWidget*>(w))
                for (int i = 0; i < tabs->count(); ++i) Add(tabs->tabText(i));
        }
    }

    // Runs `show`, which opens a modal dialog, and gathers the dialog's texts
    // (after `inside`, if given) before closing it.
    void AddModal(const std::function<void()>& show, const std::function<void(QWidget*)>& inside = {}) {
        bool seen = false;
        QTimer::singleShot(0, [&] {
            QWidget* dialog = QApplication::activeModalWidget();
            ASSERT_NE(dialog, nullptr);
            if (inside) inside(dialog);
            AddWidgets(dialog);
            seen = true;
            if (auto* box = qobject_cast<QMessageBox*>(dialog))
                box->button(QMessageBox::Cancel)->click();
            else if (auto* d = qobject_cast<QDialog*>(dialog))
                d->reject();
        });
        show();
        EXPECT_TRUE(seen);
    }

private:
    std::set<QString> texts_;
};

struct ManualParts {
    QStringList ui;    // <span class="ui">
    QStringList keys;  // <kbd>
};

ManualParts ReadManual() {
    QFile file(QStringLiteral(KIVREL_MANUAL_INDEX));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << KIVREL_MANUAL_INDEX;
    const QString html = QString::fromUtf8(file.readAll());
    ManualParts parts;
    auto grab = [&](const QString& pattern, QStringList& into) {
        QRegularExpression re(pattern, QRegularExpression::DotMatchesEverythingOption);
        for (auto it = re.globalMatch(html); it.hasNext();)
            into << QTextDocumentFragment::fromHtml(it.next().captured(1)).toPlainText().simplified();
    };
    grab(QStringLiteral("<span class=\"ui\">(.*?)</span>"), parts.ui);
    grab(QStringLiteral("<kbd>(.*?)</kbd>"), parts.keys);
    return parts;
}

TEST(ManualTextTest, QuotesOnlyTextsTheProgramShows) {
    mfc::SetRegistryKey("TORV\\Selvane", "Corvane Twain Reader");
    ProgramTexts program;
    program.AddMenu(*kivrel::Menu(kivrel::res::IDR_MAINFRAME));
    program.AddMenu(*kivrel::Menu(kivrel::res::IDR_KESTRATYPE));
    program.AddStringTable();
    for (const char* line : {kivrel::res::kAboutCaption, kivrel::res::kAboutProduct, kivrel::res::kAboutVersion})
        program.Add(QString::fromUtf8(line));

    // The options sheet with both pages shown.
    kivrel::COptionSheet sheet;
    sheet.m_pageZoom.LoadSettings();
    sheet.m_pageTargets.LoadSettings();
    sheet.SetTitle(std::string(kivrel::ResString(kivrel::ids::IDS_OPTIONS_CAPTION)));
    sheet.RemoveApplyButton();
    program.AddModal([&] { sheet.DoModal(); }, [&](QWidget*) {
        program.AddWidgets(sheet.GetSafeHwnd());
        sheet.GetTabControl()->setCurrentIndex(1);
    });

    // The message box buttons of a save question.
    program.AddModal([] {
        mfc::GetPrompter().MessageBox("?", "Corvane Twain Reader", mfc::MB_YESNOCANCEL | mfc::MB_ICONQUESTION, nullptr);
    });

    // The Source Manager's selection dialog and the virtual scanner's dialog.
    TW_IDENTITY source{};
    std::snprintf(reinterpret_cast<char*>(source.ProductName), sizeof source.ProductName, "%s", "Virtueller Scanner");
    program.AddModal([&] { twain::RunSelectSourceDialog({source}, 0, nullptr); });
    twain::virtual_scanner::ScannerDialog::Setup setup;
    setup.pixelTypes = {TWPT_BW, TWPT_GRAY, TWPT_RGB};
    setup.resolutions = {100, 200, 300};
    twain::virtual_scanner::ScannerDialog scanner(nullptr, setup, [](const auto&) {}, [] {});
    program.AddWidgets(&scanner);
    ASSERT_GT(program.Size(), 200u);

    const ManualParts manual = ReadManual();
    ASSERT_GT(manual.ui.size(), 100);
    for (const QString& text : manual.ui) EXPECT_TRUE(program.Has(text)) << "the program never shows \"" << text.toStdString() << "\"";
}

TEST(ManualTextTest, NamesOnlyKeysOfTheProgram) {
    std::set<QString> keys;
    for (const mfc::AccelDef& accel : *kivrel::Accelerators(kivrel::res::IDR_MAINFRAME))
        if (accel.flags == (mfc::FVIRTKEY | mfc::FCONTROL) && accel.key >= 'A' && accel.key <= 'Z')
            keys.insert(QStringLiteral("Strg+") + QChar(accel.key));
    // Alt and the marked letter of a menu of the menu bar.
    for (unsigned menu : {kivrel::res::IDR_MAINFRAME, kivrel::res::IDR_KESTRATYPE})
        for (const mfc::MenuDef& item : *kivrel::Menu(menu)) {
            const qsizetype amp = U(item.text).indexOf('&');
            if (amp >= 0) keys.insert(QStringLiteral("Alt+") + U(item.text).mid(amp + 1, 1).toUpper());
        }
    keys.insert(QStringLiteral("Alt"));

    const ManualParts manual = ReadManual();
    ASSERT_FALSE(manual.keys.empty());
    for (const QString& key : manual.keys) EXPECT_TRUE(keys.count(key)) << "no key " << key.toStdString();
}

}  // namespace
