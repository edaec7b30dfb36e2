// The outside programs that judge the PDF files we write: qpdf checks the
// file's structure, poppler's pdfinfo, pdfimages and pdftoppm read its
// metadata, its images and its rendered pixels.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace pdfpeers {

struct Output {
    int exitCode = -1;
    std::string text;  // standard output and standard error
};

// Runs a shell command line; arguments must be quoted with Quote.
inline Output Run(const std::string& command) {
    Output out;
    std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.text.append(buffer, n);
    const int status = pclose(pipe);
    out.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

inline std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// One row of `pdfimages -list`.
struct ListedImage {
    int page = 0, width = 0, height = 0, components = 0, bitsPerComponent = 0;
    std::string type, color, encoding;
};

inline std::vector<ListedImage> ListImages(const std::string& pdf) {
    std::vector<ListedImage> images;
    std::istringstream lines(Run("pdfimages -list " + Quote(pdf)).text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        ListedImage i;
        int num;
        if (!(fields >> i.page >> num >> i.type >> i.width >> i.height >> i.color >> i.components >>
              i.bitsPerComponent >> i.encoding))
            continue;  // the heading
        images.push_back(i);
    }
    return images;
}

// "Key: value" lines of `pdfinfo` (with -f/-l: "Page    N size" too), values trimmed.
inline std::map<std::string, std::string> Info(const std::string& pdf, int pages = 0) {
    std::map<std::string, std::string> info;
    const std::string range = pages ? " -f 1 -l " + std::to_string(pages) : "";
    std::istringstream lines(Run("pdfinfo" + range + " " + Quote(pdf)).text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon), value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        // "Page    1 size" → "Page 1 size"
        std::string compact;
        for (char c : key)
            if (c != ' ' || (!compact.empty() && compact.back() != ' ')) compact += c;
        info[compact] = value;
    }
    return info;
}

// Page `page` (from 1) rendered in grey at the given resolution: one byte per pixel.
struct Gray {
    int width = 0, height = 0;
    std::vector<uint8_t> px;
};

inline Gray Render(const std::string& pdf, int page, double xDpi, double yDpi, const std::string& scratch) {
    Gray g;
    char dpi[64];
    std::snprintf(dpi, sizeof dpi, " -rx %g -ry %g", xDpi, yDpi);
    const std::string p = std::to_string(page);
    if (Run("pdftoppm -gray -singlefile -f " + p + " -l " + p + dpi + " " + Quote(pdf) + " " + Quote(scratch)).exitCode)
        return g;
    std::ifstream in(scratch + ".pgm", std::ios::binary);
    std::string magic;
    int maxValue = 0;
    in >> magic >> g.width >> g.height >> maxValue;
    in.get();
    if (magic != "P5" || maxValue != 255) return Gray{};
    g.px.resize(static_cast<size_t>(g.width) * g.height);
    in.read(reinterpret_cast<char*>(g.px.data()), static_cast<std::streamsize>(g.px.size()));
    if (!in) return Gray{};
    return g;
}

}  // namespace pdfpeers
