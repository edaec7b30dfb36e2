// Decoding of CCITT fax rows in every mode the codec knows:
//   T.4 one-dimensional (modes 2 and 3), T.4 two-dimensional with a tag bit
//   after each EOL (modes 4 and 5), T.6 (modes 6 and 7) and TIFF
//   Compression 2 (modes 9 and 10), each in both fill orders.
//
// The T.4 modes accept what writers produce: EOL before rows or none, fill
// bits before an EOL, a premature EOL (the rest of that row stays white) and
// RTC or anything else after the last row; in the two-dimensional modes every
// row starts with its tag bit, after its EOL if it has one. T.6 rows follow
// each other without EOLs; whatever follows the last row (EOFB) is not read.
// Compression 2 starts every row on a byte boundary and knows no EOL.
// Anything else (an unknown code, a row longer than the width, a change
// outside the row, data ending before the last row) is a decoder failure.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "Bits.h"
#include "FaxCodes.h"
#include "brenza/Brenza.h"

namespace brenza {
namespace {

constexpr uint32_t kMaxRowBits = 65535;
constexpr size_t kRowWords = (kMaxRowBits + 63) / 64 + 1;

// Holds the next bits of the stream in `acc_`; `count_` of them are real, any
// others are zero or the same bits a later refill would bring. LsbFirst reads
// each byte from its least significant bit and keeps the next bit in bit 0;
// otherwise from the most significant bit, the next bit in bit 63.
template <bool LsbFirst>
class BitReader {
public:
    BitReader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}

    void Refill() {
        if (end_ - p_ >= 8) {
            if constexpr (LsbFirst)
                acc_ |= LoadLE64(p_) << count_;
            else
                acc_ |= LoadBE64(p_) >> count_;
            p_ += (63 - count_) >> 3;
            count_ |= 56;
        } else {
            while (count_ < 56 && p_ < end_) {  // count_ stays below 64
                if constexpr (LsbFirst)
                    acc_ |= uint64_t(*p_) << count_;
                else
                    acc_ |= uint64_t(*p_) << (56 - count_);
                ++p_;
                count_ += 8;
            }
        }
    }

    // The next n bits (n <= 13) as a table index.
    uint32_t Peek(int n) const {
        if constexpr (LsbFirst)
            return uint32_t(acc_) & ((1u << n) - 1);
        else
            return uint32_t(acc_ >> (64 - n));
    }

    void Consume(unsigned n) {
        if constexpr (LsbFirst)
            acc_ >>= n;
        else
            acc_ <<= n;
        count_ -= n;
    }

    unsigned Count() const { return count_; }

    // Zero bits before the next one bit among those held (all held if none).
    unsigned LeadingZeros() const {
        unsigned z;
        if constexpr (LsbFirst)
            z = acc_ ? unsigned(std::countr_zero(acc_)) : 64;
        else
            z = acc_ ? unsigned(std::countl_zero(acc_)) : 64;
        return z < count_ ? z : count_;
    }

