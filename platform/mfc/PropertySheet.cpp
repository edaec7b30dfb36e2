/*
 * Runs a modal dialog of tabbed pages in which the shown page is asked before it is left. DoModal
 * builds the window with empty tabs, enters the start page and runs the event loop. Clicks and
 * keys on the tabs end in SetActivePage, which calls the old page's OnKillActive and then Enter,
 * where the new page's controls are made on its first visit. OK and Apply share LeaveAndApply, and
 * a page's window_ tells which pages have been visited and so take part in applying and
 * cancelling.
 */
#include "mfc/PropertySheet.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <functional>

#include "mfc/Prompter.h"

namespace mfc {
namespace {

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

using PageRequest = std::function<void(int)>;

// A tab bar whose changes of tab by the user go through the sheet, so that the
// shown page can refuse to be left before anything changes on the screen.
class SheetTabBar : public QTabBar {
public:
    explicit SheetTabBar(PageRequest request) : request_(std::move(request)) {}

protected:
    // A left press on another tab becomes a request and never reaches QTabBar, which would switch
    // at once. Presses on the current tab or beside the tabs (tabAt gives -1) keep Qt's handling.
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) {
            const int index = tabAt(event->position().toPoint());
            if (index >= 0 && index != currentIndex()) {
                event->accept();
                request_(index);
                return;
            }
        }
        QTabBar::mousePressEvent(event);
    }

    void keyPressEvent(QKeyEvent* event) override {
        int step = event->key() == Qt::Key_Left ? -1 : event->key() == Qt::Key_Right ? 1 : 0;
        if (step == 0) {
            QTabBar::keyPressEvent(event);
            return;
        }
        // In a mirrored bar the next tab lies to the left, so Left must raise the index there.
        if (isRightToLeft()) step = -step;
        const int index = currentIndex() + step;
        // The arrow keys stop at both ends, unlike Ctrl+Tab. The key is consumed even when there
        // is no further tab.
        if (index >= 0 && index < count()) request_(index);
        event->accept();
    }

    // The wheel does not turn pages: a page must not be left by accident.
    void wheelEvent(QWheelEvent* event) override { event->ignore(); }

private:
    PageRequest request_;
};

// QTabWidget switches pages on Ctrl+Tab by itself, so the key is caught here and sent through the
// same request as a click.
class SheetTabs : public QTabWidget {
public:
    SheetTabs(const PageRequest& request, QWidget* parent) : QTabWidget(parent), request_(request) {
        // Qt requires the tab bar to be replaced before the first tab is added.
        setTabBar(new SheetTabBar(request));
    }

protected:
    // Ctrl+Tab and Ctrl+Shift+Tab turn the pages, round the end.
    void keyPressEvent(QKeyEvent* event) override {
        const bool tab = event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab;
        if (tab && (event->modifiers() & Qt::ControlModifier) && count() > 1) {
            // Qt can report Shift+Tab as Key_Backtab or as Key_Tab with the Shift modifier, so
            // both count as backwards.
            const bool back = event->key() == Qt::Key_Backtab || (event->modifiers() & Qt::ShiftModifier);
            // Going back adds count() - 1 so that the sum never turns negative: of three pages,
            // back from 0 gives (0 + 2) % 3 = 2, and forward from 2 gives 3 % 3 = 0.
            request_((currentIndex() + (back ? count() - 1 : 1)) % count());
            event->accept();
            return;
        }
        QTabWidget::keyPressEvent(event);
    }

private:
    PageRequest request_;
};

}  // namespace

// The sheet's window: Enter, Escape and the close box go through the sheet's
// own OK and Cancel handling.
class CPropertySheet::Window : public QDialog {
public:
    Window(CPropertySheet& sheet, QWidget* parent) : QDialog(parent), sheet_(sheet) {}
    void accept() override { sheet_.OnOk(); }
    void reject() override { sheet_.OnCancelSheet(); }
    // Really ends the dialog. It calls done() directly because accept() and reject() lead back
    // into the sheet, which calls this method once its pages have been dealt with.
    void Close(int result) { QDialog::done(result); }

private:
    CPropertySheet& sheet_;
};

// ---- CPropertyPage ----

CPropertyPage::CPropertyPage(std::string caption, int widthDlu, int heightDlu)
    : caption_(std::move(caption)), templateDlu_(widthDlu, heightDlu) {}

CPropertyPage::~CPropertyPage() = default;

// Finds a control by its object name, where SetDlgCtrlID stores the ID as a decimal number. The
// result is null until EnsureBuilt has given the page its window.
QWidget* CPropertyPage::GetDlgItem(int id) const {
    return window_ ? window_->findChild<QWidget*>(QString::number(id)) : nullptr;
}

