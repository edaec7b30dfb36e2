// Scaling of 1-bit images to any target size.
//
// Enlargement replicates pixels. Reduction counts the black pixels of the
// source cell behind each target pixel and makes it black above a threshold
// that never exceeds the cell's shorter side: a one-pixel line crossing a cell
// therefore always survives, which point sampling would drop at small zooms,
// and text stays readable at the price of some darkening.
//
// The counting is bit-parallel, 64 columns to a word, so that its cost does
// not depend on what the page shows: the rows of a cell band are added into
// bit-sliced column counts (one word per bit of the count), windows of the
// cell width are summed by shifted additions of those, compared with the
// threshold, and the first column of every cell is gathered into the target
// row. Cells take two widths at most (the ratio rounded down and up) and one
// height per target row.
#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <vector>

#include "Bits.h"
#include "Portable.h"
#include "brenza/Brenza.h"

namespace brenza {
namespace {

struct Geometry {
    const uint8_t* source;
    uint32_t sw, sh;
    size_t sourceStride;
    uint8_t* target;
    uint32_t tw, th;
    size_t targetStride;
};

uint32_t Floor(uint64_t i, uint64_t num, uint64_t den) { return uint32_t(i * num / den); }

// ceil(p * tw / sw) for p = 0..sw: the first target column showing source
// pixel p when enlarging horizontally.
std::vector<uint32_t> TargetStarts(uint32_t sw, uint32_t tw) {
    std::vector<uint32_t> starts(size_t(sw) + 1);
    for (uint32_t p = 0; p <= sw; ++p) starts[p] = uint32_t((uint64_t(p) * tw + sw - 1) / sw);
    return starts;
}

// Source row behind target row i when rows are not reduced.
uint32_t SourceRow(const Geometry& g, uint32_t i) { return Floor(i, g.sh, g.th); }

// The first `width` pixels of `in` to a target row: whole bytes copied, the
// bits past the width and the row's padding cleared.
void CopyRow(const uint8_t* in, uint32_t width, uint8_t* out, size_t stride) {
    const size_t bytes = (size_t(width) + 7) / 8;
    std::memcpy(out, in, bytes);
    if (width % 8) out[bytes - 1] &= uint8_t(0xFF00 >> (width % 8));
    std::memset(out + bytes, 0, stride - bytes);
}

int Replicate(const Geometry& g) {
    uint32_t previous = UINT32_MAX;
    if (g.tw == g.sw) {  // rows only: each a copy of its source row
        for (uint32_t i = 0; i < g.th; ++i) {
            uint8_t* out = g.target + size_t(i) * g.targetStride;
            const uint32_t sr = SourceRow(g, i);
            if (sr == previous)
                std::memcpy(out, out - g.targetStride, g.targetStride);
            else
                CopyRow(g.source + size_t(sr) * g.sourceStride, g.sw, out, g.targetStride);
            previous = sr;
        }
        return CODEC_DONE;
    }
    const std::vector<uint32_t> starts = TargetStarts(g.sw, g.tw);
    std::vector<uint32_t> transitions(size_t(g.sw) + 2);
    std::vector<uint64_t> words(g.targetStride / 8 + 1);
    for (uint32_t i = 0; i < g.th; ++i) {
        uint8_t* out = g.target + size_t(i) * g.targetStride;
        const uint32_t sr = SourceRow(g, i);
        if (sr == previous) {
            std::memcpy(out, out - g.targetStride, g.targetStride);
            continue;
        }
        previous = sr;
        std::fill(words.begin(), words.end(), 0);
        const size_t n =
            FindTransitions(g.source + size_t(sr) * g.sourceStride, g.sw, transitions.data());
        for (size_t k = 0; k + 1 < n; k += 2)
            FillSpan(words.data(), starts[transitions[k]], starts[transitions[k + 1]]);
        StoreRow(out, g.targetStride, words.data());
    }
    return CODEC_DONE;
}

// Black pixels a cell of cw x ch needs to show black: half the cell for small
// cells, at most three quarters of its shorter side for larger ones.
uint32_t Threshold(uint32_t cw, uint32_t ch) {
    const uint32_t side = std::min(cw, ch);
    const uint32_t t = std::min((cw * ch + 1) / 2, (3 * side + 3) / 4);
    return std::max(t, 1u);
}

// A row of counts, bit-sliced: bit c of plane p, word w, is bit p of the
// count of column 64 w + c (most significant bit first, as the pixels).
struct Counts {
    size_t words = 0;  // per plane
    unsigned planes = 0;
    std::vector<uint64_t> bits;  // planes * words, room for `capacity` planes

