/*
 * Drives one scan at a time through a TWAIN Source Manager library loaded at run time. An
 * acquisition loads the manager, opens the default source, negotiates the requested capabilities
 * and enables the source; afterwards the source speaks through the window messages handed to
 * TwainProcessEvent, which transfers pages or closes the session. The functions share the state in
 * g, whose flags rise in the order manager, source, enabled and fall in reverse. Each page goes to
 * the owner window as a memory block that the receiver then owns.
 */
#include "kivrel/twain/Twain.h"

#include "kivrel/res/StringTable.h"
#include "mfc/Profile.h"
#include "mfc/Prompter.h"
#include "win32/GlobalMemory.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace kivrel {

namespace {

// The one TWAIN connection of the process.
struct Connection {
    void* managerModule = nullptr;
    DSMENTRYPROC managerEntry = nullptr;
    // The three flags nest in this order. Closing a level also clears the flags of the levels that
    // depend on it, so a source never counts as open or enabled after its manager is gone.
    std::int32_t managerOpen = 0;
    std::int32_t sourceOpen = 0;
    std::int32_t sourceEnabled = 0;
    // Becomes 1 once TwainStartAcquire has enabled a source; until then TwainProcessEvent ignores
    // a transfer-ready message. Unloading the manager clears it, closing the source alone does
    // not.
    TW_UINT16 acquireArmed = 0;
    TW_IDENTITY appIdentity{};
    TW_IDENTITY sourceIdentity{};
    TwainScanSettings settings{};
};

Connection g;

constexpr double kInchesPerMetre = 39.37007874015748;

// Calls reach the Source Manager only while it is open; before that (or after
// it was unloaded) they fail without touching anything.
TW_UINT16 CallManager(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
    if (!g.managerOpen || !g.managerEntry) return TWRC_FAILURE;
    return g.managerEntry(&g.appIdentity, nullptr, dg, dat, msg, data);
}

TW_UINT16 CallSource(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
    if (!g.managerOpen || !g.managerEntry) return TWRC_FAILURE;
    return g.managerEntry(&g.appIdentity, &g.sourceIdentity, dg, dat, msg, data);
}

// Fills all 34 bytes: at most 33 are text and the rest are zeros, so the field always ends in a
// zero. A 40-byte text keeps its first 33 bytes.
void CopyString(char (&field)[34], std::string_view text) {
    const size_t n = std::min(text.size(), sizeof field - 1);
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, sizeof field - n);
}

void SendDone(HWND owner) { SendMessage(owner, WM_TWAIN_DONE, 0, 0); }

std::string ProgramFolder() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string(".") : self.parent_path().string();
}

// --- Containers ----------------------------------------------------------

