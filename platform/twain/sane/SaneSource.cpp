// The SANE source: a TWAIN data source that offers every SANE device as an
// identity of its own and scans from the one the application opens.

#include "Devices.h"
#include "Options.h"
#include "Page.h"
#include "PageReader.h"
#include "SaneDialog.h"
#include "Settings.h"
#include "Status.h"
#include "Threshold.h"
#include "Waiting.h"
#include "twain/Capability.h"
#include "twain/DataSource.h"
#include "win32/WindowMessages.h"

#include <QApplication>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>

namespace twain::sane_source {

namespace {

constexpr TW_UINT16 kUnknownCount = 0xffff;  // TW_PENDINGXFERS: -1, more may come
// Pages read ahead of the application in a feeder batch.
constexpr size_t kMaxWaitingPages = 2;

// The name is registered once, at the first call, and the number kept, so Notify and ProcessEvent
// compare the same value.
UINT NotificationMessage() {
    static const UINT message = RegisterWindowMessage("kivrel SANE source notification");
    return message;
}

// A page as a picture for the preview.
QImage PictureOf(const RawPage& page) {
    // The page is packed the same way as for a native transfer and read back from that block,
    // which belongs to this function and is freed on both ways out. A block that can't be locked
    // gives a null picture, which PreviewRead reports as a failed preview.
    HGLOBAL block = PackPage(page);
    const auto* bytes = static_cast<const unsigned char*>(GlobalLock(block));
    if (!bytes) {
        GlobalFree(block);
        return {};
    }
    // Width, height and bit count sit at bytes 4, 8 and 14 of the bitmap header; copying them out
    // avoids reading through a cast pointer.
    int32_t width = 0, height = 0;
    uint16_t bits = 0;
    std::memcpy(&width, bytes + 4, 4);
    std::memcpy(&height, bytes + 8, 4);
    std::memcpy(&bits, bytes + 14, 2);
    // Rows of a device-independent bitmap are padded to 4 bytes: 100 pixels of 1 bit give (100 +
    // 31) / 32 * 4 = 16 bytes, of which rowBytes below counts the 13 that carry pixels.
    const size_t stride = (static_cast<size_t>(width) * bits + 31) / 32 * 4;
    // The pixels follow 40 bytes of header and a colour table of 4 bytes an entry: they start at
    // byte 48 for 1 bit, 1064 for 8 bits and 40 for 24 bits.
    const size_t header = 40 + (bits == 1 ? 2 : bits == 8 ? 256 : 0) * 4;
    QImage picture(width, height, bits == 1 ? QImage::Format_Mono : bits == 8 ? QImage::Format_Grayscale8 : QImage::Format_BGR888);
    // A 0 bit shows white and a 1 bit black; the block's own colour table isn't consulted.
    if (bits == 1) picture.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    const size_t rowBytes = (static_cast<size_t>(width) * bits + 7) / 8;
    // The block holds its rows bottom first and QImage top first, so row 0 of the picture is the
    // last row of the block. Copying rowBytes rather than the stride keeps the two paddings
    // independent.
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(picture.scanLine(y), bytes + header + stride * static_cast<size_t>(height - 1 - y), rowBytes);
    GlobalUnlock(block);
    GlobalFree(block);
    return picture;
}

QString PagesSent(int pages) {
    return pages == 1 ? QStringLiteral("1 Seite wurde übertragen.") : QStringLiteral("%1 Seiten wurden übertragen.").arg(pages);
}

// Holds the one open device and the TWAIN state of the connection: 3 closed, 4 open, 5 enabled, 6
// a page is ready, 7 a page was transferred. Calls of the application come in through Entry; pages
// come in through PageRead from the reader's events and wait in readyPages_ until Transfer hands
// them over. State, batch flags and queue must change together, as PendingCount and the checks in
// Dispatch rely on their agreement.
class Source {
public:
    ~Source() {
        // At the library's unload the application object may be gone already.
        if (QCoreApplication::instance()) {
            delete dialog_.data();
            // The reader was given handle_, so it goes before CloseDevice closes that handle.
            reader_.reset();
        } else {
            (void)reader_.release();
        }
        CloseDevice();
    }

    // Wraps Dispatch with what holds for all operations: a null data pointer is refused, a call
    // that comes while another one waits is refused, and the condition code of the result is kept
    // for a later status query.
    TW_UINT16 Entry(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
        // Answered ahead of everything else and without touching condition_, so asking for the
        // reason of a failure neither changes it nor is refused during a wait.
        if (dg == DG_CONTROL && dat == DAT_STATUS && msg == MSG_GET) {
            if (!data) return TWRC_FAILURE;
            *static_cast<TW_STATUS*>(data) = TW_STATUS{condition_, 0};
            return TWRC_SUCCESS;
        }
        TW_UINT16 cc = TWCC_SUCCESS;
        TW_UINT16 rc;
        if (!data) {
            cc = TWCC_BADVALUE;
            rc = TWRC_FAILURE;
        } else if (waiting_ && !(dg == DG_CONTROL && dat == DAT_EVENT)) {
            // Called again from the event loop while a call waits for the device.
            cc = TWCC_SEQERROR;
            rc = TWRC_FAILURE;
        } else {
            rc = Dispatch(dg, dat, msg, data, &cc);
        }
        // A code is kept for TWRC_FAILURE alone; results such as TWRC_CANCEL, TWRC_CHECKSTATUS or
        // TWRC_ENDOFLIST leave TWCC_SUCCESS behind.
        condition_ = rc == TWRC_FAILURE ? cc : TWCC_SUCCESS;
        return rc;
    }

private:
    // How reading stands in a batch. None: it goes on, or may. End: no further page will be read,
    // though some may still wait for transfer. Fault: reading broke off for the reason in fault_
    // and faultText_.
    enum class Tail { None, End, Fault };

