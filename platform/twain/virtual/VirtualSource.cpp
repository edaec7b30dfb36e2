// The virtual scanner: a TWAIN data source that makes test pages, so that the
// program scans on a machine without a scanner, and that tests script through
// a scenario file (Scenario.h).

#include "PageMaker.h"
#include "Scanner.h"
#include "Scenario.h"
#include "ScannerDialog.h"
#include "twain/Capability.h"
#include "twain/DataSource.h"
#include "win32/WindowMessages.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

namespace twain::virtual_scanner {

namespace {

// Fills the whole structure from scratch, so nothing the caller left in it survives. The id is the
// caller's to choose: MSG_GET passes the id given at open, or 0 while the source is closed.
void OwnIdentity(TW_IDENTITY* identity, TW_UINT32 id) {
    *identity = TW_IDENTITY{};
    identity->Id = id;
    identity->Version.MajorNum = 1;
    identity->Version.MinorNum = 0;
    identity->Version.Language = TWLG_GERMAN;
    identity->Version.Country = TWCY_GERMANY;
    std::strcpy(identity->Version.Info, "1.0");
    identity->ProtocolMajor = 1;
    identity->ProtocolMinor = 9;
    identity->SupportedGroups = DG_CONTROL | DG_IMAGE;
    std::strcpy(identity->Manufacturer, "kivrel");
    std::strcpy(identity->ProductFamily, "Virtuelle Geräte");
    std::strcpy(identity->ProductName, kProductName);
}

TW_UINT32 Fix(double value) { return DoubleToItem(TWTY_FIX32, value); }

// The capabilities a freshly opened source has before the scenario's containers replace some.
// Other methods look several of these up with at(), which throws on a missing key, so an entry
// used that way must not be removed here.
std::map<TW_UINT16, Capability> DefaultCapabilities() {
    std::map<TW_UINT16, Capability> caps;
    auto add = [&](Capability c) { caps.insert_or_assign(c.Cap(), std::move(c)); };
    auto boolean = [](TW_UINT32 v) { return (v & 0xffff) <= 1; };

    Capability count = Capability::OneValue(CAP_XFERCOUNT, TWTY_INT16, 0xffff);  // -1: every page
    // The item is read as a signed 16-bit number: 0xffff is -1 and passes, as does 1 or more,
    // while 0 and -2 are refused.
    count.AcceptWhen([](TW_UINT32 v) {
        const auto n = static_cast<TW_INT16>(v & 0xffff);
        return n == -1 || n >= 1;
    });
    add(count);
    add(Capability::Enumeration(ICAP_PIXELTYPE, TWTY_UINT16, {TWPT_BW, TWPT_GRAY, TWPT_RGB}));
    add(Capability::Enumeration(ICAP_UNITS, TWTY_UINT16, {TWUN_INCHES, TWUN_CENTIMETERS, TWUN_PIXELS}));
    add(Capability::Range(ICAP_XRESOLUTION, TWTY_FIX32, Fix(50), Fix(600), Fix(1), Fix(200)));
    add(Capability::Range(ICAP_YRESOLUTION, TWTY_FIX32, Fix(50), Fix(600), Fix(1), Fix(200)));
    add(Capability::Enumeration(ICAP_PIXELFLAVOR, TWTY_UINT16, {TWPF_CHOCOLATE, TWPF_VANILLA}));
    add(Capability::Range(ICAP_THRESHOLD, TWTY_FIX32, Fix(0), Fix(255), Fix(1), Fix(128)));
    Capability feeder = Capability::OneValue(CAP_FEEDERENABLED, TWTY_BOOL, TW_TRUE);
    feeder.AcceptWhen(boolean);
    add(feeder);
    Capability autoFeed = Capability::OneValue(CAP_AUTOFEED, TWTY_BOOL, TW_TRUE);
    autoFeed.AcceptWhen(boolean);
    add(autoFeed);
    return caps;
}

// Holds the one connection and its TWAIN state: 3 closed, 4 open, 5 enabled, 6 pages ready, 7 page
// handed over. Calls enter through Entry, and Dispatch checks the state before acting. The dialog
// calls back into Scan and RequestClose, which reach the application through posted messages.
class Source {
public:
    // The static source can outlive the application object, and a widget must not be destroyed
    // without one, so the dialog is then left alone.
    ~Source() {
        if (QCoreApplication::instance()) delete dialog_.data();
    }

