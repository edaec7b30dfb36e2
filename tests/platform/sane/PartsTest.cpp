// The SANE source's parts on their own: product names, the mapping of SANE
// options onto capabilities for devices the test backend cannot play (word
// lists, separate axes, threshold, line-art modes, no mode at all), and
// bitmaps from pages that arrive short.

#include "Devices.h"
#include "Options.h"
#include "Page.h"
#include "SaneDialog.h"
#include "Status.h"
#include "Threshold.h"

#include <QString>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace twain;
using namespace twain::sane_source;

namespace {

// --- Product names --------------------------------------------------------------

TEST(ProductNames, VendorAndModelCutToTheIdentityAtAWordsEnd) {
    // Each entry holds the device name, vendor, model and type, in that order. The list covers a
    // vendor put before the model, a model that already starts with its vendor, a text too long
    // for the identity, a device known by its device name alone, and three devices that would
    // share one name.
    const std::vector<DeviceEntry> devices = {
        {"genesys:libusb:001:004", "Canon", "CanoScan LiDE 400", "flatbed scanner"},
        {"airscan:e0:HP", "HP", "HP LaserJet MFP M28w", "ip scanner"},
        {"fujitsu:ScanSnap:1", "Fujitsu", "ScanSnap iX1600 Document Scanner Deluxe", "sheetfed scanner"},
        {"net:host:test:0", "", "", "virtual device"},
        {"genesys:libusb:001:005", "Canon", "CanoScan LiDE 400", "flatbed scanner"},
        {"genesys:libusb:001:006", "Canon", "CanoScan LiDE 400", "flatbed scanner"},
    };
    // Names come back in the order of the devices, and the first of several equal ones stays
    // unnumbered. "Fujitsu ScanSnap iX1600 Document" has 32 bytes; with " Scanner" it would have
    // 40, more than the 33 that a TW_STR32 holds besides its terminator.
    EXPECT_EQ(ProductNames(devices), (std::vector<std::string>{"Canon CanoScan LiDE 400", "HP LaserJet MFP M28w",
                                                               "Fujitsu ScanSnap iX1600 Document", "net:host:test:0",
                                                               "Canon CanoScan LiDE 400 (2)",
                                                               "Canon CanoScan LiDE 400 (3)"}));
}

TEST(ProductNames, NeverCutInsideACharacter) {
    std::string umlauts;
    // This makes 50 bytes, well over the 33 available, so both names have to be cut and the second
    // must also find room for its number.
    for (int i = 0; i < 25; ++i) umlauts += "Ü";  // two bytes each, no space to cut at
    const std::vector<std::string> names = ProductNames({{"x:0", "", umlauts, ""}, {"x:1", "", umlauts, ""}});
    for (const std::string& name : names) {
        EXPECT_LT(name.size(), sizeof(TW_STR32));
        // Decoding replaces a broken sequence with a substitute character, so a name ending in
        // half an "Ü" would come back with different bytes.
        EXPECT_EQ(QString::fromUtf8(name.c_str()).toUtf8().toStdString(), name) << "valid UTF-8";
    }
    // The limit of 33 bytes falls inside the seventeenth character, so 16 whole characters remain:
    // 32 bytes.
    EXPECT_EQ(names[0].size(), 32u);
    // The number counts towards the limit as well. Its four bytes leave 29 for the text, which is
    // again odd, so at most 14 characters can stand before it.
    EXPECT_EQ(names[1].substr(names[1].size() - 4), " (2)");
}

TEST(ProductNames, FillTheIdentityWithinItsFields) {
    TW_IDENTITY identity;
    // Filling the struct with a non-zero pattern exposes any checked field that is left unwritten
    // and any string that is left without its terminator.
    std::memset(&identity, 0x55, sizeof identity);
    const DeviceEntry device{"test:0", std::string(40, 'V'), "M", std::string(50, 'T')};
    FillIdentity(&identity, device, "Name");
    EXPECT_EQ(identity.Id, 0u);
    // The 40 letters given are cut to the 33 that fit a TW_STR32 of 34 bytes with its terminator.
    EXPECT_EQ(std::strlen(identity.Manufacturer), 33u);
    EXPECT_EQ(std::strlen(identity.ProductFamily), 33u);
    EXPECT_STREQ(identity.ProductName, "Name");
    // EXPECT_EQ binds its arguments to references, which a packed field cannot safely provide, so
    // a temporary copy is compared instead.
    EXPECT_EQ(TW_UINT32{identity.SupportedGroups}, DG_CONTROL | DG_IMAGE) << "packed: read by value";
}

// --- Options --------------------------------------------------------------------

// A device as a table of options.
class FakeDevice : public OptionAccess {
public:
    // Since entry 0 is taken here, the options a test adds are numbered from 1, as SANE numbers
    // them.
    FakeDevice() { options_.emplace_back(std::make_unique<Option>()); }  // option 0: the count

