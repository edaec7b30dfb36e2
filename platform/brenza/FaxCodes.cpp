/*
 * Turns readable bit strings into the lookup tables that fax coding and decoding index directly.
 * The constant tables hold each code as text with its first bit first. Constructors expand them
 * once: decoding tables get an entry for every possible window of upcoming bits, in both bit
 * orders, and encoding tables get codes packed into integers. Each set sits in a function-local
 * static, so the first call to a getter builds it and later calls return the same read-only data.
 * No order of calls is needed between the getters.
 */
#include "FaxCodes.h"

#include <cstddef>
#include <cstring>

namespace brenza {
namespace {

// Position matters in the arrays of this type: the encoder indexes them by run length and does not
// search for `run`. A terminating code must sit at index run, a makeup code at run / 64 - 1,
// counted from 1792 in the extended table.
struct Code {
    uint16_t run;
    const char* bits;  // first bit first
};

// ITU-T T.4, table 2: terminating codes 0-63.
const Code kWhiteTerminating[64] = {
    {0, "00110101"}, {1, "000111"}, {2, "0111"}, {3, "1000"}, {4, "1011"}, {5, "1100"},
    {6, "1110"}, {7, "1111"}, {8, "10011"}, {9, "10100"}, {10, "00111"}, {11, "01000"},
    {12, "001000"}, {13, "000011"}, {14, "110100"}, {15, "110101"}, {16, "101010"},
    {17, "101011"}, {18, "0100111"}, {19, "0001100"}, {20, "0001000"}, {21, "0010111"},
    {22, "0000011"}, {23, "0000100"}, {24, "0101000"}, {25, "0101011"}, {26, "0010011"},
    {27, "0100100"}, {28, "0011000"}, {29, "00000010"}, {30, "00000011"}, {31, "00011010"},
    {32, "00011011"}, {33, "00010010"}, {34, "00010011"}, {35, "00010100"}, {36, "00010101"},
    {37, "00010110"}, {38, "00010111"}, {39, "00101000"}, {40, "00101001"}, {41, "00101010"},
    {42, "00101011"}, {43, "00101100"}, {44, "00101101"}, {45, "00000100"}, {46, "00000101"},
    {47, "00001010"}, {48, "00001011"}, {49, "01010010"}, {50, "01010011"}, {51, "01010100"},
    {52, "01010101"}, {53, "00100100"}, {54, "00100101"}, {55, "01011000"}, {56, "01011001"},
    {57, "01011010"}, {58, "01011011"}, {59, "01001010"}, {60, "01001011"}, {61, "00110010"},
    {62, "00110011"}, {63, "00110100"},
};

// Must stay sorted without gaps, because Encoders reads entry run % 64 and never looks at the
// stored run. The longest code here has 12 bits.
const Code kBlackTerminating[64] = {
    {0, "0000110111"}, {1, "010"}, {2, "11"}, {3, "10"}, {4, "011"}, {5, "0011"},
    {6, "0010"}, {7, "00011"}, {8, "000101"}, {9, "000100"}, {10, "0000100"},
    {11, "0000101"}, {12, "0000111"}, {13, "00000100"}, {14, "00000111"},
    {15, "000011000"}, {16, "0000010111"}, {17, "0000011000"}, {18, "0000001000"},
    {19, "00001100111"}, {20, "00001101000"}, {21, "00001101100"}, {22, "00000110111"},
    {23, "00000101000"}, {24, "00000010111"}, {25, "00000011000"}, {26, "000011001010"},
    {27, "000011001011"}, {28, "000011001100"}, {29, "000011001101"}, {30, "000001101000"},
    {31, "000001101001"}, {32, "000001101010"}, {33, "000001101011"}, {34, "000011010010"},
    {35, "000011010011"}, {36, "000011010100"}, {37, "000011010101"}, {38, "000011010110"},
    {39, "000011010111"}, {40, "000001101100"}, {41, "000001101101"}, {42, "000011011010"},
    {43, "000011011011"}, {44, "000001010100"}, {45, "000001010101"}, {46, "000001010110"},
    {47, "000001010111"}, {48, "000001100100"}, {49, "000001100101"}, {50, "000001010010"},
    {51, "000001010011"}, {52, "000000100100"}, {53, "000000110111"}, {54, "000000111000"},
    {55, "000000100111"}, {56, "000000101000"}, {57, "000001011000"}, {58, "000001011001"},
    {59, "000000101011"}, {60, "000000101100"}, {61, "000001011010"}, {62, "000001100110"},
    {63, "000001100111"},
};

// T.4, table 3: makeup codes 64-1728.
const Code kWhiteMakeup[27] = {
    {64, "11011"}, {128, "10010"}, {192, "010111"}, {256, "0110111"}, {320, "00110110"},
    {384, "00110111"}, {448, "01100100"}, {512, "01100101"}, {576, "01101000"},
    {640, "01100111"}, {704, "011001100"}, {768, "011001101"}, {832, "011010010"},
    {896, "011010011"}, {960, "011010100"}, {1024, "011010101"}, {1088, "011010110"},
    {1152, "011010111"}, {1216, "011011000"}, {1280, "011011001"}, {1344, "011011010"},
    {1408, "011011011"}, {1472, "010011000"}, {1536, "010011001"}, {1600, "010011010"},
    {1664, "011000"}, {1728, "010011011"},
};

// The 13-bit codes here are the longest of all and set the least index width the black decoding
// table can have.
const Code kBlackMakeup[27] = {
    {64, "0000001111"}, {128, "000011001000"}, {192, "000011001001"}, {256, "000001011011"},
    {320, "000000110011"}, {384, "000000110100"}, {448, "000000110101"},
    {512, "0000001101100"}, {576, "0000001101101"}, {640, "0000001001010"},
    {704, "0000001001011"}, {768, "0000001001100"}, {832, "0000001001101"},
    {896, "0000001110010"}, {960, "0000001110011"}, {1024, "0000001110100"},
    {1088, "0000001110101"}, {1152, "0000001110110"}, {1216, "0000001110111"},
    {1280, "0000001010010"}, {1344, "0000001010011"}, {1408, "0000001010100"},
    {1472, "0000001010101"}, {1536, "0000001011010"}, {1600, "0000001011011"},
    {1664, "0000001100100"}, {1728, "0000001100101"},
};

// T.4, table 4: makeup codes 1792-2560, the same for both colours.
const Code kExtendedMakeup[13] = {
    {1792, "00000001000"}, {1856, "00000001100"}, {1920, "00000001101"},
    {1984, "000000010010"}, {2048, "000000010011"}, {2112, "000000010100"},
    {2176, "000000010101"}, {2240, "000000010110"}, {2304, "000000010111"},
    {2368, "000000011100"}, {2432, "000000011101"}, {2496, "000000011110"},
    {2560, "000000011111"},
};

// Eleven zeros and a one. No run code begins with these bits, so the EOL can share the decoding
// tables with the runs.
const char kEol[] = "000000000001";

// Packs a code with its first bit in bit 0: "0111" gives bits 14 and length 4. The string may have
// at most 32 characters, the width of the shifted word.
RunCode LsbFirst(const char* bits) {
    RunCode c{0, uint32_t(std::strlen(bits))};
    for (uint32_t i = 0; i < c.length; ++i)
        if (bits[i] == '1') c.bits |= 1u << i;
    return c;
}

// The makeup code of a run of 64 to 2560 (a multiple of 64).
const char* MakeupBits(Colour colour, uint32_t run) {
    // Run 64 gives index 0 and run 1728 gives 26. A run of 0 would wrap around to a huge index, so
    // callers must pass at least 64.
    const uint32_t i = run / 64 - 1;
    // From 1792 on (index 27) both colours share one table; 2560 gives 39 and so its last entry,
    // 12.
    if (i >= 27) return kExtendedMakeup[i - 27].bits;
    return colour == kWhite ? kWhiteMakeup[i].bits : kBlackMakeup[i].bits;
}

// Enters `bits` into a table indexed by the next `width` stream bits.
template <size_t N>
void Enter(DecodeEntry (&table)[N], int width, bool lsbFirst, const char* bits, uint32_t value) {
    // A code may not be longer than `width`, or the shift that computes `rest` would be negative.
    const int length = int(std::strlen(bits));
    uint32_t code = 0;
    for (int i = 0; i < length; ++i) code = (code << 1) | uint32_t(bits[i] == '1');
    // A code shorter than the window owns every index that starts with it. For a 4-bit code in a
    // 12-bit table that is 256 entries, one for each value of the 8 bits that follow.
    const uint32_t rest = 1u << (width - length);
    for (uint32_t suffix = 0; suffix < rest; ++suffix) {
        uint32_t index;
        // White run 2, "0111", with width 12: least significant bit first the code is 14 in the
        // low four bits and the suffix counts above it, giving 14, 30, 46 and so on. In the other
        // order the code is 7 in the top four bits, giving 1792 to 2047.
        if (lsbFirst) {
            index = 0;
            for (int i = 0; i < length; ++i)
                if (bits[i] == '1') index |= 1u << i;
            index |= suffix << length;
        } else {
            index = (code << (width - length)) | suffix;
        }
        // White run 2 is stored as 2 << 6 | 4 = 132. Ten bits remain for the value, which is why
        // the special values end at 1023.
        table[index] = DecodeEntry(value << 6 | uint32_t(length));
    }
}

template <size_t N>
void Fill(DecodeEntry (&table)[N], int width, bool lsbFirst, const Code (&terminating)[64],
          const Code (&makeup)[27]) {
    // Presetting comes first, so that windows no code claims keep length 0 and kNoValue. The order
    // of the Enter calls is free, since no code is a prefix of another and no two write the same
    // entry.
    for (auto& e : table) e = DecodeEntry(kNoValue << 6);
    for (const Code& c : terminating) Enter(table, width, lsbFirst, c.bits, c.run);
    // Makeup values continue after the terminating ones: 64 becomes 64, 1728 becomes 90, and the
    // extended codes run from 91 (1792) to 103 (2560). MakeupRun undoes this.
    for (const Code& c : makeup) Enter(table, width, lsbFirst, c.bits, 63 + c.run / 64u);
    for (const Code& c : kExtendedMakeup) Enter(table, width, lsbFirst, c.bits, 63 + c.run / 64u);
    Enter(table, width, lsbFirst, kEol, kEolValue);
}

// Holds both bit orders, built together even if only one is asked for.
struct Decoders {
    DecodeTables lsb, msb;
    Decoders() {
        Fill(lsb.white, kWhiteBits, true, kWhiteTerminating, kWhiteMakeup);
        Fill(lsb.black, kBlackBits, true, kBlackTerminating, kBlackMakeup);
        Fill(msb.white, kWhiteBits, false, kWhiteTerminating, kWhiteMakeup);
        Fill(msb.black, kBlackBits, false, kBlackTerminating, kBlackMakeup);
    }
};

// The same list feeds the decoding tables and the encoder's codes, so a change here reaches both.
struct ModeCode {
    const char* bits;
    uint32_t op;  // as in ModeEntry: vertical a1 - b1 + 3, or a kOp value
};

// T.4 table 4. Seven zeros start an EOL (or fill bits before one); the
// extension codes 0000001xxx are left invalid.
const ModeCode kModeCodes[] = {
    {"0001", kOpPass}, {"001", kOpHorizontal}, {"0000010", 0}, {"000010", 1}, {"010", 2},
    {"1", 3},          {"011", 4},             {"000011", 5},  {"0000011", 6}, {"0000000", kOpZeros},
};

struct ModeTables {
    ModeEntry lsb[1 << kModeBits], msb[1 << kModeBits];
    ModeCodes codes;
    ModeTables() {
        for (int order = 0; order < 2; ++order) {
            ModeEntry* table = order ? msb : lsb;
            // After the codes are entered just one window of the 128 keeps this value, the one
            // reading 0000001.
            for (int i = 0; i < (1 << kModeBits); ++i) table[i] = ModeEntry(kOpInvalid << 3);
            for (const ModeCode& c : kModeCodes) {
                const int length = int(std::strlen(c.bits));
                for (uint32_t suffix = 0; suffix < (1u << (kModeBits - length)); ++suffix) {
                    uint32_t index = 0;
                    for (int i = 0; i < length; ++i) {
                        const uint32_t bit = c.bits[i] == '1';
                        // "011" (op 4) takes indexes 48 to 63 in the msb table and 6, 14, 22 up to
                        // 126 in the lsb table; each of these entries is 4 << 3 | 3 = 35.
                        index |= order ? bit << (kModeBits - 1 - i) : bit << i;
                    }
                    index |= order ? suffix : suffix << length;
                    table[index] = ModeEntry(c.op << 3 | uint32_t(length));
                }
            }
        }
        // The operations below kOpPass are the vertical ones and index the array directly; the
        // list must contain all of 0 to 6. kOpZeros is only recognised when decoding and gets no
        // encoder code.
        for (const ModeCode& c : kModeCodes) {
            if (c.op == kOpPass) codes.pass = LsbFirst(c.bits);
            if (c.op == kOpHorizontal) codes.horizontal = LsbFirst(c.bits);
            if (c.op < kOpPass) codes.vertical[c.op] = LsbFirst(c.bits);
        }
    }
};

const ModeTables& GetModeTables() {
    static const ModeTables tables;
    return tables;
}

// Joins makeup and terminating code in advance, so that a run below kCombinedRuns costs one table
// access.
struct Encoders {
    EncodeTables t;
    Encoders() {
        for (int colour = kWhite; colour <= kBlack; ++colour) {
            const Code* terminating = colour == kWhite ? kWhiteTerminating : kBlackTerminating;
            for (uint32_t run = 0; run < kCombinedRuns; ++run) {
                RunCode code = LsbFirst(terminating[run % 64].bits);
                if (run >= 64) {
                    // The makeup code is sent first and so takes the low bits. White run 100 is 64
                    // + 36: "11011" is 27 and "00010101" is 168, giving 27 | 168 << 5 = 5403 with
                    // length 13. The longest pair, 13 + 12 bits for black, still fits the 32-bit
                    // word.
                    RunCode makeup = LsbFirst(MakeupBits(Colour(colour), run & ~63u));
                    code = RunCode{makeup.bits | (code.bits << makeup.length),
                                   makeup.length + code.length};
                }
                t.run[colour][run] = code;
            }
        }
        t.makeup2560 = LsbFirst(kExtendedMakeup[12].bits);
        t.eol = LsbFirst(kEol);
    }
};

}  // namespace

// The pointer leads to 1 << kModeBits entries in static storage; the caller must not free it.
const ModeEntry* GetModeTable(bool lsbFirst) {
    return lsbFirst ? GetModeTables().lsb : GetModeTables().msb;
}

const ModeCodes& GetModeCodes() { return GetModeTables().codes; }

// C++ guarantees that a local static is initialised once even when several threads make the first
// call together.
const EncodeTables& GetEncodeTables() {
    static const Encoders encoders;
    return encoders.t;
}

const DecodeTables& GetDecodeTables(bool lsbFirst) {
    static const Decoders decoders;
    return lsbFirst ? decoders.lsb : decoders.msb;
}

}  // namespace brenza
