// Files we write are read by QImage and ImageMagick with the same pixels and
// colours; files they and Pillow write are read by us with the same rows and
// colour maps.
#include <QImage>

#include <sstream>

#include "VolmerTestSupport.h"

using namespace volmer_test;

namespace {

// At 1, 4, 8 and 24 bits a row of 37 pixels takes 5, 19, 37 and 111 bytes. None is a multiple of
// four, the length BMP rows are padded to.
constexpr uint32_t kWidth = 37;  // odd, so that every row needs padding
constexpr uint32_t kHeight = 11;

using Rgb = std::array<uint8_t, 3>;

// An image as colours, whatever its bit count.
struct Picture {
    // A picture that could not be read keeps width and height 0, which ExpectSame reports as a
    // size mismatch.
    uint32_t width = 0, height = 0;
    // Row by row, the top row first.
    std::vector<Rgb> pixels;
    Rgb At(uint32_t x, uint32_t y) const { return pixels[size_t(y) * width + x]; }
};

// Green is 255 - i, so no two entries of a larger palette share a colour and a wrong index shows
// as a wrong pixel. Entry 5 of 16 is 5 * 255 / 15 = 85, 250, 35. The division needs at least two
// entries.
Rgb PaletteColour(uint32_t i, uint32_t entries) {
    if (entries == 2) return i ? Rgb{255, 255, 255} : Rgb{0, 0, 0};
    return {uint8_t(i * 255 / (entries - 1)), uint8_t(255 - i), uint8_t((i * 7) & 255)};
}

// Pixel 4,2 with 16 entries gives (12 + 10) % 16 = 6. The largest sum is 36 * 3 + 10 * 5 = 158, so
// in palettes of 200 or 256 colours the entries after 158 are used by no pixel. A count of 0 must
// not get here, because of the modulo.
uint32_t IndexAt(uint32_t x, uint32_t y, uint32_t entries) { return (x * 3 + y * 5) % entries; }

// Red differs for each column and green for each row, so a pixel in the wrong place cannot pass
// for the right one. Values wrap at 256: pixel 30,10 has 270 - 256 = 14, then 173, then 300 - 256
// = 44.
Rgb TrueColourAt(uint32_t x, uint32_t y) { return {uint8_t(x * 9), uint8_t(y * 17 + 3), uint8_t(x * y)}; }

// The test pattern: indices into a palette of `colours` entries, or true colour.
Picture Pattern(uint8_t bits, uint32_t colours) {
    Picture p{kWidth, kHeight, {}};
    // Just one branch of the conditional is evaluated, so the colour count of 0 that goes with 24
    // bits does not reach the modulo in IndexAt.
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x)
            p.pixels.push_back(bits == 24 ? TrueColourAt(x, y) : PaletteColour(IndexAt(x, y, colours), colours));
    return p;
}

// Bytes of one row in memory, rounded up to whole bytes but not to four: 37 pixels of 4 bits are
// 148 bits, (148 + 7) / 8 = 19 bytes.
uint32_t RowBytes(uint8_t bits, uint32_t width) { return bits == 24 ? 3 * width : (width * bits + 7) / 8; }

// The leftmost pixel sits in the highest bits. With 4 bits, x = 2 starts at bit 8 and is shifted
// by 4 into the upper half of byte 1; x = 3 starts at bit 12 and goes unshifted into the lower
// half. The value is ORed in, so the row must start zeroed, and index must fit in the given bits
// or it spills into the neighbour.
void PutIndex(std::vector<uint8_t>& row, uint8_t bits, uint32_t x, uint32_t index) {
    const uint32_t bit = x * bits;
    row[bit / 8] |= uint8_t(index << (8 - bits - bit % 8));
}

// Undoes PutIndex: the same shift brings the pixel down to bit 0, and the mask, 15 for 4 bits,
// drops the neighbours to its left.
uint32_t GetIndex(const uint8_t* row, uint8_t bits, uint32_t x) {
    const uint32_t bit = x * bits;
    return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
}