    Counts(size_t w, unsigned capacity) : words(w), bits(w * capacity) {}
    uint64_t* Plane(unsigned p) { return bits.data() + p * words; }
    const uint64_t* Plane(unsigned p) const { return bits.data() + p * words; }
};

// Plane p of `x` moved `shift` columns to the left into `out`: column c then
// holds column c + shift; columns past the row are 0.
void ShiftedPlane(const Counts& x, unsigned p, size_t shift, uint64_t* out) {
    const size_t n = x.words, q = shift / 64;
    const unsigned r = shift % 64;
    if (p >= x.planes || q >= n) {
        std::fill(out, out + n, 0);
        return;
    }
    const uint64_t* in = x.Plane(p) + q;
    const size_t m = n - q;  // words that receive columns
    if (r == 0) {
        std::copy(in, in + m, out);
    } else {
        for (size_t w = 0; w + 1 < m; ++w) out[w] = (in[w] << r) | (in[w + 1] >> (64 - r));
        out[m - 1] = in[m - 1] << r;
    }
    std::fill(out + m, out + n, 0);
}

// Room for one shifted plane and the carries of a bit-sliced addition.
struct AddScratch {
    std::vector<uint64_t> shifted, carry;
    explicit AddScratch(size_t words) : shifted(words), carry(words) {}
};

// out = a + (b moved `shift` columns left). out may not be a or b.
void AddShifted(const Counts& a, const Counts& b, size_t shift, Counts& out, AddScratch& s) {
    const size_t n = a.words;
    const unsigned planes = std::max(a.planes, b.planes) + 1;
    out.planes = planes;
    std::fill(s.carry.begin(), s.carry.end(), 0);
    uint64_t* carry = s.carry.data();
    uint64_t* y = s.shifted.data();
    for (unsigned p = 0; p < planes; ++p) {
        uint64_t* o = out.Plane(p);
        ShiftedPlane(b, p, shift, y);
        if (p < a.planes) {
            const uint64_t* x = a.Plane(p);
            for (size_t w = 0; w < n; ++w) {
                const uint64_t half = x[w] ^ y[w];
                o[w] = half ^ carry[w];
                carry[w] = (x[w] & y[w]) | (carry[w] & half);
            }
        } else {
            for (size_t w = 0; w < n; ++w) {
                o[w] = y[w] ^ carry[w];
                carry[w] &= y[w];
            }
        }
    }
    while (out.planes > 1) {  // drop top planes that stayed empty
        const uint64_t* top = out.Plane(out.planes - 1);
        if (std::any_of(top, top + n, [](uint64_t v) { return v != 0; })) break;
        --out.planes;
    }
}

// Bit c of word w of `out`: the count of column c is at least t. Compared
// plane by plane from the top, all words at once; `equal` is scratch.
void AtLeast(const Counts& n, uint32_t t, uint64_t* out, uint64_t* equal) {
    const size_t words = n.words;
    if (t == 0 || n.planes >= 32 || t >> n.planes) {
        std::fill(out, out + words, t == 0 ? ~uint64_t(0) : 0);
        return;
    }
    std::fill(out, out + words, 0);  // greater so far
    std::fill(equal, equal + words, ~uint64_t(0));
    for (unsigned p = n.planes; p-- > 0;) {
        const uint64_t* x = n.Plane(p);
        if ((t >> p) & 1) {
            for (size_t w = 0; w < words; ++w) equal[w] &= x[w];
        } else {
            for (size_t w = 0; w < words; ++w) {
                out[w] |= equal[w] & x[w];
                equal[w] &= ~x[w];
            }
        }
    }
    for (size_t w = 0; w < words; ++w) out[w] |= equal[w];
}

// Sums of windows `width` columns wide, starting at each column, of `v`:
// by doubling windows (1, 2, 4, ...) and adding the ones the width is made of.
// `scratch` holds three rows of counts; the result is one of them.
const Counts& WindowSums(const Counts& v, uint32_t width, Counts* scratch, AddScratch& add) {
    if (width == 1) return v;
    const Counts* window = &v;  // windows of 2^m columns
    const Counts* sum = nullptr;
    size_t offset = 0;
    Counts* spare[3] = {&scratch[0], &scratch[1], &scratch[2]};
    auto take = [&](const Counts* keepA, const Counts* keepB) {
        for (Counts* c : spare)
            if (c != keepA && c != keepB) return c;
        return spare[0];
    };
    for (uint32_t m = 0; (uint64_t(1) << m) <= width; ++m) {
        const size_t span = size_t(1) << m;
        if (width & span) {
            if (!sum) {
                sum = window;
            } else {
                Counts* next = take(window, sum);
                AddShifted(*sum, *window, offset, *next, add);
                sum = next;
            }
            offset += span;
        }
        if ((uint64_t(2) << m) <= width) {
            Counts* next = take(window, sum);
            AddShifted(*window, *window, span, *next, add);
            window = next;
        }
    }
    return *sum;
}

// Gathers the bits of `r` at the set bits of `mask`, in order, as the low
// bits of the result. Portable: a byte at a time through a table.
struct Gatherer {
    std::vector<uint8_t> table;  // [mask byte][value byte]