    // Appends a numeric option without checking the value against a constraint, so a test can
    // start a device outside its own range. Range, Unit and Words change the option added last and
    // therefore have to follow this call in the chain.
    FakeDevice& Number(const char* name, SANE_Value_Type type, double value) {
        Option& o = Add(name, type);
        // SANE_FIX stores a number in 1/65536 steps, so 215.9 is kept slightly inexactly, while
        // 297 is exact. That is why some tests compare with a tolerance.
        o.word = type == SANE_TYPE_FIXED ? SANE_FIX(value) : static_cast<SANE_Word>(value);
        return *this;
    }
    FakeDevice& Range(double min, double max, double quant) {
        Option& o = *options_.back();
        auto word = [&](double v) { return o.d.type == SANE_TYPE_FIXED ? SANE_FIX(v) : static_cast<SANE_Word>(v); };
        o.range = SANE_Range{word(min), word(max), word(quant)};
        o.d.constraint_type = SANE_CONSTRAINT_RANGE;
        // The descriptor points into the same Option that holds the range, so the pointer lasts as
        // long as the device does.
        o.d.constraint.range = &o.range;
        return *this;
    }
    FakeDevice& Unit(SANE_Unit unit) {
        options_.back()->d.unit = unit;
        return *this;
    }
    // The values are stored as raw words, without the scaling that Number and Range apply to
    // SANE_TYPE_FIXED.
    FakeDevice& Words(std::vector<SANE_Word> words) {
        Option& o = *options_.back();
        // A SANE word list begins with its own length: {8, 16} is stored as {2, 8, 16}.
        o.words = {static_cast<SANE_Word>(words.size())};
        o.words.insert(o.words.end(), words.begin(), words.end());
        o.d.constraint_type = SANE_CONSTRAINT_WORD_LIST;
        o.d.constraint.word_list = o.words.data();
        return *this;
    }
    FakeDevice& Strings(const char* name, const std::string& value, std::vector<std::string> list) {
        Option& o = Add(name, SANE_TYPE_STRING);
        // The list must be complete in its final place before pointers to its strings are taken; a
        // later growth of the vector could leave them dangling.
        o.stored = std::move(list);
        for (const std::string& s : o.stored) {
            o.strings.push_back(s.c_str());
            // The size has to cover the longest choice and its terminator, as SANE callers size
            // their buffers by it. With "Lineart", "Halftone", "Gray" and "Color" it becomes 9.
            o.d.size = std::max<SANE_Int>(o.d.size, static_cast<SANE_Int>(s.size() + 1));
        }
        // SANE marks the end of a string list with a null pointer, not with a count.
        o.strings.push_back(nullptr);
        o.d.constraint_type = SANE_CONSTRAINT_STRING_LIST;
        o.d.constraint.string_list = o.strings.data();
        o.text = value;
        return *this;
    }
    // Changes the format and depth reported for a frame; its 10 pixels, 10 lines and 10 bytes per
    // line stay as they were.
    FakeDevice& Parameters(SANE_Frame format, int depth) {
        parameters_.format = format;
        parameters_.depth = depth;
        return *this;
    }

    // Undoes the scaling of fixed-point options, so tests compare plain numbers whichever type the
    // option has.
    double NumberOf(const char* name) const {
        const Option& o = Find(name);
        return o.d.type == SANE_TYPE_FIXED ? SANE_UNFIX(o.word) : o.word;
    }
    std::string TextOf(const char* name) const { return Find(name).text; }