// Returns void because the ASSERT macros need it. A failed one leaves only this function; the
// calling test goes on and fails when it reads the file.
void WriteWithVolmer(const std::string& path, uint8_t bits, uint32_t colours) {
    ImageFileInfo info = WriteRequest(path, bits, kWidth, kHeight, 300);
    const uint8_t h = VolmerOpenFile(&info);
    // Handles run from 0 to 9; a larger value means that the file was not opened.
    ASSERT_LE(h, 9);
    if (bits != 24) {
        ColorMapBlock map{};
        // With order 1 the entries are red, green, blue, the order Rgb has, so they can be copied
        // straight over.
        map.colorOrder = 1;
        // The count needs 16 bits, as a full palette of 256 does not fit in a byte.
        map.entryCount = uint16_t(colours);
        for (uint32_t i = 0; i < colours; ++i) {
            const Rgb c = PaletteColour(i, colours);
            std::copy(c.begin(), c.end(), map.entries[i]);
        }
        ASSERT_EQ(VolmerWriteColorMap(h, &map), 1);
    }
    const uint32_t stride = RowBytes(bits, kWidth);
    std::vector<uint8_t> rows(size_t(stride) * kHeight, 0);
    for (uint32_t y = 0; y < kHeight; ++y) {
        // A fresh zeroed row for each y, because PutIndex only sets bits and would mix in those of
        // the row before.
        std::vector<uint8_t> row(stride, 0);
        for (uint32_t x = 0; x < kWidth; ++x) {
            if (bits == 24) {
                const Rgb c = TrueColourAt(x, y);
                std::copy(c.begin(), c.end(), row.begin() + 3 * x);
            } else {
                PutIndex(row, bits, x, IndexAt(x, y, colours));
            }
        }
        std::copy(row.begin(), row.end(), rows.begin() + long(y) * stride);
    }
    // Two bands, the lower one first.
    RowTransfer lower = Band(6, kHeight - 1, rows.data() + 6 * stride, stride);
    // The row numbers of a band include both ends: 0 to 5 and 6 to 10 make the 11 rows. Each
    // band's pointer is to its own first row, not to the start of the picture.
    RowTransfer upper = Band(0, 5, rows.data(), stride);
    ASSERT_EQ(VolmerWriteFile(h, &lower), 1);
    ASSERT_EQ(VolmerWriteFile(h, &upper), 1);
    // The file must be closed before another program reads it, so closing is checked like the
    // writes.
    ASSERT_EQ(VolmerCloseFile(h), 1);
}

// Uses EXPECT throughout, since ASSERT cannot be used in a function that returns a value. The size
// is taken over from the file, not assumed, so that ExpectSame can compare it.
Picture ReadWithVolmer(const std::string& path, uint8_t expectedBits) {
    Picture p;
    ImageFileInfo info = ReadRequest(path);
    const uint8_t h = VolmerOpenFile(&info);
    EXPECT_LE(h, 9) << path;
    // Without a handle nothing below can work; the empty picture makes the caller's comparison
    // fail as well.
    if (h > 9) return p;
    EXPECT_EQ(info.bitsPerPixel, expectedBits) << path;
    ColorMapBlock map{};
    map.colorOrder = 1;
    // Files of 24 bits are read without a colour map; the zeroed block is then not looked at.
    if (info.bitsPerPixel != 24) {
        EXPECT_EQ(VolmerReadColorMap(h, &map), 1);
    }
    // Goes by the file's own bit count rather than expectedBits, so after a mismatch the buffer
    // still fits what is read.
    const uint32_t stride = RowBytes(info.bitsPerPixel, info.width);
    std::vector<uint8_t> rows(size_t(stride) * info.height);
    // The whole picture as one band. The last row is included, hence height - 1, which needs a
    // height of at least 1.
    const RowTransfer band = Band(0, info.height - 1, rows.data(), stride);
    EXPECT_EQ(VolmerReadFile(h, &band), 1);
    EXPECT_EQ(VolmerCloseFile(h), 1);
    p.width = info.width;
    p.height = info.height;
    for (uint32_t y = 0; y < info.height; ++y) {
        const uint8_t* row = rows.data() + size_t(y) * stride;
        for (uint32_t x = 0; x < info.width; ++x) {
            if (info.bitsPerPixel == 24) {
                p.pixels.push_back({row[3 * x], row[3 * x + 1], row[3 * x + 2]});
            } else {
                const uint8_t* c = map.entries[GetIndex(row, info.bitsPerPixel, x)];
                p.pixels.push_back({c[0], c[1], c[2]});
            }
        }
    }
    return p;
}