    // The block has one owner at a time, but the struct doesn't free it: Transfer passes it to the
    // application, while DropReadyPages and a skip in EndTransfer free it. A page taken off the
    // queue any other way would leak.
    struct ReadyPage {
        HGLOBAL block;
        TW_IMAGEINFO info;
    };

    // Routes an operation by its triplet and checks the state first, so the methods it calls can
    // count on being in the right one. A triplet that isn't handled ends in TWCC_BADPROTOCOL at
    // the bottom.
    TW_UINT16 Dispatch(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data, TW_UINT16* cc) {
        auto fail = [cc](TW_UINT16 code) {
            *cc = code;
            return TWRC_FAILURE;
        };
        auto in = [this](int low, int high) { return state_ >= low && state_ <= high; };
        if (dg == DG_CONTROL && dat == DAT_IDENTITY) {
            auto* identity = static_cast<TW_IDENTITY*>(data);
            switch (msg) {
                case MSG_GETFIRST: return ListFirst(identity);
                case MSG_GETNEXT: return ListNext(identity);
                // Accepted in any state, as it concerns the listing and not the open device.
                case kMsgForgetDevices: ForgetNetworkDevices(); return TWRC_SUCCESS;
                case MSG_GET:
                    if (state_ < 4) return fail(TWCC_BADPROTOCOL);  // several identities: a list
                    FillIdentity(identity, device_, productName_);
                    identity->Id = id_;
                    return TWRC_SUCCESS;
                // One device at a time: a second open before the first is closed is refused as one
                // connection too many.
                case MSG_OPENDS: return state_ == 3 ? Open(identity, cc) : fail(TWCC_MAXCONNECTIONS);
                case MSG_CLOSEDS:
                    if (state_ != 4) return fail(TWCC_SEQERROR);
                    CloseDevice();
                    return TWRC_SUCCESS;
                default: return fail(TWCC_BADPROTOCOL);
            }
        }
        if (dg == DG_CONTROL && dat == DAT_CAPABILITY) {
            // Reading is allowed while enabled too; Capabilities itself narrows setting and
            // resetting to state 4.
            if (!in(4, 7)) return fail(TWCC_SEQERROR);
            return Capabilities(msg, *static_cast<TW_CAPABILITY*>(data), cc);
        }
        if (dg == DG_CONTROL && dat == DAT_USERINTERFACE) {
            if (msg == MSG_ENABLEDS)
                return state_ == 4 ? Enable(*static_cast<TW_USERINTERFACE*>(data), cc) : fail(TWCC_SEQERROR);
            if (msg == MSG_DISABLEDS) {
                // From state 6 or 7 the application has to end its transfers first, which brings
                // the source back to 5.
                if (state_ != 5) return fail(TWCC_SEQERROR);
                Disable();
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
                case MSG_GET: pending.Count = PendingCount(); return TWRC_SUCCESS;
                case MSG_ENDXFER: pending.Count = EndTransfer(); return TWRC_SUCCESS;
                case MSG_RESET:
                    // Allowed between transfers only; in state 7 the page just handed over must be
                    // ended first.
                    if (state_ != 6) return fail(TWCC_SEQERROR);
                    pending.Count = 0;
                    // If a page is being read, its cancelled end arrives after EndBatch; PageRead
                    // then finds batch_ false and discards it.
                    StopScanning();
                    // A fault is kept as it is, so that the dialog still tells of it.
                    if (tail_ == Tail::None) tail_ = Tail::End;  // the application has what it wants
                    EndBatch();
                    return TWRC_SUCCESS;
                default: return fail(TWCC_BADPROTOCOL);
            }
        }
        if (dg == DG_IMAGE && dat == DAT_IMAGEINFO && msg == MSG_GET) {
            // In state 6 this may run the event loop until the page is there.
            if (!in(6, 7)) return fail(TWCC_SEQERROR);
            *static_cast<TW_IMAGEINFO*>(data) = ImageInfoNow();
            return TWRC_SUCCESS;
        }
        if (dg == DG_IMAGE && dat == DAT_IMAGENATIVEXFER && msg == MSG_GET) {
            if (state_ != 6) return fail(TWCC_SEQERROR);
            return Transfer(static_cast<TW_HANDLE*>(data), cc);
        }
        return fail(TWCC_BADPROTOCOL);
    }

    // --- Identities ----------------------------------------------------------

    TW_UINT16 ListFirst(TW_IDENTITY* identity) {
        {
            // This session lasts for the listing alone; Open makes another that lives as long as
            // the device is open.
            SaneSession session;
            listed_ = ListDevices(session);
        }
        // names_ runs parallel to listed_: Open looks a name up in one and takes the device at the
        // same index in the other.
        names_ = ProductNames(listed_);
        cursor_ = 0;
        return ListNext(identity);
    }

    TW_UINT16 ListNext(TW_IDENTITY* identity) {
        // Also the answer when nothing has been listed yet or no device was found; the identity is
        // then left untouched.
        if (cursor_ >= listed_.size()) return TWRC_ENDOFLIST;
        FillIdentity(identity, listed_[cursor_], names_[cursor_]);
        ++cursor_;
        return TWRC_SUCCESS;
    }

