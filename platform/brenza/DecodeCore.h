// The decoder's body. Decode.cpp includes it twice, inside namespaces of
// their own: once for any x86-64 (or other) processor and once with
// BRENZA_TARGET asking for BMI2. Functions that are not always inlined carry
// BRENZA_TARGET, so each build keeps the same shape.
// No include guard: meant to be included more than once.

constexpr uint32_t kMaxRowBits = 65535;
constexpr size_t kRowWords = (kMaxRowBits + 63) / 64 + 1;

// Holds the next bits of the stream in `acc_`; `count_` of them are real, any
// others are zero or the same bits a later refill would bring. LsbFirst reads
// each byte from its least significant bit and keeps the next bit in bit 0;
// otherwise from the most significant bit, the next bit in bit 63.
// The hot loop of 1D rows consumes codes without comparing their length with
// `count_`: past the end of the data it reads zeros, and `count_` below 0
// (checked once a row) tells that it did.
template <bool LsbFirst>
class BitReader {
public:
    BitReader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}

    BRENZA_INLINE void Refill() {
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
    BRENZA_INLINE uint32_t Peek(int n) const {
        if constexpr (LsbFirst)
            return uint32_t(acc_) & ((1u << n) - 1);
        else
            return uint32_t(acc_ >> (64 - n));
    }

    BRENZA_INLINE void Consume(unsigned n) {
        if constexpr (LsbFirst)
            acc_ >>= n;
        else
            acc_ <<= n;
        count_ -= int(n);
    }

    BRENZA_INLINE int Count() const { return count_; }

    // Zero bits before the next one bit among those held (all held if none).
    BRENZA_INLINE unsigned LeadingZeros() const {
        unsigned z;
        if constexpr (LsbFirst)
            z = acc_ ? unsigned(std::countr_zero(acc_)) : 64;
        else
            z = acc_ ? unsigned(std::countl_zero(acc_)) : 64;
        return z < unsigned(count_) ? z : unsigned(count_);
    }

    // Drops bits up to the next byte boundary of the stream.
    BRENZA_INLINE void AlignToByte() { Consume(count_ & 7); }

private:
    const uint8_t* p_;
    const uint8_t* end_;
    uint64_t acc_ = 0;
    int count_ = 0;
};

// The EOL code as Peek(12) shows it.
template <bool LsbFirst>
constexpr uint32_t kEolIndex = LsbFirst ? 1u << 11 : 1u;

enum class RowEnd { kComplete, kEarlyEol, kCorrupt };

// What is left of a run after its first code was a makeup code, an EOL or no
// code: further makeup codes, then a terminating code.
template <bool LsbFirst>
BRENZA_INLINE RowEnd ReadRunRest(BitReader<LsbFirst>& r, const DecodeEntry* table, int bits,
                                 uint32_t width, uint32_t& at, DecodeEntry e) {
    const uint32_t start = at;
    for (;;) {
        const uint32_t value = EntryValue(e), length = EntryLength(e);
        if (value == kNoValue || int(length) > r.Count()) return RowEnd::kCorrupt;  // no code, or data ends inside it
        if (value == kEolValue) return at == start ? RowEnd::kEarlyEol : RowEnd::kCorrupt;
        r.Consume(length);
        at += value < 64 ? value : MakeupRun(value);
        if (at > width) return RowEnd::kCorrupt;
        if (r.Count() < 32) r.Refill();  // for this code and the caller's next ones
        if (value < 64) return RowEnd::kComplete;
        e = table[r.Peek(bits)];
    }
}

// One run of `colour`: makeup codes, then a terminating code. Adds the
// run's length to `at`; a run past `width` is corrupt. An EOL as the run's
// first code is left in the stream for the caller. The caller makes sure
// that a terminating code is held, where the data has one. The colour picks
// the table without a branch (noise makes it unpredictable).
template <bool LsbFirst>
BRENZA_INLINE RowEnd ReadRun(BitReader<LsbFirst>& r, const DecodeTables& t, unsigned colour, uint32_t width,
                             uint32_t& at) {
    const int bits = kWhiteBits + int(colour);  // kBlackBits for black
    const DecodeEntry* table = colour ? t.black : t.white;
    const DecodeEntry e = table[r.Peek(bits)];
    const uint32_t run = EntryValue(e), length = EntryLength(e);
    if (run >= 64) [[unlikely]]
        return ReadRunRest(r, table, bits, width, at, e);
    if (int(length) > r.Count()) return RowEnd::kCorrupt;
    r.Consume(length);
    at += run;
    return at <= width ? RowEnd::kComplete : RowEnd::kCorrupt;
}

