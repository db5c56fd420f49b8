// The reference for the NV read-back benchmark: a plain copy of a file onto the same disk with the same write-through
// setting as the downloader's NV image files, in blocks of one read-back chunk, each flushed. Prints the bytes copied
// and the seconds the copying took, its buffer included (program start-up excluded).
//
//   zq_bench_copy.exe SOURCE TARGET [--spawn]
//
// With --spawn a short child process is started and waited for before each block, outside the timed part, as the
// read-back runs its two tools before each chunk; that shows what process starts alone cost the copying that follows.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/process.h"
#include "platform/system.h"

namespace {

constexpr std::size_t kBlock = 0x4000000;  // 64 MiB, the read-back's chunk

int fail(const std::string& message) {
    std::fprintf(stderr, "zq_bench_copy: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main() {
    std::vector<std::string> args = platform::CommandLineArgs();
    if (args.size() == 2 && args[1] == "--noop") return 0;
    if (args.size() != 3 && !(args.size() == 4 && args[3] == "--spawn")) {
        return fail("usage: zq_bench_copy.exe SOURCE TARGET [--spawn]");
    }
    const std::string& source = args[1];
    const std::string& target = args[2];
    const bool spawn = args.size() == 4;

    std::FILE* in = std::fopen(source.c_str(), "rb");
    if (in == nullptr) return fail("cannot open " + source);
    std::setvbuf(in, nullptr, _IONBF, 0);
    // Appending to a leftover target would copy more than the source.
    if (platform::Stat(target).exists()) {
        if (platform::Error err = platform::RemoveFile(target)) return fail(*err);
    }
    platform::AppendFile out;
    if (platform::Error err = platform::OpenAppendWriteThrough(target, &out)) return fail(*err);

    unsigned long long copied = 0;
    platform::Error err;
    std::chrono::nanoseconds busy{0};
    // The buffer is part of the copy's cost, as the downloader's chunk buffer is part of its read-back.
    auto start = platform::MonotonicNow();
    std::vector<char> block(kBlock);
    for (;;) {
        if (spawn) {
            busy += platform::MonotonicNow() - start;
            unsigned long code = 0;
            if (platform::Error e = platform::RunExactCommandLine(args[0], "zq_bench_copy.exe --noop", &code)) {
                return fail(*e);
            }
            start = platform::MonotonicNow();
        }
        std::size_t got = std::fread(block.data(), 1, block.size(), in);
        if (got == 0) break;
        std::size_t written = 0;
        err = platform::WriteAll(out, block.data(), got, &written);
        if (!err) err = platform::FlushFile(out);
        copied += written;
        if (err) break;
    }
    busy += platform::MonotonicNow() - start;
    if (platform::Error closeErr = platform::CloseFile(out); closeErr && !err) err = closeErr;
    std::fclose(in);
    if (err) return fail(*err);
    std::printf("%llu %.6f\n", copied, std::chrono::duration<double>(busy).count());
    return 0;
}