    // Finds the device by its product name among those listed last, not by Id, so a listing must
    // come before it; otherwise names_ is empty and the answer is TWCC_NODS. The members are set
    // once the device is open, so a failed open leaves state 3 as it was.
    TW_UINT16 Open(const TW_IDENTITY* identity, TW_UINT16* cc) {
        // The name field may be filled to its end without a terminating zero, hence the bounded
        // length.
        const std::string wanted(identity->ProductName, strnlen(identity->ProductName, sizeof(TW_STR32)));
        const auto named = std::find(names_.begin(), names_.end(), wanted);
        if (named == names_.end()) {
            *cc = TWCC_NODS;
            return TWRC_FAILURE;
        }
        const DeviceEntry device = listed_[static_cast<size_t>(named - names_.begin())];
        auto session = std::make_unique<SaneSession>();
        SANE_Handle handle = nullptr;
        // A session that failed to start counts as an I/O error and so ends as
        // TWCC_CHECKDEVICEONLINE below.
        const SANE_Status status = session->Ok() ? sane_open(device.name.c_str(), &handle) : SANE_STATUS_IO_ERROR;
        if (status != SANE_STATUS_GOOD || !handle) {
            // Gone since it was listed, or taken by another program: the next
            // list asks the network again.
            ForgetNetworkDevices();
            *cc = status == SANE_STATUS_DEVICE_BUSY     ? TWCC_MAXCONNECTIONS
                  : status == SANE_STATUS_ACCESS_DENIED ? TWCC_DENIED
                  : status == SANE_STATUS_NO_MEM        ? TWCC_LOWMEMORY
                                                        : TWCC_CHECKDEVICEONLINE;
            return TWRC_FAILURE;
        }
        session_ = std::move(session);
        handle_ = handle;
        access_ = std::make_unique<SaneOptionAccess>(handle_);
        options_ = std::make_unique<DeviceOptions>(*access_);
        // What was chosen for a device opened before must not carry over; Apply then puts in what
        // was saved for this one.
        acceptedType_.reset();
        thresholdLevel_ = kAutomaticThreshold;
        paper_ = kDeviceArea;
        previewArea_.reset();
        Apply(LoadChoices(device.name));
        device_ = device;
        productName_ = wanted;
        id_ = identity->Id;
        // Built after the saved choices are applied, because it asks options_ what the device
        // offers and a paper source may change that. It also puts the transfer count back to -1
        // and automatic feeding to on.
        own_ = OwnCapabilities();
        state_ = 4;
        return TWRC_SUCCESS;
    }

    // Takes down what Open built, with the options before the access they refer to and the session
    // last, since the handle was opened within it. Does no harm when nothing is open, as in the
    // destructor.
    void CloseDevice() {
        if (handle_) sane_close(handle_);
        handle_ = nullptr;
        options_.reset();
        access_.reset();
        session_.reset();
        own_.clear();
        state_ = 3;
    }

    // --- Capabilities --------------------------------------------------------

    std::map<TW_UINT16, Capability> OwnCapabilities() const {
        // The capabilities whose values the source keeps itself; those that mirror a device option
        // are built afresh from options_ at each request and appear here only in the list of
        // supported ones.
        std::map<TW_UINT16, Capability> caps;
        auto add = [&](Capability c) { caps.insert_or_assign(c.Cap(), std::move(c)); };
        Capability count = Capability::OneValue(CAP_XFERCOUNT, TWTY_INT16, 0xffff);  // -1: every page
        // The value comes as 32 bits and is read as a signed 16-bit number: 0xffff is -1 and
        // accepted, 5 is accepted, 0 and 0x8000 (-32768) are refused.
        count.AcceptWhen([](TW_UINT32 v) {
            const auto n = static_cast<TW_INT16>(v & 0xffff);
            return n == -1 || n >= 1;
        });
        add(count);
        // Units have a meaning only with a resolution, so a device without one doesn't offer them.
        if (options_->HasResolution()) add(Capability::Enumeration(ICAP_UNITS, TWTY_UINT16, {TWUN_INCHES}));
        if (options_->HasFeeder()) {
            Capability autoFeed = Capability::OneValue(CAP_AUTOFEED, TWTY_BOOL, TW_TRUE);
            autoFeed.AcceptWhen([](TW_UINT32 v) { return (v & 0xffff) <= 1; });
            add(autoFeed);
        }
        // The list is drawn from what this device really yields: the entries added so far, then
        // each option capability that Build can make.
        std::vector<TW_UINT32> supported;
        for (const auto& [cap, c] : caps) supported.push_back(cap);
        for (TW_UINT16 cap : {ICAP_PIXELTYPE, ICAP_PIXELFLAVOR, ICAP_XRESOLUTION, ICAP_YRESOLUTION, ICAP_THRESHOLD,
                              CAP_FEEDERENABLED})
            if (options_->Build(cap)) supported.push_back(cap);
        // Not in caps yet at this point, so it's added to its own list by hand.
        supported.push_back(CAP_SUPPORTEDCAPS);
        std::sort(supported.begin(), supported.end());
        add(Capability::Array(CAP_SUPPORTEDCAPS, TWTY_UINT16, std::move(supported)));
        return caps;
    }

    // Gives a copy, so a change to it has no effect until Capabilities stores it in own_ or
    // applies it to the device.
    std::optional<Capability> Build(TW_UINT16 cap) const {
        if (auto own = own_.find(cap); own != own_.end()) return own->second;
        return options_->Build(cap);
    }