    TW_UINT16 Entry(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
        // Status is answered before Dispatch, so that asking for the condition code does not
        // overwrite it.
        if (dg == DG_CONTROL && dat == DAT_STATUS && msg == MSG_GET) {
            if (!data) return TWRC_FAILURE;
            *static_cast<TW_STATUS*>(data) = TW_STATUS{condition_, 0};
            return TWRC_SUCCESS;
        }
        TW_UINT16 cc = TWCC_SUCCESS;
        // Null data is refused here for every other request, which is why Dispatch can dereference
        // it without a test.
        const TW_UINT16 rc = data ? Dispatch(dg, dat, msg, data, &cc) : (cc = TWCC_BADVALUE, TWRC_FAILURE);
        // Only a failure keeps its code; success, cancel, a finished transfer or an event result
        // sets the condition back to success.
        condition_ = rc == TWRC_FAILURE ? cc : TWCC_SUCCESS;
        return rc;
    }

private:
    TW_UINT16 Dispatch(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data, TW_UINT16* cc) {
        auto fail = [cc](TW_UINT16 code) {
            *cc = code;
            return TWRC_FAILURE;
        };
        auto in = [this](int low, int high) { return state_ >= low && state_ <= high; };
        if (dg == DG_CONTROL && dat == DAT_IDENTITY) {
            auto* identity = static_cast<TW_IDENTITY*>(data);
            switch (msg) {
                case MSG_GET: OwnIdentity(identity, state_ >= 4 ? id_ : 0); return TWRC_SUCCESS;
                // A second open finds the state above 3 and is refused, as there is a single
                // source with a single set of capabilities.
                case MSG_OPENDS: return state_ == 3 ? Open(identity, cc) : fail(TWCC_MAXCONNECTIONS);
                case MSG_CLOSEDS:
                    if (state_ != 4) return fail(TWCC_SEQERROR);
                    state_ = 3;
                    caps_.clear();
                    return TWRC_SUCCESS;
                default: return fail(TWCC_BADPROTOCOL);  // one identity: no list
            }
        }
        if (dg == DG_CONTROL && dat == DAT_CAPABILITY) {
            if (!in(4, 7)) return fail(TWCC_SEQERROR);
            auto& request = *static_cast<TW_CAPABILITY*>(data);
            const bool changes = msg == MSG_SET || msg == MSG_RESET;
            // Capabilities may be read from state 4 to 7 but changed only in state 4, so the
            // application cannot alter a page's format once the source is enabled.
            if (changes && state_ != 4) return fail(TWCC_SEQERROR);
            auto cap = caps_.find(request.Cap);
            if (cap == caps_.end()) return fail(TWCC_BADCAP);
            // Every message but MSG_SET and MSG_RESET uses the fail_get table, and MSG_RESET skips
            // both tables. The capability is looked up first, so a scripted failure for one the
            // source lacks still yields TWCC_BADCAP.
            const auto& failures = msg == MSG_SET ? scenario_.refuseSet : scenario_.failGet;
            if (msg != MSG_RESET)
                if (auto f = failures.find(request.Cap); f != failures.end()) return fail(f->second);
            return cap->second.Serve(msg, request, cc);
        }
        if (dg == DG_CONTROL && dat == DAT_USERINTERFACE) {
            if (msg == MSG_ENABLEDS) return state_ == 4 ? Enable(*static_cast<TW_USERINTERFACE*>(data), cc) : fail(TWCC_SEQERROR);
            if (msg == MSG_DISABLEDS) {
                if (state_ != 5) return fail(TWCC_SEQERROR);
                // Deleting clears the QPointer, so later tests of dialog_ see null. Without a
                // dialog this deletes null, which does nothing.
                delete dialog_.data();
                state_ = 4;
                return TWRC_SUCCESS;
            }
            return fail(TWCC_BADPROTOCOL);
        }
        if (dg == DG_CONTROL && dat == DAT_EVENT && msg == MSG_PROCESSEVENT) {
            if (!in(5, 7)) return fail(TWCC_SEQERROR);
            return ProcessEvent(*static_cast<TW_EVENT*>(data));
        }
        if (dg == DG_CONTROL && dat == DAT_PENDINGXFERS) {
            if (!in(6, 7)) return fail(TWCC_SEQERROR);
            auto& pending = *static_cast<TW_PENDINGXFERS*>(data);
            pending.Reserved = 0;
            switch (msg) {
                case MSG_GET: pending.Count = pending_; return TWRC_SUCCESS;
                case MSG_ENDXFER: return EndTransfer(pending, cc);
                case MSG_RESET:
                    // In state 7 the current page must first be ended with MSG_ENDXFER.
                    if (state_ != 6) return fail(TWCC_SEQERROR);
                    pending.Count = 0;
                    // The batch ends before the scripted failure is returned, so the state is 5
                    // whichever result the caller gets.
                    EndBatch();
                    return scenario_.failReset ? fail(scenario_.failReset) : TWRC_SUCCESS;
                default: return fail(TWCC_BADPROTOCOL);
            }
        }
        if (dg == DG_IMAGE && dat == DAT_IMAGEINFO && msg == MSG_GET) {
            if (!in(6, 7)) return fail(TWCC_SEQERROR);
            if (scenario_.failImageInfo) return fail(scenario_.failImageInfo);
            *static_cast<TW_IMAGEINFO*>(data) = ImageInfo();
            return TWRC_SUCCESS;
        }
        if (dg == DG_IMAGE && dat == DAT_IMAGENATIVEXFER && msg == MSG_GET) {
            // A page can be fetched only in state 6; after a transfer the state is 7 until
            // MSG_ENDXFER moves on.
            if (state_ != 6) return fail(TWCC_SEQERROR);
            return Transfer(static_cast<TW_HANDLE*>(data), cc);
        }
        return fail(TWCC_BADPROTOCOL);
    }