// pixel() looks indices up in the image's colour table, so indexed and true-colour images both
// come out as plain colours. Alpha is dropped.
Picture FromQImage(const QImage& image) {
    Picture p{uint32_t(image.width()), uint32_t(image.height()), {}};
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            p.pixels.push_back({uint8_t(qRed(c)), uint8_t(qGreen(c)), uint8_t(qBlue(c))});
        }
    return p;
}

void ExpectSame(const Picture& got, const Picture& want, const std::string& what) {
    // A different size ends the comparison here, as the loops run over want's size and would ask a
    // smaller picture for pixels it does not have.
    ASSERT_EQ(got.width, want.width) << what;
    ASSERT_EQ(got.height, want.height) << what;
    // All differing pixels are counted but only the first five are named; a shifted picture could
    // otherwise print up to 37 * 11 = 407 messages.
    int differences = 0;
    for (uint32_t y = 0; y < want.height; ++y)
        for (uint32_t x = 0; x < want.width; ++x)
            if (got.At(x, y) != want.At(x, y) && ++differences <= 5)
                ADD_FAILURE() << what << ": pixel " << x << "," << y << " differs";
    EXPECT_EQ(differences, 0) << what;
}

struct Depth {
    uint8_t bits;
    // Palette entries, or 0 for true colour.
    uint32_t colours;
};

const Depth kDepths[] = {{1, 2}, {4, 16}, {8, 256}, {24, 0}};

TEST(VolmerInterop, QImageReadsWhatWeWrite) {
    ScratchDir dir;
    for (const Depth& d : kDepths) {
        const std::string path = dir.File("ours" + std::to_string(d.bits) + ".bmp");
        WriteWithVolmer(path, d.bits, d.colours);
        const QImage image(QString::fromStdString(path), "BMP");
        // A null image is what Qt gives for a file it cannot read, or that WriteWithVolmer failed
        // to write.
        ASSERT_FALSE(image.isNull()) << int(d.bits);
        // Qt holds 24-bit files as 32 bits per pixel and 4-bit ones as 8-bit indexed images, so
        // its depth is not always the file's.
        EXPECT_EQ(image.depth() == 32 ? 24 : image.depth(), d.bits == 4 ? 8 : d.bits) << int(d.bits);
        // 300 dots per inch are 300 / 0.0254 = 11811.02 dots per metre, kept as a whole number.
        EXPECT_EQ(image.dotsPerMeterX(), 11811);
        ExpectSame(FromQImage(image), Pattern(d.bits, d.colours), "QImage, " + std::to_string(d.bits) + " bits");
    }
}

