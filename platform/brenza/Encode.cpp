// CCITT T.4 one-dimensional coding as TIFF Compression 3 stores it with
// T4Options 0 and FillOrder 2: an EOL before every row, no fill bits, six EOLs
// (RTC) after the last row, bits filled from the least significant bit.
//
// The code of a large image does not fit one output buffer, so it is produced
// over several calls. Everything a later call needs is kept in the block
// itself (the row to go on with and the bits that did not fill a byte yet),
// so a caller that gives up half way leaves nothing behind.
#include <cstring>
#include <new>
#include <vector>

#include "Bits.h"
#include "FaxCodes.h"
#include "brenza/Brenza.h"

namespace brenza {
namespace {

// Progress in reserved3 of the block: [0] phase, [1] pending bit count,
// [2] pending bits, [3..4] next row (little-endian).
enum : uint8_t { kIdle = 0, kRunning = 1 };

struct Progress {
    uint8_t phase = kIdle;
    uint8_t pendingCount = 0;
    uint8_t pendingBits = 0;
    uint32_t row = 0;
};

Progress LoadProgress(const CodecEncodeBlock& b) {
    Progress p;
    p.phase = b.reserved3[0];
    p.pendingCount = b.reserved3[1];
    p.pendingBits = b.reserved3[2];
    p.row = uint32_t(b.reserved3[3]) | uint32_t(b.reserved3[4]) << 8;
    return p;
}

void StoreProgress(CodecEncodeBlock& b, const Progress& p) {
    b.reserved3[0] = p.phase;
    b.reserved3[1] = p.pendingCount;
    b.reserved3[2] = p.pendingBits;
    b.reserved3[3] = uint8_t(p.row);
    b.reserved3[4] = uint8_t(p.row >> 8);
}

// Bits are appended above the ones already held; whole 32-bit groups go out
// as soon as they are complete, so at most 31 bits wait in the accumulator.
class BitWriter {
public:
    BitWriter(uint8_t* out, size_t capacity, uint32_t bits, unsigned count)
        : begin_(out), out_(out), end_(out + capacity), acc_(bits), count_(count) {}

    void Put(RunCode c) {
        acc_ |= uint64_t(c.bits) << count_;
        count_ += c.length;
        if (count_ >= 32) {
            StoreLE32(out_, uint32_t(acc_));
            out_ += 4;
            acc_ >>= 32;
            count_ -= 32;
        }
    }

    // Bytes still free once the waiting bits are written out.
    size_t Room() const { return size_t(end_ - out_) - (count_ + 7) / 8; }

    // Writes the whole bytes held; keeps the rest (fewer than 8 bits).
    void FlushBytes() {
        while (count_ >= 8) {
            *out_++ = uint8_t(acc_);
            acc_ >>= 8;
            count_ -= 8;
        }
    }

    // Writes everything, the last byte padded with zero bits.
    void FlushAll() {
        FlushBytes();
        if (count_) {
            *out_++ = uint8_t(acc_);
            acc_ = 0;
            count_ = 0;
        }
    }

    size_t Written() const { return size_t(out_ - begin_); }
    uint8_t PendingBits() const { return uint8_t(acc_); }
    uint8_t PendingCount() const { return uint8_t(count_); }

private:
    uint8_t* begin_;
    uint8_t* out_;
    uint8_t* end_;
    uint64_t acc_;
    unsigned count_;
};

void PutRun(BitWriter& w, const EncodeTables& t, int colour, uint32_t run) {
    while (run >= kCombinedRuns) {
        w.Put(t.makeup2560);
        run -= 2560;
    }
    w.Put(t.run[colour][run]);
}

void EncodeRow(BitWriter& w, const EncodeTables& t, const uint8_t* row, uint32_t width,
               uint32_t* transitions) {
    w.Put(t.eol);
    const size_t n = FindTransitions(row, width, transitions);
    uint32_t at = 0;
    int colour = kWhite;
    for (size_t i = 0; i < n; ++i) {
        PutRun(w, t, colour, transitions[i] - at);
        at = transitions[i];
        colour ^= 1;
    }
    if (at < width) PutRun(w, t, colour, width - at);
}

// No row codes to more than 6 bits a pixel (a white run of one), plus its EOL
// and a leading white run of zero.
size_t RowBound(uint32_t width) { return (12 + 8 + 6 * size_t(width) + 7) / 8; }

constexpr size_t kRtcBytes = (6 * 12 + 7) / 8 + 1;

int Encode(CodecEncodeBlock& b) {
    b.produced = 0;
    Progress p = LoadProgress(b);
    if (p.phase == kIdle) p = Progress{};
    const bool valid = b.mode == CODEC_MODE_T4_1D && b.output && b.input && b.width > 0 &&
                       b.height > 0 && b.outputCapacity > 0 && p.phase <= kRunning &&
                       p.pendingCount < 8 && (p.pendingBits >> p.pendingCount) == 0 &&
                       p.row <= b.height;
    if (!valid) {
        StoreProgress(b, Progress{});
        return CODEC_FAILED;
    }

    const EncodeTables& t = GetEncodeTables();
    const uint32_t width = b.width;
    const size_t stride = (size_t(width) + 7) / 8;
    const size_t bound = RowBound(width);
    std::vector<uint32_t> transitions(size_t(width) + 2);

    BitWriter w(b.output, b.outputCapacity, p.pendingBits, p.pendingCount);
    const uint32_t firstRow = p.row;
    uint32_t row = p.row;
    while (row < b.height && w.Room() >= bound) {
        EncodeRow(w, t, b.input + size_t(row) * stride, width, transitions.data());
        ++row;
    }
    if (row == b.height && w.Room() >= kRtcBytes) {
        for (int i = 0; i < 6; ++i) w.Put(t.eol);
        w.FlushAll();
        b.produced = uint32_t(w.Written());
        StoreProgress(b, Progress{});
        return CODEC_DONE;
    }
    w.FlushBytes();
    if (row == firstRow && w.Written() == 0) {
        // The buffer cannot take even one row: calling again would not help.
        StoreProgress(b, Progress{});
        return CODEC_FAILED;
    }
    b.produced = uint32_t(w.Written());
    StoreProgress(b, Progress{kRunning, w.PendingCount(), w.PendingBits(), row});
    return CODEC_CONTINUE;
}

}  // namespace
}  // namespace brenza

extern "C" int CodecEncode(CodecEncodeBlock* block) {
    if (!block) return CODEC_FAILED;
    try {
        return brenza::Encode(*block);
    } catch (const std::bad_alloc&) {
        block->produced = 0;
        std::memset(block->reserved3, 0, sizeof block->reserved3);
        return CODEC_FAILED;
    }
}
