// Fuzz target for the decoder in every mode. Input: one byte choosing the
// mode (its value modulo 8 indexes kModes), the width (2 bytes, little-endian,
// taken modulo 4096, 0 becomes 1), the row count (1 byte, 0 becomes 1), then
// the code. Whatever the code, the decoder must stay inside its buffers and
// end with a final status; an image it accepts must survive T.6 coding and
// decoding unchanged, and in the 1D modes T.4 coding too.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "brenza/Brenza.h"

namespace {

// The first two keep the meaning of the older seeds' selector bytes 0 and 1.
const uint8_t kModes[8] = {CODEC_MODE_T4_1D,     CODEC_MODE_RLE, CODEC_MODE_T4_1D_MSB, CODEC_MODE_T4_2D,
                           CODEC_MODE_T4_2D_MSB, CODEC_MODE_T6,  CODEC_MODE_T6_LSB,    CODEC_MODE_RLE_LSB};

int Decode(uint8_t mode, const uint8_t* code, size_t size, uint16_t width, uint16_t rows,
           std::vector<uint8_t>& out) {
    const size_t stride = (size_t(width) + 31) / 32 * 4;
    out.assign(stride * rows, 0);
    CodecDecodeBlock b{};
    b.mode = mode;
    b.flag = 2;
    b.input = code;
    b.inputLength = uint32_t(size);
    b.output = out.data();
    b.rowBits = uint16_t(stride * 8);
    b.rows = rows;
    b.width = width;
    return CodecDecode(&b);
}

std::vector<uint8_t> Encode(uint8_t mode, const std::vector<uint8_t>& padded, uint16_t width, uint16_t rows) {
    const size_t stride = (size_t(width) + 31) / 32 * 4, packed = (size_t(width) + 7) / 8;
    std::vector<uint8_t> input(packed * rows);
    for (size_t y = 0; y < rows; ++y) std::memcpy(&input[y * packed], &padded[y * stride], packed);
    std::vector<uint8_t> buffer(CODEC_OUTPUT_CAPACITY), code;
    CodecEncodeBlock b{};
    b.mode = mode;
    b.flag = 6;
    b.output = buffer.data();
    b.outputCapacity = CODEC_OUTPUT_CAPACITY;
    b.input = input.data();
    b.width = b.width2 = width;
    b.height = b.height2 = rows;
    int status;
    do {
        status = CodecEncode(&b);
        code.insert(code.end(), buffer.begin(), buffer.begin() + b.produced);
    } while (status == CODEC_CONTINUE);
    if (status != CODEC_DONE) std::abort();
    return code;
}

void RoundTrip(uint8_t mode, const std::vector<uint8_t>& image, uint16_t width, uint16_t rows) {
    const std::vector<uint8_t> code = Encode(mode, image, width, rows);
    std::vector<uint8_t> back;
    if (Decode(mode, code.data(), code.size(), width, rows, back) != CODEC_DONE || back != image) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const uint8_t mode = kModes[data[0] % 8];
    uint16_t width = uint16_t((data[1] | data[2] << 8) % 4096);
    if (width == 0) width = 1;
    const uint16_t rows = data[3] ? data[3] : 1;
    const std::vector<uint8_t> code(data + 4, data + size);  // exactly sized
    if (code.empty()) return 0;

    std::vector<uint8_t> image;
    const int status = Decode(mode, code.data(), code.size(), width, rows, image);
    if (status != CODEC_DONE && status != CODEC_DECODE_FAILED) std::abort();
    if (status == CODEC_DONE) {
        RoundTrip(CODEC_MODE_T6, image, width, rows);
        if (mode == CODEC_MODE_T4_1D || mode == CODEC_MODE_T4_1D_MSB) RoundTrip(CODEC_MODE_T4_1D, image, width, rows);
    }
    return 0;
}