// True tells only that an exchange took place, false that the page has no window yet; neither is a
// verdict on the values.
bool CPropertyPage::UpdateData(bool saveAndValidate) {
    if (!window_) return false;
    DoDataExchange(saveAndValidate);
    return true;
}

// Clears the other buttons of the range before checking the chosen one. A checkId outside the
// range leaves the whole group unchecked, which DDX_Radio uses.
void CPropertyPage::CheckRadioButton(int firstId, int lastId, int checkId) {
    for (int id = firstId; id <= lastId; ++id) {
        auto* button = qobject_cast<QAbstractButton*>(GetDlgItem(id));
        if (!button || id == checkId || !button->isChecked()) continue;
        // An auto-exclusive button cannot be cleared while it is the checked one.
        const bool exclusive = button->autoExclusive();
        button->setAutoExclusive(false);
        button->setChecked(false);
        button->setAutoExclusive(exclusive);
    }
    if (checkId >= firstId && checkId <= lastId)
        if (auto* button = qobject_cast<QAbstractButton*>(GetDlgItem(checkId))) button->setChecked(true);
}

// Returns 0 when nothing is checked, so 0 cannot serve as the ID of a button in the group.
int CPropertyPage::GetCheckedRadioButton(int firstId, int lastId) const {
    for (int id = firstId; id <= lastId; ++id) {
        auto* button = qobject_cast<QAbstractButton*>(GetDlgItem(id));
        if (button && button->isChecked()) return id;
    }
    return 0;
}

// May be called before the page belongs to a sheet or the window exists; the flag is then merely
// kept, and BuildWindow takes it into account for the Apply button.
void CPropertyPage::SetModified(bool changed) {
    modified_ = changed;
    if (sheet_) sheet_->UpdateApplyButton();
}

bool CPropertyPage::OnSetActive() { return true; }

// Copies the controls into the page's members and allows the change. An override that returns
// false keeps the page in front and also stops OK and Apply.
bool CPropertyPage::OnKillActive() {
    UpdateData(true);
    return true;
}

// Called for each visited page on OK and Apply, not just the shown one. An override that returns
// false ends the round and brings its page to the front.
bool CPropertyPage::OnApply() {
    OnOK();
    return true;
}

void CPropertyPage::OnOK() {}
void CPropertyPage::OnCancel() {}

// Runs once per window, after CreateControls, and fills the controls from the page's members.
bool CPropertyPage::OnInitDialog() {
    UpdateData(false);
    return true;
}

void CPropertyPage::DoDataExchange(bool) {}

void CPropertyPage::DDX_Text(bool saveAndValidate, int id, std::string& value) {
    auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(id));
    if (!edit) return;
    if (saveAndValidate)
        value = edit->text().toStdString();
    else
        edit->setText(Q(value));
}

// The value is the button's position in the group, not its ID: with IDs 100 to 102, a checked 101
// is stored as 1, and no checked button as -1.
void CPropertyPage::DDX_Radio(bool saveAndValidate, int firstId, int lastId, int& value) {
    if (saveAndValidate) {
        const int checked = GetCheckedRadioButton(firstId, lastId);
        value = checked ? checked - firstId : -1;
    } else {
        const bool inRange = value >= 0 && value <= lastId - firstId;
        // lastId + 1 lies outside the group on purpose, so that a value such as -1 clears all its
        // buttons.
        CheckRadioButton(firstId, lastId, inRange ? firstId + value : lastId + 1);
    }
}

void CPropertyPage::SetDlgCtrlID(QWidget* control, int id) { control->setObjectName(QString::number(id)); }

int CPropertyPage::GetDlgCtrlID(const QWidget* control) {
    bool ok = false;
    const int id = control ? control->objectName().toInt(&ok) : 0;
    return ok ? id : 0;
}

QSize CPropertyPage::MapDialogRect(const QWidget* widget, int cxDlu, int cyDlu) {
    // A dialog unit is a quarter of the font's average character width and an
    // eighth of its height, the average taken over the Latin letters.
    const QFontMetrics fm(widget->font());
    // The integer steps round the average to the nearest pixel: 390 pixels for the 52 letters give
    // 390 / 26 = 15 and (15 + 1) / 2 = 8, for an exact average of 7.5.
    const int letters = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    const int baseX = (letters / 26 + 1) / 2;
    const int baseY = fm.height();
    // Adding half the divisor rounds to nearest: with baseX 7, a width of 50 units gives (350 + 2)
    // / 4 = 88 pixels.
    return QSize((cxDlu * baseX + 2) / 4, (cyDlu * baseY + 4) / 8);
}

// ---- CPropertySheet ----