    // Drops bits up to the next byte boundary of the stream.
    void AlignToByte() { Consume(count_ & 7); }

private:
    const uint8_t* p_;
    const uint8_t* end_;
    uint64_t acc_ = 0;
    unsigned count_ = 0;
};

// The EOL code as Peek(12) shows it.
template <bool LsbFirst>
constexpr uint32_t kEolIndex = LsbFirst ? 1u << 11 : 1u;

enum class RowEnd { kComplete, kEarlyEol, kCorrupt };

// One run of one colour: makeup codes, then a terminating code. Adds the
// run's length to `at`; a run past `width` is corrupt. An EOL is left in the
// stream for the caller.
template <bool LsbFirst, int Bits>
RowEnd ReadRun(BitReader<LsbFirst>& r, const DecodeEntry* table, uint32_t width, uint32_t& at) {
    for (;;) {
        if (r.Count() < unsigned(Bits)) r.Refill();
        const DecodeEntry e = table[r.Peek(Bits)];
        if (e.length > r.Count()) return RowEnd::kCorrupt;  // data ends inside a code
        switch (e.kind) {
        case kTerminating:
            r.Consume(e.length);
            at += e.run;
            return at <= width ? RowEnd::kComplete : RowEnd::kCorrupt;
        case kMakeup:
            r.Consume(e.length);
            at += e.run;
            if (at > width) return RowEnd::kCorrupt;
            break;
        case kEndOfLine: return RowEnd::kEarlyEol;
        default: return RowEnd::kCorrupt;
        }
    }
}

// Black runs of a row straight into its words.
struct SpanSink {
    uint64_t* words;
    void Black(uint32_t from, uint32_t to) {
        if (from < to) FillSpan(words, from, to);
    }
};

// The changing elements of a row, strictly increasing: a change back to the
// colour before (a run of length 0) cancels the change before it, so a row
// holds at most width + 1 of them. Entries pair up as black runs; an odd
// count ends black at the row's end.
struct Changes {
    uint32_t* at;
    uint32_t n = 0;
    void Push(uint32_t x) {
        if (n && at[n - 1] == x)
            --n;
        else
            at[n++] = x;
    }
    void Black(uint32_t from, uint32_t to) {
        Push(from);
        Push(to);
    }
};

// Decodes the runs of a one-dimensional row into `sink`.
template <bool LsbFirst, typename Sink>
RowEnd ReadRow1D(BitReader<LsbFirst>& r, const DecodeTables& t, uint32_t width, Sink& sink) {
    uint32_t at = 0;
    for (;;) {
        uint32_t start = at;
        RowEnd end = ReadRun<LsbFirst, kWhiteBits>(r, t.white, width, at);
        if (end != RowEnd::kComplete) return at == start ? end : RowEnd::kCorrupt;
        if (at == width) return RowEnd::kComplete;
        start = at;
        end = ReadRun<LsbFirst, kBlackBits>(r, t.black, width, at);
        if (end != RowEnd::kComplete) return at == start ? end : RowEnd::kCorrupt;
        sink.Black(start, at);
        if (at == width) return RowEnd::kComplete;
    }
}

// Decodes a two-dimensional row against the changing elements of the row
// above (`ref`, followed by four entries of `width`).
template <bool LsbFirst>
RowEnd ReadRow2D(BitReader<LsbFirst>& r, const DecodeTables& t, const ModeEntry* modes,
                 uint32_t width, const uint32_t* ref, Changes& cur) {
    const int32_t end = int32_t(width);
    int32_t a0 = -1;      // before the first pixel: b1 may be 0
    unsigned colour = 0;  // of a0; the parity of the change b1 stands for
    size_t jb = 0;
    while (a0 < end) {
        while (int32_t(ref[jb]) <= a0) jb += 2;
        if (r.Count() < unsigned(kModeBits)) r.Refill();
        const ModeEntry m = modes[r.Peek(kModeBits)];
        if (m.length > r.Count()) return RowEnd::kCorrupt;
        const uint32_t from = a0 < 0 ? 0 : uint32_t(a0);
        switch (m.kind) {
        case kModeVertical: {
            const int32_t a1 = int32_t(ref[jb]) + m.delta;
            if (a1 < int32_t(from) || a1 > end) return RowEnd::kCorrupt;
            r.Consume(m.length);
            cur.Push(uint32_t(a1));
            a0 = a1;
            colour ^= 1;
            jb = jb ? jb - 1 : 1;  // b1 of the other colour may lie left of the old b1
            break;
        }
        case kModeHorizontal: {
            r.Consume(m.length);
            uint32_t a1 = from;
            RowEnd e = colour ? ReadRun<LsbFirst, kBlackBits>(r, t.black, width, a1)
                              : ReadRun<LsbFirst, kWhiteBits>(r, t.white, width, a1);
            if (e != RowEnd::kComplete) return RowEnd::kCorrupt;
            uint32_t a2 = a1;
            e = colour ? ReadRun<LsbFirst, kWhiteBits>(r, t.white, width, a2)
                       : ReadRun<LsbFirst, kBlackBits>(r, t.black, width, a2);
            if (e != RowEnd::kComplete) return RowEnd::kCorrupt;
            cur.Push(a1);
            cur.Push(a2);
            a0 = int32_t(a2);
            break;
        }
        case kModePass:
            r.Consume(m.length);
            a0 = int32_t(ref[jb + 1]);
            jb += 2;
            break;
        case kModeZeros:
            // An EOL, perhaps after fill bits, ends the row early: a black
            // run reaches a0, the rest is white. Other zeros are no code.
            if (r.Count() < 12) r.Refill();
            if (r.Count() < 12 || (r.Peek(12) != 0 && r.Peek(12) != kEolIndex<LsbFirst>))
                return RowEnd::kCorrupt;
            if (colour) cur.Push(from);
            return RowEnd::kEarlyEol;
        default: return RowEnd::kCorrupt;
        }
    }
    return RowEnd::kComplete;
}

// Skips EOL codes, each with any fill bits before it; with `tagged`, reads
// the tag bit that follows each EOL into `tag`. Returns false when the data
// ends there. Sets `sawEol` when at least one EOL was skipped.
template <bool LsbFirst>
bool SkipEols(BitReader<LsbFirst>& r, bool tagged, bool& sawEol, uint32_t& tag) {
    sawEol = false;
    for (;;) {
        r.Refill();
        if (r.Count() == 0) return false;
        const uint32_t next = r.Peek(12);
        if (next == 0 && r.Count() >= 12) {
            // Twelve or more zeros: fill bits, then the one that ends the EOL.
            unsigned zeros;
            while ((zeros = r.LeadingZeros()) == r.Count()) {
                r.Consume(zeros);
                r.Refill();
                if (r.Count() == 0) return false;
            }
            r.Consume(zeros + 1);
        } else if (next == kEolIndex<LsbFirst> && r.Count() >= 12) {
            r.Consume(12);
        } else {
            return true;
        }
        sawEol = true;
        if (tagged) {
            r.Refill();
            if (r.Count() == 0) return false;
            tag = r.Peek(1);
            r.Consume(1);
        }
    }
}

void FillChanges(uint64_t* words, const Changes& c, uint32_t width) {
    uint32_t i = 0;
    for (; i + 1 < c.n; i += 2) FillSpan(words, c.at[i], c.at[i + 1]);
    if (i < c.n && c.at[i] < width) FillSpan(words, c.at[i], width);
}

enum class Coding { kOneD, kRle, kMixed, kTwoD };

template <bool LsbFirst, Coding C>
int DecodeRows(const CodecDecodeBlock& b) {
    const DecodeTables& t = GetDecodeTables(LsbFirst);
    const ModeEntry* modes = GetModeTable(LsbFirst);
    BitReader<LsbFirst> r(b.input, b.inputLength);
    const uint32_t width = b.width;
    const size_t rowBytes = b.rowBits / 8;
    const size_t words = (size_t(width) + 63) / 64;
    uint64_t row[kRowWords];
    std::memset(row, 0, sizeof row);

    // Changing elements of this row and the one above; the first reference
    // row is white.
    constexpr bool kTwoDimensional = C == Coding::kMixed || C == Coding::kTwoD;
    std::vector<uint32_t> store(kTwoDimensional ? 2 * (size_t(width) + 5) : 0);
    Changes cur{store.data()}, ref{store.data() + (store.size() / 2)};
    if constexpr (kTwoDimensional) std::fill(ref.at, ref.at + 4, width);

    for (uint32_t y = 0; y < b.rows; ++y) {
        RowEnd end;
        if constexpr (C == Coding::kRle) {
            SpanSink sink{row};
            end = ReadRow1D(r, t, width, sink);
            if (end == RowEnd::kEarlyEol) return CODEC_DECODE_FAILED;
            r.AlignToByte();
        } else if constexpr (C == Coding::kOneD) {
            bool sawEol;
            uint32_t tag;
            if (!SkipEols(r, false, sawEol, tag)) return CODEC_DECODE_FAILED;
            SpanSink sink{row};
            end = ReadRow1D(r, t, width, sink);
        } else {
            uint32_t tag = 0;
            if constexpr (C == Coding::kMixed) {
                bool sawEol;
                if (!SkipEols(r, true, sawEol, tag)) return CODEC_DECODE_FAILED;
                if (!sawEol) {  // the tag bit comes without an EOL
                    tag = r.Peek(1);
                    r.Consume(1);
                }
            }
            cur.n = 0;
            if (tag)
                end = ReadRow1D(r, t, width, cur);
            else
                end = ReadRow2D(r, t, modes, width, ref.at, cur);
            if (C == Coding::kTwoD && end == RowEnd::kEarlyEol) return CODEC_DECODE_FAILED;
            FillChanges(row, cur, width);
            std::fill(cur.at + cur.n, cur.at + cur.n + 4, width);
            std::swap(cur, ref);
        }
        if (end == RowEnd::kCorrupt) return CODEC_DECODE_FAILED;
        StoreRow(b.output + size_t(y) * rowBytes, rowBytes, row);
        std::memset(row, 0, words * 8);
    }
    return CODEC_DONE;
}

int Decode(const CodecDecodeBlock& b) {
    if (!b.input || !b.output || b.inputLength == 0 || b.rows == 0 || b.width == 0 ||
        b.rowBits % 8 != 0 || b.rowBits < b.width)
        return CODEC_FAILED;
    switch (b.mode) {
    case CODEC_MODE_T4_1D: return DecodeRows<true, Coding::kOneD>(b);
    case CODEC_MODE_T4_1D_MSB: return DecodeRows<false, Coding::kOneD>(b);
    case CODEC_MODE_T4_2D: return DecodeRows<true, Coding::kMixed>(b);
    case CODEC_MODE_T4_2D_MSB: return DecodeRows<false, Coding::kMixed>(b);
    case CODEC_MODE_T6: return DecodeRows<false, Coding::kTwoD>(b);
    case CODEC_MODE_T6_LSB: return DecodeRows<true, Coding::kTwoD>(b);
    case CODEC_MODE_RLE: return DecodeRows<false, Coding::kRle>(b);
    case CODEC_MODE_RLE_LSB: return DecodeRows<true, Coding::kRle>(b);
    default: return CODEC_FAILED;
    }
}

}  // namespace
}  // namespace brenza

extern "C" int CodecDecode(CodecDecodeBlock* block) {
    if (!block) return CODEC_FAILED;
    try {
        return brenza::Decode(*block);
    } catch (const std::bad_alloc&) {
        return CODEC_FAILED;
    }
}