    const SANE_Option_Descriptor* Descriptor(SANE_Int index) override {
        // A null descriptor past the last option follows the SANE convention for an index that
        // does not exist.
        return index >= 0 && static_cast<size_t>(index) < options_.size() ? &options_[static_cast<size_t>(index)]->d : nullptr;
    }
    // Plays sane_control_option on the table. A value the constraint forbids is refused and the
    // old one kept, never corrected, so any clipping or rounding a test sees was done by
    // DeviceOptions.
    SANE_Status Control(SANE_Int index, SANE_Action action, void* value, SANE_Int* info) override {
        if (info) *info = 0;
        if (index == 0 && action == SANE_ACTION_GET_VALUE) {
            *static_cast<SANE_Word*>(value) = static_cast<SANE_Word>(options_.size());
            return SANE_STATUS_GOOD;
        }
        // The count in option 0 can be read but not set: a set request for it ends here, like one
        // for an index past the end.
        if (index <= 0 || static_cast<size_t>(index) >= options_.size()) return SANE_STATUS_INVAL;
        Option& o = *options_[static_cast<size_t>(index)];
        const bool text = o.d.type == SANE_TYPE_STRING;
        if (action == SANE_ACTION_GET_VALUE) {
            if (text)
                std::strcpy(static_cast<char*>(value), o.text.c_str());
            else
                *static_cast<SANE_Word*>(value) = o.word;
            return SANE_STATUS_GOOD;
        }
        if (action != SANE_ACTION_SET_VALUE) return SANE_STATUS_UNSUPPORTED;
        if (text) {
            const std::string v = static_cast<const char*>(value);
            if (std::find(o.stored.begin(), o.stored.end(), v) == o.stored.end()) return SANE_STATUS_INVAL;
            o.text = v;
            if (info) *info = SANE_INFO_RELOAD_OPTIONS;  // as a new mode or source does
            return SANE_STATUS_GOOD;
        }
        const SANE_Word w = *static_cast<SANE_Word*>(value);
        // The step of the range is not checked. A value between two steps would be stored as it
        // is, which lets a test notice when DeviceOptions has not rounded it.
        if (o.d.constraint_type == SANE_CONSTRAINT_RANGE && (w < o.range.min || w > o.range.max)) return SANE_STATUS_INVAL;
        // The search skips the leading length; otherwise 2 would pass as a value of the list {2,
        // 8, 16}.
        if (o.d.constraint_type == SANE_CONSTRAINT_WORD_LIST &&
            std::find(o.words.begin() + 1, o.words.end(), w) == o.words.end())
            return SANE_STATUS_INVAL;
        o.word = w;
        return SANE_STATUS_GOOD;
    }
    SANE_Status Parameters(SANE_Parameters* p) override {
        *p = parameters_;
        return SANE_STATUS_GOOD;
    }

private:
    // One option together with the storage its descriptor points into: name, range, word list and
    // strings. Copying or moving an Option would leave the descriptor pointing into the old one,
    // so it stays where Add allocated it.
    struct Option {
        SANE_Option_Descriptor d{};
        std::string name;
        SANE_Word word = 0;
        std::string text;
        SANE_Range range{};
        std::vector<SANE_Word> words;
        std::vector<std::string> stored;
        std::vector<SANE_String_Const> strings;
    };
    Option& Add(const char* name, SANE_Value_Type type) {
        auto o = std::make_unique<Option>();
        o->name = name;
        o->d.name = o->name.c_str();
        o->d.type = type;
        // One byte is enough for the terminator of an empty string; Strings raises the size to fit
        // its choices.
        o->d.size = type == SANE_TYPE_STRING ? 1 : sizeof(SANE_Word);
        o->d.cap = SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT;
        options_.push_back(std::move(o));
        return *options_.back();
    }
    // Looks an option up by name and throws if there is none, so a misspelt name in a test ends it
    // as a failure and not with a default value.
    const Option& Find(const char* name) const {
        for (const auto& o : options_)
            if (o->name == name) return *o;
        throw std::runtime_error(name);
    }
    // Holding pointers keeps each Option at its address when the vector grows, so descriptors
    // handed out earlier stay valid.
    std::vector<std::unique_ptr<Option>> options_;
    // The fields are format, last frame, bytes per line, pixels per line, lines and depth: one
    // grey frame of 10 by 10 pixels at 8 bits.
    SANE_Parameters parameters_{SANE_FRAME_GRAY, SANE_TRUE, 10, 10, 10, 8};
};

// Packs a number into the 32-bit form in which capabilities carry a TWTY_FIX32 item.
TW_UINT32 Fix(double v) { return DoubleToItem(TWTY_FIX32, v); }

std::vector<double> Items(const Capability& c) {
    std::vector<double> items;
    for (TW_UINT32 raw : c.Items()) items.push_back(ItemToDouble(c.ItemType(), raw));
    return items;
}

TEST(DeviceOptions, WordListsAreEnumerationsAndEachAxisHasItsOwn) {
    FakeDevice device;
    device.Number("x-resolution", SANE_TYPE_INT, 300).Words({75, 150, 300, 600});
    device.Number("y-resolution", SANE_TYPE_INT, 300).Words({75, 150, 300, 600, 1200});
    DeviceOptions options(device);
    const auto x = options.Build(ICAP_XRESOLUTION), y = options.Build(ICAP_YRESOLUTION);
    ASSERT_TRUE(x && y);
    EXPECT_EQ(x->ContainerKind(), Capability::Kind::Enumeration);
    EXPECT_EQ(x->ItemType(), TWTY_FIX32);
    EXPECT_EQ(Items(*x), (std::vector<double>{75, 150, 300, 600}));
    EXPECT_EQ(Items(*y), (std::vector<double>{75, 150, 300, 600, 1200}));
    // 1200 is on the list of the y axis alone, so the capability of the x axis must not take it.
    EXPECT_FALSE(x->Accepts(Fix(1200)));
    EXPECT_EQ(options.Apply(ICAP_YRESOLUTION, Fix(1200)), SetResult::Done);
    EXPECT_EQ(device.NumberOf("y-resolution"), 1200);
    EXPECT_EQ(device.NumberOf("x-resolution"), 300) << "the other axis stays";
    EXPECT_EQ(options.ResolutionChoices(), (std::vector<double>{75, 150, 300, 600}));
    EXPECT_FALSE(options.Build(ICAP_THRESHOLD));
    EXPECT_FALSE(options.Build(CAP_FEEDERENABLED)) << "no paper source, no feeder";
}

TEST(DeviceOptions, ModesBecomePixelTypesAndAnUnknownModeIsLeft) {
    FakeDevice device;
    device.Strings("mode", "Halftone", {"Lineart", "Halftone", "Gray", "Color"});
    // The depth starts at 16 so that the later check for 8 proves that choosing grey also sets the
    // depth.
    device.Number("depth", SANE_TYPE_INT, 16).Words({8, 16});
    DeviceOptions options(device);
    EXPECT_EQ(options.PixelTypes(), (std::vector<TW_UINT16>{TWPT_BW, TWPT_GRAY, TWPT_RGB}));
    EXPECT_EQ(device.TextOf("mode"), "Lineart") << "halftone is no pixel type: the device starts in black and white";
    EXPECT_EQ(options.PixelType(), TWPT_BW);
    EXPECT_EQ(options.SetPixelType(TWPT_GRAY), SetResult::Done);
    EXPECT_EQ(device.TextOf("mode"), "Gray");
    EXPECT_EQ(device.NumberOf("depth"), 8);
    EXPECT_EQ(options.SetPixelType(TWPT_RGB), SetResult::Done);
    EXPECT_EQ(device.TextOf("mode"), "Color");
    const auto type = options.Build(ICAP_PIXELTYPE);
    ASSERT_TRUE(type);
    EXPECT_EQ(type->Current(), TWPT_RGB);
    // The default is the black and white settled on at construction, not the halftone mode the
    // device was found in, and Reset goes back to it.
    EXPECT_EQ(type->Default(), TWPT_BW);
    EXPECT_EQ(options.Reset(ICAP_PIXELTYPE), SetResult::Done);
    EXPECT_EQ(device.TextOf("mode"), "Lineart");
}

TEST(DeviceOptions, PixelTypesFollowWhatTheDeviceCanDo) {
    struct Case {
        const char* name;
        std::function<void(FakeDevice&)> make;
        std::vector<TW_UINT16> types;
    };
    // Grey that exists at one bit only counts as black and white. Without a mode option, the type
    // is read from the format and depth of the frame parameters.
    const Case cases[] = {
        {"grey at one bit only",
         [](FakeDevice& d) {
             d.Strings("mode", "Gray", {"Gray"});
             d.Number("depth", SANE_TYPE_INT, 1).Words({1});
         },
         {TWPT_BW}},
        {"binary and colour",
         [](FakeDevice& d) { d.Strings("mode", "Black & White", {"Black & White", "Color"}); },
         {TWPT_BW, TWPT_RGB}},
        {"no mode option, 1-bit frames", [](FakeDevice& d) { d.Parameters(SANE_FRAME_GRAY, 1); }, {TWPT_BW}},
        {"no mode option, colour frames", [](FakeDevice& d) { d.Parameters(SANE_FRAME_RGB, 8); }, {TWPT_RGB}},
    };
    for (const Case& c : cases) {
        FakeDevice device;
        c.make(device);
        DeviceOptions options(device);
        EXPECT_EQ(options.PixelTypes(), c.types) << c.name;
        EXPECT_EQ(options.PixelType(), c.types.front()) << c.name;
    }
}

TEST(DeviceOptions, ThresholdIsARangeWhereTheDeviceHasOne) {
    FakeDevice device;
    device.Number("threshold", SANE_TYPE_INT, 128).Range(0, 255, 1);
    DeviceOptions options(device);
    const auto t = options.Build(ICAP_THRESHOLD);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->ContainerKind(), Capability::Kind::Range);
    EXPECT_TRUE(t->Accepts(Fix(0)) && t->Accepts(Fix(255)) && !t->Accepts(Fix(256)));
    EXPECT_EQ(ItemToDouble(TWTY_FIX32, t->Current()), 128);
    EXPECT_EQ(options.Apply(ICAP_THRESHOLD, Fix(100)), SetResult::Done);
    EXPECT_EQ(device.NumberOf("threshold"), 100);
    // Reset restores the 128 the device held when its options were first read, after the 100 set
    // above.
    EXPECT_EQ(options.Reset(ICAP_THRESHOLD), SetResult::Done);
    EXPECT_EQ(device.NumberOf("threshold"), 128);
}