CPropertySheet::CPropertySheet(std::string caption, QWidget* parent, int selectPage)
    : title_(std::move(caption)), parent_(parent), startPage_(selectPage) {}

// Pages are not deleted here; they stay with whoever added them.
CPropertySheet::~CPropertySheet() { delete window_.data(); }

// Keeps only the pointer, so the page must live as long as the sheet uses it. Pages belong in
// before DoModal, since BuildWindow makes one tab for each and page and tab share the same index.
void CPropertySheet::AddPage(CPropertyPage* page) {
    page->sheet_ = this;
    pages_.push_back(page);
}

CPropertyPage* CPropertySheet::GetPage(int index) const {
    return index >= 0 && index < GetPageCount() ? pages_[static_cast<size_t>(index)] : nullptr;
}

int CPropertySheet::GetPageIndex(const CPropertyPage* page) const {
    auto it = std::find(pages_.begin(), pages_.end(), page);
    return it == pages_.end() ? -1 : static_cast<int>(it - pages_.begin());
}

CPropertyPage* CPropertySheet::GetActivePage() const { return window_ ? GetPage(active_) : nullptr; }

// Before the window exists this just chooses the start page. Later it returns false if the old
// page refuses to be left or the new one refuses to be entered; asking for the shown page succeeds
// without calling either.
bool CPropertySheet::SetActivePage(int index) {
    if (!GetPage(index)) return false;
    if (!window_) {
        startPage_ = index;
        return true;
    }
    if (index == active_) return true;
    if (!pages_[static_cast<size_t>(active_)]->OnKillActive()) return false;
    return Enter(index, active_);
}

void CPropertySheet::SetTitle(const std::string& title) {
    title_ = title;
    if (window_) window_->setWindowTitle(Q(title_));
}

QWidget* CPropertySheet::GetDlgItem(int id) const {
    return window_ ? window_->findChild<QWidget*>(QString::number(id)) : nullptr;
}

// Has an effect only while the window exists, so the sheet's OnInitDialog is a fitting place to
// call it. The font is set before the widths are measured, as it changes the size hint.
void CPropertySheet::AddExtraButton(QPushButton* button) {
    if (!window_) return;
    if (QWidget* ok = GetDlgItem(IDOK)) button->setFont(ok->font());
    extraRow_->addWidget(button);
    buttons_.emplace_back(button);
    EqualizeButtons();
}

bool CPropertySheet::OnInitDialog() { return true; }

int CPropertySheet::DoModal() {
    if (window_ || pages_.empty()) return IDCANCEL;
    BuildWindow();
    // An index out of range moves to the nearest page: with three pages, 7 becomes 2 and -1
    // becomes 0.
    active_ = std::clamp(startPage_, 0, GetPageCount() - 1);
    // There is no earlier page to fall back on, so the start page stays even if its OnSetActive
    // returns false.
    Enter(active_, -1);
    int result = IDCANCEL;
    // If OnInitDialog returns false, the dialog is never run and the result is IDCANCEL.
    if (OnInitDialog()) result = window_->exec();
    delete window_.data();  // takes the pages' controls with it
    for (CPropertyPage* page : pages_) page->modified_ = false;
    buttons_.clear();
    return result == IDOK ? IDOK : IDCANCEL;
}

void CPropertySheet::BuildWindow() {
    auto* window = new Window(*this, parent_ ? parent_ : QApplication::activeWindow());
    window_ = window;
    window->setWindowTitle(Q(title_));

    auto* tabs = new SheetTabs([this](int index) { SetActivePage(index); }, window);
    tabs_ = tabs;
    for (CPropertyPage* page : pages_) {
        auto* pageWindow = new QWidget;
        tabs->addTab(pageWindow, Q(page->caption_));
        // Every page is as large as its template from the start, so that the
        // sheet does not grow when a larger page is first shown.
        pageWindow->setMinimumSize(
            CPropertyPage::MapDialogRect(pageWindow, page->templateDlu_.width(), page->templateDlu_.height()));
    }
    // Connected only after the tabs are in place, because adding the first one already changes the
    // current index. Changes made by ShowTab are kept out by switching_.
    QObject::connect(tabs, &QTabWidget::currentChanged, window, [this](int index) {
        if (!switching_) OnTabChangedElsewhere(index);
    });

    auto* ok = new QPushButton(QStringLiteral("OK"));
    CPropertyPage::SetDlgCtrlID(ok, IDOK);
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, window, [this] { OnOk(); });
    auto* cancel = new QPushButton(QStringLiteral("Abbrechen"));
    CPropertyPage::SetDlgCtrlID(cancel, IDCANCEL);
    QObject::connect(cancel, &QPushButton::clicked, window, [this] { OnCancelSheet(); });

    auto* buttonRow = new QHBoxLayout;
    extraRow_ = new QHBoxLayout;
    buttonRow->addLayout(extraRow_);
    buttonRow->addStretch(1);
    buttonRow->addWidget(ok);
    buttonRow->addWidget(cancel);
    buttons_ = {ok, cancel};
    if (hasApplyButton_) {
        auto* apply = new QPushButton(QString::fromUtf8("Übernehmen"));
        CPropertyPage::SetDlgCtrlID(apply, ID_APPLY_NOW);
        QObject::connect(apply, &QPushButton::clicked, window, [this] { OnApplyNow(); });
        buttonRow->addWidget(apply);
        buttons_.emplace_back(apply);
    }
    auto* layout = new QVBoxLayout(window);
    layout->addWidget(tabs);
    layout->addLayout(buttonRow);
    EqualizeButtons();
    UpdateApplyButton();
}