    TW_UINT16 Capabilities(TW_UINT16 msg, TW_CAPABILITY& request, TW_UINT16* cc) {
        std::optional<Capability> cap = Build(request.Cap);
        if (!cap) {
            *cc = TWCC_BADCAP;
            return TWRC_FAILURE;
        }
        const bool own = own_.count(request.Cap) != 0;
        if (msg == MSG_SET || msg == MSG_RESET) {
            // Checked before anything is changed. When both reasons apply, the wrong state is the
            // one reported.
            if (state_ != 4 || request.Cap == CAP_SUPPORTEDCAPS) {
                *cc = state_ != 4 ? TWCC_SEQERROR : TWCC_CAPBADOPERATION;
                return TWRC_FAILURE;
            }
        }
        if (msg == MSG_SET) {
            // Set checks the request against the copy; a refused value has reached neither own_
            // nor the device.
            if (const TW_UINT16 refused = cap->Set(request); refused != TWCC_SUCCESS) {
                *cc = refused;
                return TWRC_FAILURE;
            }
            if (own) {
                own_.insert_or_assign(request.Cap, *cap);
                return TWRC_SUCCESS;
            }
            // The device may take a nearby value instead of the one asked for; TWRC_CHECKSTATUS
            // then tells the application to read back what it got.
            const SetResult result = options_->Apply(request.Cap, cap->Current());
            // The application takes pages of the type it set; the dialog offers no other.
            if (request.Cap == ICAP_PIXELTYPE && result != SetResult::Refused)
                acceptedType_ = static_cast<TW_UINT16>(cap->Current() & 0xffff);
            switch (result) {
                case SetResult::Done: return TWRC_SUCCESS;
                case SetResult::Adjusted: return TWRC_CHECKSTATUS;
                case SetResult::Refused: *cc = TWCC_BADVALUE; return TWRC_FAILURE;
            }
        }
        // Lifts the limit that an earlier set put on the dialog, which then offers all pixel types
        // again.
        if (msg == MSG_RESET && request.Cap == ICAP_PIXELTYPE) acceptedType_.reset();
        if (msg == MSG_RESET) {
            if (own) {
                own_.at(request.Cap).Reset();
                cap = own_.at(request.Cap);
            } else {
                options_->Reset(request.Cap);
                // Built anew, as the copy from above still holds the value from before the reset.
                cap = options_->Build(request.Cap);
                if (!cap) {
                    *cc = TWCC_BADCAP;
                    return TWRC_FAILURE;
                }
            }
            // A reset is answered with the value that now holds, in the application's own request.
            return cap->Serve(MSG_GETCURRENT, request, cc);
        }
        return cap->Serve(msg, request, cc);
    }

    // --- User interface ------------------------------------------------------

    TW_UINT16 Enable(TW_USERINTERFACE& ui, TW_UINT16* cc) {
        showUI_ = ui.ShowUI != 0;
        // A dialog needs a QApplication for its widgets; without one a QCoreApplication is enough,
        // as the reader and the waiting calls need an event loop.
        if (!QCoreApplication::instance() || (showUI_ && !qobject_cast<QApplication*>(QCoreApplication::instance()))) {
            *cc = TWCC_BUMMER;
            return TWRC_FAILURE;
        }
        // Tells the application that the dialog is modeless and its own windows stay in use.
        ui.ModalUI = TW_FALSE;
        parent_ = static_cast<QWidget*>(ui.hParent);
        // Each enable has its own number, sent along with every notification, so ProcessEvent can
        // tell a message still queued from an earlier enable.
        ++serial_;
        closeRequested_ = false;
        state_ = 5;
        // The reader reports to this object through three events: reading has begun, bytes have
        // come, the page has ended. The last one, PageRead, drives the batch.
        reader_ = std::make_unique<PageReader>(
            handle_, PageReader::Events{[this] { readingStarted_ = true; },
                                        [this](size_t done, size_t total) {
                                            if (dialog_) dialog_->SetProgress(done, total);
                                        },
                                        [this](SANE_Status status, RawPage page) { PageRead(status, std::move(page)); }});
        if (showUI_) {
            dialog_ = new SaneDialog(parent_, DialogSetup(),
                                     SaneDialog::Actions{[this](const ScanChoices& c) { Scan(c); },
                                                         [this](const ScanChoices& c) { Preview(c); },
                                                         [this] { CancelPage(); }, [this] { RequestClose(); }});
            dialog_->show();
        } else {
            // Without a dialog nobody presses a scan button, so the first page starts within this
            // call; the application hears of it by MSG_XFERREADY.
            StartBatch();
        }
        return TWRC_SUCCESS;
    }

    void Disable() {
        // In state 5 the first page may still be on its way, so reading is stopped before the
        // dialog and the reader that serve it are deleted.
        StopScanning();
        DropReadyPages();
        batch_ = false;
        delete dialog_.data();
        reader_.reset();
        state_ = 4;
    }

    // A snapshot of what the device is set to at the moment. Scan and Preview take a new one after
    // Apply, so the dialog shows what the device accepted and not just what was asked.
    SaneDialog::Setup DialogSetup() const {
        SaneDialog::Setup setup;
        setup.title = QString::fromStdString(productName_);
        setup.device = QString::fromStdString(DisplayName(device_));
        for (TW_UINT16 type : options_->PixelTypes())
            if (!acceptedType_ || type == *acceptedType_) setup.pixelTypes.push_back(type);
        setup.pixelType = options_->PixelType();
        setup.resolutions = options_->ResolutionChoices();
        setup.resolution = options_->Resolution(Axis::X);
        setup.sources = options_->Sources();
        setup.source = options_->Source();
        // A threshold can be set in both cases: when the grey page is thresholded here, or when
        // the device has an option for it.
        setup.threshold = options_->BlackAndWhiteFromGrey() || options_->HasThreshold();
        setup.thresholdLevel = thresholdLevel_;
        setup.area = options_->HasArea();
        setup.fullArea = options_->FullArea();
        setup.currentArea = options_->CurrentArea();
        setup.paper = paper_;
        setup.previewArea = previewArea_;
        return setup;
    }