    // Every failure returns before a member is changed, so the source stays in state 3 and can be
    // opened again. The scenario is read anew at each open.
    TW_UINT16 Open(TW_IDENTITY* identity, TW_UINT16* cc) {
        std::string error;
        std::optional<Scenario> scenario = LoadScenario(&error);
        if (!scenario) {
            std::fprintf(stderr, "virtual scanner: %s\n", error.c_str());
            *cc = TWCC_BADVALUE;
            return TWRC_FAILURE;
        }
        if (scenario->failOpen) {
            *cc = scenario->failOpen;
            return TWRC_FAILURE;
        }
        scenario_ = std::move(*scenario);
        caps_ = DefaultCapabilities();
        // A scripted container replaces the default one whole, including its acceptance test.
        // Nothing is removed, so the default keys all remain present.
        for (const auto& [cap, container] : scenario_.containers) caps_.insert_or_assign(cap, container);
        id_ = identity->Id;
        pagesMade_ = 0;
        state_ = 4;
        return TWRC_SUCCESS;
    }

    TW_UINT16 Enable(TW_USERINTERFACE& ui, TW_UINT16* cc) {
        // Failures are settled before the state changes, so a failed enable leaves the source in
        // state 4.
        if (scenario_.failEnable) {
            *cc = scenario_.failEnable;
            return TWRC_FAILURE;
        }
        const bool showUI = ui.ShowUI != 0;
        if (showUI && !qobject_cast<QApplication*>(QCoreApplication::instance())) {
            *cc = TWCC_BUMMER;
            return TWRC_FAILURE;
        }
        ui.ModalUI = TW_FALSE;
        parent_ = static_cast<QWidget*>(ui.hParent);
        // A new number for each enable marks its messages: one posted under serial 1 no longer
        // matches after the next enable has made it 2.
        ++serial_;
        state_ = 5;
        if (showUI) {
            dialog_ = new ScannerDialog(parent_, DialogSetup(), [this](const ScanChoices& c) { Scan(c); },
                                        [this] { RequestClose(); });
            dialog_->show();
        }
        // Without a dialog nobody can press a scan button, so the batch starts at once. This comes
        // last because StartBatch needs state 5, the parent for its message and the dialog to mark
        // busy.
        if (scenario_.autoScan || !showUI) StartBatch(scenario_.pages);
        return TWRC_SUCCESS;
    }

    // Offers the user what the capabilities accept at this moment, including changes the
    // application made in state 4.
    ScannerDialog::Setup DialogSetup() const {
        ScannerDialog::Setup setup;
        setup.pages = scenario_.pages;
        const Capability& type = caps_.at(ICAP_PIXELTYPE);
        setup.pixelType = static_cast<TW_UINT16>(type.Current());
        for (TW_UINT16 t : {TWPT_BW, TWPT_GRAY, TWPT_RGB})
            if (type.Accepts(t)) setup.pixelTypes.push_back(t);
        const Capability& x = caps_.at(ICAP_XRESOLUTION);
        setup.resolution = ItemToDouble(x.ItemType(), x.Current());
        for (double dpi : {75.0, 100.0, 150.0, 200.0, 300.0, 400.0, 600.0, 1200.0})
            if (x.Accepts(DoubleToItem(x.ItemType(), dpi)) || dpi == setup.resolution) setup.resolutions.push_back(dpi);
        // The loop above tries fixed values only. A current resolution of 240 is not among them,
        // so it is appended at the end and can still be selected.
        if (std::find(setup.resolutions.begin(), setup.resolutions.end(), setup.resolution) == setup.resolutions.end())
            setup.resolutions.push_back(setup.resolution);
        return setup;
    }

