/*
 * Presents the options of an open SANE device as values the TWAIN side can read and set: pixel
 * type, resolution, threshold, paper source and scan area. Construction lists option names and
 * pixel types, moves unusable current values to offered ones, and then records the defaults, in
 * that order. Reads go from a name to an index, a descriptor and a value, asking the device afresh
 * each time. Writes pass through Control, which rebuilds the name and mode tables when the device
 * reports changed options. An index, descriptor or reference into modes_ taken before a write may
 * therefore be stale after it. Build, Apply and Reset put all but the area behind TWAIN capability
 * codes.
 */
#include "Options.h"

#include "Page.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

namespace twain::sane_source {

namespace {

// Index compares these names letter for letter, so a device that calls an option something else is
// treated as not having it.
constexpr const char* kMode = "mode";
constexpr const char* kDepth = "depth";
constexpr const char* kResolution = "resolution";
constexpr const char* kXResolution = "x-resolution";
constexpr const char* kYResolution = "y-resolution";
constexpr const char* kThreshold = "threshold";
constexpr const char* kSource = "source";
constexpr const char* kLeft = "tl-x";
constexpr const char* kTop = "tl-y";
constexpr const char* kRight = "br-x";
constexpr const char* kBottom = "br-y";
constexpr double kLowestPreviewResolution = 50;

// A resolution for a device whose own is out of its range: a usual one for paper.
constexpr double kPreferredResolution = 300;

// The lambda takes unsigned char because std::tolower is undefined for negative char values, which
// bytes above 127 can be.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

enum class ModeKind { Lineart, Gray, Color, Other };

// Backends name their modes freely; these are the names in use.
ModeKind Classify(const std::string& mode) {
    const std::string m = Lower(mode);
    // The order of the tests decides mixed names. "Color Lineart" has one bit per channel and is
    // not black and white, so it becomes Other, and "Color Halftone" stops at the halftone test
    // before the colour one. "bw" has to be the whole name, as two letters could turn up inside
    // another word.
    if (Contains(m, "lineart") || Contains(m, "line art") || Contains(m, "binary") || Contains(m, "black & white") ||
        Contains(m, "black and white") || m == "bw")
        return Contains(m, "color") || Contains(m, "colour") ? ModeKind::Other : ModeKind::Lineart;
    if (Contains(m, "halftone") || Contains(m, "dither")) return ModeKind::Other;
    if (Contains(m, "gray") || Contains(m, "grey")) return ModeKind::Gray;
    if (Contains(m, "color") || Contains(m, "colour") || Contains(m, "rgb")) return ModeKind::Color;
    return ModeKind::Other;
}

// Matches parts of the name in any letter case, so "ADF Duplex" counts as a feeder and "Flatbed"
// does not.
bool IsFeeder(const std::string& source) {
    const std::string s = Lower(source);
    return Contains(s, "adf") || Contains(s, "feeder") || Contains(s, "duplex") || Contains(s, "automatic document");
}

// Accepts null and answers false, so callers can pass the result of Describe unchecked. The size
// test keeps out options holding arrays of words: Number hands the device the address of a single
// SANE_Word, and a longer value would be written past it.
bool IsNumber(const SANE_Option_Descriptor* d) {
    return d && (d->type == SANE_TYPE_INT || d->type == SANE_TYPE_FIXED) && d->size == sizeof(SANE_Word);
}

double Unword(const SANE_Option_Descriptor* d, SANE_Word w) {
    return d->type == SANE_TYPE_FIXED ? SANE_UNFIX(w) : static_cast<double>(w);
}

// Integer options are rounded rather than cut, so that 299.9999 left over from a calculation is
// sent as 300 and not 299.
SANE_Word Word(const SANE_Option_Descriptor* d, double v) {
    return d->type == SANE_TYPE_FIXED ? SANE_FIX(v) : static_cast<SANE_Word>(std::lround(v));
}

// Element 0 of a SANE word list is the count and the values start at 1. An option without such a
// list gives an empty vector, which callers take as "no list".
std::vector<double> WordList(const SANE_Option_Descriptor* d) {
    std::vector<double> values;
    if (d->constraint_type != SANE_CONSTRAINT_WORD_LIST || !d->constraint.word_list) return values;
    const SANE_Word count = d->constraint.word_list[0];
    for (SANE_Word i = 1; i <= count; ++i) values.push_back(Unword(d, d->constraint.word_list[i]));
    return values;
}

// Steps count from min, not from zero. With min 50 and quant 25, 300 is step 10 and fits, while
// 310 is step 10.4 and does not. The tolerance absorbs floating-point noise, and a quant of 0
// means there is no grid.
bool OnGrid(double v, double min, double quant) {
    if (quant <= 0) return true;
    const double k = (v - min) / quant;
    return std::fabs(k - std::round(k)) < 1e-6;
}

bool Offers(const SANE_Option_Descriptor* d, double v) {
    switch (d->constraint_type) {
        case SANE_CONSTRAINT_RANGE: {
            const SANE_Range* r = d->constraint.range;
            const double min = Unword(d, r->min), max = Unword(d, r->max);
            return v >= min - 1e-9 && v <= max + 1e-9 && OnGrid(v, min, Unword(d, r->quant));
        }
        case SANE_CONSTRAINT_WORD_LIST: {
            const std::vector<double> list = WordList(d);
            return std::any_of(list.begin(), list.end(), [&](double w) { return std::fabs(w - v) < 1e-6; });
        }
        // An option without a constraint takes what it is given, and the device has the last word
        // when the value is set.
        default: return true;
    }
}

// The offered value nearest to `target`.
double Nearest(const SANE_Option_Descriptor* d, double target) {
    if (d->constraint_type == SANE_CONSTRAINT_RANGE) {
        const SANE_Range* r = d->constraint.range;
        const double min = Unword(d, r->min), max = Unword(d, r->max), quant = Unword(d, r->quant);
        double v = std::clamp(target, min, max);
        // Snaps to the grid counted from min. With min 50, max 1200 and quant 100, a target of 300
        // is 2.5 steps up, rounds to 3 and gives 350. The outer min keeps rounding up from passing
        // max.
        if (quant > 0) v = std::min(max, min + std::round((v - min) / quant) * quant);
        return v;
    }
    const std::vector<double> list = WordList(d);
    // No range and no list leaves nothing to snap to, so the target itself is the answer. In a
    // list with two equally near values, the earlier one wins.
    if (list.empty()) return target;
    return *std::min_element(list.begin(), list.end(),
                             [&](double a, double b) { return std::fabs(a - target) < std::fabs(b - target); });
}

TW_UINT32 Fix(double v) { return DoubleToItem(TWTY_FIX32, v); }

// Relies on SetResult being declared from best to worst; reordering the enumerators would break
// every combined result.
SetResult Worse(SetResult a, SetResult b) { return static_cast<int>(a) > static_cast<int>(b) ? a : b; }

TW_UINT16 TypeOf(const SANE_Parameters& p) {
    if (FormatOf(p) == SANE_FRAME_GRAY) return p.depth == 1 ? TWPT_BW : TWPT_GRAY;
    return TWPT_RGB;
}

}  // namespace

const SANE_Option_Descriptor* SaneOptionAccess::Descriptor(SANE_Int index) {
    return sane_get_option_descriptor(handle_, index);
}

SANE_Status SaneOptionAccess::Control(SANE_Int index, SANE_Action action, void* value, SANE_Int* info) {
    return sane_control_option(handle_, index, action, value, info);
}

SANE_Status SaneOptionAccess::Parameters(SANE_Parameters* parameters) {
    return sane_get_parameters(handle_, parameters);
}

// The order matters: Settle needs the names and modes that Reload lists, and the defaults are read
// after Settle so that Reset does not return to a value the device does not offer. A threshold
// that is missing or inactive at this point leaves the default at 0.
DeviceOptions::DeviceOptions(OptionAccess& access) : access_(access) {
    Reload();
    Settle();
    defaultType_ = PixelType();
    defaultResolution_[0] = Resolution(Axis::X);
    defaultResolution_[1] = Resolution(Axis::Y);
    if (SANE_Int t = Index(kThreshold); t >= 0) defaultThreshold_ = Number(t).value_or(0);
    defaultFeeder_ = FeederSelected();
}

// Option 0 of a SANE device holds the number of options, itself included. If it cannot be read,
// names_ stays empty and Index finds nothing.
void DeviceOptions::Reload() {
    names_.clear();
    SANE_Word count = 0;
    const SANE_Option_Descriptor* first = access_.Descriptor(0);
    if (!first || access_.Control(0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD) return;
    // The count comes from the backend, so it is bounded before it sizes a vector: a negative one
    // would turn into a huge size_t.
    count = std::clamp<SANE_Word>(count, 1, 10000);
    names_.resize(static_cast<size_t>(count));
    for (SANE_Int i = 1; i < count; ++i) {
        // Groups are headings without a value. Their slots stay empty so that a position in names_
        // remains the SANE option index. Inactive options are listed as well, since Index checks
        // activity at each lookup.
        const SANE_Option_Descriptor* d = access_.Descriptor(i);
        if (d && d->name && d->type != SANE_TYPE_GROUP) names_[static_cast<size_t>(i)] = d->name;
    }
    // A new paper source, say, may offer other modes.
    ListPixelTypes();
}

// Gives null for -1 and for option 0, which lets a failed Index or Find be passed straight in.
const SANE_Option_Descriptor* DeviceOptions::Describe(SANE_Int index) const {
    return index > 0 ? access_.Descriptor(index) : nullptr;
}

// Activity is asked for on each call because setting one option can switch another on or off. If
// several options share a name, the first active one is returned.
SANE_Int DeviceOptions::Index(const char* name) const {
    for (size_t i = 1; i < names_.size(); ++i) {
        if (names_[i] != name) continue;
        const SANE_Option_Descriptor* d = Describe(static_cast<SANE_Int>(i));
        if (d && SANE_OPTION_IS_ACTIVE(d->cap)) return static_cast<SANE_Int>(i);
    }
    return -1;
}

// An axis without its own option falls back to the shared "resolution". On a device with just that
// one, both axes give the same index, and setting either changes both.
SANE_Int DeviceOptions::Find(Axis axis) const {
    const SANE_Int own = Index(axis == Axis::X ? kXResolution : kYResolution);
    const SANE_Int index = own >= 0 ? own : Index(kResolution);
    return IsNumber(Describe(index)) ? index : -1;
}

std::optional<double> DeviceOptions::Number(SANE_Int index) const {
    const SANE_Option_Descriptor* d = Describe(index);
    SANE_Word w = 0;
    if (!IsNumber(d) || access_.Control(index, SANE_ACTION_GET_VALUE, &w, nullptr) != SANE_STATUS_GOOD) return {};
    return Unword(d, w);
}

std::optional<std::string> DeviceOptions::Text(SANE_Int index) const {
    const SANE_Option_Descriptor* d = Describe(index);
    if (!d || d->type != SANE_TYPE_STRING || d->size <= 0) return {};
    // One byte more than the option's size, all zero, so the text ends even if the device fills
    // the whole size.
    std::vector<char> text(static_cast<size_t>(d->size) + 1, 0);
    if (access_.Control(index, SANE_ACTION_GET_VALUE, text.data(), nullptr) != SANE_STATUS_GOOD) return {};
    return std::string(text.data());
}

// The single way values reach the device. An option that software cannot set is refused without
// asking. A reload happens before this returns, so modes_ and pixelTypes_ may already have been
// rebuilt when the caller continues.
SetResult DeviceOptions::Control(SANE_Int index, void* value) {
    const SANE_Option_Descriptor* d = Describe(index);
    if (!d || !SANE_OPTION_IS_SETTABLE(d->cap)) return SetResult::Refused;
    SANE_Int info = 0;
    if (access_.Control(index, SANE_ACTION_SET_VALUE, value, &info) != SANE_STATUS_GOOD) return SetResult::Refused;
    if (info & SANE_INFO_RELOAD_OPTIONS) Reload();
    return info & SANE_INFO_INEXACT ? SetResult::Adjusted : SetResult::Done;
}

SetResult DeviceOptions::SetNumber(SANE_Int index, double value) {
    const SANE_Option_Descriptor* d = Describe(index);
    if (!IsNumber(d)) return SetResult::Refused;
    SANE_Word w = Word(d, value);
    return Control(index, &w);
}

SetResult DeviceOptions::SetText(SANE_Int index, const std::string& text) {
    const SANE_Option_Descriptor* d = Describe(index);
    // The size of a SANE string option includes the terminating zero, so a text of exactly d->size
    // characters is already too long.
    if (!d || d->type != SANE_TYPE_STRING || d->size <= 0 || text.size() >= static_cast<size_t>(d->size))
        return SetResult::Refused;
    // A writable buffer of the option's full size, since a backend may write back the value it
    // really took.
    std::vector<char> value(static_cast<size_t>(d->size), 0);
    std::memcpy(value.data(), text.data(), text.size());
    return Control(index, value.data());
}

void DeviceOptions::ListPixelTypes() {
    modes_.clear();
    pixelTypes_.clear();
    // The depths on offer, whether or not the depth option is active in the current mode.
    std::vector<int> depths;
    bool depthOption = false;
    // Walks names_ instead of calling Index, which would pass over a depth option that the current
    // mode, lineart for instance, has switched off.
    for (size_t i = 1; i < names_.size(); ++i) {
        const SANE_Option_Descriptor* d = Describe(static_cast<SANE_Int>(i));
        if (names_[i] != kDepth || !IsNumber(d)) continue;
        depthOption = true;
        if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST) {
            for (double v : WordList(d)) depths.push_back(static_cast<int>(v));
        } else {
            for (int v : {1, 8, 16})
                if (Offers(d, v)) depths.push_back(v);
        }
        break;
    }
    auto offered = [&](int depth) { return std::find(depths.begin(), depths.end(), depth) != depths.end(); };
    // Grey and colour at 8 bits where offered, else at the device's own depth.
    auto multiBit = [&]() { return !depthOption ? 0 : offered(8) ? 8 : offered(16) ? 16 : 0; };

    const SANE_Int mode = Index(kMode);
    const SANE_Option_Descriptor* d = Describe(mode);
    if (d && d->type == SANE_TYPE_STRING && d->constraint_type == SANE_CONSTRAINT_STRING_LIST && d->constraint.string_list) {
        std::optional<Mode> bw, grayBw, gray, color;
        // SANE string lists end with a null pointer. The first mode of each kind is kept, so a
        // pixel type appears at most once and SetPixelType has one match to find.
        for (SANE_String_Const const* s = d->constraint.string_list; *s; ++s) {
            switch (Classify(*s)) {
                case ModeKind::Lineart:
                    if (!bw) bw = Mode{TWPT_BW, *s, 0};
                    break;
                case ModeKind::Gray:
                    // Grey at depth 1 is black and white from the device itself. Without a depth
                    // option, depths is empty and this is skipped.
                    if (!grayBw && offered(1)) grayBw = Mode{TWPT_BW, *s, 1};
                    // Grey is left out if the device has a depth option with neither 8 nor 16;
                    // colour follows the same rule below.
                    if (!gray && (!depthOption || multiBit())) gray = Mode{TWPT_GRAY, *s, multiBit()};
                    break;
                case ModeKind::Color:
                    if (!color && (!depthOption || multiBit())) color = Mode{TWPT_RGB, *s, multiBit()};
                    break;
                case ModeKind::Other: break;
            }
        }
        // Black and white comes from a lineart mode if there is one, else from grey at 1 bit, else
        // from multi-bit grey that is thresholded afterwards. With the modes "Gray" and "Color"
        // and depths 8 and 16, the list becomes thresholded "Gray" at 8, "Gray" at 8 and "Color"
        // at 8.
        if (!bw) bw = grayBw;
        if (!bw && gray) bw = Mode{TWPT_BW, gray->mode, gray->depth, true};
        for (const auto& m : {bw, gray, color})
            if (m) modes_.push_back(*m);
    } else {
        // Without a list of modes there is one pixel type, the one the device says its next scan
        // will have.
        SANE_Parameters p{};
        if (access_.Parameters(&p) == SANE_STATUS_GOOD) modes_.push_back(Mode{TypeOf(p), std::string(), 0});
    }
    for (const Mode& m : modes_) pixelTypes_.push_back(m.type);
}

const DeviceOptions::Mode* DeviceOptions::Thresholded() const {
    const auto found = std::find_if(modes_.begin(), modes_.end(), [](const Mode& m) { return m.thresholded; });
    return found == modes_.end() ? nullptr : &*found;
}

// The flag alone is not enough: the mode or depth may have changed since it was set, and PixelType
// checks that they still match.
bool DeviceOptions::ThresholdsItself() const { return thresholding_ && Thresholded() && PixelType() == TWPT_BW; }

TW_UINT16 DeviceOptions::PixelType() const {
    const std::optional<std::string> mode = Text(Index(kMode));
    const std::optional<double> depth = Number(Index(kDepth));
    // Thresholded black and white and plain grey can put the device in the very same mode and
    // depth, so thresholding_ is what tells them apart. It counts while the mode, and the depth if
    // one was asked for, are still those of the thresholded entry.
    if (const Mode* t = Thresholded(); thresholding_ && t && mode == t->mode &&
                                       (t->depth == 0 || !depth || *depth == t->depth))
        return TWPT_BW;
    if (mode) {
        switch (Classify(*mode)) {
            case ModeKind::Lineart: return TWPT_BW;
            case ModeKind::Gray: return depth && *depth == 1 ? TWPT_BW : TWPT_GRAY;
            case ModeKind::Color: return TWPT_RGB;
            case ModeKind::Other: break;
        }
    }
    // Reached with no readable mode or one classed as Other, such as halftone; the device's scan
    // parameters decide then.
    SANE_Parameters p{};
    if (access_.Parameters(&p) == SANE_STATUS_GOOD) return TypeOf(p);
    return pixelTypes_.empty() ? TWPT_BW : pixelTypes_.front();
}

SetResult DeviceOptions::SetPixelType(TW_UINT16 type) {
    const auto found = std::find_if(modes_.begin(), modes_.end(), [&](const Mode& x) { return x.type == type; });
    if (found == modes_.end()) return SetResult::Refused;
    // Control may run Reload, which clears modes_ and would leave a reference to this entry
    // dangling.
    const Mode m = *found;  // setting the mode may list the modes anew
    thresholding_ = m.thresholded;
    SetResult result = SetResult::Done;
    // Values already in place are not written again. Going from 8-bit grey to thresholded black
    // and white writes nothing to the device; thresholding_ alone changes.
    if (!m.mode.empty() && Text(Index(kMode)) != m.mode) result = SetText(Index(kMode), m.mode);
    if (result == SetResult::Refused) return result;
    if (m.depth != 0) {
        // Looked up after the mode is set, because the new mode may have switched the depth option
        // on or off. An inactive one is left alone.
        const SANE_Int depth = Index(kDepth);
        if (depth >= 0 && Number(depth) != static_cast<double>(m.depth)) result = Worse(result, SetNumber(depth, m.depth));
    }
    return result;
}

double DeviceOptions::Resolution(Axis axis) const { return Number(Find(axis)).value_or(0); }

// A resolution the device does not offer is refused, not moved to the nearest: with a range from
// 50 in steps of 50, 300 is set and 310 is refused. Adjusted can still come back if the device
// rounds.
SetResult DeviceOptions::SetResolution(Axis axis, double dpi) {
    const SANE_Int index = Find(axis);
    const SANE_Option_Descriptor* d = Describe(index);
    if (!d || dpi <= 0 || !Offers(d, dpi)) return SetResult::Refused;
    return SetNumber(index, dpi);
}

std::vector<double> DeviceOptions::ResolutionChoices() const {
    const SANE_Int index = Find(Axis::X);
    const SANE_Option_Descriptor* d = Describe(index);
    if (!d) return {};
    std::vector<double> choices = WordList(d);
    if (d->constraint_type == SANE_CONSTRAINT_RANGE)
        for (double v : {75.0, 100.0, 150.0, 200.0, 300.0, 400.0, 600.0, 1200.0, 2400.0})
            if (Offers(d, v)) choices.push_back(v);
    // The current value may be an unusual one within a range, or already in the list; sorting
    // brings equal values together so that unique can drop the repeat.
    if (const std::optional<double> current = Number(index)) choices.push_back(*current);
    std::sort(choices.begin(), choices.end());
    choices.erase(std::unique(choices.begin(), choices.end()), choices.end());
    return choices;
}

std::vector<std::string> DeviceOptions::Sources() const {
    const SANE_Option_Descriptor* d = Describe(Index(kSource));
    std::vector<std::string> sources;
    if (d && d->type == SANE_TYPE_STRING && d->constraint_type == SANE_CONSTRAINT_STRING_LIST && d->constraint.string_list)
        for (SANE_String_Const const* s = d->constraint.string_list; *s; ++s) sources.emplace_back(*s);
    return sources;
}

std::string DeviceOptions::Source() const { return Text(Index(kSource)).value_or(std::string()); }

SetResult DeviceOptions::SetSource(const std::string& source) {
    if (Source() == source) return SetResult::Done;
    return SetText(Index(kSource), source);
}

bool DeviceOptions::HasFeeder() const {
    const std::vector<std::string> sources = Sources();
    return std::any_of(sources.begin(), sources.end(), IsFeeder);
}

bool DeviceOptions::FeederSelected() const { return IsFeeder(Source()); }

// Takes the first source of the wanted kind in the device's order. With "Flatbed", "ADF Front" and
// "ADF Duplex", turning the feeder on from the flatbed selects "ADF Front", but a current "ADF
// Duplex" stays as it is.
SetResult DeviceOptions::SetFeeder(bool on) {
    if (FeederSelected() == on) return SetResult::Done;
    for (const std::string& s : Sources())
        if (IsFeeder(s) == on) return SetSource(s);
    return SetResult::Refused;
}

bool DeviceOptions::HasThreshold() const { return IsNumber(Describe(Index(kThreshold))); }

SetResult DeviceOptions::SetThresholdLevel(int level) {
    const SANE_Int index = Index(kThreshold);
    const SANE_Option_Descriptor* d = Describe(index);
    if (!IsNumber(d)) return SetResult::Refused;
    // The device's own scale, whatever it is, from the dialog's 0 to 255.
    double low = 0, high = 255;
    if (d->constraint_type == SANE_CONSTRAINT_RANGE) {
        low = Unword(d, d->constraint.range->min);
        high = Unword(d, d->constraint.range->max);
    } else if (const std::vector<double> list = WordList(d); !list.empty()) {
        low = *std::min_element(list.begin(), list.end());
        high = *std::max_element(list.begin(), list.end());
    }
    // On a threshold from 0 to 100 in steps of 1, level 128 gives 100 * 128 / 255 = 50.2, which
    // Nearest turns into 50. Without a constraint the level goes through on the 0 to 255 scale.
    return SetNumber(index, Nearest(d, low + (high - low) * std::clamp(level, 0, 255) / 255.0));
}

// All four edges must be active single numbers in a unit that converts to millimetres. Pixels
// convert through the resolution, so a device that counts in pixels but reports no resolution has
// no area here.
bool DeviceOptions::HasArea() const {
    for (const char* name : {kLeft, kTop, kRight, kBottom}) {
        const SANE_Option_Descriptor* d = Describe(Index(name));
        if (!IsNumber(d) || (d->unit != SANE_UNIT_MM && d->unit != SANE_UNIT_PIXEL)) return false;
        if (d->unit == SANE_UNIT_PIXEL && Resolution(Axis::X) <= 0) return false;
    }
    return true;
}

// 300 pixels at 300 dpi are 25.4 mm. The current resolution enters the result, so for a device
// that counts in pixels the same stored value means another length once the resolution changes.
// The descriptor must not be null.
double DeviceOptions::Millimetres(const SANE_Option_Descriptor* d, double value) const {
    if (d->unit == SANE_UNIT_MM) return value;
    const bool x = std::strcmp(d->name, kLeft) == 0 || std::strcmp(d->name, kRight) == 0;
    return value / Resolution(x ? Axis::X : Axis::Y) * 25.4;
}

// The current value in millimetres, or the lowest or highest the option takes.
std::optional<double> DeviceOptions::AreaValue(const char* name, bool high) const {
    // Reads the limits from the option's constraint, not its current value, which CurrentArea
    // fetches. An option without a constraint has no limits and gives nothing.
    const SANE_Int index = Index(name);
    const SANE_Option_Descriptor* d = Describe(index);
    if (!IsNumber(d)) return {};
    std::optional<double> value;
    if (d->constraint_type == SANE_CONSTRAINT_RANGE) {
        value = Unword(d, high ? d->constraint.range->max : d->constraint.range->min);
    } else if (const std::vector<double> list = WordList(d); !list.empty()) {
        value = high ? *std::max_element(list.begin(), list.end()) : *std::min_element(list.begin(), list.end());
    }
    if (!value) return {};
    return Millimetres(d, *value);
}

// The largest area runs from the lowest top left corner to the highest bottom right one. Without
// the area options it is all zeros.
Area DeviceOptions::FullArea() const {
    if (!HasArea()) return {};
    return Area{AreaValue(kLeft, false).value_or(0), AreaValue(kTop, false).value_or(0),
                AreaValue(kRight, true).value_or(0), AreaValue(kBottom, true).value_or(0)};
}

Area DeviceOptions::CurrentArea() const {
    if (!HasArea()) return {};
    auto now = [&](const char* name) {
        const SANE_Int index = Index(name);
        return Millimetres(Describe(index), Number(index).value_or(0));
    };
    return Area{now(kLeft), now(kTop), now(kRight), now(kBottom)};
}

SetResult DeviceOptions::SetAreaValue(const char* name, double mm) {
    const SANE_Int index = Index(name);
    const SANE_Option_Descriptor* d = Describe(index);
    if (!IsNumber(d)) return SetResult::Refused;
    double value = mm;
    if (d->unit == SANE_UNIT_PIXEL) {
        const bool x = std::strcmp(name, kLeft) == 0 || std::strcmp(name, kRight) == 0;
        // The reverse of Millimetres: 25.4 mm at 300 dpi become 300 pixels. Nearest then works in
        // the device's own unit, where its limits and steps are defined.
        value = mm / 25.4 * Resolution(x ? Axis::X : Axis::Y);
    }
    return SetNumber(index, Nearest(d, value));
}

SetResult DeviceOptions::SetArea(const Area& wanted) {
    if (!HasArea()) return SetResult::Refused;
    const Area full = FullArea();
    Area a{std::clamp(wanted.left, full.left, full.right), std::clamp(wanted.top, full.top, full.bottom),
           std::clamp(wanted.right, full.left, full.right), std::clamp(wanted.bottom, full.top, full.bottom)};
    // Corners given the wrong way round, as when a selection is dragged up or left, are put in
    // order.
    if (a.right < a.left) std::swap(a.left, a.right);
    if (a.bottom < a.top) std::swap(a.top, a.bottom);
    // The corner first to the device's own, so that no backend sees a
    // corner past the other one on the way.
    SetResult result = Worse(SetAreaValue(kLeft, full.left), SetAreaValue(kTop, full.top));
    // Worse evaluates both arguments, so one refused edge does not keep the others from being
    // tried. C++ leaves the order of the two calls open, which is why just edges that do not
    // depend on each other share a call.
    result = Worse(result, Worse(SetAreaValue(kRight, a.right), SetAreaValue(kBottom, a.bottom)));
    result = Worse(result, Worse(SetAreaValue(kLeft, a.left), SetAreaValue(kTop, a.top)));
    if (result == SetResult::Refused) return result;
    // Within what a fixed-point millimetre holds.
    const Area now = CurrentArea();
    // Nearest has moved the values to the device's steps before sending them, so the device may
    // report Done for something other than what was asked; reading back shows the difference. With
    // 1 mm steps, 10.4 is set as 10 and gives Adjusted. The comparison is with the clipped area,
    // so clipping alone still counts as Done.
    const bool same = std::fabs(now.left - a.left) < 1e-3 && std::fabs(now.top - a.top) < 1e-3 &&
                      std::fabs(now.right - a.right) < 1e-3 && std::fabs(now.bottom - a.bottom) < 1e-3;
    return same ? SetResult::Done : SetResult::Adjusted;
}

double DeviceOptions::PreviewResolution() const {
    const SANE_Option_Descriptor* d = Describe(Find(Axis::X));
    if (!d) return 0;
    if (d->constraint_type == SANE_CONSTRAINT_RANGE) {
        const SANE_Range* r = d->constraint.range;
        const double min = Unword(d, r->min), max = Unword(d, r->max), quant = Unword(d, r->quant);
        if (max < kLowestPreviewResolution) return max;
        double v = std::max(min, kLowestPreviewResolution);
        // Rounds up to the grid so as not to fall below the wanted resolution: with min 20 and
        // quant 20, 50 is 1.5 steps up, becomes 2 and gives 60. Subtracting 1e-9 keeps noise from
        // pushing a value already on the grid one step further.
        if (quant > 0) v = std::min(max, min + std::ceil((v - min) / quant - 1e-9) * quant);
        return v;
    }
    std::vector<double> list = WordList(d);
    // With no constraint there is nothing to choose from, so the current resolution serves for the
    // preview.
    if (list.empty()) return Resolution(Axis::X);
    std::sort(list.begin(), list.end());
    const auto at = std::lower_bound(list.begin(), list.end(), kLowestPreviewResolution);
    return at == list.end() ? list.back() : *at;
}

void DeviceOptions::Settle() {
    if (!pixelTypes_.empty()) {
        const std::optional<std::string> mode = Text(Index(kMode));
        // modes_ keeps one mode of each kind, so a second grey mode such as "True Gray" beside
        // "Gray" is also unknown here, and the device is moved to its first pixel type. A mode
        // that cannot be read counts as known and is left alone.
        const bool known = !mode || std::any_of(modes_.begin(), modes_.end(), [&](const Mode& m) { return m.mode == *mode; });
        if (!known) SetPixelType(pixelTypes_.front());
    }
    for (Axis axis : {Axis::X, Axis::Y}) {
        const SANE_Int index = Find(axis);
        const SANE_Option_Descriptor* d = Describe(index);
        const std::optional<double> current = Number(index);
        // The replacement is the offered value nearest to the preferred resolution, not to the one
        // found. Where both axes share an option, the second round normally finds it settled.
        if (d && current && !Offers(d, *current)) SetNumber(index, Nearest(d, kPreferredResolution));
    }
}

// Gives nothing if the option is missing, inactive, not a single number or cannot be read. The
// SANE constraint picks the container: a range, an enumeration for a word list, or one value
// without a constraint.
std::optional<Capability> DeviceOptions::NumberCapability(TW_UINT16 cap, SANE_Int index, double defaultValue) const {
    const SANE_Option_Descriptor* d = Describe(index);
    const std::optional<double> current = Number(index);
    if (!IsNumber(d) || !current) return {};
    switch (d->constraint_type) {
        case SANE_CONSTRAINT_RANGE: {
            const SANE_Range* r = d->constraint.range;
            const double quant = Unword(d, r->quant);
            // A SANE quant of 0 means no grid, but the range built here takes a step, so 1 is
            // given: 50 to 1200 with quant 0 is presented in steps of 1.
            Capability c = Capability::Range(cap, TWTY_FIX32, Fix(Unword(d, r->min)), Fix(Unword(d, r->max)),
                                             Fix(quant > 0 ? quant : 1), Fix(defaultValue));
            c.SetCurrent(Fix(*current));
            return c;
        }
        case SANE_CONSTRAINT_WORD_LIST: {
            std::vector<TW_UINT32> items;
            for (double v : WordList(d)) items.push_back(Fix(v));
            Capability c = Capability::Enumeration(cap, TWTY_FIX32, std::move(items));
            c.SetDefault(Fix(defaultValue));
            c.SetCurrent(Fix(*current));
            return c;
        }
        default: {
            Capability c = Capability::OneValue(cap, TWTY_FIX32, Fix(defaultValue));
            // A threshold of 0 is a usable value while a resolution of 0 is not; SetResolution
            // refuses it as well.
            if (cap != ICAP_THRESHOLD) c.AcceptWhen([](TW_UINT32 raw) { return ItemToDouble(TWTY_FIX32, raw) > 0; });
            c.SetCurrent(Fix(*current));
            return c;
        }
    }
}

// Reads the device on each call, so a capability built earlier does not follow later changes and
// has to be built again.
std::optional<Capability> DeviceOptions::Build(TW_UINT16 cap) const {
    // A TW_BOOL is 16 bits wide, so the upper half of the item is ignored here and in Apply.
    auto bool16 = [](TW_UINT32 v) { return (v & 0xffff) <= 1; };
    switch (cap) {
        case ICAP_PIXELTYPE: {
            if (pixelTypes_.empty()) return {};
            std::vector<TW_UINT32> items(pixelTypes_.begin(), pixelTypes_.end());
            Capability c = Capability::Enumeration(cap, TWTY_UINT16, std::move(items));
            c.SetDefault(defaultType_);
            c.SetCurrent(PixelType());
            return c;
        }
        case ICAP_PIXELFLAVOR: {
            // One item, which follows the current pixel type: vanilla for black and white,
            // chocolate for grey and colour. It changes when the pixel type does.
            Capability c = Capability::Enumeration(cap, TWTY_UINT16, {FlavorOf(PixelType())});
            return c;
        }
        case ICAP_XRESOLUTION: return NumberCapability(cap, Find(Axis::X), defaultResolution_[0]);
        case ICAP_YRESOLUTION: return NumberCapability(cap, Find(Axis::Y), defaultResolution_[1]);
        case ICAP_THRESHOLD: return NumberCapability(cap, Index(kThreshold), defaultThreshold_);
        case CAP_FEEDERENABLED: {
            if (!HasFeeder()) return {};
            Capability c = Capability::OneValue(cap, TWTY_BOOL, defaultFeeder_ ? TW_TRUE : TW_FALSE);
            c.AcceptWhen(bool16);
            c.SetCurrent(FeederSelected() ? TW_TRUE : TW_FALSE);
            return c;
        }
        default: return {};
    }
}

SetResult DeviceOptions::Apply(TW_UINT16 cap, TW_UINT32 raw) {
    switch (cap) {
        case ICAP_PIXELTYPE: return SetPixelType(static_cast<TW_UINT16>(raw & 0xffff));
        case ICAP_PIXELFLAVOR: return SetResult::Done;  // only the flavor of the pixel type is offered
        case ICAP_XRESOLUTION: return SetResolution(Axis::X, ItemToDouble(TWTY_FIX32, raw));
        case ICAP_YRESOLUTION: return SetResolution(Axis::Y, ItemToDouble(TWTY_FIX32, raw));
        // Sent without snapping to the device's steps; if the device rounds it, Control reports
        // Adjusted.
        case ICAP_THRESHOLD: return SetNumber(Index(kThreshold), ItemToDouble(TWTY_FIX32, raw));
        case CAP_FEEDERENABLED: return SetFeeder((raw & 0xffff) != 0);
        default: return SetResult::Refused;
    }
}

SetResult DeviceOptions::Reset(TW_UINT16 cap) {
    switch (cap) {
        case ICAP_PIXELTYPE: return SetPixelType(defaultType_);
        // Goes through the same check as any other resolution, so a default that the device does
        // not offer at the moment is refused.
        case ICAP_XRESOLUTION: return SetResolution(Axis::X, defaultResolution_[0]);
        case ICAP_YRESOLUTION: return SetResolution(Axis::Y, defaultResolution_[1]);
        case ICAP_THRESHOLD: return SetNumber(Index(kThreshold), defaultThreshold_);
        case CAP_FEEDERENABLED: return SetFeeder(defaultFeeder_);
        // The pixel flavor ends up here: it follows the pixel type and has nothing of its own to
        // restore. Unlike Apply, an unknown capability counts as done.
        default: return SetResult::Done;
    }
}

}  // namespace twain::sane_source