// Gives all buttons the width of the widest. It measures size hints, not current widths, so it can
// run again after a button is added.
void CPropertySheet::EqualizeButtons() {
    int width = 0;
    for (const auto& button : buttons_)
        if (button) width = std::max(width, button->sizeHint().width());
    for (const auto& button : buttons_)
        if (button) button->setFixedWidth(width);
}

void CPropertySheet::UpdateApplyButton() {
    QWidget* apply = GetDlgItem(ID_APPLY_NOW);
    if (!apply) return;
    apply->setEnabled(std::any_of(pages_.begin(), pages_.end(), [](const CPropertyPage* p) { return p->modified_; }));
}

void CPropertySheet::EnsureBuilt(int index) {
    CPropertyPage* page = pages_[static_cast<size_t>(index)];
    if (page->window_) return;
    // Set before CreateControls and OnInitDialog, since GetDlgItem and UpdateData do nothing
    // without it.
    page->window_ = tabs_->widget(index);
    page->CreateControls(page->window_);
    page->OnInitDialog();
}

void CPropertySheet::ShowTab(int index) {
    // setCurrentIndex emits currentChanged before it returns; without the flag the sheet's own
    // switch would be treated as a foreign one and undone.
    switching_ = true;
    tabs_->setCurrentIndex(index);
    switching_ = false;
    active_ = index;
}

bool CPropertySheet::Enter(int index, int cameFrom) {
    // Built while its tab is still hidden, so that the new controls show and
    // are laid out together with the page.
    EnsureBuilt(index);
    ShowTab(index);
    if (pages_[static_cast<size_t>(index)]->OnSetActive()) return true;
    // The page that was left is shown again and gets OnSetActive to balance its OnKillActive. With
    // cameFrom -1 the refusing page stays in front.
    if (cameFrom >= 0 && cameFrom != index) {
        ShowTab(cameFrom);
        pages_[static_cast<size_t>(cameFrom)]->OnSetActive();
    }
    return false;
}

void CPropertySheet::OnTabChangedElsewhere(int index) {
    // The tab changed by a way the tab bar does not route (accessibility, a
    // direct call): undo it and ask again through the leave and enter steps.
    ShowTab(active_);
    SetActivePage(index);
}

// Only the shown page is asked to leave; the other visited ones were asked when the user left
// them. Pages never visited have no controls and are skipped. If the third of four visited pages
// refuses, the first two have already been applied and the fourth is not asked.
bool CPropertySheet::LeaveAndApply() {
    if (!pages_[static_cast<size_t>(active_)]->OnKillActive()) return false;
    for (int i = 0; i < GetPageCount(); ++i) {
        CPropertyPage* page = pages_[static_cast<size_t>(i)];
        if (page->window_ && !page->OnApply()) {
            Enter(i, -1);
            return false;
        }
    }
    return true;
}

void CPropertySheet::OnOk() {
    if (window_ && LeaveAndApply()) static_cast<Window*>(window_.data())->Close(IDOK);
}

void CPropertySheet::OnApplyNow() {
    if (!LeaveAndApply()) return;
    // Cleared before the page is entered again, so that a SetModified call in its OnSetActive is
    // not lost.
    for (CPropertyPage* page : pages_) page->modified_ = false;
    UpdateApplyButton();
    // The shown page was left for the apply; it is entered again.
    Enter(active_, -1);
}

// Cancelling cannot be refused: OnKillActive is not called, and the visited pages are merely told.
void CPropertySheet::OnCancelSheet() {
    if (!window_) return;
    for (CPropertyPage* page : pages_)
        if (page->window_) page->OnCancel();
    static_cast<Window*>(window_.data())->Close(IDCANCEL);
}

}  // namespace mfc