TEST(DeviceOptions, AResolutionOutsideTheDevicesOwnIsBroughtIn) {
    struct Case {
        double min, max, quant, current, settled;
    };
    // A current value outside the range is replaced by 300, or by the nearest the range allows. So
    // 10 in 50..600 becomes 300, 30 in 400..1200 becomes 400 because 300 lies below the minimum,
    // and 150 in 75..1200 is valid and stays.
    for (const Case& c : {Case{50, 600, 0, 10, 300}, Case{400, 1200, 100, 30, 400}, Case{75, 1200, 1, 150, 150}}) {
        FakeDevice device;
        device.Number("resolution", SANE_TYPE_FIXED, c.current).Range(c.min, c.max, c.quant);
        DeviceOptions options(device);
        EXPECT_EQ(options.Resolution(Axis::X), c.settled) << c.min << ".." << c.max << " at " << c.current;
        EXPECT_EQ(options.Resolution(Axis::Y), c.settled) << "one option for both axes";
    }
}

TEST(DeviceOptions, TheFeederIsAPaperSource) {
    FakeDevice device;
    device.Strings("source", "Flatbed", {"Flatbed", "ADF Front", "ADF Duplex"});
    DeviceOptions options(device);
    EXPECT_TRUE(options.HasFeeder());
    EXPECT_FALSE(options.FeederSelected());
    // Two sources are feeders here; the first of them in the list is selected, not the duplex one.
    EXPECT_EQ(options.Apply(CAP_FEEDERENABLED, TW_TRUE), SetResult::Done);
    EXPECT_EQ(device.TextOf("source"), "ADF Front");
    EXPECT_EQ(options.Build(CAP_FEEDERENABLED)->Current(), TW_TRUE);
    EXPECT_EQ(options.Apply(CAP_FEEDERENABLED, TW_FALSE), SetResult::Done);
    EXPECT_EQ(device.TextOf("source"), "Flatbed");

    FakeDevice sheetfed;
    sheetfed.Strings("source", "ADF", {"ADF"});
    DeviceOptions only(sheetfed);
    EXPECT_EQ(only.SetFeeder(false), SetResult::Refused) << "nothing but the feeder";
}

