// A capability as a data source keeps it, and the containers it answers
// with: what every source library needs to serve DAT_CAPABILITY.
#pragma once

#include "twain/TwainTypes.h"
#include "win32/GlobalMemory.h"

#include <functional>
#include <vector>

namespace twain {

// Bytes one item of `itemType` takes in an enumeration or array; 0 for types
// this code does not carry (frames, strings).
size_t ItemSize(TW_UINT16 itemType);
// A raw 32-bit item (as TW_ONEVALUE holds it) as a number, and back.
double ItemToDouble(TW_UINT16 itemType, TW_UINT32 raw);
TW_UINT32 DoubleToItem(TW_UINT16 itemType, double value);
TW_UINT32 FixToItem(TW_FIX32 fix);
TW_FIX32 ItemToFix(TW_UINT32 raw);

class Capability {
public:
    enum class Kind { OneValue, Enumeration, Range, Array };

    static Capability OneValue(TW_UINT16 cap, TW_UINT16 itemType, TW_UINT32 value);
    // The first item is the default and current value unless set otherwise.
    static Capability Enumeration(TW_UINT16 cap, TW_UINT16 itemType, std::vector<TW_UINT32> items);
    static Capability Array(TW_UINT16 cap, TW_UINT16 itemType, std::vector<TW_UINT32> items);
    static Capability Range(TW_UINT16 cap, TW_UINT16 itemType, TW_UINT32 min, TW_UINT32 max, TW_UINT32 step,
                            TW_UINT32 value);

    TW_UINT16 Cap() const { return cap_; }
    Kind ContainerKind() const { return kind_; }
    TW_UINT16 ContainerType() const;
    TW_UINT16 ItemType() const { return itemType_; }
    TW_UINT32 Current() const { return current_; }
    TW_UINT32 Default() const { return default_; }
    const std::vector<TW_UINT32>& Items() const { return items_; }

    // Makes `value` the default and current value (it need not be offered).
    void SetDefault(TW_UINT32 value);
    // Writes `count` as the item count of enumerations and arrays while
    // holding only the items given: a container shorter than it says.
    void ClaimItemCount(TW_UINT32 count) { claimedCount_ = count; }
    // For one-value capabilities, which values a set may give (any, unless set).
    void AcceptWhen(std::function<bool(TW_UINT32)> accepts) { accepts_ = std::move(accepts); }

    // Whether a set to `raw` is allowed: offered by the container, or for a
    // one-value capability accepted by its rule.
    bool Accepts(TW_UINT32 raw) const;

    // Containers for MSG_GET (the whole container), MSG_GETCURRENT and
    // MSG_GETDEFAULT (one value); null when memory runs out.
    HGLOBAL Container() const;
    HGLOBAL CurrentContainer() const { return OneValueBlock(current_); }
    HGLOBAL DefaultContainer() const { return OneValueBlock(default_); }

    // MSG_SET with an application's container: TWCC_SUCCESS, or the condition
    // code of the refusal (a container that is not a one-value of this item
    // type, or a value not accepted).
    TW_UINT16 Set(const TW_CAPABILITY& request);
    // Makes `raw` the current value when it is accepted.
    bool SetCurrent(TW_UINT32 raw);
    // MSG_RESET: back to the default.
    void Reset() { current_ = default_; }

    // The capability triplets of DAT_CAPABILITY for `msg` with the
    // application's record; sets *conditionCode on failure.
    TW_UINT16 Serve(TW_UINT16 msg, TW_CAPABILITY& request, TW_UINT16* conditionCode);

private:
    Capability(TW_UINT16 cap, Kind kind, TW_UINT16 itemType) : cap_(cap), kind_(kind), itemType_(itemType) {}
    HGLOBAL OneValueBlock(TW_UINT32 value) const;
    bool Same(TW_UINT32 a, TW_UINT32 b) const;

    TW_UINT16 cap_;
    Kind kind_;
    TW_UINT16 itemType_;
    std::vector<TW_UINT32> items_;
    TW_UINT32 min_ = 0, max_ = 0, step_ = 0;
    TW_UINT32 current_ = 0, default_ = 0;
    TW_UINT32 claimedCount_ = 0;
    std::function<bool(TW_UINT32)> accepts_;
};

}  // namespace twain
