/*
 * Turns rows of grey samples into packed black and white, with a threshold that can be drawn from
 * the page itself. HistogramCounter gathers counts over any number of Add calls, OtsuThreshold
 * picks a level from their sum, and ThresholdRow applies it. kAutomaticThreshold has to be
 * replaced by that level first: ThresholdRow would clamp -1 to 0 and make the row white.
 */
#include "Threshold.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace twain::sane_source {

void HistogramCounter::Add(const uint8_t* samples, size_t count) {
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t eight;
        std::memcpy(&eight, samples + i, 8);
        // Byte k of the word counts in table k. Byte order does not matter, since Result adds the
        // tables up.
        for (size_t k = 0; k < 8; ++k) ++part_[k][(eight >> (8 * k)) & 0xff];
    }
    for (; i < count; ++i) ++part_[0][samples[i]];
}

Histogram HistogramCounter::Result() const {
    Histogram histogram{};
    for (size_t v = 0; v < 256; ++v)
        for (const auto& part : part_) histogram[v] += part[v];
    return histogram;
}

void AddToHistogram(Histogram& histogram, const uint8_t* samples, size_t count) {
    // Clears and sums 2048 counters a call, so for many short rows one lasting HistogramCounter is
    // cheaper.
    HistogramCounter counter;
    counter.Add(samples, count);
    const Histogram more = counter.Result();
    for (size_t v = 0; v < 256; ++v) histogram[v] += more[v];
}

int OtsuThreshold(const Histogram& histogram) {
    double total = 0, sum = 0;
    for (int v = 0; v < 256; ++v) {
        total += static_cast<double>(histogram[static_cast<size_t>(v)]);
        sum += static_cast<double>(v) * static_cast<double>(histogram[static_cast<size_t>(v)]);
    }
    // Starting below 0 lets the first valid split win even with a variance of 0.
    double best = -1, w0 = 0, sum0 = 0;
    int first = -1, last = -1;
    for (int k = 0; k < 255; ++k) {
        // Class 0 holds the values 0 to k.
        w0 += static_cast<double>(histogram[static_cast<size_t>(k)]);
        sum0 += static_cast<double>(k) * static_cast<double>(histogram[static_cast<size_t>(k)]);
        const double w1 = total - w0;
        // An empty class has no mean. A histogram that is empty or holds one value skips every k
        // and leaves first at -1.
        if (w0 == 0 || w1 == 0) continue;
        const double mean0 = sum0 / w0, mean1 = (sum - sum0) / w1;
        const double between = w0 * w1 * (mean1 - mean0) * (mean1 - mean0);
        if (between > best) {
            best = between;
            first = last = k;
        } else if (between == best && last == k - 1) {
            last = k;  // the same split: no value lies between the first and k
        }
    }
    if (first < 0) return 128;
    // The class means of the split found, for the test of one tone.
    double n0 = 0, s0 = 0;
    for (int v = 0; v <= first; ++v) {
        n0 += static_cast<double>(histogram[static_cast<size_t>(v)]);
        s0 += static_cast<double>(v) * static_cast<double>(histogram[static_cast<size_t>(v)]);
    }
    const double mean0 = s0 / n0, mean1 = (sum - s0) / (total - n0);
    if (mean1 - mean0 < kOneTone) return 128;
    // The + 1 is there because class 0 includes its top value while ThresholdRow blackens what is
    // strictly below. Equal counts at 50 and 200 give first 50, last 199 and the threshold 125.
    return (first + last) / 2 + 1;
}

namespace {

// Bit i of a byte to bit 7 - i: the mask of SSE2 holds the first pixel lowest.
struct Reversed {
    uint8_t table[256];
    constexpr Reversed() : table() {
        for (int v = 0; v < 256; ++v) {
            int r = 0;
            for (int b = 0; b < 8; ++b)
                if (v & (1 << b)) r |= 0x80 >> b;
            table[v] = static_cast<uint8_t>(r);
        }
    }
};
constexpr Reversed kReversed;

}  // namespace

void ThresholdRow(const uint8_t* grey, size_t width, int threshold, uint8_t* out) {
    const int t = std::clamp(threshold, 0, 256);
    size_t x = 0;
#if defined(__SSE2__)
    // 256 does not fit a byte: cut to 8 bits it would act as 0 and give white for black, so the
    // loops below handle it.
    if (t > 0 && t < 256) {
        // Unsigned "below" as a signed compare, both sides moved by 128.
        const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
        // With t = 128 the limit is 0: grey 127 becomes -1 and is black, 128 becomes 0 and is
        // white.
        const __m128i limit = _mm_set1_epi8(static_cast<char>(t ^ 0x80));
        for (; x + 16 <= width; x += 16) {
            const __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(grey + x)), bias);
            const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(v, limit)));
            out[x / 8] = kReversed.table[mask & 0xff];
            out[x / 8 + 1] = kReversed.table[mask >> 8];
        }
    }
#endif
    // Goes on where the blocks of 16 stopped, or does the whole row if none ran.
    for (; x + 8 <= width; x += 8) {
        unsigned byte = 0;
        for (size_t i = 0; i < 8; ++i) byte |= static_cast<unsigned>(grey[x + i] < t) << (7 - i);
        out[x / 8] = static_cast<uint8_t>(byte);
    }
    // A width of 10 fills bits 7 and 6 of a second byte, so out needs (width + 7) / 8 bytes.
    if (x < width) {
        unsigned byte = 0;
        for (size_t i = 0; x + i < width; ++i) byte |= static_cast<unsigned>(grey[x + i] < t) << (7 - i);
        out[x / 8] = static_cast<uint8_t>(byte);
    }
}

}  // namespace twain::sane_source