// A locked container block with its size; reads never go past it.
class Locked {
public:
    explicit Locked(TW_HANDLE handle)
        : block_(static_cast<HGLOBAL>(handle)),
          size_(GlobalSize(block_)),
          bytes_(static_cast<const unsigned char*>(GlobalLock(block_))) {}
    ~Locked() {
        if (bytes_) GlobalUnlock(block_);
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

    // The gate for reads: At checks nothing itself, so callers first test Has for the furthest
    // byte they need. A failed lock makes it false for any size, even 0.
    bool Has(size_t bytes) const { return bytes_ && size_ >= bytes; }
    template <class T>
    T At(size_t offset) const {
        T value;
        std::memcpy(&value, bytes_ + offset, sizeof value);
        return value;
    }

private:
    HGLOBAL block_;
    size_t size_;
    const unsigned char* bytes_;
};

constexpr size_t kOneValueItem = offsetof(TW_ONEVALUE, Item);
constexpr size_t kEnumCount = offsetof(TW_ENUMERATION, NumItems);
constexpr size_t kEnumList = offsetof(TW_ENUMERATION, ItemList);

// The enumeration's item list holds `width`-byte items; its item count is
// only believed when the block holds that many.
bool EnumerationFits(const Locked& c, size_t width) {
    // Checked in two stages, since the count may only be read once the fixed part is known to be
    // there. The 64-bit product keeps a huge count from wrapping: 0x80000001 items of 2 bytes
    // would come to just 2 in 32 bits.
    if (!c.Has(kEnumList)) return false;
    const auto count = static_cast<std::uint64_t>(c.At<TW_UINT32>(kEnumCount));
    return c.Has(static_cast<size_t>(kEnumList + count * width));
}

// Both container kinds handled here start with the item type, hence the read at offset 0. A
// one-value item is compared in its full 32 bits; other kinds, a range included, count as not
// offering the value.
bool Offers16(TW_UINT16 conType, TW_HANDLE handle, TW_UINT16 value) {
    Locked c(handle);
    if (!c.Has(sizeof(TW_UINT16)) || c.At<TW_UINT16>(0) != TWTY_UINT16) return false;
    if (conType == TWON_ONEVALUE)
        return c.Has(sizeof(TW_ONEVALUE)) && c.At<TW_UINT32>(kOneValueItem) == value;
    if (conType != TWON_ENUMERATION || !EnumerationFits(c, 2)) return false;
    const TW_UINT32 count = c.At<TW_UINT32>(kEnumCount);
    for (TW_UINT32 i = 0; i < count; ++i)
        if (c.At<TW_UINT16>(kEnumList + 2 * size_t(i)) == value) return true;
    return false;
}

float FixAt(const Locked& c, size_t offset) { return TwainFixToFloat(c.At<TW_FIX32>(offset)); }

// Whether the walk min, min + step, ... (accumulated in double precision, up
// to max) meets r. The bounds are single-precision values, so the points of
// the walk are exact in double precision and the walk meets r exactly when
// r - min is a whole number of steps; that is found at once instead of by
// walking, so a fine step over a wide range costs nothing. A step of zero or
// less offers nothing: that walk would never end.
bool RangeMeets(float min, float max, float step, float r) {
    if (min > max || !(step > 0)) return false;
    const double lo = min, hi = max, d = step, target = r;
    if (target < lo || target > hi) return false;
    // The division may round to a neighbouring whole number, so the steps on both sides of k are
    // tried as well. With min 50, max 600 and step 50, r = 200 gives k = 3 and is met at n = 3; r
    // = 210 gives k = 3 too, but 150, 200 and 250 all miss it.
    const double k = std::floor((target - lo) / d);
    for (double n = std::max(0.0, k - 1); n <= k + 1; ++n) {
        const double v = lo + n * d;
        if (v > hi) break;
        if (v == target) return true;
    }
    return false;
}

bool OffersFix(TW_UINT16 conType, TW_HANDLE handle, float r) {
    Locked c(handle);
    if (!c.Has(sizeof(TW_UINT16)) || c.At<TW_UINT16>(0) != TWTY_FIX32) return false;
    switch (conType) {
        case TWON_ONEVALUE: return c.Has(sizeof(TW_ONEVALUE)) && FixAt(c, kOneValueItem) == r;
        case TWON_ENUMERATION: {
            if (!EnumerationFits(c, 4)) return false;
            const TW_UINT32 count = c.At<TW_UINT32>(kEnumCount);
            for (TW_UINT32 i = 0; i < count; ++i)
                if (FixAt(c, kEnumList + 4 * size_t(i)) == r) return true;
            return false;
        }
        case TWON_RANGE:
            return c.Has(sizeof(TW_RANGE)) &&
                   RangeMeets(FixAt(c, offsetof(TW_RANGE, MinValue)), FixAt(c, offsetof(TW_RANGE, MaxValue)),
                              FixAt(c, offsetof(TW_RANGE, StepSize)), r);
        default: return false;
    }
}

bool OffersTrue(TW_UINT16 conType, TW_HANDLE handle) {
    Locked c(handle);
    return conType == TWON_ONEVALUE && c.Has(sizeof(TW_ONEVALUE)) && c.At<TW_UINT16>(0) == TWTY_BOOL &&
           c.At<TW_UINT32>(kOneValueItem) == 1;
}

// MSG_SET with a fresh 6-byte one-value block, freed after the call.
int SetOneValue(TW_UINT16 cap, TW_UINT16 itemType, TW_UINT32 item) {
    HGLOBAL block = GlobalAlloc(GHND, sizeof(TW_ONEVALUE));
    auto* one = static_cast<TW_ONEVALUE*>(GlobalLock(block));
    if (!one) {
        GlobalFree(block);
        return 0;
    }
    one->ItemType = itemType;
    one->Item = item;
    GlobalUnlock(block);
    TW_CAPABILITY request{cap, TWON_ONEVALUE, block};
    const TW_UINT16 rc = CallSource(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &request);
    GlobalFree(block);
    return rc == TWRC_SUCCESS ? 1 : 0;
}

// The common query step: asks for the capability, decides from the container
// whether the value is offered, frees the container and sets the value.
template <class Offered>
int QueryAndSet(TW_UINT16 cap, TW_UINT16 conType, Offered offered, TW_UINT16 itemType, TW_UINT32 item) {
    TW_CAPABILITY request{cap, conType, nullptr};
    int result;
    if (CallSource(DG_CONTROL, DAT_CAPABILITY, MSG_GET, &request) != TWRC_SUCCESS) {
        // The reason has to be fetched at once, as a later call replaces the source's condition
        // code. status starts zeroed, which reads as TWCC_SUCCESS, so if the status call delivers
        // nothing the result is 0 and not -1.
        TW_STATUS status{};
        CallSource(DG_CONTROL, DAT_STATUS, MSG_GET, &status);
        result = status.ConditionCode != TWCC_SUCCESS && status.ConditionCode != TWCC_BADCAP ? -1 : 0;
    } else {
        // The source picks the container kind of its answer, so the kind it wrote into request
        // counts, not the one asked for. The test unlocks the container before returning, which
        // lets the free below release it.
        result = offered(request.ConType, request.hContainer) ? 1 : 0;
    }
    if (request.hContainer) GlobalFree(static_cast<HGLOBAL>(request.hContainer));
    if (result != 1) return result;
    return SetOneValue(cap, itemType, item);
}

int Negotiate16(TW_UINT16 cap, TW_UINT16 value) {
    return QueryAndSet(
        cap, TWON_DONTCARE16, [value](TW_UINT16 type, TW_HANDLE h) { return Offers16(type, h, value); },
        TWTY_UINT16, value);
}

int NegotiateFix(TW_UINT16 cap, float value) {
    // The one-value item takes the bits of the TW_FIX32 as they lie in memory, not a numeric
    // conversion. On a little-endian machine 1.5 is Whole 1 and Frac 0x8000 and becomes the item
    // 0x80000001.
    TW_UINT32 item;
    const TW_FIX32 fix = TwainFloatToFix(value);
    std::memcpy(&item, &fix, sizeof item);
    return QueryAndSet(
        cap, TWON_DONTCARE16, [value](TW_UINT16 type, TW_HANDLE h) { return OffersFix(type, h, value); },
        TWTY_FIX32, item);
}

int NegotiateTrue(TW_UINT16 cap) {
    return QueryAndSet(
        cap, TWON_ONEVALUE, [](TW_UINT16 type, TW_HANDLE h) { return OffersTrue(type, h); }, TWTY_BOOL, 1);
}

// --- Transfer ------------------------------------------------------------

// Gives a page header without a resolution the one of the image information.
void FillResolution(TW_HANDLE page, const TW_IMAGEINFO& info) {
    auto block = static_cast<HGLOBAL>(page);
    auto* bytes = static_cast<unsigned char*>(GlobalLock(block));
    if (!bytes) return;
    if (GlobalSize(block) >= 40) {
        const TW_FIX32 resolution[2] = {info.XResolution, info.YResolution};
        for (int axis = 0; axis < 2; ++axis) {
            unsigned char* field = bytes + 24 + 4 * axis;  // biXPelsPerMeter, biYPelsPerMeter
            std::int32_t pels;
            std::memcpy(&pels, field, 4);
            // The axes are treated separately, so a header with only one value keeps it and gets
            // the other. The product is truncated: 300 dots per inch come to 11811.02 per metre
            // and are stored as 11811.
            if (pels != 0) continue;
            pels = static_cast<std::int32_t>(static_cast<double>(TwainFixToFloat(resolution[axis])) * kInchesPerMetre);
            std::memcpy(field, &pels, 4);
        }
    }
    GlobalUnlock(block);
}

// Drops the pending pages; the source stays enabled unless that fails.
void DiscardPages(HWND owner, TW_PENDINGXFERS& pending) {
    if (CallSource(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending) == TWRC_SUCCESS) return;
    TwainReportError(owner, TWAIN_ERR_READ);
    TwainCloseAll(owner);
}

}  // namespace

