// The image folder argument reaches fastboot as one argument in the image paths, whatever characters the folder name
// holds, and is logged unquoted.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "flow_support.h"
#include "harness.h"
#include "messages.h"

namespace e2e {
namespace {

struct ImageDirCase {
    std::string name;
    std::string releaseFolder;  // where the release lies below the sandbox root
    std::string argument;       // the image folder argument ({root} expanded)
    std::string imagesDir;      // what replaces the placeholder in image paths
};
void PrintTo(const ImageDirCase& c, std::ostream* os) { *os << c.name; }

class ImageFolder : public ::testing::TestWithParam<ImageDirCase> {};

// The full flow's first device command carries the image path. It must arrive as exactly one argument, be logged
// unquoted, and write the image; a fault on the second command ends the flow there.
TEST_P(ImageFolder, ImagePathArrivesAsOneArgument) {
    const ImageDirCase& c = GetParam();
    SandboxOptions o;
    o.makeRelease = false;
    Sandbox box(o);
    Sandbox::MakeRelease(box.root() + "/" + c.releaseFolder);
    box.WriteFaults({"fastboot flash fwbl1 *\t1\tFAILED (remote: 'test stop')\\r\\n"});
    RunResult r = box.Run({{"all", box.Expand(c.argument)}});

    EXPECT_EQ(r.exitCode, kNotDone) << r.err;
    const std::string images = box.Expand(c.imagesDir) + "\\images\\boot\\";
    std::vector<std::vector<std::string>> flashes;
    for (const vdev::JournalEntry& e : box.Journal()) {
        if (e.tool == "fastboot" && !e.args.empty() && e.args[0] == "flash") flashes.push_back(e.args);
        EXPECT_EQ(e.cwd, Dos(box.work()));
    }
    EXPECT_EQ(flashes, (std::vector<std::vector<std::string>>{{"flash", "pit", images + "gpt.img"},
                                                              {"flash", "fwbl1", images + "nbl1.img"}}));
    EXPECT_TRUE(r.Has("fastboot.exe flash pit " + images + "gpt.img")) << r.out;
    EXPECT_TRUE(box.PartitionHoldsImage("ZQ0001", "pit", box.root() + "/" + c.releaseFolder + "/images/boot/gpt.img"));
    EXPECT_TRUE(r.Has("FLASH BREAK. command:[flash fwbl1 ${CWD}/images/boot/nbl1.img] err:[err: exit status 1]"))
        << r.out;
    EXPECT_EQ(r.Lines().back(), kExitLine);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ImageFolder,
    ::testing::Values(
        ImageDirCase{"Plain", "release", "{root}\\release", "{root}\\release"},
        ImageDirCase{"Blanks", "my release 1", "{root}\\my release 1", "{root}\\my release 1"},
        ImageDirCase{"AmpersandAndShellCharacters", "r&d %PATH% ^x", "{root}\\r&d %PATH% ^x", "{root}\\r&d %PATH% ^x"},
        // Characters of the code page the host tool reads its arguments in (1252 here); others: HostToolPaths.*
        ImageDirCase{"NonAscii",
                     "\xC3\x9C"
                     "bergabe \xC3\xA9t\xC3\xA9",
                     "{root}\\\xC3\x9C"
                     "bergabe \xC3\xA9t\xC3\xA9",
                     "{root}\\\xC3\x9C"
                     "bergabe \xC3\xA9t\xC3\xA9"},
        ImageDirCase{"TrailingBackslash", "release", "{root}\\release\\", "{root}\\release"},
        ImageDirCase{"BlanksAndTrailingBackslash", "my release", "{root}\\my release\\", "{root}\\my release"},
        ImageDirCase{"DotElementsCleaned", "release", "{root}\\x\\..\\release\\.", "{root}\\release"},
        ImageDirCase{"ForwardSlashes", "release", "{root}/release", "{root}\\release"},
        ImageDirCase{"RelativeToCurrentFolder", "work/rel", "rel", "{work}\\rel"}),
    [](const ::testing::TestParamInfo<ImageDirCase>& info) { return info.param.name; });

// A quote cannot be part of a Windows file name, so no release can lie there; the folder argument still arrives
// whole (one folder, quote included) and the flow refuses to start for want of its release folder.
TEST(ImageFolderWithoutRelease, FolderWithQuoteArrivesWhole) {
    SandboxOptions o;
    o.makeRelease = false;
    Sandbox box(o);
    const std::string folder = Dos(box.root()) + "\\say \"cheese\" & go";
    RunResult r = box.Run({{"all", folder}});

    EXPECT_EQ(r.exitCode, kNotDone) << r.err;
    EXPECT_TRUE(r.Has("the release folder " + folder + " cannot be opened: Invalid name.")) << r.out;
    EXPECT_TRUE(DeviceChanges(box).empty()) << r.out;
}

}  // namespace
}  // namespace e2e