    // The user's choices in the dialog become the current values, where offered.
    void Scan(const ScanChoices& choices) {
        if (state_ != 5) return;
        caps_.at(ICAP_PIXELTYPE).SetCurrent(choices.pixelType);
        // One choice sets both axes, each converted to its own item type because a scenario may
        // give them different ones.
        for (TW_UINT16 axis : {ICAP_XRESOLUTION, ICAP_YRESOLUTION}) {
            Capability& c = caps_.at(axis);
            c.SetCurrent(DoubleToItem(c.ItemType(), choices.dpi));
        }
        StartBatch(choices.pages);
    }

    void StartBatch(int pages) {
        if (state_ != 5) return;
        // The count is read as signed 16 bits, where -1 means no limit. With 5 pages, a limit of 2
        // leaves 2 pending and -1 leaves all 5.
        const auto limit = static_cast<TW_INT16>(caps_.at(CAP_XFERCOUNT).Current() & 0xffff);
        pending_ = static_cast<TW_UINT16>(limit > 0 ? std::min(pages, static_cast<int>(limit)) : pages);
        pageInBatch_ = 1;
        state_ = 6;
        if (dialog_) dialog_->SetBusy(true);
        Notify(MSG_XFERREADY);
    }

    // Returns to state 5, not 4: the source stays enabled, and the dialog can start another batch.
    void EndBatch() {
        pending_ = 0;
        state_ = 5;
        if (dialog_) dialog_->SetBusy(false);
        if (scenario_.autoClose) Notify(MSG_CLOSEDSREQ);
    }

    // Closing drops the pages still waiting, then asks the application.
    void RequestClose() {
        // In state 7 a page is still in the application's hands, so neither branch runs and the
        // batch stays as it is.
        if (state_ == 6) {
            pending_ = 0;
            state_ = 5;
            if (dialog_) dialog_->SetBusy(false);
        }
        if (state_ == 5) Notify(MSG_CLOSEDSREQ);
    }

    // Posts to the application's window; the application hands the message back through
    // MSG_PROCESSEVENT, where ProcessEvent translates it. If the window is gone, parent_ is null
    // and nothing is posted.
    void Notify(TW_UINT16 what) { PostMessage(parent_, NotificationMessage(), serial_, what); }

    TW_UINT16 ProcessEvent(TW_EVENT& event) {
        // Set first, so that every return below leaves a defined answer even when there is nothing
        // to report.
        event.TWMessage = MSG_NULL;
        const auto* message = static_cast<const MSG*>(event.pEvent);
        if (!message || message->message != NotificationMessage()) return TWRC_NOTDSEVENT;
        // Ours; one left over from an earlier enable or a dropped batch says nothing.
        const auto what = static_cast<TW_UINT16>(message->lParam);
        if (message->wParam == serial_ && ((what == MSG_XFERREADY && state_ == 6) || what == MSG_CLOSEDSREQ))
            event.TWMessage = what;
        return TWRC_DSEVENT;
    }

    // Scenarios may set any current value, so it is kept within 10 to 2400 dpi before page sizes
    // are computed from it: 5 becomes 10.
    double Resolution(TW_UINT16 axis) const {
        const Capability& c = caps_.at(axis);
        return std::clamp(ItemToDouble(c.ItemType(), c.Current()), 10.0, 2400.0);
    }

    int Bits() const {
        if (scenario_.bits) return scenario_.bits;
        switch (caps_.at(ICAP_PIXELTYPE).Current() & 0xffff) {
            case TWPT_BW: return 1;
            case TWPT_RGB: return 24;
            default: return 8;
        }
    }