// Black runs of a row straight into its words.
struct SpanSink {
    uint64_t* words;
    BRENZA_INLINE void Black(uint32_t from, uint32_t to) {
        if (from < to) FillSpan(words, from, to);
    }
};

// The changing elements of a row, strictly increasing: a change back to the
// colour before (a run of length 0) cancels the change before it, so a row
// holds at most width + 1 of them. Entries pair up as black runs; an odd
// count ends black at the row's end. at[-1] holds kNoChange.
constexpr uint32_t kNoChange = ~0u;

struct Changes {
    uint32_t* at;
    uint32_t n = 0;
    BRENZA_INLINE void Push(uint32_t x) {
        if (at[ptrdiff_t(n) - 1] == x)  // at[-1] for the first: kNoChange
            --n;
        else
            at[n++] = x;
    }
    BRENZA_INLINE void Black(uint32_t from, uint32_t to) {
        Push(from);
        Push(to);
    }
};

// The runs of a one-dimensional row into `sink`.
template <bool LsbFirst, typename Sink>
BRENZA_INLINE RowEnd ReadRuns(BitReader<LsbFirst>& r, const DecodeTables& t, uint32_t width, Sink& sink) {
    uint32_t at = 0;
    for (;;) {
        if (r.Count() < kWhiteBits + kBlackBits) r.Refill();  // a pair of terminating codes
        uint32_t start = at;
        DecodeEntry e = t.white[r.Peek(kWhiteBits)];
        if (EntryValue(e) < 64) [[likely]] {
            r.Consume(EntryLength(e));
            at += EntryValue(e);
        } else {
            const RowEnd end = ReadRunRest(r, t.white, kWhiteBits, width, at, e);
            if (end != RowEnd::kComplete) return end;
        }
        if (at >= width) [[unlikely]]
            return at == width && r.Count() >= 0 ? RowEnd::kComplete : RowEnd::kCorrupt;
        start = at;
        e = t.black[r.Peek(kBlackBits)];
        if (EntryValue(e) < 64) [[likely]] {
            r.Consume(EntryLength(e));
            at += EntryValue(e);
        } else {
            const RowEnd end = ReadRunRest(r, t.black, kBlackBits, width, at, e);
            if (end != RowEnd::kComplete) return end;
        }
        if (at >= width) [[unlikely]] {
            if (at > width || r.Count() < 0) return RowEnd::kCorrupt;
            sink.Black(start, at);
            return RowEnd::kComplete;
        }
        sink.Black(start, at);
    }
}

// Decodes the runs of a one-dimensional row into `sink`. Works on a copy of
// the reader that nothing else can see, so that it stays in registers.
template <bool LsbFirst, typename Sink>
BRENZA_TARGET RowEnd ReadRow1D(BitReader<LsbFirst>& reader, const DecodeTables& t, uint32_t width, Sink& sink) {
    BitReader<LsbFirst> r = reader;
    const RowEnd end = ReadRuns(r, t, width, sink);
    reader = r;
    return end;
}

// The codes of a two-dimensional row.
template <bool LsbFirst>
BRENZA_INLINE RowEnd ReadModes(BitReader<LsbFirst>& r, const DecodeTables& t, const ModeEntry* modes,
                               uint32_t width, const uint32_t* ref, Changes& cur) {
    const int32_t end = int32_t(width);
    int32_t a0 = -1;      // before the first pixel: b1 may be 0
    unsigned colour = 0;  // of a0; the parity of the change b1 stands for
    ptrdiff_t jb = 0;     // may step to -1, where kNoChange (-1) lies left of any a0
    while (a0 < end) {
        jb += int32_t(ref[jb]) <= a0 ? 2 : 0;  // one step without a branch, for noise
        while (int32_t(ref[jb]) <= a0) jb += 2;
        if (r.Count() < 32) r.Refill();
        const ModeEntry m = modes[r.Peek(kModeBits)];
        const uint32_t op = ModeOp(m);
        if (op < kOpPass) [[likely]] {  // vertical
            const int32_t a1 = int32_t(ref[jb]) + int32_t(op) - 3;
            if (a1 < a0 || uint32_t(a1) > width) return RowEnd::kCorrupt;  // left of a0 or of the row
            r.Consume(ModeLength(m));
            cur.Push(uint32_t(a1));
            a0 = a1;
            colour ^= 1;
            --jb;  // b1 of the other colour may lie left of the old b1
            continue;
        }
        const uint32_t from = a0 < 0 ? 0 : uint32_t(a0);
        switch (op) {
        case kOpHorizontal: {
            r.Consume(ModeLength(m));
            if (r.Count() < kWhiteBits + kBlackBits) r.Refill();
            uint32_t a1 = from;
            if (ReadRun(r, t, colour, width, a1) != RowEnd::kComplete) return RowEnd::kCorrupt;
            uint32_t a2 = a1;
            if (ReadRun(r, t, colour ^ 1, width, a2) != RowEnd::kComplete) return RowEnd::kCorrupt;
            cur.Push(a1);
            cur.Push(a2);
            a0 = int32_t(a2);
            break;
        }
        case kOpPass:
            r.Consume(ModeLength(m));
            a0 = int32_t(ref[jb + 1]);
            jb += 2;
            break;
        case kOpZeros:
            // An EOL, perhaps after fill bits, ends the row early: a black
            // run reaches a0, the rest is white. Other zeros are no code.
            if (r.Count() < 12) r.Refill();
            if (r.Count() < 12 || (r.Peek(12) != 0 && r.Peek(12) != kEolIndex<LsbFirst>))
                return RowEnd::kCorrupt;
            if (colour) cur.Push(from);
            return RowEnd::kEarlyEol;
        default: return RowEnd::kCorrupt;  // extension codes and other bits
        }
    }
    return r.Count() >= 0 ? RowEnd::kComplete : RowEnd::kCorrupt;
}