// --- Connection ----------------------------------------------------------

void TwainInitIdentity() {
    // The Source Manager reads this from MSG_OPENDSM on, so it must be filled in before the first
    // load. Id stays 0 because the Source Manager assigns it on opening. atoi turns a version text
    // that is not a number into 0.
    TW_IDENTITY& id = g.appIdentity;
    id = TW_IDENTITY{};
    id.Id = 0;
    id.Version.MajorNum = static_cast<TW_UINT16>(std::atoi(std::string(ResString(ids::IDS_TW_VERSION_MAJOR)).c_str()));
    id.Version.MinorNum = static_cast<TW_UINT16>(std::atoi(std::string(ResString(ids::IDS_TW_VERSION_MINOR)).c_str()));
    id.Version.Language = TWLG_ENGLISH;
    id.Version.Country = TWCY_JAPAN;
    CopyString(id.Version.Info, ResString(ids::IDS_TW_VERSION_INFO));
    id.ProtocolMajor = 1;
    id.ProtocolMinor = 6;
    id.SupportedGroups = DG_CONTROL | DG_IMAGE;
    CopyString(id.Manufacturer, ResString(ids::IDS_TW_MANUFACTURER));
    CopyString(id.ProductFamily, ResString(ids::IDS_TW_PRODUCT_FAMILY));
    CopyString(id.ProductName, ResString(ids::IDS_TW_PRODUCT_NAME));
}

