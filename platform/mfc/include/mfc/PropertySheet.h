// Property sheets on Qt: a modal dialog with one tab per page, OK and Cancel,
// an optional standard apply button and room for buttons of the caller's own.
//
// Pages are plain objects that outlive the sheet's window: their fields hold
// the values, their controls exist only while the sheet is shown and are built
// again at every showing, when the page is first shown. Every change of page
// runs the shown page's leave step (which may refuse) before the new page's
// enter step; OK runs the shown page's leave step too, then every built page's
// apply step. Data exchange is explicit: UpdateData(true) copies the controls
// into the fields, UpdateData(false) the fields into the controls.
//
// Controls carry their numeric identifier as object name ("1018"), so that
// code and tests find them by number.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QPushButton>
#include <QSize>
#include <QTabWidget>
#include <QWidget>
#include <string>
#include <vector>

class QHBoxLayout;

namespace mfc {

class CPropertySheet;

// Identifier of the sheet's standard apply button (OK and Cancel are IDOK and IDCANCEL).
constexpr int ID_APPLY_NOW = 0x3021;

class CPropertyPage {
public:
    // `caption` is the tab's text; the page is at least widthDlu x heightDlu
    // dialog units large (units of the page's font, as dialog templates are).
    CPropertyPage(std::string caption, int widthDlu, int heightDlu);
    virtual ~CPropertyPage();
    CPropertyPage(const CPropertyPage&) = delete;
    CPropertyPage& operator=(const CPropertyPage&) = delete;

    const std::string& GetCaption() const { return caption_; }
    // The page's window while its controls exist, else null.
    QWidget* GetSafeHwnd() const { return window_; }
    CPropertySheet* GetParentSheet() const { return sheet_; }
    // The control with identifier `id`, or null (also while the page has no window).
    QWidget* GetDlgItem(int id) const;

    // Copies the controls into the fields (true) or the fields into the
    // controls (false). Does nothing while the page has no window.
    bool UpdateData(bool saveAndValidate = true);

    // Checks radio button `checkId` and clears the others of firstId..lastId;
    // an identifier outside the range clears them all.
    void CheckRadioButton(int firstId, int lastId, int checkId);
    // The checked button of firstId..lastId, or 0.
    int GetCheckedRadioButton(int firstId, int lastId) const;

    // Marks the page changed, which enables the standard apply button.
    void SetModified(bool changed = true);

    // Enter step: the page is about to be shown. False sends the sheet back to
    // the page shown before.
    virtual bool OnSetActive();
    // Leave step: another page is chosen, or OK or the apply button is
    // pressed while this page is shown. False keeps the page shown and the
    // sheet open. The default copies the controls into the fields.
    virtual bool OnKillActive();
    // Apply step, for every page built in this showing, at OK and at the apply
    // button. False keeps the sheet open on this page. The default calls OnOK.
    virtual bool OnApply();
    virtual void OnOK();
    // The sheet is cancelled; called for every page built in this showing.
    virtual void OnCancel();

    // Tags a control with its identifier; the identifier of a tagged control, or 0.
    static void SetDlgCtrlID(QWidget* control, int id);
    static int GetDlgCtrlID(const QWidget* control);
    // Dialog units of `widget`'s font in pixels.
    static QSize MapDialogRect(const QWidget* widget, int cxDlu, int cyDlu);

protected:
    // Builds the page's controls inside `page`, the page's window.
    virtual void CreateControls(QWidget* page) = 0;
    // After CreateControls; the default fills the controls from the fields.
    virtual bool OnInitDialog();
    // Moves every field to or from its control, with the helpers below.
    virtual void DoDataExchange(bool saveAndValidate);
    // A line edit's text and a field.
    void DDX_Text(bool saveAndValidate, int id, std::string& value);
    // The radio group firstId..lastId and the index of its checked button
    // (-1 when none is checked; out-of-range values check none).
    void DDX_Radio(bool saveAndValidate, int firstId, int lastId, int& value);

private:
    friend class CPropertySheet;
    std::string caption_;
    QSize templateDlu_;
    CPropertySheet* sheet_ = nullptr;
    QPointer<QWidget> window_;
    bool modified_ = false;
};

class CPropertySheet {
public:
    explicit CPropertySheet(std::string caption = {}, QWidget* parent = nullptr, int selectPage = 0);
    virtual ~CPropertySheet();
    CPropertySheet(const CPropertySheet&) = delete;
    CPropertySheet& operator=(const CPropertySheet&) = delete;

    // Adds a page (not owned) as the last tab.
    void AddPage(CPropertyPage* page);
    int GetPageCount() const { return static_cast<int>(pages_.size()); }
    CPropertyPage* GetPage(int index) const;
    int GetPageIndex(const CPropertyPage* page) const;
    // The page shown, or null while the sheet is not shown.
    CPropertyPage* GetActivePage() const;
    int GetActiveIndex() const { return window_ ? active_ : startPage_; }
    // Shows page `index` through the leave and enter steps; false when refused.
    // Before the sheet is shown it chooses the first page shown.
    bool SetActivePage(int index);

    // The window title, shown as it stands.
    void SetTitle(const std::string& title);
    const std::string& GetTitle() const { return title_; }
    // The sheet goes without the standard apply button (set before DoModal).
    void RemoveApplyButton() { hasApplyButton_ = false; }

    // Shows the sheet modally; IDOK or IDCANCEL.
    int DoModal();

    // The sheet's window while it is shown, else null.
    QDialog* GetSafeHwnd() const { return window_; }
    // A button of the sheet (IDOK, IDCANCEL, ID_APPLY_NOW, or an added one) or a control of a page.
    QWidget* GetDlgItem(int id) const;
    QTabWidget* GetTabControl() const { return tabs_; }
    // Adds a push button at the left end of the button row, with the OK
    // button's font and the same size as the sheet's own buttons.
    void AddExtraButton(QPushButton* button);

protected:
    // Runs each time the sheet is shown, after its own set-up (window,
    // buttons, first page shown). False closes it again at once.
    virtual bool OnInitDialog();

private:
    class Window;
    void BuildWindow();
    void EnsureBuilt(int index);
    void ShowTab(int index);
    bool Enter(int index, int cameFrom);
    void OnTabChangedElsewhere(int index);
    bool LeaveAndApply();
    void OnOk();
    void OnApplyNow();
    void OnCancelSheet();
    void UpdateApplyButton();
    void EqualizeButtons();

    std::string title_;
    QWidget* parent_;
    int startPage_;
    bool hasApplyButton_ = true;
    std::vector<CPropertyPage*> pages_;
    int active_ = 0;
    bool switching_ = false;
    QPointer<QDialog> window_;
    QPointer<QTabWidget> tabs_;
    QHBoxLayout* extraRow_ = nullptr;
    std::vector<QPointer<QPushButton>> buttons_;

    friend class CPropertyPage;
};

}  // namespace mfc