TEST(DeviceOptions, AGreyOnlyDeviceOffersBlackAndWhiteMadeOfGrey) {
    FakeDevice device;
    device.Strings("mode", "Color", {"Gray", "Color"});
    device.Number("depth", SANE_TYPE_INT, 8).Words({8, 16});
    DeviceOptions options(device);
    EXPECT_EQ(options.PixelTypes(), (std::vector<TW_UINT16>{TWPT_BW, TWPT_GRAY, TWPT_RGB}));
    EXPECT_TRUE(options.BlackAndWhiteFromGrey());
    // BlackAndWhiteFromGrey tells what the device would need for black and white, ThresholdsItself
    // whether that applies to the pixel type now selected. The device is still in colour, so the
    // second is false.
    EXPECT_FALSE(options.ThresholdsItself());
    EXPECT_EQ(options.SetPixelType(TWPT_BW), SetResult::Done);
    EXPECT_EQ(device.TextOf("mode"), "Gray");
    EXPECT_EQ(device.NumberOf("depth"), 8);
    EXPECT_EQ(options.PixelType(), TWPT_BW) << "the device scans grey for black and white";
    EXPECT_TRUE(options.ThresholdsItself());
    // Vanilla means that a 0 bit is white, which matches thresholded rows, where black pixels are
    // 1 bits. No other flavour is offered in this state.
    EXPECT_EQ(options.Build(ICAP_PIXELFLAVOR)->Items(), std::vector<TW_UINT32>{TWPF_VANILLA});
    EXPECT_EQ(options.SetPixelType(TWPT_GRAY), SetResult::Done);
    EXPECT_EQ(options.PixelType(), TWPT_GRAY) << "the same device setting, now as grey";
    EXPECT_FALSE(options.ThresholdsItself());

    FakeDevice lineart;  // a real 1-bit mode is taken before grey
    lineart.Strings("mode", "Gray", {"Lineart", "Gray"});
    DeviceOptions withLineart(lineart);
    EXPECT_FALSE(withLineart.BlackAndWhiteFromGrey());
    EXPECT_EQ(withLineart.SetPixelType(TWPT_BW), SetResult::Done);
    EXPECT_EQ(lineart.TextOf("mode"), "Lineart");
    EXPECT_FALSE(withLineart.ThresholdsItself());
}

TEST(DeviceOptions, TheDialogsThresholdDrivesTheDevicesOwnOnItsScale) {
    // The level runs from 0 to 255 and is spread over the device's range. On -100..100 the level
    // 255 is the top, 100; on 0..100 the level 128 gives 128 / 255 * 100 = 50.2, which settles on
    // the step at 50.
    for (const auto& [min, max, level, expected] :
         std::vector<std::tuple<double, double, int, double>>{{0, 255, 100, 100}, {-100, 100, 255, 100}, {0, 100, 128, 50}}) {
        FakeDevice device;
        device.Number("threshold", SANE_TYPE_FIXED, 0).Range(min, max, 1);
        DeviceOptions options(device);
        EXPECT_TRUE(options.HasThreshold());
        EXPECT_EQ(options.SetThresholdLevel(level), SetResult::Done);
        EXPECT_EQ(device.NumberOf("threshold"), expected) << min << ".." << max << " at " << level;
    }
}