// Decodes a two-dimensional row against the changing elements of the row
// above (`ref`, followed by four entries of `width`). Like the 1D rows, it
// works on register copies and checks for reads past the data once a row.
template <bool LsbFirst>
BRENZA_TARGET RowEnd ReadRow2D(BitReader<LsbFirst>& reader, const DecodeTables& t, const ModeEntry* modes,
                 uint32_t width, const uint32_t* ref, Changes& changes) {
    BitReader<LsbFirst> r = reader;
    Changes cur = changes;
    const RowEnd end = ReadModes(r, t, modes, width, ref, cur);
    reader = r;
    changes = cur;
    return end;
}

// Skips EOL codes, each with any fill bits before it; with `tagged`, reads
// the tag bit that follows each EOL into `tag`. Returns false when the data
// ends there. Sets `sawEol` when at least one EOL was skipped.
template <bool LsbFirst>
BRENZA_TARGET bool SkipEols(BitReader<LsbFirst>& r, bool tagged, bool& sawEol, uint32_t& tag) {
    sawEol = false;
    for (;;) {
        r.Refill();
        if (r.Count() == 0) return false;
        const uint32_t next = r.Peek(12);
        if (next == 0 && r.Count() >= 12) {
            // Twelve or more zeros: fill bits, then the one that ends the EOL.
            unsigned zeros;
            while (int(zeros = r.LeadingZeros()) == r.Count()) {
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

BRENZA_TARGET void FillChanges(uint64_t* words, const Changes& c, uint32_t width) {
    uint32_t i = 0;
    for (; i + 1 < c.n; i += 2) FillSpan(words, c.at[i], c.at[i + 1]);
    if (i < c.n && c.at[i] < width) FillSpan(words, c.at[i], width);
}

enum class Coding { kOneD, kRle, kMixed, kTwoD };

template <bool LsbFirst, Coding C>
BRENZA_TARGET int DecodeRows(const CodecDecodeBlock& b) {
    const DecodeTables& t = GetDecodeTables(LsbFirst);
    const ModeEntry* modes = GetModeTable(LsbFirst);
    BitReader<LsbFirst> r(b.input, b.inputLength);
    const uint32_t width = b.width;
    const size_t rowBytes = b.rowBits / 8;
    uint64_t row[kRowWords];
    std::memset(row, 0, sizeof row);

    // Changing elements of this row and the one above; the first reference
    // row is white.
    constexpr bool kTwoDimensional = C == Coding::kMixed || C == Coding::kTwoD;
    const size_t room = size_t(width) + 6;  // kNoChange, width + 1 changes, 4 x width
    std::vector<uint32_t> store(kTwoDimensional ? 2 * room : 0, kNoChange);
    Changes cur{nullptr}, ref{nullptr};
    if constexpr (kTwoDimensional) {
        cur.at = store.data() + 1;
        ref.at = store.data() + room + 1;
        std::fill(ref.at, ref.at + 4, width);
    }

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
        StoreRowClearing(b.output + size_t(y) * rowBytes, rowBytes, row);
    }
    return CODEC_DONE;
}

BRENZA_TARGET int DecodeMode(const CodecDecodeBlock& b) {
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

