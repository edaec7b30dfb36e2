/*
 * Models one TWAIN capability as raw 32-bit items and serves it to the application as container
 * blocks in global memory. Serve is the entry for messages: a get builds a new block from the
 * stored values, a reset answers with the current value, and a set runs through Set, SetCurrent
 * and Accepts before current_ changes. The item type governs everything in between, as it fixes
 * how a raw item is read as a number, how many of its bits count in a comparison and how wide it
 * is packed in a list.
 */
#include "twain/Capability.h"

#include <cmath>
#include <cstring>

namespace twain {

// Zero marks a type that has no known width: Container then builds no list, while Same falls back
// to comparing all 32 bits.
size_t ItemSize(TW_UINT16 itemType) {
    switch (itemType) {
        case TWTY_INT8:
        case TWTY_UINT8: return 1;
        case TWTY_INT16:
        case TWTY_UINT16:
        case TWTY_BOOL: return 2;
        case TWTY_INT32:
        case TWTY_UINT32:
        case TWTY_FIX32: return 4;
        default: return 0;
    }
}

// Copies the bytes of the struct, so the halves keep their memory order; on a little-endian host
// 1.5 (Whole 1, Frac 0x8000) becomes 0x80000001, not 0x00018000.
TW_UINT32 FixToItem(TW_FIX32 fix) {
    TW_UINT32 raw;
    std::memcpy(&raw, &fix, sizeof raw);
    return raw;
}

TW_FIX32 ItemToFix(TW_UINT32 raw) {
    TW_FIX32 fix;
    std::memcpy(&fix, &raw, sizeof fix);
    return fix;
}

// Narrow types are masked first because the upper bits of a raw item may hold anything. The signed
// casts then restore the sign: 0xff is -1 as TWTY_INT8 but 255 as TWTY_UINT8.
double ItemToDouble(TW_UINT16 itemType, TW_UINT32 raw) {
    switch (itemType) {
        case TWTY_INT8: return static_cast<TW_INT8>(raw & 0xff);
        case TWTY_INT16: return static_cast<TW_INT16>(raw & 0xffff);
        case TWTY_INT32: return static_cast<TW_INT32>(raw);
        case TWTY_UINT8: return raw & 0xff;
        case TWTY_UINT16:
        case TWTY_BOOL: return raw & 0xffff;
        case TWTY_FIX32: {
            TW_FIX32 fix = ItemToFix(raw);
            // Frac is unsigned and always adds upwards, so -1.5 is held as Whole -2 and Frac
            // 32768.
            return fix.Whole + fix.Frac / 65536.0;
        }
        default: return raw;
    }
}

namespace {
// A number as a 64-bit integer, saturating instead of overflowing.
std::int64_t Integral(double value) {
    // fmin and fmax ignore a NaN operand, so without this test NaN would come out as 9.0e18.
    if (std::isnan(value)) return 0;
    // The limits lie just inside the 64-bit range, because casting a double beyond it is
    // undefined.
    return static_cast<std::int64_t>(std::fmax(std::fmin(value, 9.0e18), -9.0e18));
}
}  // namespace

TW_UINT32 DoubleToItem(TW_UINT16 itemType, double value) {
    switch (itemType) {
        case TWTY_FIX32: {
            // Works in units of 1/65536: -0.5 scales to -32768, which splits into Whole -1 and
            // Frac 0x8000. The clamp on the next line keeps the cast to 32 bits defined for values
            // such as 40000.
            const double scaled = std::floor(value * 65536.0 + 0.5);
            const auto n = static_cast<TW_INT32>(std::fmax(std::fmin(scaled, 2147483647.0), -2147483648.0));
            TW_FIX32 fix{static_cast<TW_INT16>(n >> 16), static_cast<TW_UINT16>(n & 0xffff)};
            return FixToItem(fix);
        }
        case TWTY_INT8:
        case TWTY_UINT8: return static_cast<TW_UINT32>(Integral(value)) & 0xffu;
        case TWTY_INT16:
        case TWTY_UINT16:
        case TWTY_BOOL: return static_cast<TW_UINT32>(Integral(value)) & 0xffffu;
        default: return static_cast<TW_UINT32>(Integral(value));
    }
}

Capability Capability::OneValue(TW_UINT16 cap, TW_UINT16 itemType, TW_UINT32 value) {
    Capability c(cap, Kind::OneValue, itemType);
    c.items_ = {value};
    c.SetDefault(value);
    return c;
}

// The first item becomes both default and current until SetDefault names another; an empty list
// sets neither.
Capability Capability::Enumeration(TW_UINT16 cap, TW_UINT16 itemType, std::vector<TW_UINT32> items) {
    Capability c(cap, Kind::Enumeration, itemType);
    c.items_ = std::move(items);
    if (!c.items_.empty()) c.SetDefault(c.items_.front());
    return c;
}

Capability Capability::Array(TW_UINT16 cap, TW_UINT16 itemType, std::vector<TW_UINT32> items) {
    Capability c(cap, Kind::Array, itemType);
    c.items_ = std::move(items);
    if (!c.items_.empty()) c.SetDefault(c.items_.front());
    return c;
}

// The bounds, step and value are raw items of itemType, and the value is stored without a check
// against the range.
Capability Capability::Range(TW_UINT16 cap, TW_UINT16 itemType, TW_UINT32 min, TW_UINT32 max, TW_UINT32 step,
                             TW_UINT32 value) {
    Capability c(cap, Kind::Range, itemType);
    c.min_ = min;
    c.max_ = max;
    c.step_ = step;
    c.SetDefault(value);
    return c;
}

TW_UINT16 Capability::ContainerType() const {
    switch (kind_) {
        case Kind::OneValue: return TWON_ONEVALUE;
        case Kind::Enumeration: return TWON_ENUMERATION;
        case Kind::Range: return TWON_RANGE;
        case Kind::Array: return TWON_ARRAY;
    }
    return TWON_ONEVALUE;
}

// Moves the current value along with the default and does not consult Accepts. A value missing
// from an enumeration is stored all the same, and Container then reports index 0 for it.
void Capability::SetDefault(TW_UINT32 value) {
    default_ = value;
    current_ = value;
    if (kind_ == Kind::OneValue) items_ = {value};
}

// Ignores bits beyond the item's width, since a 16-bit -1 may arrive as 0x0000ffff or as
// 0xffffffff and must match either way.
bool Capability::Same(TW_UINT32 a, TW_UINT32 b) const {
    const size_t size = ItemSize(itemType_);
    const TW_UINT32 mask = size == 1 ? 0xffu : size == 2 ? 0xffffu : 0xffffffffu;
    return (a & mask) == (b & mask);
}

bool Capability::Accepts(TW_UINT32 raw) const {
    switch (kind_) {
        case Kind::OneValue: return accepts_ ? accepts_(raw) : true;
        case Kind::Enumeration:
        case Kind::Array:
            for (TW_UINT32 item : items_)
                if (Same(item, raw)) return true;
            return false;
        case Kind::Range: {
            const double v = ItemToDouble(itemType_, raw);
            const double lo = ItemToDouble(itemType_, min_);
            const double hi = ItemToDouble(itemType_, max_);
            const double step = ItemToDouble(itemType_, step_);
            // Refusing a step of zero or less also protects the division below; such a range
            // accepts nothing, not even its minimum.
            if (step <= 0 || v < lo || v > hi) return false;
            // k counts steps from the minimum and must be whole. With minimum 50 and step 50, 150
            // gives 2 and passes, while 160 gives 2.2 and is refused.
            const double k = (v - lo) / step;
            return std::fabs(k - std::round(k)) < 1e-9;
        }
    }
    return false;
}

HGLOBAL Capability::OneValueBlock(TW_UINT32 value) const {
    HGLOBAL h = GlobalAlloc(GHND, sizeof(TW_ONEVALUE));
    auto* one = static_cast<TW_ONEVALUE*>(GlobalLock(h));
    // Tested after the lock, so that one branch handles a failed allocation and a failed lock.
    if (!one) {
        GlobalFree(h);
        return nullptr;
    }
    one->ItemType = itemType_;
    one->Item = value;
    GlobalUnlock(h);
    return h;
}

namespace {
// Items are stored little-endian at their own width.
void PutItems(TW_UINT8* list, const std::vector<TW_UINT32>& items, size_t size) {
    // Takes the first bytes of each 32-bit item, which are its low bytes on a little-endian host:
    // 0x0000012C at size 2 is written as 2C 01.
    for (size_t i = 0; i < items.size(); ++i) std::memcpy(list + i * size, &items[i], size);
}
}  // namespace

// Builds a new block on each call and leaves it to the caller to free. Null means that memory ran
// out or that a list has an item type of unknown width.
HGLOBAL Capability::Container() const {
    if (kind_ == Kind::OneValue) return OneValueBlock(current_);
    if (kind_ == Kind::Range) {
        HGLOBAL h = GlobalAlloc(GHND, sizeof(TW_RANGE));
        auto* r = static_cast<TW_RANGE*>(GlobalLock(h));
        if (!r) {
            GlobalFree(h);
            return nullptr;
        }
        *r = TW_RANGE{itemType_, min_, max_, step_, default_, current_};
        GlobalUnlock(h);
        return h;
    }
    const size_t size = ItemSize(itemType_);
    if (size == 0) return nullptr;
    const auto count = static_cast<TW_UINT32>(items_.size());
    // A claimed count changes just the NumItems field. The allocation and the copied items follow
    // the real count, so three items with a claim of ten still fill a block for three.
    const TW_UINT32 claimed = claimedCount_ ? claimedCount_ : count;
    if (kind_ == Kind::Array) {
        HGLOBAL h = GlobalAlloc(GHND, offsetof(TW_ARRAY, ItemList) + count * size);
        auto* a = static_cast<TW_ARRAY*>(GlobalLock(h));
        if (!a) {
            GlobalFree(h);
            return nullptr;
        }
        a->ItemType = itemType_;
        a->NumItems = claimed;
        PutItems(a->ItemList, items_, size);
        GlobalUnlock(h);
        return h;
    }
    HGLOBAL h = GlobalAlloc(GHND, offsetof(TW_ENUMERATION, ItemList) + count * size);
    auto* e = static_cast<TW_ENUMERATION*>(GlobalLock(h));
    if (!e) {
        GlobalFree(h);
        return nullptr;
    }
    e->ItemType = itemType_;
    e->NumItems = claimed;
    // Index 0 stands when a value is not in the list. The loop does not stop at a match, so among
    // duplicates the last one is reported.
    e->CurrentIndex = 0;
    e->DefaultIndex = 0;
    for (TW_UINT32 i = 0; i < count; ++i) {
        if (Same(items_[i], current_)) e->CurrentIndex = i;
        if (Same(items_[i], default_)) e->DefaultIndex = i;
    }
    PutItems(e->ItemList, items_, size);
    GlobalUnlock(h);
    return h;
}

// Takes a new current value from the application's block, which is read and unlocked but never
// freed here.
TW_UINT16 Capability::Set(const TW_CAPABILITY& request) {
    if (request.ConType != TWON_ONEVALUE) return TWCC_BADVALUE;
    auto block = static_cast<HGLOBAL>(request.hContainer);
    if (GlobalSize(block) < sizeof(TW_ONEVALUE)) return TWCC_BADVALUE;
    auto* one = static_cast<const TW_ONEVALUE*>(GlobalLock(block));
    // Copied out before the unlock, as the pointer is valid only while the block is locked.
    const TW_UINT16 type = one->ItemType;
    const TW_UINT32 value = one->Item;
    GlobalUnlock(block);
    // The item type must match exactly; the value is not converted, even if it would fit.
    if (type != itemType_ || !SetCurrent(value)) return TWCC_BADVALUE;
    return TWCC_SUCCESS;
}

// A refused value leaves the state untouched, and an accepted one leaves default_ alone, so the
// default can still be queried afterwards.
bool Capability::SetCurrent(TW_UINT32 raw) {
    if (!Accepts(raw)) return false;
    current_ = raw;
    if (kind_ == Kind::OneValue) items_ = {raw};
    return true;
}

// The condition code is written only on failure, and hContainer is replaced only when a new block
// exists; the application then owns that block.
TW_UINT16 Capability::Serve(TW_UINT16 msg, TW_CAPABILITY& request, TW_UINT16* conditionCode) {
    HGLOBAL answer = nullptr;
    switch (msg) {
        case MSG_GET:
            answer = Container();
            request.ConType = ContainerType();
            break;
        case MSG_GETCURRENT:
            answer = CurrentContainer();
            request.ConType = TWON_ONEVALUE;
            break;
        case MSG_GETDEFAULT:
            answer = DefaultContainer();
            request.ConType = TWON_ONEVALUE;
            break;
        case MSG_RESET:
            Reset();
            answer = CurrentContainer();
            request.ConType = TWON_ONEVALUE;
            break;
        // Returns directly because a set hands back no container and would fail the null test
        // below.
        case MSG_SET: {
            const TW_UINT16 cc = Set(request);
            if (cc == TWCC_SUCCESS) return TWRC_SUCCESS;
            *conditionCode = cc;
            return TWRC_FAILURE;
        }
        default: *conditionCode = TWCC_BADPROTOCOL; return TWRC_FAILURE;
    }
    // Every null answer is reported as low memory, including a list whose item type has no known
    // width.
    if (!answer) {
        *conditionCode = TWCC_LOWMEMORY;
        return TWRC_FAILURE;
    }
    request.hContainer = answer;
    return TWRC_SUCCESS;
}

}  // namespace twain