    TW_IMAGEINFO ImageInfo() const {
        TW_IMAGEINFO info{};
        const double x = scenario_.infoResolution.value_or(Resolution(ICAP_XRESOLUTION));
        const double y = scenario_.infoResolution.value_or(Resolution(ICAP_YRESOLUTION));
        info.XResolution = ItemToFix(Fix(x));
        info.YResolution = ItemToFix(Fix(y));
        // The size uses the real resolution even when info_resolution changes the reported one:
        // with 100 scripted and 200 set, the info says 100 but the pixels are those of 200 dpi.
        info.ImageWidth = PixelsFor(scenario_.paperWidthMm, Resolution(ICAP_XRESOLUTION));
        info.ImageLength = PixelsFor(scenario_.paperHeightMm, Resolution(ICAP_YRESOLUTION));
        const int bits = Bits();
        info.SamplesPerPixel = bits == 24 ? 3 : 1;
        for (int i = 0; i < info.SamplesPerPixel; ++i) info.BitsPerSample[i] = static_cast<TW_INT16>(bits == 24 ? 8 : bits);
        info.BitsPerPixel = static_cast<TW_INT16>(bits);
        info.Planar = TW_FALSE;
        // Follows the bits actually delivered, not ICAP_PIXELTYPE: with bits = 8 a black and white
        // setting is reported as grey.
        info.PixelType = static_cast<TW_INT16>(bits == 1 ? TWPT_BW : bits == 8 ? TWPT_GRAY : TWPT_RGB);
        info.Compression = TWCP_NONE;
        return info;
    }

    TW_UINT16 Transfer(TW_HANDLE* handle, TW_UINT16* cc) {
        *handle = nullptr;
        // Pages count from 1, so the default 0 in the scenario's page fields matches no page. A
        // cancelled page still enters state 7 and has to be ended with MSG_ENDXFER.
        if (pageInBatch_ == scenario_.cancelPage) {
            state_ = 7;
            return TWRC_CANCEL;
        }
        // A failed transfer stays in state 6, where the application may end the page or reset the
        // batch; trying again fails the same way.
        if (pageInBatch_ == scenario_.failPage) {
            *cc = TWCC_OPERATIONERROR;
            return TWRC_FAILURE;
        }
        if (pageInBatch_ != scenario_.nullHandlePage) {
            PageRequest page;
            // Runs on across batches until the next open: two full batches of 3 pages are numbered
            // 1 to 6.
            page.pageNumber = ++pagesMade_;
            page.dpiX = Resolution(ICAP_XRESOLUTION);
            page.dpiY = Resolution(ICAP_YRESOLUTION);
            page.width = PixelsFor(scenario_.paperWidthMm, page.dpiX);
            page.height = PixelsFor(scenario_.paperHeightMm, page.dpiY);
            page.bits = Bits();
            page.blackFirst = scenario_.blackFirst.value_or((caps_.at(ICAP_PIXELFLAVOR).Current() & 0xffff) == TWPF_CHOCOLATE);
            page.pelsPerMeterX = PelsPerMeter(scenario_.headerResolution.value_or(page.dpiX));
            page.pelsPerMeterY = PelsPerMeter(scenario_.headerResolution.value_or(page.dpiY));
            *handle = MakePage(page);
            if (!*handle) {
                *cc = TWCC_LOWMEMORY;
                return TWRC_FAILURE;
            }
        }
        state_ = 7;
        return TWRC_XFERDONE;
    }

    TW_UINT16 EndTransfer(TW_PENDINGXFERS& pending, TW_UINT16* cc) {
        const int page = pageInBatch_++;
        if (page == scenario_.failEndXfer) {
            // A device failure: the rest of the batch is lost.
            pending.Count = 0;
            EndBatch();
            *cc = TWCC_OPERATIONERROR;
            return TWRC_FAILURE;
        }
        // For a batch of 3 the application reads 2, 1 and 0; at 0 the batch is over and the state
        // drops to 5, otherwise the next page is ready in state 6.
        pending.Count = --pending_;
        if (pending_ == 0)
            EndBatch();
        else
            state_ = 6;
        return TWRC_SUCCESS;
    }

    int state_ = 3;
    TW_UINT16 condition_ = TWCC_SUCCESS;
    TW_UINT32 id_ = 0;
    Scenario scenario_;
    std::map<TW_UINT16, Capability> caps_;
    QPointer<QWidget> parent_;  // the application's window may go first
    QPointer<ScannerDialog> dialog_;
    WPARAM serial_ = 0;
    TW_UINT16 pending_ = 0;
    int pageInBatch_ = 1;
    int pagesMade_ = 0;
};

// Built on the first call and shared by every caller in the process.
Source& TheSource() {
    static Source source;
    return source;
}

}  // namespace

UINT NotificationMessage() {
    static const UINT message = RegisterWindowMessage("kivrel virtual scanner notification");
    return message;
}

}  // namespace twain::virtual_scanner

// Exported with C linkage under its plain name, so that it can be found by symbol lookup after the
// library is loaded. The origin is ignored.
extern "C" __attribute__((visibility("default"))) TW_UINT16 DS_Entry(pTW_IDENTITY /*pOrigin*/, TW_UINT32 dg,
                                                                     TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF pData) {
    return twain::virtual_scanner::TheSource().Entry(dg, dat, msg, pData);
}
