// Decoding of CCITT modified Huffman rows: T.4 one-dimensional coding with
// FillOrder 2 (mode 2) and TIFF Compression 2 with FillOrder 1 (mode 9).
//
// Mode 2 accepts what writers produce: EOL before rows or none, fill bits
// before an EOL, a premature EOL (the rest of that row stays white) and RTC or
// anything else after the last row. Mode 9 starts every row on a byte
// boundary and knows no EOL. Anything else (an unknown code, a row longer
// than the width, data ending before the last row) is a decoder failure.
#include <cstring>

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

enum class RowEnd { kComplete, kEarlyEol, kCorrupt };

// One run of one colour: makeup codes, then a terminating code. Adds the
// run's length to `at`; a run past `width` is corrupt.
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
        case kEndOfLine:
            r.Consume(e.length);
            return RowEnd::kEarlyEol;
        default:
            return RowEnd::kCorrupt;
        }
    }
}

// Decodes the runs of one row into `words` (cleared before).
template <bool LsbFirst>
RowEnd ReadRow(BitReader<LsbFirst>& r, const DecodeTables& t, uint32_t width, uint64_t* words) {
    uint32_t at = 0;
    for (;;) {
        uint32_t start = at;
        RowEnd end = ReadRun<LsbFirst, kWhiteBits>(r, t.white, width, at);
        if (end != RowEnd::kComplete) return at == start ? end : RowEnd::kCorrupt;
        if (at == width) return RowEnd::kComplete;
        start = at;
        end = ReadRun<LsbFirst, kBlackBits>(r, t.black, width, at);
        if (end != RowEnd::kComplete) return at == start ? end : RowEnd::kCorrupt;
        if (at > start) FillSpan(words, start, at);
        if (at == width) return RowEnd::kComplete;
    }
}

// Skips EOL codes, each with any fill bits before it. Returns false when the
// data ends there.
template <bool LsbFirst>
bool SkipEols(BitReader<LsbFirst>& r) {
    for (;;) {
        r.Refill();
        if (r.Count() == 0) return false;
        const uint32_t next = r.Peek(12);
        if (next == 0) {
            // Twelve or more zeros: fill bits, then the one that ends the EOL.
            unsigned zeros;
            while ((zeros = r.LeadingZeros()) == r.Count()) {
                r.Consume(zeros);
                r.Refill();
                if (r.Count() == 0) return false;
            }
            r.Consume(zeros + 1);
        } else if (next == (LsbFirst ? 1u << 11 : 1u)) {
            r.Consume(12);
        } else {
            return true;
        }
    }
}

template <bool LsbFirst>
int DecodeRows(const CodecDecodeBlock& b) {
    const DecodeTables& t = GetDecodeTables(LsbFirst);
    BitReader<LsbFirst> r(b.input, b.inputLength);
    const uint32_t width = b.width;
    const size_t rowBytes = b.rowBits / 8;
    const size_t words = (size_t(width) + 63) / 64;
    uint64_t row[kRowWords];
    std::memset(row, 0, sizeof row);

    for (uint32_t y = 0; y < b.rows; ++y) {
        if constexpr (LsbFirst)
            if (!SkipEols(r)) return CODEC_DECODE_FAILED;
        const RowEnd end = ReadRow(r, t, width, row);
        if (end == RowEnd::kCorrupt) return CODEC_DECODE_FAILED;
        if (end == RowEnd::kEarlyEol && !LsbFirst) return CODEC_DECODE_FAILED;
        if constexpr (!LsbFirst) r.AlignToByte();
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
    case CODEC_MODE_T4_1D: return DecodeRows<true>(b);
    case CODEC_MODE_RLE: return DecodeRows<false>(b);
    default: return CODEC_FAILED;
    }
}

}  // namespace
}  // namespace brenza

extern "C" int CodecDecode(CodecDecodeBlock* block) {
    if (!block) return CODEC_FAILED;
    return brenza::Decode(*block);
}