TEST(DeviceOptions, TheAreaIsSetInTheDevicesUnitAndClippedToItsRanges) {
    FakeDevice mm;
    // A step of 0 means that the range has none, so positions are limited by the fixed-point
    // precision alone.
    for (const char* name : {"tl-x", "br-x"}) mm.Number(name, SANE_TYPE_FIXED, 0).Range(0, 215.9, 0).Unit(SANE_UNIT_MM);
    for (const char* name : {"tl-y", "br-y"}) mm.Number(name, SANE_TYPE_FIXED, 0).Range(0, 297, 0).Unit(SANE_UNIT_MM);
    DeviceOptions options(mm);
    ASSERT_TRUE(options.HasArea());
    EXPECT_NEAR(options.FullArea().right, 215.9, 1e-4);
    EXPECT_EQ(options.FullArea().bottom, 297);
    // Legal is longer than the glass: it ends where the glass does.
    const auto legal = PaperArea("Legal", options.FullArea());
    ASSERT_TRUE(legal);
    EXPECT_EQ(options.SetArea(*legal), SetResult::Done);
    EXPECT_NEAR(mm.NumberOf("br-x"), 215.9, 1e-4);
    // Legal paper is 215.9 by 355.6 mm, so its width just fits and only its height is cut, to 297.
    EXPECT_NEAR(mm.NumberOf("br-y"), 297, 1e-4);
    EXPECT_EQ(options.SetArea(Area{10, 20, 110, 170}), SetResult::Done);
    EXPECT_NEAR(mm.NumberOf("tl-x"), 10, 1e-4);
    EXPECT_NEAR(mm.NumberOf("tl-y"), 20, 1e-4);
    EXPECT_NEAR(mm.NumberOf("br-x"), 110, 1e-4);
    EXPECT_NEAR(mm.NumberOf("br-y"), 170, 1e-4);

    // A device counting in pixels of its resolution, with steps of 2.
    FakeDevice px;
    px.Number("resolution", SANE_TYPE_INT, 300).Range(50, 600, 1);
    for (const char* name : {"tl-x", "tl-y", "br-x", "br-y"})
        px.Number(name, SANE_TYPE_INT, 0).Range(0, 2550, 2).Unit(SANE_UNIT_PIXEL);
    DeviceOptions pixels(px);
    ASSERT_TRUE(pixels.HasArea());
    // 2550 pixels at 300 dpi are 8.5 inches, or 215.9 mm: the full area is given in millimetres
    // whatever unit the device counts in.
    EXPECT_NEAR(pixels.FullArea().right, 2550 / 300.0 * 25.4, 1e-9);
    // One inch by two at 300 dpi is 300 by 600 pixels. Both lie on the step of 2, so nothing is
    // adjusted.
    EXPECT_EQ(pixels.SetArea(Area{0, 0, 25.4, 50.8}), SetResult::Done);
    EXPECT_EQ(px.NumberOf("br-x"), 300);
    EXPECT_EQ(px.NumberOf("br-y"), 600);
    // 25.5 mm is nearer to 302 than to 300. Adjusted tells the caller that the device took a
    // slightly different area from the one requested.
    EXPECT_EQ(pixels.SetArea(Area{0, 0, 25.5, 50.8}), SetResult::Adjusted) << "301.2 pixels: on the step at 302";
    EXPECT_EQ(px.NumberOf("br-x"), 302);

    FakeDevice none;
    none.Number("tl-x", SANE_TYPE_FIXED, 0).Range(0, 200, 0).Unit(SANE_UNIT_MM);
    EXPECT_FALSE(DeviceOptions(none).HasArea()) << "one of four is no area";
}

TEST(DeviceOptions, APreviewTakesTheLowestResolutionFromFifty) {
    struct Case {
        std::function<void(FakeDevice&)> make;
        double expected;
    };
    // The lowest resolution of at least 50 that the device allows is wanted. A range from 10 in
    // steps of 25 goes 10, 35, 60 and so gives 60. Where nothing reaches 50, as with 20 and 30,
    // the highest is used.
    const Case cases[] = {
        {[](FakeDevice& d) { d.Number("resolution", SANE_TYPE_INT, 300).Range(1, 1200, 1); }, 50},
        {[](FakeDevice& d) { d.Number("resolution", SANE_TYPE_INT, 300).Range(75, 1200, 1); }, 75},
        {[](FakeDevice& d) { d.Number("resolution", SANE_TYPE_INT, 300).Range(10, 1200, 25); }, 60},
        {[](FakeDevice& d) { d.Number("resolution", SANE_TYPE_INT, 300).Words({30, 100, 150, 300}); }, 100},
        {[](FakeDevice& d) { d.Number("resolution", SANE_TYPE_INT, 30).Words({20, 30}); }, 30},
    };
    for (const Case& c : cases) {
        FakeDevice device;
        c.make(device);
        EXPECT_EQ(DeviceOptions(device).PreviewResolution(), c.expected);
    }
}

// --- Statuses ---------------------------------------------------------------------

