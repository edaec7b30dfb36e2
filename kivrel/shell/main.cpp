// kivrel: scans, shows, rotates, prints, saves and forwards bilevel pages.
#include "kivrel/shell/KestraApp.h"

namespace {
kivrel::CKestraApp theApp;  // the one application object
}

int main(int argc, char** argv) { return mfc::AfxWinMain(argc, argv); }
