// Black and white from grey, for devices that scan no 1-bit pages of their
// own: a threshold per page, fixed or found by Otsu's method.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace twain::sane_source {

// Pixels darker than the threshold become black: a threshold of 0 makes
// every pixel white, 256 every pixel black.
constexpr int kAutomaticThreshold = -1;

using Histogram = std::array<uint64_t, 256>;

// Counts samples row by row; the eight tables keep runs of one value from
// waiting on one counter. Up to 2^32 samples a value.
class HistogramCounter {
public:
    void Add(const uint8_t* samples, size_t count);
    Histogram Result() const;

private:
    uint32_t part_[8][256] = {};
};

void AddToHistogram(Histogram& histogram, const uint8_t* samples, size_t count);

// The automatic threshold of a page is Otsu's of every HistogramRowStep-th
// row: counting them all would take longer than the thresholding, and text
// lines are many rows high, so the histogram is the same but for noise.
constexpr size_t HistogramRowStep(size_t height) { return height >= 256 ? 4 : 1; }

// Otsu's threshold for a histogram: the one that splits it into the two
// classes of the largest between-class variance, midway between them when a
// gap in the histogram leaves several equally good. A page of one tone
// (classes closer than kOneTone levels, a blank sheet with its noise) has no
// such split and gets the middle, 128, so that it stays blank.
int OtsuThreshold(const Histogram& histogram);
constexpr int kOneTone = 32;

// One row of 8-bit samples as packed 1-bit pixels, the first pixel in the
// high bit, 1 for black; the bits past `width` in the last byte are 0.
void ThresholdRow(const uint8_t* grey, size_t width, int threshold, uint8_t* out);

}  // namespace twain::sane_source
