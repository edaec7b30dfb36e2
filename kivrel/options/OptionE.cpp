/*
 * Loads, edits, checks and stores five pairs of title and program path, and the number of the
 * reference target. The fields hold the values in force; the controls reach them through
 * DoDataExchange, which ValidateTargets triggers by UpdateData only once the pairs have passed its
 * check. Leaving the page runs ValidateTargets and then SaveSettings, and that order matters
 * because SaveSettings works on the fields and does not read the controls itself. One index from 0
 * to 4 ties together a row's controls, its fields and its value names in the settings.
 */
#include "kivrel/options/OptionE.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <limits>

#include "kivrel/options/OptionSheet.h"
#include "kivrel/options/Settings.h"
#include "kivrel/res/StringTable.h"
#include "mfc/Profile.h"
#include "mfc/Prompter.h"

namespace kivrel {
namespace {

// Dialog 134.
constexpr char kCaption[] = "Ziel";
constexpr int kWidthDlu = 237;
constexpr int kHeightDlu = 227;
constexpr char kTitleLabel[] = "Titel";
constexpr char kCommandLabel[] = "Befehl";
constexpr char kBrowse[] = "...";

constexpr char kReferNumValue[] = "ReferNum";

std::string S(std::string_view text) { return std::string(text); }
QString Q(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Value names count from 1 while indexes count from 0: index 0 gives "FwTitle1", index 4 gives
// "FwTitle5".
std::string TitleValue(int index) { return "FwTitle" + std::to_string(index + 1); }
std::string CommandValue(int index) { return "FwCommand" + std::to_string(index + 1); }

// Programs here are files with execute permission whatever their name, so the
// filter keeps its description and lists every file; the name check then
// takes only programs.
std::string ProgramFilter() {
    // Keeps only the description of the first filter in the resource text and pairs it with "*".
    // If the text yields no filter, the result is "|*|", with an empty description.
    const auto filters = mfc::SplitFilter(S(ResString(ids::IDS_TARGET_BROWSE_FILTER)));
    return (filters.empty() ? std::string() : filters.front().first) + "|*|";
}

// QFileInfo follows symbolic links, so a link to a program or to a folder passes as well.
bool IsProgramOrFolder(const std::string& path) {
    const QFileInfo info(Q(path));
    // A folder is let through so that the dialog opens it instead of refusing it.
    return info.isDir() || (info.isFile() && info.isExecutable());
}

// Member pointers let the loops reach the separately named fields by index. The order must follow
// the field numbers, because TitleValue and CommandValue build the stored names from the same
// index; swapping two entries would load one target's text into another.
std::string COptionE::* const kTitles[COptionE::kTargets] = {
    &COptionE::m_strFwTitle1, &COptionE::m_strFwTitle2, &COptionE::m_strFwTitle3,
    &COptionE::m_strFwTitle4, &COptionE::m_strFwTitle5};
std::string COptionE::* const kCommands[COptionE::kTargets] = {
    &COptionE::m_strFwCommand1, &COptionE::m_strFwCommand2, &COptionE::m_strFwCommand3,
    &COptionE::m_strFwCommand4, &COptionE::m_strFwCommand5};

}  // namespace

COptionE::COptionE() : CPropertyPage(kCaption, kWidthDlu, kHeightDlu) {}

// The index goes into the table unchecked, so callers must keep it within 0 to 4.
std::string& COptionE::FwTitle(int index) { return this->*kTitles[index]; }
const std::string& COptionE::FwTitle(int index) const { return this->*kTitles[index]; }
std::string& COptionE::FwCommand(int index) { return this->*kCommands[index]; }
const std::string& COptionE::FwCommand(int index) const { return this->*kCommands[index]; }

void COptionE::LoadSettings() {
    m_nReferNum = mfc::GetProfileInt(kSettingsSection, kReferNumValue, 0);
    bool found = false;
    // A missing or empty value leaves the field as it was, so loading never clears a text that is
    // already there.
    auto load = [&found](const std::string& value, std::string& field) {
        std::string text = mfc::GetProfileString(kSettingsSection, value);
        if (text.empty()) return;
        field = std::move(text);
        found = true;
    };
    for (int i = 0; i < kTargets; ++i) {
        load(TitleValue(i), FwTitle(i));
        load(CommandValue(i), FwCommand(i));
    }
    if (found) m_bSendMenuDirty = 1;
}

int COptionE::ValidateTargets() {
    // The pairs are checked on the controls and taken into the fields only when
    // all are complete or empty: the send menu counts on that, so a refused
    // leave (and a Cancel after it) keeps the targets in force untouched.
    auto text = [this](int id, const std::string& field) {
        // A control that does not exist gives a null pointer here, and the field's own text is
        // then checked in its place.
        auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(id));
        return edit ? edit->text().toStdString() : field;
    };
    for (int i = 0; i < kTargets; ++i) {
        const bool noTitle = text(kRowIds[i].title, FwTitle(i)).empty();
        const bool noCommand = text(kRowIds[i].command, FwCommand(i)).empty();
        // Exactly one of the two is empty. A row with both empty is an unused target and passes.
        if (noTitle != noCommand) {
            QWidget* owner = GetSafeHwnd() ? GetSafeHwnd()->window() : nullptr;
            mfc::GetPrompter().MessageBox(S(ResString(ids::IDS_TARGET_INCOMPLETE)), S(ResString(ids::AFX_IDS_APP_TITLE)),
                                          mfc::MB_OK, owner);
            return 0;
        }
    }
    // Reached only when all five rows passed; this takes over the texts and also the selected
    // radio button.
    UpdateData(true);
    return 1;
}

void COptionE::SaveSettings() {
    // The reference target must be one that can be started.
    if (m_nReferNum >= 1 && m_nReferNum < kTargets && FwCommand(m_nReferNum).empty()) m_nReferNum = 0;
    // Target 0 also stands for "no usable choice" from the check above, so it is tested last.
    // Example: m_nReferNum is 1 and only index 3 has a command; the line above sets 0, command 1
    // is empty too, and the loop stops at 3. With no command anywhere the number stays 0.
    if (m_nReferNum == 0 && m_strFwCommand1.empty()) {
        for (int i = 1; i < kTargets; ++i) {
            if (!FwCommand(i).empty()) {
                m_nReferNum = i;
                break;
            }
        }
    }
    // The number may still be -1 when no button is selected; 0 is then passed, which is the
    // identifier of none of the radio buttons.
    const bool shown = m_nReferNum >= 0 && m_nReferNum < kTargets;
    CheckRadioButton(IDC_REFER_FIRST, IDC_REFER_LAST, shown ? IDC_REFER_FIRST + m_nReferNum : 0);

    mfc::WriteProfileInt(kSettingsSection, kReferNumValue, m_nReferNum);
    for (int i = 0; i < kTargets; ++i) {
        mfc::WriteProfileString(kSettingsSection, TitleValue(i), FwTitle(i));
        mfc::WriteProfileString(kSettingsSection, CommandValue(i), FwCommand(i));
    }
}

bool COptionE::OnSetActive() {
    // The extra buttons act on the zoom page only.
    if (auto* sheet = dynamic_cast<COptionSheet*>(GetParentSheet())) sheet->EnableExtraButtons(0);
    return CPropertyPage::OnSetActive();
}

bool COptionE::OnKillActive() {
    // Returning false here, before anything is written, refuses the leave. The extra buttons come
    // back only after the targets were accepted and saved.
    if (!ValidateTargets()) return false;
    SaveSettings();
    if (auto* sheet = dynamic_cast<COptionSheet*>(GetParentSheet())) sheet->EnableExtraButtons(1);
    return CPropertyPage::OnKillActive();
}

// Each target takes three grid rows: title, command and a gap, so index 2 uses rows 6, 7 and 8.
// The columns are radio button, label, edit and browse button; the title edit spans the last two.
void COptionE::CreateControls(QWidget* page) {
    auto* grid = new QGridLayout(page);
    grid->setColumnStretch(2, 1);
    const int rowGap = page->fontMetrics().height() / 2;
    for (int i = 0; i < kTargets; ++i) {
        const RowIds& ids = kRowIds[i];
        // All five radio buttons have the page as parent, which makes Qt treat them as one
        // exclusive group.
        auto* refer = new QRadioButton(page);
        SetDlgCtrlID(refer, ids.refer);
        auto* titleLabel = new QLabel(QString::fromUtf8(kTitleLabel), page);
        auto* title = new QLineEdit(page);
        SetDlgCtrlID(title, ids.title);
        auto* commandLabel = new QLabel(QString::fromUtf8(kCommandLabel), page);
        auto* command = new QLineEdit(page);
        SetDlgCtrlID(command, ids.command);
        auto* browse = new QPushButton(QString::fromUtf8(kBrowse), page);
        SetDlgCtrlID(browse, ids.browse);
        browse->setFixedWidth(browse->fontMetrics().horizontalAdvance(QString::fromUtf8(kBrowse)) +
                              4 * browse->fontMetrics().averageCharWidth());

        // Paths can be long: no limit, the fields scroll.
        title->setMaxLength(std::numeric_limits<int>::max());
        command->setMaxLength(std::numeric_limits<int>::max());
        titleLabel->setBuddy(title);
        commandLabel->setBuddy(command);
        // The row number is captured by value, since the loop variable is gone by the time of a
        // click. With the page as context the connection ends when the page is destroyed.
        QObject::connect(browse, &QPushButton::clicked, page, [this, i] { OnBrowse(i); });

        const int row = 3 * i;
        grid->addWidget(refer, row, 0, 2, 1, Qt::AlignVCenter);
        grid->addWidget(titleLabel, row, 1);
        grid->addWidget(title, row, 2, 1, 2);
        grid->addWidget(commandLabel, row + 1, 1);
        grid->addWidget(command, row + 1, 2);
        grid->addWidget(browse, row + 1, 3);
        // The last target needs no gap below it; the stretch row after the loop takes the spare
        // height.
        if (i + 1 < kTargets) grid->setRowMinimumHeight(row + 2, rowGap);
    }
    grid->setRowStretch(3 * kTargets, 1);
}

// FwTitle and FwCommand return references, so the same calls serve both directions. The radio
// range relies on consecutive identifiers in row order: 1041 is target 0, 1045 is target 4.
void COptionE::DoDataExchange(bool saveAndValidate) {
    for (int i = 0; i < kTargets; ++i) {
        DDX_Text(saveAndValidate, kRowIds[i].title, FwTitle(i));
        DDX_Text(saveAndValidate, kRowIds[i].command, FwCommand(i));
    }
    DDX_Radio(saveAndValidate, IDC_REFER_FIRST, IDC_REFER_LAST, m_nReferNum);
}

void COptionE::OnBrowse(int index) {
    mfc::FileDialogRequest request;
    request.kind = mfc::FileDialogRequest::Kind::Open;
    request.title = S(ResString(ids::IDS_TARGET_BROWSE_TITLE));
    request.filter = ProgramFilter();
    request.filterIndex = 1;
    request.fileMustExist = true;
    request.nameCheck = [](const std::string& path, int) { return IsProgramOrFolder(path); };
    request.owner = GetSafeHwnd() ? GetSafeHwnd()->window() : nullptr;
    const mfc::FileDialogResult result = mfc::GetPrompter().FileDialog(request);
    // A cancelled dialog leaves the text in the edit unchanged.
    if (!result.ok || result.paths.empty()) return;
    // Only the row's command edit; its field follows at the next data exchange.
    if (auto* command = qobject_cast<QLineEdit*>(GetDlgItem(kRowIds[index].command))) command->setText(Q(result.paths.front()));
}

}  // namespace kivrel
