// Partition read-back through the RAM window: fastboot oem partition fills it, qdump64 ramdump copies it out.
#include <gtest/gtest.h>

#include <cstdio>

#include "vdev_test_support.h"

namespace vdevtest {
namespace {

std::string hex(std::size_t n) {
    char text[32];
    std::snprintf(text, sizeof text, "%zx", n);
    return text;
}

TEST(RamWindow, OemPartitionThenRamdumpGivesExactBytes) {
    VdevTree tree;
    const std::string part = Pattern(5 * 512 + 100, 5);  // ends inside sector 5
    tree.AddDevice("ZQ1", "0.4", "A", {{"efs", part}});

    // What the RAM window must hold: copies overwrite from offset 0, bytes past the partition end arrive as zeros,
    // and whatever lies beyond a copy is left from earlier copies.
    std::string ram;
    struct Step {
        std::size_t start, count, dump;
    };
    const Step steps[] = {
        {0, 0, 0x400},     // nothing copied yet: fresh RAM reads as zeros
        {0, 8, 0x1000},    // whole partition plus a zero tail
        {2, 2, 0x1000},    // a middle chunk; the rest is stale from the step before
        {5, 2, 0x800},     // the last chunk runs past the partition end
        {100, 1, 0x1000},  // entirely past the end: zeros, stale tail kept
        {1, 1, 0x1a0},     // a dump shorter than the copy
    };
    int index = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE("step " + std::to_string(index));
        if (s.count > 0) {
            const auto r = tree.Fastboot(
                {"oem", "partition", "efs", "0x40000020", std::to_string(s.start), std::to_string(s.count)});
            ASSERT_EQ(r.exit, 0) << r.err;
            std::string chunk = s.start * 512 < part.size() ? part.substr(s.start * 512, s.count * 512) : "";
            chunk.resize(s.count * 512, '\0');
            if (ram.size() < chunk.size()) ram.resize(chunk.size(), '\0');
            ram.replace(0, chunk.size(), chunk);
        }
        const std::string file = "dump" + std::to_string(index++) + ".part";
        const auto r = tree.Qdump({"ramdump", "0x40000020", hex(s.dump), file});
        ASSERT_EQ(r.exit, 0) << r.err;
        EXPECT_EQ(r.out, "ramdump: 0x40000020 " + hex(s.dump) + " bytes -> " + file + "\r\nDone.\r\n");
        std::string expected = ram.substr(0, s.dump);
        expected.resize(s.dump, '\0');
        EXPECT_TRUE(ReadFile(tree.work / file) == expected);
    }
}

TEST(RamWindow, RamdumpArguments) {
    struct Case {
        std::vector<std::string> args;
        int exit;
        std::size_t bytes;  // size of FILE when exit is 0
    };
    const Case cases[] = {
        {{"ramdump", "0x40000020", "1A0", "out.part"}, 0, 0x1a0},  // upper case accepted
        {{"ramdump", "0x40000020", "0", "out.part"}, 0, 0},        // a zero-length chunk
        {{"ramdump", "0x40000020", "4000000", "out.part"}, 0, 0x4000000},
        {{"ramdump", "0x40000020", "4000001", "out.part"}, 1, 0},
        {{"ramdump", "0x40000020", "0x100", "out.part"}, 1, 0},
        {{"ramdump", "0x40000020", "-200", "out.part"}, 1, 0},
        {{"ramdump", "0x40000020", "", "out.part"}, 1, 0},
        {{"ramdump", "0x40000000", "100", "out.part"}, 1, 0},
        {{"ramdump", "0x40000020", "100"}, 1, 0},
        {{"dump", "0x40000020", "100", "out.part"}, 1, 0},
    };
    for (const auto& c : cases) {
        std::string label;
        for (const auto& a : c.args) label += " " + a;
        SCOPED_TRACE(label);
        VdevTree tree;
        tree.AddDevice("ZQ1", "0.4", "A", {});
        const auto r = tree.Qdump(c.args);
        EXPECT_EQ(r.exit, c.exit) << r.err;
        if (c.exit == 0) {
            EXPECT_EQ(fs::file_size(tree.work / "out.part"), c.bytes);
        } else {
            EXPECT_FALSE(fs::exists(tree.work / "out.part"));
            EXPECT_FALSE(r.err.empty());
        }
    }
}

// Both read-back routes can be told to write a file of the wrong size and still report success.
TEST(WrongSize, AdjustFilesChangeTheWrittenSizeOnly) {
    const std::string efs = Pattern(4096, 3);
    struct Case {
        const char* file;
        std::string adjust;
        std::size_t bytes;  // the file written, as a prefix of the source followed by zeros
    };
    const Case cases[] = {
        {"fetch-adjust", "-100", 3996}, {"fetch-adjust", "+300", 4396},  {"fetch-adjust", "512\r\n", 4608},
        {"fetch-adjust", "-5000", 0},   {"fetch-adjust", "0", 4096},     {"ramdump-adjust", "-16", 4080},
        {"ramdump-adjust", "16", 4112}, {"ramdump-adjust", "-99999", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.adjust);
        VdevTree tree;
        tree.AddDevice("ZQ1", "0.4", "A", {{"efs", efs}});
        ASSERT_EQ(tree.Fastboot({"oem", "partition", "efs", "0x40000020", "0", "8"}).exit, 0);
        const auto readBack = [&] {
            return std::string(c.file) == "fetch-adjust" ? tree.Fastboot({"fetch", "efs", "out.img"})
                                                         : tree.Qdump({"ramdump", "0x40000020", "1000", "out.img"});
        };
        const auto normal = readBack();
        ASSERT_EQ(normal.exit, 0) << normal.err;
        ASSERT_TRUE(ReadFile(tree.work / "out.img") == efs);

        WriteFile(tree.dev / "devices" / "ZQ1" / c.file, c.adjust);
        const auto r = readBack();
        EXPECT_EQ(r.exit, 0);
        EXPECT_EQ(r.out, normal.out);
        EXPECT_EQ(r.err, normal.err);
        std::string expected = efs.substr(0, std::min(c.bytes, efs.size()));
        expected.resize(c.bytes, '\0');
        EXPECT_TRUE(ReadFile(tree.work / "out.img") == expected);
    }

    // A byte count that is no number fails the run rather than writing the right size.
    VdevTree tree;
    tree.AddDevice("ZQ1", "0.4", "A", {{"efs", efs}});
    WriteFile(tree.dev / "devices" / "ZQ1" / "fetch-adjust", "12abc");
    const auto r = tree.Fastboot({"fetch", "efs", "out.img"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.err.find("fetch-adjust"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace vdevtest
