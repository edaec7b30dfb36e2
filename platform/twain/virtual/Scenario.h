// What the virtual scanner does, read from the file named by the environment
// variable KIVREL_VIRTUAL_SCANNER_SCENARIO when a source is opened. Without the
// variable the scanner behaves as a plain flatbed with a feeder.
//
// The file has one "key = value" per line; blank lines and lines starting with
// '#' are ignored; a page number k counts from 1 within each batch.
//
//   pages = N                 pages per batch (1 to 999; default 1)
//   paper_mm = W H            page size in millimetres (default 210 297, A4)
//   bits = 1 | 8 | 24         bits per pixel of the pages whatever the pixel type
//                             (default: 1 for black and white, 8 for grey, 24 for colour)
//   palette = black-first | white-first
//                             colour order of 1-bit pages (default: black first with
//                             the chocolate pixel flavor, white first with vanilla)
//   header_resolution = D     dots per inch written into the page header, 0 writes 0
//                             (default: the page's resolution)
//   info_resolution = D       dots per inch DAT_IMAGEINFO reports (default: the page's)
//   cap.<CAP> = <container>   what MSG_GET answers for a capability, e.g.
//                               cap.ICAP_XRESOLUTION = range fix32 75 600 50
//                               cap.ICAP_PIXELTYPE = enum uint16 1 2
//                               cap.CAP_FEEDERENABLED = one bool 0
//                               cap.ICAP_UNITS = array uint16 0 1
//                             <container> is one|enum|array|range, an item type
//                             (int8 int16 int32 uint8 uint16 uint32 bool fix32) and the
//                             values (range: min max step); "current=V" sets the
//                             current value, "count=N" claims N items while holding
//                             only those given. <CAP> is a capability name such as
//                             ICAP_PIXELTYPE or a number (0x1118).
//   fail_get.<CAP> = CC       queries of the capability fail with condition code CC
//   refuse_set.<CAP> = CC     sets of the capability fail with condition code CC
//   fail_open = CC            MSG_OPENDS fails with condition code CC
//   fail_enable = CC          MSG_ENABLEDS fails with condition code CC
//   fail_imageinfo = CC       DAT_IMAGEINFO fails with condition code CC
//   fail_reset = CC           MSG_RESET fails with CC (the pending pages are dropped all the same)
//   fail_endxfer = k          MSG_ENDXFER after page k fails (and ends the batch)
//   cancel_page = k           the native transfer of page k is cancelled
//   fail_page = k             the native transfer of page k fails
//   null_handle_page = k      the native transfer of page k is "done" with a null handle
//   auto_scan = 0 | 1         scan as soon as the source is enabled
//   auto_close = 0 | 1        ask to be closed when a batch has ended
#pragma once

#include "twain/Capability.h"

#include <map>
#include <optional>
#include <string>

namespace twain::virtual_scanner {

constexpr const char* kScenarioVariable = "KIVREL_VIRTUAL_SCANNER_SCENARIO";

struct Scenario {
    int pages = 1;
    double paperWidthMm = 210, paperHeightMm = 297;
    int bits = 0;                 // 0: from the pixel type
    std::optional<bool> blackFirst;  // unset: from the pixel flavor
    std::optional<double> headerResolution;
    std::optional<double> infoResolution;
    std::map<TW_UINT16, Capability> containers;
    std::map<TW_UINT16, TW_UINT16> failGet;
    std::map<TW_UINT16, TW_UINT16> refuseSet;
    TW_UINT16 failOpen = 0, failEnable = 0, failImageInfo = 0, failReset = 0;
    int failEndXfer = 0, cancelPage = 0, failPage = 0, nullHandlePage = 0;
    bool autoScan = false, autoClose = false;
};

// Parses scenario text; on an error returns nothing and describes it in *error.
std::optional<Scenario> ParseScenario(const std::string& text, std::string* error);
// The scenario of the environment: defaults without the variable; nothing
// (with *error) when the file cannot be read or parsed.
std::optional<Scenario> LoadScenario(std::string* error);

// A capability's number from its name ("ICAP_PIXELTYPE") or a number; 0 if unknown.
TW_UINT16 CapabilityFromName(const std::string& name);

}  // namespace twain::virtual_scanner