    // Choices become the device's settings, where it takes them; the paper
    // source first, as it may change what the others offer.
    // The area last, as a device may count it in pixels of the resolution.
    void Apply(const SavedChoices& choices) {
        // Each choice that is absent leaves the device, or the member here, as it is.
        if (choices.source) options_->SetSource(*choices.source);
        if (choices.pixelType) options_->SetPixelType(*choices.pixelType);
        if (choices.dpi)
            for (Axis axis : {Axis::X, Axis::Y}) options_->SetResolution(axis, *choices.dpi);
        // Kept even if the device has no threshold option, because PageRead needs it when it
        // thresholds a grey page itself.
        if (choices.threshold) thresholdLevel_ = *choices.threshold;
        // Passed to the device only for a level set by hand, and only where the device does the
        // thresholding.
        if (thresholdLevel_ != kAutomaticThreshold && options_->HasThreshold() && !options_->ThresholdsItself())
            options_->SetThresholdLevel(thresholdLevel_);
        // Remembered whatever paper is chosen, so the rectangle is still there when the user goes
        // back to the preview's area.
        if (choices.area) previewArea_ = choices.area;
        if (choices.paper) paper_ = *choices.paper;
        if (options_->HasArea() && paper_ != kDeviceArea) {
            const std::optional<Area> area = paper_ == kPreviewArea ? previewArea_ : PaperArea(paper_, options_->FullArea());
            // No area results for an unknown paper name, or for the preview's area before a
            // rectangle was drawn; the device's area then stays.
            if (area) options_->SetArea(*area);
        }
    }

    static SavedChoices Saved(const ScanChoices& choices) {
        SavedChoices saved{choices.pixelType, std::nullopt, std::nullopt, choices.threshold, std::nullopt, choices.area};
        if (choices.dpi > 0) saved.dpi = choices.dpi;
        if (!choices.source.empty()) saved.source = choices.source;
        if (!choices.paper.empty()) saved.paper = choices.paper;
        return saved;
    }

    // The user's choices, kept for the next time.
    void Scan(const ScanChoices& choices) {
        // A click that comes while a batch or any other read is running does nothing.
        if (state_ != 5 || batch_ || (reader_ && reader_->Busy())) return;
        Apply(Saved(choices));
        // The choices are saved as the user made them, not as the device may have adjusted them.
        SaveChoices(device_.name, choices);
        if (dialog_) dialog_->Show(DialogSetup());
        StartBatch();
    }

    // The whole area at a low resolution, for the dialog only; the device's
    // own resolution and area come back afterwards.
    void Preview(const ScanChoices& choices) {
        if (state_ != 5 || batch_ || reader_->Busy() || !options_->HasArea()) return;
        Apply(Saved(choices));
        SaveChoices(device_.name, choices);
        if (dialog_) dialog_->Show(DialogSetup());
        // Taken after Apply, so what comes back later is the user's new choice and not the setting
        // before it.
        restore_ = Restore{options_->Resolution(Axis::X), options_->Resolution(Axis::Y), options_->CurrentArea()};
        const double dpi = options_->PreviewResolution();
        // Resolution before area, as in Apply: the area may be counted in pixels of the
        // resolution.
        for (Axis axis : {Axis::X, Axis::Y}) options_->SetResolution(axis, dpi);
        options_->SetArea(options_->FullArea());
        // Sends the end of this page to PreviewRead; batch_ stays false, so nothing of it reaches
        // the application.
        previewing_ = true;
        // The resolutions are read back, since the device may not have taken the preview's
        // exactly.
        reader_->Start(options_->Resolution(Axis::X), options_->Resolution(Axis::Y));
        if (dialog_) {
            dialog_->SetScanning(true);
            dialog_->SetStatus(QStringLiteral("Die Vorschau wird gelesen …"));
        }
    }

    void PreviewRead(SANE_Status status, const RawPage& page) {
        previewing_ = false;
        // The scan is ended before the options are set again, so that they're set on an idle
        // device.
        sane_cancel(handle_);
        options_->SetResolution(Axis::X, restore_.dpiX);
        options_->SetResolution(Axis::Y, restore_.dpiY);
        options_->SetArea(restore_.area);
        // A partly read preview isn't shown; any status other than good leaves the picture null
        // and keeps the one already in the dialog.
        const QImage picture = status == SANE_STATUS_GOOD ? PictureOf(page) : QImage();
        if (dialog_) {
            dialog_->EndScanning(false);
            if (!picture.isNull()) {
                dialog_->SetPreview(picture, options_->FullArea());
                dialog_->SetStatus(QStringLiteral("Ziehen Sie auf der Vorschau einen Rahmen um den Bereich, der gescannt werden soll."));
            } else if (status == SANE_STATUS_CANCELLED) {
                dialog_->SetStatus(QStringLiteral("Die Vorschau wurde abgebrochen."));
            } else {
                // A good status without a usable picture would read like success, so it's
                // described as missing data.
                dialog_->SetStatus(DescribeStatus(status == SANE_STATUS_GOOD ? SANE_STATUS_EOF : status));
            }
        }
        // RequestClose only cancelled the preview and left the notification to this point.
        if (closeRequested_) Notify(MSG_CLOSEDSREQ);
    }

    void CancelPage() {
        // Only asks the reader to stop; batch and dialog are brought up to date when the page's
        // end arrives in PageRead.
        if (reader_ && reader_->Busy()) reader_->Cancel();
    }