TEST(Statuses, EveryStatusIsSaidInGermanAndAnUnknownOneByItsNumber) {
    for (int status = 1; status <= 13; ++status) {
        const QString text = DescribeStatus(static_cast<SANE_Status>(status));
        EXPECT_FALSE(text.isEmpty()) << status;
        // sane_strstatus supplies SANE's own English text, so a German message that merely wraps
        // it would be caught here.
        EXPECT_FALSE(text.contains(QString::fromUtf8(sane_strstatus(static_cast<SANE_Status>(status))), Qt::CaseInsensitive))
            << "no English: " << text.toStdString();
        EXPECT_TRUE(text.endsWith('.')) << status;
    }
    EXPECT_EQ(DescribeStatus(SANE_STATUS_EOF), "Der Scanner hat keine Seite geliefert.");
    EXPECT_EQ(DescribeStatus(static_cast<SANE_Status>(99)), "Der Scanner meldet einen unbekannten Fehler (Status 99).");
    // Success has no message, so the text is empty for SANE_STATUS_GOOD.
    EXPECT_TRUE(DescribeStatus(SANE_STATUS_GOOD).isEmpty());
}

// --- Thresholds -------------------------------------------------------------------

TEST(Threshold, OtsuSplitsAKnownHistogramMidwayInItsGap) {
    // Half the page at 10, a quarter at 100 and at 200. Splitting after 10
    // gives 0.5 * 0.5 * (150 - 10)^2 = 4900, after 100 0.75 * 0.25 *
    // (200 - 40)^2 = 4800: the split lies between 10 and 100, at 54, so
    // black is what is darker than 55.
    Histogram h{};
    h[10] = 500;
    h[100] = 250;
    h[200] = 250;
    // Splits from 10 to 99 all divide this histogram alike, because no pixel lies in between; 54
    // is the middle of that stretch in whole numbers.
    EXPECT_EQ(OtsuThreshold(h), 55);
    // Text on paper: 8 % ink around 30, paper around 220.
    Histogram text{};
    for (int v = 20; v <= 40; ++v) text[static_cast<size_t>(v)] = 4;
    for (int v = 200; v <= 240; ++v) text[static_cast<size_t>(v)] = 24;
    const int t = OtsuThreshold(text);
    // A pixel is black when it is darker than the threshold. Above 40 the darkest paper and
    // lightest ink separate with all ink black, and up to 200 all paper stays white.
    EXPECT_GT(t, 40);
    EXPECT_LE(t, 200);
}

TEST(Threshold, APageOfOneToneStaysAsItIs) {
    Histogram blank{};  // white paper with a little noise
    for (int v = 245; v <= 255; ++v) blank[static_cast<size_t>(v)] = 1000 + 37 * static_cast<uint64_t>(v % 3);
    // Any split would cut through the noise and speckle the paper. The fixed 128 leaves the tones
    // from 245 up white.
    EXPECT_EQ(OtsuThreshold(blank), 128);
    Histogram black{};
    black[0] = 5000;
    black[3] = 100;
    EXPECT_EQ(OtsuThreshold(black), 128) << "black stays black";
    // An empty histogram has no pixels to average and gets the same middle value.
    EXPECT_EQ(OtsuThreshold(Histogram{}), 128);
}

