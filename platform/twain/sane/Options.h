// A device's SANE options as the TWAIN capabilities they stand for: pixel
// type from the scan mode and bit depth, resolutions, threshold, paper source.
#pragma once

#include "twain/Capability.h"
#include "twain/TwainTypes.h"

#include <optional>
#include <sane/sane.h>
#include <string>
#include <vector>

namespace twain::sane_source {

// How options are reached: libsane for a device, a table in tests.
class OptionAccess {
public:
    virtual ~OptionAccess() = default;
    virtual const SANE_Option_Descriptor* Descriptor(SANE_Int index) = 0;
    virtual SANE_Status Control(SANE_Int index, SANE_Action action, void* value, SANE_Int* info) = 0;
    // The parameters of the next scan as the device estimates them.
    virtual SANE_Status Parameters(SANE_Parameters* parameters) = 0;
};

// The options of an open device.
class SaneOptionAccess : public OptionAccess {
public:
    explicit SaneOptionAccess(SANE_Handle handle) : handle_(handle) {}
    const SANE_Option_Descriptor* Descriptor(SANE_Int index) override;
    SANE_Status Control(SANE_Int index, SANE_Action action, void* value, SANE_Int* info) override;
    SANE_Status Parameters(SANE_Parameters* parameters) override;

private:
    SANE_Handle handle_;
};

enum class Axis { X, Y };

// A scan area in millimetres from the top left corner of the device's.
struct Area {
    double left = 0, top = 0, right = 0, bottom = 0;
    double Width() const { return right - left; }
    double Height() const { return bottom - top; }
    bool operator==(const Area&) const = default;
};

// The result of setting a value: done, done but the device rounded it, refused.
enum class SetResult { Done, Adjusted, Refused };

class DeviceOptions {
public:
    // Reads the options and brings a device whose current values lie outside
    // what it offers (a mode of no pixel type, a resolution out of range)
    // back to values that are offered. What it holds then are the defaults
    // that MSG_RESET returns to.
    explicit DeviceOptions(OptionAccess& access);

    // Pixel types offered, in the order black and white, grey, colour. A
    // device with grey but no 1-bit mode offers black and white all the
    // same: it scans grey, and the source makes the page black and white.
    const std::vector<TW_UINT16>& PixelTypes() const { return pixelTypes_; }
    TW_UINT16 PixelType() const;
    SetResult SetPixelType(TW_UINT16 type);
    // Whether black-and-white pages come as grey from the device now, and
    // whether they would.
    bool ThresholdsItself() const;
    bool BlackAndWhiteFromGrey() const { return Thresholded() != nullptr; }

    // The device's own threshold option, as the 0 to 255 of the dialog.
    bool HasThreshold() const;
    SetResult SetThresholdLevel(int level);

    // The scan area, where the device has the four area options in
    // millimetres or pixels. Areas set are clipped to the device's ranges.
    bool HasArea() const;
    Area FullArea() const;
    Area CurrentArea() const;
    SetResult SetArea(const Area& area);
    // The lowest resolution at or above 50 dpi, for a preview (the highest
    // when every one is lower).
    double PreviewResolution() const;

    bool HasResolution() const { return Find(Axis::X) >= 0; }
    // Current resolution in dots per inch (0 when the device has none).
    double Resolution(Axis axis) const;
    SetResult SetResolution(Axis axis, double dpi);
    // Values for a choice list: every value of a word list, or the usual ones
    // within a range, with the current value among them.
    std::vector<double> ResolutionChoices() const;

    // Paper sources ("Flatbed", "Automatic Document Feeder", ...), and whether
    // one of them, or the current one, is a document feeder.
    std::vector<std::string> Sources() const;
    std::string Source() const;
    SetResult SetSource(const std::string& source);
    bool HasFeeder() const;
    bool FeederSelected() const;
    SetResult SetFeeder(bool on);

    // The capability standing for one of these options, with its current
    // value and its default; nothing when the device has no such option.
    // Covers ICAP_PIXELTYPE, ICAP_PIXELFLAVOR, ICAP_XRESOLUTION,
    // ICAP_YRESOLUTION, ICAP_THRESHOLD and CAP_FEEDERENABLED.
    std::optional<Capability> Build(TW_UINT16 cap) const;
    // Gives the option behind `cap` the raw TWAIN value `raw` (one the
    // capability accepts).
    SetResult Apply(TW_UINT16 cap, TW_UINT32 raw);
    // Back to the defaults for `cap`.
    SetResult Reset(TW_UINT16 cap);

    // The pixel flavor of pages of `type`: palette entry 0 of a 1-bit page is
    // white; grey and colour values grow with brightness.
    static TW_UINT16 FlavorOf(TW_UINT16 type) { return type == TWPT_BW ? TWPF_VANILLA : TWPF_CHOCOLATE; }

private:
    struct Mode {
        TW_UINT16 type;
        std::string mode;  // empty: the device has no mode option
        int depth;         // 0: leave the depth as it is
        bool thresholded = false;  // black and white made of grey
    };

    void Reload();  // after SANE_INFO_RELOAD_OPTIONS too
    SANE_Int Index(const char* name) const;  // active option of that name, or -1
    SANE_Int Find(Axis axis) const;
    const SANE_Option_Descriptor* Describe(SANE_Int index) const;
    std::optional<double> Number(SANE_Int index) const;
    SetResult SetNumber(SANE_Int index, double value);
    std::optional<std::string> Text(SANE_Int index) const;
    SetResult SetText(SANE_Int index, const std::string& text);
    SetResult Control(SANE_Int index, void* value);
    std::optional<Capability> NumberCapability(TW_UINT16 cap, SANE_Int index, double defaultValue) const;
    void ListPixelTypes();
    void Settle();
    const Mode* Thresholded() const;
    // Area options in millimetres, whatever the device's unit.
    std::optional<double> AreaValue(const char* name, bool high) const;
    SetResult SetAreaValue(const char* name, double mm);
    double Millimetres(const SANE_Option_Descriptor* d, double value) const;

    OptionAccess& access_;
    std::vector<std::string> names_;  // by option index; empty for inactive options
    std::vector<Mode> modes_;
    std::vector<TW_UINT16> pixelTypes_;
    // Defaults, as taken when the device was opened.
    TW_UINT16 defaultType_ = TWPT_BW;
    bool thresholding_ = false;  // black and white chosen where the device scans grey
    double defaultResolution_[2] = {0, 0};
    double defaultThreshold_ = 0;
    bool defaultFeeder_ = false;
};

}  // namespace twain::sane_source