    // Closing drops the pages still waiting, then asks the application.
    void RequestClose() {
        if (state_ < 5) return;
        closeRequested_ = true;
        // While a preview runs there is no batch to wind up, only a page to stop.
        if (previewing_) {
            reader_->Cancel();  // the request goes when the preview has stopped
            return;
        }
        if (!batch_) {
            Notify(MSG_CLOSEDSREQ);
            return;
        }
        // From here the close request goes out by one of several ways. With the reader idle and no
        // call waiting, EndBatch sends it now. With a page still being read, PageRead ends the
        // batch. With a call in WaitFor, that call sees closeRequested_ and the application's own
        // end of transfer finishes the batch.
        StopScanning();
        if (!waiting_ && !reader_->Busy()) {
            DropReadyPages();
            EndBatch();
        }
        // Otherwise the batch ends with the cancelled page, then the request goes.
    }

    // Posted, not called, so the application meets it in its own event loop and passes it to
    // ProcessEvent. The serial travels in wParam and the TWAIN message in lParam.
    void Notify(TW_UINT16 what) { PostMessage(parent_.data(), NotificationMessage(), serial_, what); }

    TW_UINT16 ProcessEvent(TW_EVENT& event) {
        // MSG_NULL stands unless a valid notification is found, so the application doesn't act on
        // other events.
        event.TWMessage = MSG_NULL;
        const auto* message = static_cast<const MSG*>(event.pEvent);
        if (!message || message->message != NotificationMessage()) return TWRC_NOTDSEVENT;
        // Ours; one left over from an earlier enable or a dropped batch says nothing.
        const auto what = static_cast<TW_UINT16>(message->lParam);
        // For example, a MSG_XFERREADY still queued when its batch is dropped finds state 5 and is
        // swallowed: it's claimed as ours, but carries MSG_NULL. A close request needs no state of
        // its own.
        if (message->wParam == serial_ && ((what == MSG_XFERREADY && state_ == 6) || what == MSG_CLOSEDSREQ))
            event.TWMessage = what;
        return TWRC_DSEVENT;
    }

    // --- Batches -------------------------------------------------------------

    void StartBatch() {
        // Clears what the last batch left, so that counts, fault and tail describe this one alone,
        // then starts its first page.
        if (batch_ || reader_->Busy()) return;
        batch_ = true;
        tail_ = Tail::None;
        fault_ = SANE_STATUS_GOOD;
        faultText_.clear();
        faultReported_ = false;
        pagesRead_ = pagesDelivered_ = 0;
        handedOver_ = false;
        const auto autoFeed = own_.find(CAP_AUTOFEED);
        // Reading on after the first page needs all of this: the feeder is the selected source,
        // the device has one, and the application hasn't switched automatic feeding off.
        feeder_ = options_->FeederSelected() && autoFeed != own_.end() && (autoFeed->second.Current() & 0xffff) != 0;
        // 0xffff becomes -1, which MorePages takes as no limit; 3 stays 3.
        limit_ = static_cast<TW_INT16>(own_.at(CAP_XFERCOUNT).Current() & 0xffff);
        ReadNext();
    }

    // Whether another page should be started. With a limit of 3 it's false once pagesRead_ is 3;
    // without the feeder it's false from the start, so a flatbed gives one page to a batch.
    bool MorePages() const { return feeder_ && tail_ == Tail::None && (limit_ < 0 || pagesRead_ < limit_); }

    void ReadNext() {
        // Set again by the reader's first event. PageRead uses it to tell a feeder that had no
        // further sheet from a page that broke off.
        readingStarted_ = false;
        reader_->Start(options_->Resolution(Axis::X), options_->Resolution(Axis::Y));
        if (dialog_) {
            dialog_->SetScanning(true);
            dialog_->SetStatus(QStringLiteral("Seite %1 wird gelesen …").arg(pagesRead_ + 1));
        }
    }

    // Reads ahead while the feeder may hold more and few pages wait.
    void Pump() {
        // Called whenever a page comes in or leaves the queue. With one page waiting the next is
        // started; with two, reading pauses until the application takes one, which bounds the
        // memory held.
        if (batch_ && MorePages() && !reader_->Busy() && readyPages_.size() < kMaxWaitingPages) ReadNext();
    }

    void PageRead(SANE_Status status, RawPage page) {
        // A preview shares the reader with the batch but goes its own way from here.
        if (previewing_) {
            PreviewRead(status, page);
            return;
        }
        // True also for a page without frames. Such a page can come with a good status, but has
        // nothing to hand over.
        const bool empty = std::all_of(page.frames.begin(), page.frames.end(), [](const Frame& f) { return f.data.empty(); });
        if (dialog_) dialog_->EndScanning(status == SANE_STATUS_GOOD && !empty);
        if (!batch_) {
            UpdateStatus();
            if (closeRequested_) Notify(MSG_CLOSEDSREQ);
            return;  // the batch was dropped while the page was read
        }
        if (status == SANE_STATUS_GOOD) {
            // Black and white from a device that scans grey only: thresholded here.
            const bool threshold = options_->ThresholdsItself();
            // Without a value here the page has a form that can't be packed, and no block is made
            // for it.
            const std::optional<PageShape> shape = threshold ? ThresholdedShapeOf(page) : ShapeOf(page);
            HGLOBAL block = !shape ? nullptr : threshold ? PackThresholded(page, thresholdLevel_) : PackPage(page);
            if (!block) {
                // Why there's no block: a known shape means memory ran out, no data means the page
                // ended early, and anything else is a picture format that isn't supported. Only
                // the last gets a text of its own.
                Fail(shape ? SANE_STATUS_NO_MEM : empty ? SANE_STATUS_EOF : SANE_STATUS_UNSUPPORTED,
                     shape || empty ? QString() : QStringLiteral("Der Scanner liefert ein Bildformat, das nicht übernommen werden kann."));
            } else {
                lastReadInfo_ = ImageInfo(*shape, page.dpiX, page.dpiY);
                readyPages_.push_back(ReadyPage{block, lastReadInfo_});
                // Counted before MorePages is asked, so that the limit includes this page.
                ++pagesRead_;
                if (!MorePages()) {
                    tail_ = Tail::End;
                    // No page follows, so the device is told that the scan is over; the pages
                    // already in the queue aren't affected.
                    sane_cancel(handle_);
                }
            }
        } else if (status == SANE_STATUS_NO_DOCS && feeder_ && pagesRead_ > 0 && !readingStarted_) {
            tail_ = Tail::End;  // no page to start: the feeder is empty, the batch complete
            sane_cancel(handle_);
        } else {
            Fail(status, QString());
        }
        if (closeRequested_ && !waiting_) {
            // Closed while the page was read and no transfer waits for it.
            DropReadyPages();
            EndBatch();
            return;
        }
        // Only the first page of a batch announces itself. Later ones arrive in state 6 or 7,
        // where the application learns of them from the pending count.
        if (state_ == 5) {
            if (!readyPages_.empty()) {
                state_ = 6;
                Notify(MSG_XFERREADY);
            } else {
                // The state never left 5, so no transfer is open; with a dialog the application
                // isn't told of the failed attempt.
                EndBatch();  // nothing came: the dialog says why
                return;
            }
        }
        // Before UpdateStatus, which leaves the line alone while a page is being read.
        Pump();
        UpdateStatus();
    }