    Gatherer() : table(256 * 256) {
        for (unsigned m = 0; m < 256; ++m)
            for (unsigned v = 0; v < 256; ++v) {
                unsigned out = 0;
                for (int b = 7; b >= 0; --b)
                    if ((m >> b) & 1) out = (out << 1) | ((v >> b) & 1);
                table[m * 256 + v] = uint8_t(out);
            }
    }
    uint64_t Gather(uint64_t r, uint64_t mask) const {
        uint64_t out = 0;
        for (int byte = 7; byte >= 0; --byte) {
            const unsigned m = unsigned(mask >> (8 * byte)) & 0xFF;
            if (!m) continue;
            out = (out << std::popcount(m)) | table[m * 256 + (unsigned(r >> (8 * byte)) & 0xFF)];
        }
        return out;
    }
};

// Puts the n low bits of v after the `used` bits already in out (native
// words, most significant bit first).
inline void Append(uint64_t* out, size_t& used, uint64_t v, unsigned n) {
    const size_t at = used / 64, bit = used % 64;
    out[at] |= bit + n <= 64 ? v << (64 - bit - n) : v >> (bit + n - 64);
    if (bit + n > 64) out[at + 1] |= v << (128 - bit - n);
    used += n;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
__attribute__((target("bmi2,popcnt"))) void GatherRowBmi2(const uint64_t* r, const uint64_t* mask, size_t words,
                                                  uint64_t* out) {
    size_t used = 0;  // bits written so far
    for (size_t w = 0; w < words; ++w) {
        if (!mask[w]) continue;
        Append(out, used, __builtin_ia32_pext_di(r[w], mask[w]), unsigned(std::popcount(mask[w])));
    }
}
bool HasBmi2() { return __builtin_cpu_supports("bmi2"); }
#else
void GatherRowBmi2(const uint64_t*, const uint64_t*, size_t, uint64_t*) {}
bool HasBmi2() { return false; }
#endif

bool& PortableGather() {
    static bool portable = !HasBmi2();
    return portable;
}

// out (zeroed, native words, most significant bit first) = the bits of `r`
// at the set bits of `mask`, packed.
void GatherRow(const uint64_t* r, const uint64_t* mask, size_t words, uint64_t* out) {
    if (!PortableGather()) {
        GatherRowBmi2(r, mask, words, out);
        return;
    }
    static const Gatherer gatherer;
    size_t used = 0;
    for (size_t w = 0; w < words; ++w) {
        if (!mask[w]) continue;
        Append(out, used, gatherer.Gather(r[w], mask[w]), unsigned(std::popcount(mask[w])));
    }
}

int Reduce(const Geometry& g) {
    // Column cells: [left[x], left[x] + cellWidth[x]). When the width grows
    // (only the rows shrink) a cell is the one source column behind it.
    std::vector<uint32_t> left(size_t(g.tw) + 1), cellWidth(g.tw);
    for (uint32_t x = 0; x <= g.tw; ++x) left[x] = Floor(x, g.sw, g.tw);
    for (uint32_t x = 0; x < g.tw; ++x) cellWidth[x] = std::max(left[x + 1] - left[x], 1u);
    const uint32_t narrow = *std::min_element(cellWidth.begin(), cellWidth.end());
    const uint32_t wide = *std::max_element(cellWidth.begin(), cellWidth.end());

    const size_t words = (size_t(g.sw) + 63) / 64;
    const size_t sourceBytes = (size_t(g.sw) + 7) / 8;
    const uint64_t lastMask = g.sw % 64 ? ~uint64_t(0) << (64 - g.sw % 64) : ~uint64_t(0);
    // Cell starts, and among them those of the wide cells.
    std::vector<uint64_t> starts(words), wideStarts(words);
    for (uint32_t x = 0; x < g.tw; ++x) {
        const uint64_t bit = (uint64_t(1) << 63) >> (left[x] % 64);
        starts[left[x] / 64] |= bit;
        if (cellWidth[x] == wide) wideStarts[left[x] / 64] |= bit;
    }

    const uint32_t tallest = std::max(g.sh / g.th + 1, 1u);
    const unsigned capacity = unsigned(std::bit_width(uint64_t(wide) * tallest)) + 2;
    Counts column(words, capacity);
    Counts scratch[3] = {Counts(words, capacity), Counts(words, capacity), Counts(words, capacity)};
    Counts wider(words, capacity);
    AddScratch add(words);
    std::vector<uint64_t> black(words), blackWide(words), packed(g.targetStride / 8 + 2);

    uint32_t previous = UINT32_MAX;
    for (uint32_t i = 0; i < g.th; ++i) {
        uint8_t* out = g.target + size_t(i) * g.targetStride;
        const uint32_t r0 = Floor(i, g.sh, g.th);
        const uint32_t r1 = std::max(Floor(i + 1, g.sh, g.th), r0 + 1);
        if (r0 == previous) {  // rows enlarged: the same source row again
            std::memcpy(out, out - g.targetStride, g.targetStride);
            continue;
        }
        previous = r0;
        const uint32_t ch = r1 - r0;

        // The band's rows added into the column counts.
        column.planes = unsigned(std::bit_width(ch));
        std::fill(column.bits.begin(), column.bits.begin() + column.planes * words, 0);
        uint64_t any = 0;
        uint64_t* carry = add.carry.data();
        for (uint32_t r = r0; r < r1; ++r) {
            const uint8_t* row = g.source + size_t(r) * g.sourceStride;
            for (size_t w = 0; w + 1 < words; ++w) carry[w] = LoadBE64(row + 8 * w);
            carry[words - 1] = RowWord(row, sourceBytes, words - 1) & lastMask;
            for (size_t w = 0; w < words; ++w) any |= carry[w];
            for (unsigned p = 0; p < column.planes; ++p) {
                uint64_t* plane = column.Plane(p);
                for (size_t w = 0; w < words; ++w) {
                    const uint64_t next = plane[w] & carry[w];
                    plane[w] ^= carry[w];
                    carry[w] = next;
                }
            }
        }
        if (!any) {  // a white band of the source, as most of a text page
            std::memset(out, 0, g.targetStride);
            continue;
        }

        const Counts& sums = WindowSums(column, narrow, scratch, add);
        AtLeast(sums, Threshold(narrow, ch), black.data(), add.shifted.data());
        if (wide != narrow) {
            AddShifted(sums, column, narrow, wider, add);
            AtLeast(wider, Threshold(wide, ch), blackWide.data(), add.shifted.data());
            for (size_t w = 0; w < words; ++w)
                black[w] = (black[w] & ~wideStarts[w]) | (blackWide[w] & wideStarts[w]);
        }

        std::fill(packed.begin(), packed.end(), 0);
        if (g.tw == g.sw) {
            std::copy(black.begin(), black.end(), packed.begin());
        } else if (g.tw < g.sw) {
            GatherRow(black.data(), starts.data(), words, packed.data());
        } else {  // wider: columns repeat
            for (uint32_t x = 0; x < g.tw; ++x)
                if ((black[left[x] / 64] << (left[x] % 64)) >> 63) packed[x / 64] |= (uint64_t(1) << 63) >> (x % 64);
        }
        StoreRow(out, g.targetStride, packed.data());
    }
    return CODEC_DONE;
}

int Scale(const CodecScaleBlock& b) {
    if (!b.source || !b.target || b.sourceWidth == 0 || b.sourceHeight == 0 ||
        b.targetWidth == 0 || b.targetHeight == 0 || b.sourceRowBits % 8 != 0 ||
        b.targetRowBits % 8 != 0 || b.sourceRowBits < b.sourceWidth ||
        b.targetRowBits < b.targetWidth)
        return CODEC_FAILED;
    const Geometry g{b.source,      b.sourceWidth, b.sourceHeight, size_t(b.sourceRowBits) / 8,
                     b.target,      b.targetWidth, b.targetHeight, size_t(b.targetRowBits) / 8};
    if (g.tw >= g.sw && g.th >= g.sh) return Replicate(g);
    return Reduce(g);
}

}  // namespace

void UsePortableScaling(bool portable) { PortableGather() = portable || !HasBmi2(); }

}  // namespace brenza

extern "C" int CodecScale(CodecScaleBlock* block) {
    if (!block) return CODEC_FAILED;
    try {
        return brenza::Scale(*block);
    } catch (const std::bad_alloc&) {
        return CODEC_FAILED;
    }
}
