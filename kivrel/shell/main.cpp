// kivrel: scans, shows, rotates, prints, saves and forwards bilevel pages.
#include <cstdio>
#include <string>
#include <string_view>

#include "kivrel/res/StringTable.h"
#include "kivrel/shell/KestraApp.h"

namespace {
kivrel::CKestraApp theApp;  // the one application object
}

int main(int argc, char** argv) {
    // Asked from a terminal, answered there: no window, no display needed.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(std::string(kivrel::ResString(kivrel::ids::IDS_CMDLINE_USAGE)).c_str(), stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("kivrel %s\n", SUITE_VERSION);
            return 0;
        }
    }
    return mfc::AfxWinMain(argc, argv);
}