TEST(Threshold, RowsPackDarkerPixelsAsBlackFirstPixelHighest) {
    // 77 pixels fill nine bytes and five bits of a tenth, so the row also tests a last byte that
    // is partly used.
    std::vector<uint8_t> grey(77);
    for (size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<uint8_t>((i * 37 + 11) % 256);
    // The ends matter: at 0 no pixel is black, at 255 a pixel of 255 is still white, and at 256
    // all are black.
    for (int t : {0, 1, 100, 128, 200, 255, 256}) {
        // The output starts as 0xaa, so bits that ThresholdRow fails to clear or set show up.
        std::vector<uint8_t> out((grey.size() + 7) / 8, 0xaa);
        ThresholdRow(grey.data(), grey.size(), t, out.data());
        for (size_t x = 0; x < grey.size(); ++x)
            ASSERT_EQ((out[x / 8] >> (7 - x % 8)) & 1, grey[x] < t ? 1 : 0) << "pixel " << x << " at " << t;
        EXPECT_EQ(out.back() & 0x07, 0) << "bits past the width are white";
    }
}

// --- Pages ----------------------------------------------------------------------

RawPage OneFrame(SANE_Frame format, int depth, int width, int lines, int bytesPerLine, std::vector<unsigned char> data) {
    RawPage page;
    page.frames.push_back(Frame{SANE_Parameters{format, SANE_TRUE, bytesPerLine, width, lines, depth}, std::move(data)});
    page.dpiX = page.dpiY = 200;
    return page;
}

TEST(PackPage, AShortPageKeepsItsCompleteRowsAndThePaddingIsWhite) {
    // 10 pixels a row in 2 bytes; 4 rows announced, 3 and a half arrive, all black.
    const RawPage page = OneFrame(SANE_FRAME_GRAY, 1, 10, 4, 2, std::vector<unsigned char>(7, 0xff));
    HGLOBAL block = PackPage(page);
    ASSERT_NE(block, nullptr);
    const auto* bytes = static_cast<const unsigned char*>(GlobalLock(block));
    int32_t height;
    // The height stands at byte 8 of a bitmap header, after the header size and the width.
    std::memcpy(&height, bytes + 8, 4);
    EXPECT_EQ(height, 3);
    // 40 bytes of header and two palette entries of 4 bytes make 48. Each row of 2 bytes is padded
    // to 4, as bitmap rows must be.
    EXPECT_EQ(GlobalSize(block), 48u + 3 * 4);
    for (int row = 0; row < 3; ++row) {
        const unsigned char* r = bytes + 48 + 4 * row;
        EXPECT_EQ(r[0], 0xff);
        // Pixels 9 and 10 take the top two bits, 0xc0. The scanner sent 0xff, so the other six had
        // to be cleared.
        EXPECT_EQ(r[1], 0xc0) << "bits past the width are cleared";
        EXPECT_EQ(r[2] | r[3], 0);
    }
    GlobalUnlock(block);
    GlobalFree(block);
}

TEST(PackPage, GreyBecomesBlackAndWhiteAtTheThreshold) {
    // Two rows of 10 pixels, 16-bit samples in the machine's order.
    std::vector<unsigned char> data;
    const uint16_t samples[] = {0x0000, 0x3000, 0x6000, 0x9000, 0xc000, 0xffff, 0x7f00, 0x8000, 0x1000, 0xf000};
    // Both rows are alike, so the result does not depend on whether the bitmap stores them from
    // the bottom up.
    for (int row = 0; row < 2; ++row)
        for (uint16_t v : samples) {
            unsigned char b[2];
            std::memcpy(b, &v, 2);
            data.insert(data.end(), b, b + 2);
        }
    const RawPage page = OneFrame(SANE_FRAME_GRAY, 16, 10, 2, 20, data);
    // The start value is no possible threshold, so the check below proves that PackThresholded
    // wrote the one it used.
    int used = -5;
    HGLOBAL block = PackThresholded(page, 0x80, &used);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(used, 0x80);
    const auto* bytes = static_cast<const unsigned char*>(GlobalLock(block));
    uint16_t bits;
    // Byte 14 of the bitmap header holds the bits per pixel.
    std::memcpy(&bits, bytes + 14, 2);
    EXPECT_EQ(bits, 1);
    EXPECT_EQ(GlobalSize(block), 48u + 2 * 4);
    // Black: 0x00, 0x30, 0x60, 0x7f, 0x10 (high bytes below 0x80).
    EXPECT_EQ(bytes[48], 0b11100010);
    // The ninth pixel, 0x1000, is black and the tenth, 0xf000, white; the remaining bits are
    // padding.
    EXPECT_EQ(bytes[49], 0b10000000);
    GlobalUnlock(block);
    GlobalFree(block);
    // Eight bytes are all of the four rows of 2, so the page is complete and its depth of one bit
    // is the reason for the null.
    EXPECT_EQ(PackThresholded(OneFrame(SANE_FRAME_GRAY, 1, 10, 4, 2, std::vector<unsigned char>(8)), 128), nullptr)
        << "only grey is thresholded";
}

TEST(PackPage, FormatsWithoutABitmapGiveNoPage) {
    // 64 bytes are more than any frame below announces, the largest being 4 rows of 10, so where
    // this data is used the refusal is not due to missing rows.
    const std::vector<unsigned char> some(64, 0);
    EXPECT_EQ(PackPage(OneFrame(SANE_FRAME_GRAY, 1, 10, 4, 2, {})), nullptr) << "no row arrived";
    EXPECT_EQ(PackPage(OneFrame(SANE_FRAME_RGB, 1, 10, 4, 6, some)), nullptr) << "colour line-art";
    EXPECT_EQ(PackPage(OneFrame(SANE_FRAME_GRAY, 4, 10, 4, 5, some)), nullptr) << "4 bits";
    EXPECT_EQ(PackPage(OneFrame(SANE_FRAME_GRAY, 8, 10, 4, 5, some)), nullptr) << "rows shorter than their pixels";
    RawPage jpeg = OneFrame(SANE_FRAME_GRAY, 8, 10, 4, 10, some);
    const int kJpeg = 0x0b;  // a format of later SANE versions, outside the enumeration
    // The value is copied in as bytes because the enumeration has no such member to assign.
    std::memcpy(&jpeg.frames[0].parameters.format, &kJpeg, sizeof kJpeg);
    EXPECT_EQ(PackPage(jpeg), nullptr) << "JPEG";
    RawPage twoPlanes = OneFrame(SANE_FRAME_RED, 8, 10, 4, 10, some);
    twoPlanes.frames.push_back(Frame{SANE_Parameters{SANE_FRAME_RED, SANE_TRUE, 10, 10, 4, 8}, some});
    twoPlanes.frames.push_back(Frame{SANE_Parameters{SANE_FRAME_BLUE, SANE_TRUE, 10, 10, 4, 8}, some});
    EXPECT_EQ(PackPage(twoPlanes), nullptr) << "red twice, no green";
    // Pages that were refused must not leave a global block allocated.
    EXPECT_EQ(GlobalLiveBlocks(), 0u);
}

}  // namespace
