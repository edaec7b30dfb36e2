// Scaling of 1-bit images to any target size.
//
// Enlargement replicates pixels. Reduction counts the black pixels of the
// source cell behind each target pixel and makes it black above a threshold
// that never exceeds the cell's shorter side: a one-pixel line crossing a cell
// therefore always survives, which point sampling would drop at small zooms,
// and text stays readable at the price of some darkening.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "Bits.h"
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

int Replicate(const Geometry& g) {
    const std::vector<uint32_t> starts = TargetStarts(g.sw, g.tw);
    std::vector<uint32_t> transitions(size_t(g.sw) + 2);
    std::vector<uint64_t> words(g.targetStride / 8 + 1);
    uint32_t previous = UINT32_MAX;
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

int Reduce(const Geometry& g) {
    const bool narrower = g.tw < g.sw;
    // Column cells: [left[x], left[x] + cellWidth[x]).
    std::vector<uint32_t> left(size_t(g.tw) + 1), cellWidth(g.tw);
    for (uint32_t x = 0; x <= g.tw; ++x) left[x] = Floor(x, g.sw, g.tw);
    for (uint32_t x = 0; x < g.tw; ++x) cellWidth[x] = std::max(left[x + 1] - left[x], 1u);
    std::vector<uint32_t> column;  // target column of each source pixel when narrower
    std::vector<uint32_t> starts;  // otherwise the first target column of each
    if (narrower) {
        column.resize(g.sw);
        for (uint32_t x = 0; x < g.tw; ++x)
            std::fill(column.begin() + left[x], column.begin() + left[x + 1], x);
    } else {
        starts = TargetStarts(g.sw, g.tw);
    }

    std::vector<uint32_t> transitions(size_t(g.sw) + 2);
    std::vector<uint32_t> counts(g.tw), threshold(g.tw);
    uint32_t thresholdFor = 0;
    uint32_t previous = UINT32_MAX;
    const size_t packed = (size_t(g.tw) + 7) / 8;
    for (uint32_t i = 0; i < g.th; ++i) {
        uint8_t* out = g.target + size_t(i) * g.targetStride;
        const uint32_t r0 = Floor(i, g.sh, g.th);
        const uint32_t r1 = std::max(Floor(i + 1, g.sh, g.th), r0 + 1);
        if (r0 == previous) {  // rows enlarged: the same source row again
            std::memcpy(out, out - g.targetStride, g.targetStride);
            continue;
        }
        previous = r0;

        bool any = false;
        for (uint32_t r = r0; r < r1; ++r) {
            const size_t n =
                FindTransitions(g.source + size_t(r) * g.sourceStride, g.sw, transitions.data());
            if (n && !any) {
                std::fill(counts.begin(), counts.end(), 0);
                any = true;
            }
            for (size_t k = 0; k + 1 < n; k += 2) {
                const uint32_t a = transitions[k], b = transitions[k + 1];
                if (!narrower) {
                    for (uint32_t x = starts[a]; x < starts[b]; ++x) ++counts[x];
                    continue;
                }
                const uint32_t xa = column[a], xb = column[b - 1];
                if (xa == xb) {
                    counts[xa] += b - a;
                    continue;
                }
                counts[xa] += left[xa + 1] - a;
                for (uint32_t x = xa + 1; x < xb; ++x) counts[x] += cellWidth[x];
                counts[xb] += b - left[xb];
            }
        }
        if (!any) {  // a white band of the source, as most of a text page
            std::memset(out, 0, g.targetStride);
            continue;
        }

        const uint32_t ch = r1 - r0;
        if (ch != thresholdFor) {
            for (uint32_t x = 0; x < g.tw; ++x) threshold[x] = Threshold(cellWidth[x], ch);
            thresholdFor = ch;
        }
        size_t k = 0;
        for (; (k + 1) * 8 <= g.tw; ++k) {
            const uint32_t* c = counts.data() + k * 8;
            const uint32_t* t = threshold.data() + k * 8;
            uint32_t byte = 0;
            for (int j = 0; j < 8; ++j) byte = (byte << 1) | uint32_t(c[j] >= t[j]);
            out[k] = uint8_t(byte);
        }
        if (k < packed) {
            uint32_t byte = 0;
            for (uint32_t x = uint32_t(k * 8); x < g.tw; ++x)
                byte |= uint32_t(counts[x] >= threshold[x]) << (7 - (x - k * 8));
            out[k] = uint8_t(byte);
        }
        std::memset(out + packed, 0, g.targetStride - packed);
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
}  // namespace brenza

extern "C" int CodecScale(CodecScaleBlock* block) {
    if (!block) return CODEC_FAILED;
    try {
        return brenza::Scale(*block);
    } catch (const std::bad_alloc&) {
        return CODEC_FAILED;
    }
}