TEST(VolmerInterop, WeReadWhatQImageWrites) {
    ScratchDir dir;
    for (const Depth& d : kDepths) {
        QImage image;
        if (d.bits == 24) {
            image = QImage(kWidth, kHeight, QImage::Format_RGB32);
            for (uint32_t y = 0; y < kHeight; ++y)
                for (uint32_t x = 0; x < kWidth; ++x) {
                    const Rgb c = TrueColourAt(x, y);
                    image.setPixel(int(x), int(y), qRgb(c[0], c[1], c[2]));
                }
        } else {
            // Qt writes 1 bit for mono images, 4 bits for indexed ones of up to 16 colours.
            image = QImage(kWidth, kHeight, d.bits == 1 ? QImage::Format_Mono : QImage::Format_Indexed8);
            QList<QRgb> table;
            for (uint32_t i = 0; i < d.colours; ++i) {
                const Rgb c = PaletteColour(i, d.colours);
                table.push_back(qRgb(c[0], c[1], c[2]));
            }
            // The table has to be there before the pixels: setPixel refuses an index that lies
            // beyond the colour table. For these formats its last argument is an index, not a
            // colour.
            image.setColorTable(table);
            for (uint32_t y = 0; y < kHeight; ++y)
                for (uint32_t x = 0; x < kWidth; ++x) image.setPixel(int(x), int(y), IndexAt(x, y, d.colours));
        }
        const std::string path = dir.File("qt" + std::to_string(d.bits) + ".bmp");
        ASSERT_TRUE(image.save(QString::fromStdString(path), "BMP"));
        ExpectSame(ReadWithVolmer(path, d.bits), Pattern(d.bits, d.colours), "Qt, " + std::to_string(d.bits) + " bits");
    }
}

// ImageMagick's convert, through the shell; the file names are our own.
int Convert(const std::string& arguments) {
    // The result is 0 only if the shell ran and convert itself reported success. Its error text is
    // sent to standard output, next to the test's own messages.
    return std::system(("convert " + arguments + " 2>&1").c_str());
}

void WritePpm(const std::string& path, const Picture& p) {
    std::ostringstream out;
    // A maximum of 255 means one byte per channel, so the three bytes of each Rgb can follow the
    // header unchanged.
    out << "P6\n" << p.width << " " << p.height << "\n255\n";
    for (const Rgb& c : p.pixels) out.write(reinterpret_cast<const char*>(c.data()), 3);
    const std::string s = out.str();
    Spill(path, std::vector<uint8_t>(s.begin(), s.end()));
}

Picture ReadPpm(const std::string& path) {
    const std::vector<uint8_t> b = Slurp(path);
    Picture p;
    // The header is parsed from a copy of the first 64 bytes at most, which is ample for the four
    // short fields.
    std::string header(b.begin(), b.begin() + long(std::min<size_t>(b.size(), 64)));
    std::istringstream in(header);
    std::string magic;
    unsigned maxValue = 0;
    in >> magic >> p.width >> p.height >> maxValue;
    EXPECT_EQ(magic, "P6");
    EXPECT_EQ(maxValue, 255u);
    // Reading stops right after the maximum value, and exactly one whitespace byte separates it
    // from the pixels. For "P6", "37 11" and "255" on lines of their own, that is 12 + 1 = 13.
    const size_t start = size_t(in.tellg()) + 1;
    // Ends at the picture's pixel count or at the end of the file, whichever comes first; bytes
    // after the last pixel are ignored.
    for (size_t i = start; i + 2 < b.size() && p.pixels.size() < size_t(p.width) * p.height; i += 3)
        p.pixels.push_back({b[i], b[i + 1], b[i + 2]});
    return p;
}

bool HaveConvert() { return std::system("command -v convert >/dev/null 2>&1") == 0; }

struct MagickCase {
    const char* what;
    uint8_t bits;
    uint32_t colours;
    // Put in front of the output name as it stands, so options end in a space. A BMP3: at the end
    // belongs to the name and is split off in the loop.
    const char* options;
};