const TW_IDENTITY& TwainAppIdentity() { return g.appIdentity; }

std::string TwainManagerPath() {
    if (const char* env = std::getenv("KIVREL_TWAIN_MANAGER"); env && *env) return env;
    const std::string configured = mfc::GetProfileString("TWAIN", "ManagerPath");
    if (!configured.empty()) return configured;
    return ProgramFolder() + "/../lib/kivrel/libtwain_32.so";
}

int TwainLoadManager(HWND owner) {
    if (g.managerOpen) return 1;
    const std::string path = TwainManagerPath();
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) return 0;
    auto entry = reinterpret_cast<DSMENTRYPROC>(dlsym(module, "DSM_Entry"));
    if (!entry) {
        dlclose(module);
        return 0;
    }
    // The entry point is called directly because CallManager refuses until managerOpen is set. The
    // three fields are stored only after the open succeeded, so a failed load leaves them unset
    // and releases the library again.
    HWND parent = owner;
    if (entry(&g.appIdentity, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent) != TWRC_SUCCESS) {
        dlclose(module);
        return 0;
    }
    g.managerModule = module;
    g.managerEntry = entry;
    g.managerOpen = 1;
    return 1;
}

int TwainUnloadManager(HWND owner) {
    if (!g.managerOpen) return 1;
    HWND parent = owner;
    // The close call runs code inside the library, so it has to come before dlclose. The fields
    // are cleared even if either step fails: a result of 0 means that a step went wrong, not that
    // the manager is still open, and the next load starts afresh.
    const TW_UINT16 rc = CallManager(DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent);
    const bool unloaded = dlclose(g.managerModule) == 0;
    g.managerModule = nullptr;
    g.managerEntry = nullptr;
    // With the library gone nothing of the connection can be addressed any more.
    g.managerOpen = g.sourceOpen = g.sourceEnabled = 0;
    g.acquireArmed = 0;
    return rc == TWRC_SUCCESS && unloaded ? 1 : 0;
}

