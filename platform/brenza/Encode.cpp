// CCITT fax coding in two modes:
// - mode 2, T.4 one-dimensional coding as TIFF Compression 3 stores it with
//   T4Options 0 and FillOrder 2: an EOL before every row, no fill bits, six
//   EOLs (RTC) after the last row, bits filled from the least significant bit;
// - mode 6, T.6 as TIFF Compression 4 stores it with FillOrder 1: every row
//   coded against the one above (the first against a white row), EOFB after
//   the last row, bits filled from the most significant bit.
//
// The code of a large image does not fit one output buffer, so it is produced
// over several calls. Everything a later call needs is kept in the block
// itself (the row to go on with and the bits that did not fill a byte yet),
// so a caller that gives up half way leaves nothing behind.
#include <algorithm>
#include <array>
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

// Inlined into both row coders: a call per run costs a fifth of the time.
inline __attribute__((always_inline)) void PutRun(BitWriter& w, const EncodeTables& t, int colour, uint32_t run) {
    while (run >= kCombinedRuns) {
        w.Put(t.makeup2560);
        run -= 2560;
    }
    w.Put(t.run[colour][run]);
}

void EncodeRow1D(BitWriter& w, const EncodeTables& t, const uint32_t* changes, size_t n,
                 uint32_t width) {
    w.Put(t.eol);
    uint32_t at = 0;
    int colour = kWhite;
    for (size_t i = 0; i < n; ++i) {
        PutRun(w, t, colour, changes[i] - at);
        at = changes[i];
        colour ^= 1;
    }
    if (at < width) PutRun(w, t, colour, width - at);
}

// Codes the changing elements `cur` against those of the row above (`ref`),
// both followed by at least three entries of `width`. Even entries are
// changes to black, so b1, the first change of the colour opposite to a0's
// beyond a0, is found among the entries of one parity.
void EncodeRow2D(BitWriter& w, const EncodeTables& t, const ModeCodes& m, const uint32_t* cur,
                 const uint32_t* ref, uint32_t width) {
    const int32_t end = int32_t(width);
    int32_t a0 = -1;  // before the first pixel
    int colour = kWhite;
    size_t ia = 0, jb = 0;  // cur[ia] = a1, ref[jb] = b1
    while (a0 < end) {
        while (int32_t(ref[jb]) <= a0) jb += 2;
        const uint32_t a1 = cur[ia], b1 = ref[jb], b2 = ref[jb + 1];
        if (b2 < a1) {
            w.Put(m.pass);
            a0 = int32_t(b2);
            jb += 2;
            continue;
        }
        const int32_t d = int32_t(a1) - int32_t(b1);
        if (d >= -3 && d <= 3) {
            w.Put(m.vertical[d + 3]);
            a0 = int32_t(a1);
            ++ia;
            colour ^= 1;
            jb = jb ? jb - 1 : 1;  // b1 of the other colour may lie left of this one
        } else {
            const uint32_t from = a0 < 0 ? 0 : uint32_t(a0), a2 = cur[ia + 1];
            w.Put(m.horizontal);
            PutRun(w, t, colour, a1 - from);
            PutRun(w, t, colour ^ 1, a2 - a1);
            a0 = int32_t(a2);
            ia += 2;
        }
    }
}

// No 1D row codes to more than 6 bits a pixel (a white run of one), plus its
// EOL and a leading white run of zero. A 2D code moves a0 at least one pixel
// on for at most 7 bits (a pass code two pixels for 4, a horizontal code with
// two runs of one 12 bits); a white run of zero at the start and a run of
// zero at the end cost at most 16 bits more.
size_t RowBound(uint8_t mode, uint32_t width) {
    return mode == CODEC_MODE_T6 ? (16 + 7 * size_t(width) + 7) / 8 : (12 + 8 + 6 * size_t(width) + 7) / 8;
}

// RTC (six EOLs) or EOFB (two), and the bits still waiting.
constexpr size_t kEndBytes = (6 * 12 + 7) / 8 + 1;

uint8_t ReverseBits(uint8_t b) {
    b = uint8_t((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = uint8_t((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return uint8_t((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// The writer fills bytes from the least significant bit; FillOrder 1 wants
// the first bit in the most significant one.
void ToMsbFirst(uint8_t* bytes, size_t n) {
    static const auto table = [] {
        std::array<uint8_t, 256> r{};
        for (int i = 0; i < 256; ++i) r[size_t(i)] = ReverseBits(uint8_t(i));
        return r;
    }();
    for (size_t i = 0; i < n; ++i) bytes[i] = table[bytes[i]];
}

int Encode(CodecEncodeBlock& b) {
    b.produced = 0;
    Progress p = LoadProgress(b);
    if (p.phase == kIdle) p = Progress{};
    const bool valid = (b.mode == CODEC_MODE_T4_1D || b.mode == CODEC_MODE_T6) && b.output && b.input &&
                       b.width > 0 && b.height > 0 && b.outputCapacity > 0 && p.phase <= kRunning &&
                       p.pendingCount < 8 && (p.pendingBits >> p.pendingCount) == 0 &&
                       p.row <= b.height;
    if (!valid) {
        StoreProgress(b, Progress{});
        return CODEC_FAILED;
    }

    const bool twoD = b.mode == CODEC_MODE_T6;
    const EncodeTables& t = GetEncodeTables();
    const ModeCodes& modes = GetModeCodes();
    const uint32_t width = b.width;
    const size_t stride = (size_t(width) + 7) / 8;
    const size_t bound = RowBound(b.mode, width);
    // Changing elements of the row to code and of the row above, each with
    // room for the entries of `width` that end them.
    const size_t room = size_t(width) + 4;
    std::vector<uint32_t> store(2 * room);
    uint32_t* cur = store.data();
    uint32_t* ref = cur + room;
    auto changesOf = [&](uint32_t row, uint32_t* out) {
        const size_t n = FindTransitions(b.input + size_t(row) * stride, width, out);
        std::fill(out + n, out + n + 3, width);
        return n;
    };
    if (twoD) {
        if (p.row == 0)
            std::fill(ref, ref + 3, width);
        else
            changesOf(p.row - 1, ref);
    }

    BitWriter w(b.output, b.outputCapacity, p.pendingBits, p.pendingCount);
    const uint32_t firstRow = p.row;
    uint32_t row = p.row;
    while (row < b.height && w.Room() >= bound) {
        const size_t n = changesOf(row, cur);
        if (twoD) {
            EncodeRow2D(w, t, modes, cur, ref, width);
            std::swap(cur, ref);
        } else {
            EncodeRow1D(w, t, cur, n, width);
        }
        ++row;
    }
    int status = CODEC_CONTINUE;
    if (row == b.height && w.Room() >= kEndBytes) {
        for (int i = 0; i < (twoD ? 2 : 6); ++i) w.Put(t.eol);
        w.FlushAll();
        status = CODEC_DONE;
    } else {
        w.FlushBytes();
        if (row == firstRow && w.Written() == 0) {
            // The buffer cannot take even one row: calling again would not help.
            StoreProgress(b, Progress{});
            return CODEC_FAILED;
        }
    }
    if (twoD) ToMsbFirst(b.output, w.Written());
    b.produced = uint32_t(w.Written());
    StoreProgress(b, status == CODEC_DONE ? Progress{}
                                          : Progress{kRunning, w.PendingCount(), w.PendingBits(), row});
    return status;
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