TEST(VolmerInterop, WeReadWhatImageMagickWrites) {
    ASSERT_TRUE(HaveConvert()) << "ImageMagick's convert is installed by scripts/setup-deps.sh";
    ScratchDir dir;
    // Its default BMP carries a 124-byte (version 5) info header; BMP3 the 40-byte one.
    const MagickCase cases[] = {
        {"24 bits", 24, 0, ""},
        {"24 bits, BMP3", 24, 0, "BMP3:"},
        {"1 bit", 1, 2, "-type Palette "},
        {"1 bit, bilevel (108-byte header)", 1, 2, "-type Bilevel "},
        {"4 bits", 4, 16, "-type Palette -compress None "},
        {"4 bits, BMP3", 4, 16, "-type Palette -compress None BMP3:"},
        {"8 bits", 8, 200, "-type Palette -compress None "},
        {"8 bits, BMP3", 8, 200, "-type Palette -compress None BMP3:"},
    };
    for (const MagickCase& c : cases) {
        const Picture source = Pattern(c.bits, c.colours ? c.colours : 0);
        const std::string ppm = dir.File("source.ppm");
        const std::string bmp = dir.File("magick.bmp");
        WritePpm(ppm, source);
        std::string options = c.options;
        std::string prefix;
        // "-type Palette -compress None BMP3:" becomes the options up to the colon prefix and the
        // prefix itself. The shell joins the prefix and the quoted path into one argument. Without
        // a prefix convert goes by the .bmp ending.
        if (const size_t colon = options.find("BMP3:"); colon != std::string::npos) {
            prefix = "BMP3:";
            options.erase(colon);
        }
        ASSERT_EQ(Convert("'" + ppm + "' " + options + prefix + "'" + bmp + "'"), 0) << c.what;
        ExpectSame(ReadWithVolmer(bmp, c.bits), source, std::string("ImageMagick, ") + c.what);
    }
}

TEST(VolmerInterop, ImageMagickReadsWhatWeWrite) {
    ASSERT_TRUE(HaveConvert()) << "ImageMagick's convert is installed by scripts/setup-deps.sh";
    ScratchDir dir;
    for (const Depth& d : kDepths) {
        const std::string bmp = dir.File("ours.bmp");
        const std::string ppm = dir.File("back.ppm");
        WriteWithVolmer(bmp, d.bits, d.colours);
        // One byte per channel is asked for explicitly, because ReadPpm accepts only a maximum of
        // 255.
        ASSERT_EQ(Convert("'" + bmp + "' -depth 8 'PPM:" + ppm + "'"), 0) << int(d.bits);
        ExpectSame(ReadPpm(ppm), Pattern(d.bits, d.colours), "convert, " + std::to_string(d.bits) + " bits");
    }
}

// The lines a command prints.
std::vector<std::string> Lines(const std::string& command) {
    std::vector<std::string> lines;
    FILE* out = popen(command.c_str(), "r");
    // The empty list is noticed by the caller, whose entry count then does not match.
    if (!out) return lines;
    char line[512];
    while (std::fgets(line, sizeof line, out)) lines.emplace_back(line);
    // Waits for the command to end and takes its exit status, so output from a command that failed
    // does not pass unnoticed.
    EXPECT_EQ(pclose(out), 0) << command;
    return lines;
}

// Pillow's palette file and the palette Pillow reads back from it.
std::vector<Rgb> WriteWithPillow(const std::string& path, uint32_t colours) {
    std::vector<Rgb> palette;
    for (const std::string& line :
         Lines("/usr/bin/python3 '" VOLMER_PILLOW_PALETTE "' '" + path + "' " + std::to_string(colours))) {
        unsigned r, g, b;
        // Each palette entry is a line of three numbers; other lines the script prints are
        // skipped.
        if (std::sscanf(line.c_str(), "%u %u %u", &r, &g, &b) == 3) palette.push_back({uint8_t(r), uint8_t(g), uint8_t(b)});
    }
    return palette;
}

// The colour map ImageMagick reports for a file.
std::vector<Rgb> MagickColourMap(const std::string& path) {
    std::vector<Rgb> palette;
    // True only within the colour map section. The histogram that identify also prints has lines
    // of the same shape, which must not be taken for entries.
    bool inMap = false;
    for (const std::string& line : Lines("identify -verbose '" + path + "'")) {
        unsigned i, r, g, b;
        // The colon right after the word matters: a line such as "Colormap entries: 256" does not
        // start the section.
        if (line.find("Colormap:") != std::string::npos) {
            inMap = true;
        } else if (inMap && std::sscanf(line.c_str(), " %u: (%u,%u,%u)", &i, &r, &g, &b) == 4 && i == palette.size()) {
            palette.push_back({uint8_t(r), uint8_t(g), uint8_t(b)});
        } else {
            inMap = false;
        }
    }
    return palette;
}