int TwainOpenSource() {
    if (g.sourceOpen) return 1;
    if (CallManager(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &g.sourceIdentity) != TWRC_SUCCESS) return 0;
    g.sourceOpen = 1;
    return 1;
}

int TwainCloseSource() {
    if (!g.sourceOpen) return 1;
    const TW_UINT16 rc = CallManager(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &g.sourceIdentity);
    g.sourceOpen = 0;
    g.sourceEnabled = 0;
    return rc == TWRC_SUCCESS ? 1 : 0;
}

int TwainEnableSource(HWND owner, int showUI) {
    if (g.sourceEnabled) return 1;
    // ModalUI is the source's to say; it is passed as FALSE.
    TW_USERINTERFACE ui{static_cast<TW_BOOL>(showUI), TW_FALSE, owner};
    if (CallSource(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui) != TWRC_SUCCESS) return 0;
    g.sourceEnabled = 1;
    return 1;
}

int TwainDisableSource() {
    if (!g.sourceEnabled) return 1;
    TW_USERINTERFACE ui{255, TW_FALSE, nullptr};
    const TW_UINT16 rc = CallSource(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
    g.sourceEnabled = 0;
    return rc == TWRC_SUCCESS ? 1 : 0;
}

int TwainUserSelect() {
    TW_IDENTITY chosen{};
    CallManager(DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &chosen);
    switch (CallManager(DG_CONTROL, DAT_IDENTITY, MSG_USERSELECT, &chosen)) {
        case TWRC_SUCCESS: g.sourceIdentity = chosen; return 1;
        case TWRC_CANCEL: return 1;
        default: return 0;
    }
}

int TwainIsManagerOpen() { return g.managerOpen; }
int TwainIsSourceOpen() { return g.sourceOpen; }
int TwainIsSourceEnabled() { return g.sourceEnabled; }
int TwainIsAcquireArmed() { return g.acquireArmed; }

void TwainSelectSource(HWND owner) {
    if (g.sourceOpen) {
        TwainReportError(owner, TWAIN_ERR_BUSY);
        return;
    }
    if (!TwainLoadManager(owner)) {
        TwainReportError(owner, TWAIN_ERR_READ);
        return;
    }
    if (!TwainUserSelect()) {
        TwainReportError(owner, TWAIN_ERR_READ);
        TwainCloseAll(owner);
        return;
    }
    if (!TwainUnloadManager(owner)) TwainReportError(owner, TWAIN_ERR_READ);
}

void TwainCloseSession(HWND owner) {
    // A step whose level is already down returns 1 at once, so this works from any state. The
    // first failure leaves the rest to TwainCloseAll: if disabling fails, sourceEnabled is already
    // 0, so the second pass goes straight on to closing the source.
    int ok = TwainDisableSource();
    if (ok) ok = TwainCloseSource();
    if (!ok) {
        TwainReportError(owner, TWAIN_ERR_READ);
        TwainCloseAll(owner);
        return;
    }
    if (!TwainUnloadManager(owner)) TwainReportError(owner, TWAIN_ERR_READ);
}

void TwainCloseAll(HWND owner) {
    // Innermost level first, as closing the source needs the manager still loaded. Results are
    // ignored so that each step runs even after a failed one.
    TwainDisableSource();
    TwainCloseSource();
    TwainUnloadManager(owner);
}

void TwainReportError(HWND owner, int kind) {
    // Ordered by the TWAIN_ERR_ values, which start at 1: kind 5 takes entry 4, the pixel flavour
    // text. A new kind needs its entry at the matching place and a higher upper bound below.
    static constexpr unsigned kTexts[] = {
        ids::IDS_TW_BUSY,        ids::IDS_TW_READ_ERROR,   ids::IDS_TW_PIXEL_TYPE,
        ids::IDS_TW_RESOLUTION,  ids::IDS_TW_PIXEL_FLAVOR, ids::IDS_TW_PAGE_COUNT,
        ids::IDS_TW_THRESHOLD,   ids::IDS_TW_FEEDER,
    };
    const unsigned text = kind >= 1 && kind <= 8 ? kTexts[kind - 1] : ids::IDS_TW_READ_ERROR;
    mfc::GetPrompter().MessageBox(std::string(ResString(text)), std::string(ResString(ids::IDS_TW_PRODUCT_NAME)),
                                  mfc::MB_OK | mfc::MB_ICONWARNING, owner);
}

// --- Acquisition start -----------------------------------------------------

void TwainStartAcquire(HWND owner, int showUI, const TwainScanSettings* settings) {
    // Copied, because the transfer reads the settings later from TwainProcessEvent, when the
    // caller's object may be gone. A null pointer gives all zeros, so no group is negotiated or
    // checked.
    g.settings = settings ? *settings : TwainScanSettings{};
    if (g.sourceOpen) {
        TwainReportError(owner, TWAIN_ERR_BUSY);
        SendDone(owner);
        return;
    }
    // With an empty product name MSG_OPENDS opens the default source. A choice made in
    // TwainSelectSource still takes effect here because the Source Manager's dialog makes it the
    // default.
    g.sourceIdentity.Id = 0;
    g.sourceIdentity.ProductName[0] = 0;
    g.acquireArmed = 0;
    if (!TwainLoadManager(owner)) {
        TwainReportError(owner, TWAIN_ERR_READ);
        SendDone(owner);
        return;
    }
    if (!TwainOpenSource()) {
        TwainReportError(owner, TWAIN_ERR_READ);
        TwainCloseAll(owner);
        SendDone(owner);
        return;
    }

    const TwainScanSettings& s = g.settings;
    struct Step {
        bool use;
        TW_UINT16 setLevel;
        int kind;
        int (*run)(const TwainScanSettings&);
    };
    const Step steps[] = {
        {s.pixelType.use == 1, s.pixelType.setLevel, TWAIN_ERR_PIXEL_TYPE,
         [](const TwainScanSettings& r) { return TwainNegotiatePixelType(r.pixelType.value); }},
        {s.resolution.use == 1, s.resolution.setLevel, TWAIN_ERR_RESOLUTION,
         [](const TwainScanSettings& r) {
             // Resolutions are read in the unit currently set, so inches have to be agreed on
             // before 300 can mean 300 dots per inch. A 0 or -1 from the units step becomes the
             // result of the group.
             const int units = TwainNegotiateUnits();
             return units != 1 ? units : TwainNegotiateResolution(r.resolution.x, r.resolution.y);
         }},
        {s.pixelFlavor.use == 1, s.pixelFlavor.setLevel, TWAIN_ERR_PIXEL_FLAVOR,
         [](const TwainScanSettings& r) { return TwainNegotiatePixelFlavor(r.pixelFlavor.value); }},
        {s.pageCount.use == 1, s.pageCount.setLevel, TWAIN_ERR_PAGE_COUNT,
         [](const TwainScanSettings& r) { return TwainNegotiateTransferCount(r.pageCount.value); }},
        {s.threshold.use == 1, s.threshold.setLevel, TWAIN_ERR_THRESHOLD,
         [](const TwainScanSettings& r) { return TwainNegotiateThreshold(r.threshold.value); }},
        {s.autoFeed.use == 1, s.autoFeed.setLevel, TWAIN_ERR_FEEDER,
         [](const TwainScanSettings&) { return TwainNegotiateFeeder(); }},
    };
    for (const Step& step : steps) {
        if (!step.use) continue;
        const int result = step.run(s);
        // A failed step matters only at setLevel 3. Then 0 shows the group's own warning, for
        // instance the resolution text, while -1 shows the general read error, as the query itself
        // broke down.
        if (result == 1 || step.setLevel != 3) continue;
        TwainReportError(owner, result == -1 ? TWAIN_ERR_READ : step.kind);
        TwainCloseAll(owner);
        SendDone(owner);
        return;
    }

    if (!TwainEnableSource(owner, showUI)) {
        TwainReportError(owner, TWAIN_ERR_READ);
        TwainCloseAll(owner);
        SendDone(owner);
        return;
    }
    g.acquireArmed = 1;
}

int TwainNegotiatePixelType(TW_UINT16 pixelType) { return Negotiate16(ICAP_PIXELTYPE, pixelType); }
int TwainNegotiateUnits() { return Negotiate16(ICAP_UNITS, TWUN_INCHES); }
int TwainNegotiatePixelFlavor(TW_UINT16 pixelFlavor) { return Negotiate16(ICAP_PIXELFLAVOR, pixelFlavor); }
int TwainNegotiateXResolution(float x) { return NegotiateFix(ICAP_XRESOLUTION, x); }
int TwainNegotiateYResolution(float y) { return NegotiateFix(ICAP_YRESOLUTION, y); }
int TwainNegotiateThreshold(float threshold) { return NegotiateFix(ICAP_THRESHOLD, threshold); }

int TwainNegotiateResolution(float x, float y) {
    // When X is set but Y is not, Y's result is returned and the new X stays in force.
    const int result = TwainNegotiateXResolution(x);
    return result == 1 ? TwainNegotiateYResolution(y) : result;
}

int TwainNegotiateTransferCount(TW_UINT16 count) { return SetOneValue(CAP_XFERCOUNT, TWTY_INT16, count); }

int TwainNegotiateFeederEnabled() { return NegotiateTrue(CAP_FEEDERENABLED); }
int TwainNegotiateAutoFeed() { return NegotiateTrue(CAP_AUTOFEED); }

int TwainNegotiateFeeder() {
    const int result = TwainNegotiateFeederEnabled();
    return result == 1 ? TwainNegotiateAutoFeed() : result;
}

TW_FIX32 TwainFloatToFix(float value) {
    // Values beyond the fixed-point range saturate instead of overflowing.
    const double scaled = std::clamp(static_cast<double>(value) * 65536.0 + 0.5, -2147483648.0, 2147483647.0);
    // n holds the value in 65536ths: 200.5 gives 13139968, whose upper half is Whole 200 and lower
    // half Frac 32768. An input of 40000 is held at the largest value, Whole 32767 and Frac 65535.
    const auto n = static_cast<std::int32_t>(scaled);
    return TW_FIX32{static_cast<TW_INT16>(n >> 16), static_cast<TW_UINT16>(n & 0xffff)};
}

float TwainFixToFloat(TW_FIX32 value) { return static_cast<float>(value.Whole) + static_cast<float>(value.Frac) / 65536.0f; }

// --- Event routing and transfer -------------------------------------------

int TwainProcessEvent(MSG* message, HWND owner) {
    if (!g.managerOpen || !g.sourceOpen) return 0;
    TW_EVENT event{message, MSG_NULL};
    const TW_UINT16 rc = CallSource(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event);
    switch (event.TWMessage) {
        case MSG_XFERREADY:
            if (g.acquireArmed) {
                TwainTransferImages(owner);
                // The transfer can leave the manager open, as when pages were refused, cut off by
                // the page count or cancelled; the source then stays enabled and no WM_TWAIN_DONE
                // is due yet. A closed manager means the acquisition is over.
                if (!g.managerOpen) SendDone(owner);
            }
            break;
        case MSG_CLOSEDSREQ:
            TwainCloseSession(owner);
            SendDone(owner);
            break;
        default: break;
    }
    return rc == TWRC_DSEVENT ? 1 : 0;
}

void TwainTransferImages(HWND owner) {
    TW_IMAGEINFO info{};
    TW_PENDINGXFERS pending{};
    if (CallSource(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info) != TWRC_SUCCESS) {
        TwainReportError(owner, TWAIN_ERR_READ);
        CallSource(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
        TwainCloseAll(owner);
        return;
    }
    const TwainScanSettings& s = g.settings;
    // A flag instead of an early return, so that an image wrong in both respects gets both
    // warnings while the pages are discarded once.
    bool refused = false;
    if (s.pixelType.use == 1 && s.pixelType.checkLevel == 3 && s.pixelType.value == TWPT_BW && info.BitsPerPixel != 1) {
        TwainReportError(owner, TWAIN_ERR_PIXEL_TYPE);
        refused = true;
    }
    if (s.resolution.use == 1 && s.resolution.checkLevel == 3 &&
        (TwainFixToFloat(info.XResolution) != s.resolution.x || TwainFixToFloat(info.YResolution) != s.resolution.y)) {
        TwainReportError(owner, TWAIN_ERR_RESOLUTION);
        refused = true;
    }
    if (refused) {
        DiscardPages(owner, pending);
        return;
    }

    pending.Count = 1;
    int pages = 0;
    for (;;) {
        // Tested before each transfer: with a limit of 2 the third pass discards what is left, and
        // a limit of 0 discards everything. If no page is pending after the second, the teardown
        // below has already ended the loop.
        if (s.pageCount.use == 1 && s.pageCount.value <= pages) {
            DiscardPages(owner, pending);
            return;
        }
        TW_HANDLE page = nullptr;
        const TW_UINT16 rc = CallSource(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &page);
        // Each native transfer has to be closed with MSG_ENDXFER, whatever its outcome; the call
        // also puts the number of pages left into pending.Count. rc and re are judged separately
        // afterwards.
        const TW_UINT16 re = CallSource(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
        if (rc == TWRC_CANCEL) {
            if (re != TWRC_SUCCESS) TwainCloseAll(owner);
            return;
        }
        if (rc != TWRC_XFERDONE) {
            TwainReportError(owner, TWAIN_ERR_READ);
            return;
        }
        if (reinterpret_cast<std::uintptr_t>(page) < 32) {
            TwainReportError(owner, TWAIN_ERR_READ);
            TwainCloseAll(owner);
            return;
        }
        // Has to come before the send: the receiver owns the block from then on and may already
        // have freed it when SendMessage returns.
        FillResolution(page, info);
        SendMessage(owner, WM_TWAIN_IMAGE, reinterpret_cast<WPARAM>(page), reinterpret_cast<LPARAM>(&g.sourceIdentity));
        // The page is the receiver's now. If the connection went while it was
        // being received (a close request handled in a nested event loop),
        // there is nothing left to talk to.
        if (!g.sourceOpen) return;
        // Judged only now, so that a page that arrived complete still reaches the owner when
        // ending its transfer failed.
        if (re != TWRC_SUCCESS) {
            TwainReportError(owner, TWAIN_ERR_READ);
            TwainCloseAll(owner);
            return;
        }
        ++pages;
        // Non-zero also covers TWAIN's 65535 for an unknown number of further pages, in which case
        // the next one is simply asked for.
        if (pending.Count != 0) continue;
        // After the last page everything is taken down from the inside out. The manager ends up
        // closed, which is how TwainProcessEvent knows that it has to send WM_TWAIN_DONE.
        if (!TwainDisableSource()) {
            TwainReportError(owner, TWAIN_ERR_READ);
            TwainCloseAll(owner);
            return;
        }
        if (!TwainCloseSource()) {
            TwainReportError(owner, TWAIN_ERR_READ);
            TwainCloseAll(owner);
            return;
        }
        if (!TwainUnloadManager(owner)) TwainReportError(owner, TWAIN_ERR_READ);
        return;
    }
}

}  // namespace kivrel