    // Records why reading stopped, but leaves state and queue alone: pages read before the fault
    // are still transferred, and the fault is reported by the transfer after them.
    void Fail(SANE_Status status, const QString& text) {
        tail_ = Tail::Fault;
        fault_ = status;
        faultText_ = text.isEmpty() ? DescribeStatus(status) : text;
        sane_cancel(handle_);
    }

    void StopScanning() {
        // A running read is stopped through the reader, whose PageRead still follows; with no read
        // running the device is told directly, as a feeder scan may be open between two pages.
        if (reader_ && reader_->Busy())
            reader_->Cancel();
        else if (handle_)
            sane_cancel(handle_);
    }

    void DropReadyPages() {
        for (const ReadyPage& p : readyPages_) GlobalFree(p.block);
        readyPages_.clear();
    }

    // Back to state 5 once the batch is over; the dialog says how it ended.
    void EndBatch() {
        // tail_, fault_ and the page counts are kept until the next StartBatch, because
        // UpdateStatus describes the finished batch from them.
        DropReadyPages();
        batch_ = false;
        state_ = 5;
        UpdateStatus();
        // While a cancelled page is still coming in, the request is left to PageRead, which sends
        // it when that page has ended.
        if (closeRequested_ && !reader_->Busy())
            Notify(MSG_CLOSEDSREQ);
        else if (!showUI_ && tail_ == Tail::Fault)
            Notify(MSG_CLOSEDSREQ);  // without a dialog nobody else can end it
    }

    void UpdateStatus() {
        if (!dialog_) return;
        if (batch_ && reader_->Busy()) return;  // "Seite n wird gelesen"
        QString text;
        if (tail_ == Tail::Fault) {
            text = faultText_;
            // If three pages were read and the fourth failed, this adds that page 4 is missing.
            // After a cancel the user knows why, so the note is left out.
            if (pagesRead_ > 0 && fault_ != SANE_STATUS_CANCELLED)
                text += QStringLiteral(" Seite %1 fehlt.").arg(pagesRead_ + 1);
            if (pagesDelivered_ > 0) text += " " + PagesSent(pagesDelivered_);
        } else if (!batch_ && tail_ == Tail::End) {
            text = PagesSent(pagesDelivered_);
        } else if (batch_) {
            text = QStringLiteral("Die Seiten werden übertragen …");
        }
        dialog_->SetStatus(text);
    }

    // The count for the application: exact once reading has ended, otherwise "unknown", which
    // keeps it transferring. Two pages waiting give 2 after the last page was read, but 0xffff
    // while the feeder may hold more or a fault is still to be told.
    TW_UINT16 PendingCount() const {
        // Once the fault was reported, 0 lets the application end the batch instead of asking for
        // the failed page again.
        if (faultReported_) return 0;
        if (!readyPages_.empty()) return tail_ == Tail::End ? static_cast<TW_UINT16>(readyPages_.size()) : kUnknownCount;
        if (tail_ == Tail::End) return 0;
        if (tail_ == Tail::Fault) return kUnknownCount;  // the next transfer tells of the fault
        return MorePages() ? kUnknownCount : 0;
    }

    // The page about to be transferred, or in state 7 the one just transferred.
    // Before a page still being read, the one before it stands in; a failure
    // of the page comes with its transfer.
    TW_IMAGEINFO ImageInfoNow() {
        // Reading ahead may already have put the next page at the front of the queue, so the info
        // of the page handed over is kept apart.
        if (state_ == 7) return transferredInfo_;
        // Ends with a page, with the end or fault of reading, or with a dropped batch; without the
        // last two it could wait for a page that won't come.
        WaitFor([this] { return !readyPages_.empty() || tail_ != Tail::None || !batch_; });
        return readyPages_.empty() ? lastReadInfo_ : readyPages_.front().info;
    }

    // Runs the event loop until `done` holds; meanwhile every other call but
    // the event routing is refused, so nothing changes under the waiting call.
    void WaitFor(const std::function<bool()>& done) {
        waiting_ = true;
        // PageRead runs from within this loop and brings about what `done` looks for.
        WaitWithEvents(dialog_.data(), done);
        waiting_ = false;
    }