// The colour map as we read it: entryCount entries.
std::vector<Rgb> ColourMapWithVolmer(const std::string& path) {
    std::vector<Rgb> palette;
    ImageFileInfo info = ReadRequest(path);
    const uint8_t h = VolmerOpenFile(&info);
    EXPECT_LE(h, 9) << path;
    if (h > 9) return palette;
    // Zeroed, so the entry count stays 0 and the palette empty if reading the map fails.
    ColorMapBlock map{};
    map.colorOrder = 1;
    EXPECT_EQ(VolmerReadColorMap(h, &map), 1) << path;
    for (int i = 0; i < map.entryCount; ++i) palette.push_back({map.entries[i][0], map.entries[i][1], map.entries[i][2]});
    EXPECT_EQ(VolmerCloseFile(h), 1);
    return palette;
}

// Palette files with short colour tables: the colour map we read is the
// palette the writing program reports, entry for entry and count included,
// and the rows index it as written.
TEST(VolmerInterop, ColourMapsOfPillowAndImageMagickFiles) {
    ASSERT_TRUE(HaveConvert()) << "ImageMagick's convert is installed by scripts/setup-deps.sh";
    ScratchDir dir;
    struct Case {
        const char* what;
        uint32_t colours;
        bool pillow;
        uint32_t stored;  // entries in the file's table
    };
    // ImageMagick's 8-bit BMP3 always stores a full table, used or not.
    for (const Case& c : {Case{"Pillow, 2 colours", 2, true, 2}, Case{"Pillow, 4 colours", 4, true, 4},
                          Case{"Pillow, 16 colours", 16, true, 16}, Case{"Pillow, 256 colours", 256, true, 256},
                          Case{"ImageMagick BMP3, 40 colours", 40, false, 256}}) {
        const std::string bmp = dir.File("palette.bmp");
        std::vector<Rgb> reported;
        if (c.pillow) {
            reported = WriteWithPillow(bmp, c.colours);
        } else {
            // ImageMagick arranges the palette as it likes, so its order is taken from identify,
            // while the pixels are compared by colour with the source pattern.
            const std::string ppm = dir.File("source.ppm");
            WritePpm(ppm, Pattern(8, c.colours));
            ASSERT_EQ(Convert("'" + ppm + "' -type Palette -compress None BMP3:'" + bmp + "'"), 0) << c.what;
            reported = MagickColourMap(bmp);
        }
        // Must hold before the maps are compared: an empty report and an empty map would be equal
        // and prove nothing.
        ASSERT_EQ(reported.size(), c.stored) << c.what << ": the writer's own report";
        const std::vector<uint8_t> b = Slurp(bmp);
        // The info header follows the 14-byte file header, so the bit count is at 14 + 14 = 28 and
        // the number of colours used at 14 + 32 = 46. Even the two-colour files have 8 bits here.
        ASSERT_EQ(Le16(b, 28), 8) << c.what;
        ASSERT_EQ(Le32(b, 46), c.stored) << c.what << ": biClrUsed";
        EXPECT_EQ(ColourMapWithVolmer(bmp), reported) << c.what;

        Picture expected{kWidth, kHeight, {}};
        // Pillow's rows follow the same index formula, looked up in the palette it reported: pixel
        // 4,2 of the 16-colour file shows entry 22 % 16 = 6.
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x)
                expected.pixels.push_back(c.pillow ? reported[(3 * x + 5 * y) % c.colours]
                                                   : PaletteColour(IndexAt(x, y, c.colours), c.colours));
        ExpectSame(ReadWithVolmer(bmp, 8), expected, c.what);
    }
}

}  // namespace
