// The desktop's chooser for real, on a virtual X display: a name typed into it
// and Enter come back through the export with the default extension and type.
#include "VolmerTestSupport.h"

using namespace volmer_test;

namespace {

bool OnPath(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Text(const std::string& path) {
    const std::vector<uint8_t> b = Slurp(path);
    return std::string(b.begin(), b.end());
}

TEST(VolmerRealChooser, TypedNameAndEnterChooseTheFile) {
    if (!OnPath("xvfb-run") || !OnPath("xdotool")) GTEST_SKIP() << "xvfb-run or xdotool is not installed";
    ScratchDir dir;
    const std::string out = dir.File("answer.txt");
    const std::string command = "xvfb-run -a -s '-screen 0 1280x1024x24' sh '" CHOOSER_DRIVE "' '" CHOOSER_PROBE
                                "' savenc '" + dir.Path().string() + "' 'Volmer Probe' neu '" + out + "'";
    // Parallel tests may race xvfb-run for a display number; a lost race leaves
    // no answer behind and is simply tried again.
    int status = -1;
    for (int attempt = 0; attempt < 3 && !Exists(out); ++attempt) status = std::system(command.c_str());
    ASSERT_TRUE(Exists(out)) << "status " << status << "\n" << Text(out + ".log");
    EXPECT_EQ(status, 0) << Text(out + ".log");
    EXPECT_EQ(Text(out), "result=0 type=2 name=" + dir.File("neu.bmp") + "\n") << Text(out + ".log");
}

}  // namespace