    // Whether the next page is there, or known not to come.
    bool NextPageSettled() const {
        // After a close request no page is delivered any more; it's enough that the cancelled read
        // has come to its end.
        if (closeRequested_) return !reader_->Busy();
        if (readyPages_.empty()) return tail_ != Tail::None;
        // So that the count after this page is right, wait until the page
        // after it has at least started (the feeder may be empty).
        return tail_ != Tail::None || readyPages_.size() >= 2 || (reader_->Busy() && readingStarted_) ||
               (!reader_->Busy() && !MorePages());
    }

    TW_UINT16 Transfer(TW_HANDLE* handle, TW_UINT16* cc) {
        *handle = nullptr;
        // A dropped batch ends the wait as well, since its page will not be queued.
        WaitFor([this] { return NextPageSettled() || !batch_; });
        if (closeRequested_ || !batch_) {
            // The user closed the dialog meanwhile: the rest of the batch is dropped.
            DropReadyPages();
            // Marked as cancelled so that the code below answers TWRC_CANCEL; a fault that was
            // there already is the better reason and stays.
            if (tail_ != Tail::Fault) Fail(SANE_STATUS_CANCELLED, QString());
        }
        if (!readyPages_.empty()) {
            const ReadyPage page = readyPages_.front();
            // From here the block belongs to the application, and DropReadyPages no longer sees
            // it.
            readyPages_.pop_front();
            *handle = page.block;
            transferredInfo_ = page.info;
            handedOver_ = true;
            state_ = 7;
            // Reading goes on while the application works on this page, as a place in the queue
            // has just come free.
            Pump();
            return TWRC_XFERDONE;
        }
        // Reached with no page left to give. PendingCount answers 0 from now on, so the
        // MSG_ENDXFER that follows ends the batch.
        faultReported_ = true;
        if (tail_ == Tail::Fault && fault_ == SANE_STATUS_CANCELLED) {
            // A cancelled transfer still has to be ended by the application, so it counts as state
            // 7; after a failure the state stays 6.
            state_ = 7;
            return TWRC_CANCEL;
        }
        *cc = tail_ == Tail::Fault ? ConditionFor(fault_) : TWCC_SEQERROR;
        return TWRC_FAILURE;
    }

    // Closes the current transfer and decides whether the batch goes on. A count other than 0
    // leads back to state 6 without a new MSG_XFERREADY; 0 stops the device and returns to state
    // 5.
    TW_UINT16 EndTransfer() {
        if (handedOver_) {
            // A page counts as sent when its transfer is ended, not when the block is handed over.
            ++pagesDelivered_;
            handedOver_ = false;
        } else if (state_ == 6 && !faultReported_ && !readyPages_.empty()) {
            // The application skips this page.
            GlobalFree(readyPages_.front().block);
            readyPages_.pop_front();
        }
        const TW_UINT16 count = PendingCount();
        if (count == 0) {
            StopScanning();
            EndBatch();
        } else {
            state_ = 6;
            Pump();
            UpdateStatus();
        }
        return count;
    }

    int state_ = 3;
    TW_UINT16 condition_ = TWCC_SUCCESS;

    std::vector<DeviceEntry> listed_;
    // Same order and length as listed_.
    std::vector<std::string> names_;
    size_t cursor_ = 0;

    std::unique_ptr<SaneSession> session_;
    SANE_Handle handle_ = nullptr;
    std::unique_ptr<SaneOptionAccess> access_;
    std::unique_ptr<DeviceOptions> options_;
    DeviceEntry device_;
    std::string productName_;
    TW_UINT32 id_ = 0;
    std::map<TW_UINT16, Capability> own_;
    std::optional<TW_UINT16> acceptedType_;  // the pixel type the application set
    int thresholdLevel_ = kAutomaticThreshold;
    std::string paper_ = kDeviceArea;
    std::optional<Area> previewArea_;
    bool previewing_ = false;
    // The device's settings during a preview, to be put back by PreviewRead.
    struct Restore {
        double dpiX = 0, dpiY = 0;
        Area area;
    } restore_;

    QPointer<QWidget> parent_;  // the application's window may go before the source
    bool showUI_ = false;
    // Becomes null if the dialog is deleted along with its parent window, hence the checks before
    // each use.
    QPointer<SaneDialog> dialog_;
    WPARAM serial_ = 0;
    std::unique_ptr<PageReader> reader_;
    bool waiting_ = false;
    // Set by the dialog and cleared by the next Enable.
    bool closeRequested_ = false;

    bool batch_ = false;
    bool feeder_ = false;
    int limit_ = -1;
    bool readingStarted_ = false;
    Tail tail_ = Tail::None;
    SANE_Status fault_ = SANE_STATUS_GOOD;
    QString faultText_;
    bool faultReported_ = false;
    // In reading order; the front is the next to be transferred.
    std::deque<ReadyPage> readyPages_;
    int pagesRead_ = 0, pagesDelivered_ = 0;
    bool handedOver_ = false;
    // Kept apart because with pages read ahead the one read last is often not the one transferred
    // last.
    TW_IMAGEINFO lastReadInfo_{}, transferredInfo_{};
};

// Made at the first call and destroyed when the library is unloaded, which is when the destructor
// has to do without an application object.
Source& TheSource() {
    static Source source;
    return source;
}

}  // namespace

}  // namespace twain::sane_source

// Exported with C linkage so that it can be found by its plain name. The application's identity is
// ignored: the process has a single source object with a single state.
extern "C" __attribute__((visibility("default"))) TW_UINT16 DS_Entry(pTW_IDENTITY, TW_UINT32 dg,
                                                                     TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF pData) {
    return twain::sane_source::TheSource().Entry(dg, dat, msg, pData);
}
