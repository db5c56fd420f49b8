#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "vdev_test_support.h"

namespace vdevtest {

namespace {

std::string readAll(std::FILE* file) {
    std::string text;
    std::rewind(file);
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    return text;
}

}  // namespace

ToolResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env, const fs::path& cwd) {
    std::vector<std::string> argText{program};
    argText.insert(argText.end(), args.begin(), args.end());
    std::vector<std::string> envText;
    for (const auto& [name, value] : env) envText.push_back(name + "=" + value);
    std::vector<char*> argv, envp;
    for (auto& a : argText) argv.push_back(a.data());
    for (auto& e : envText) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    if (out == nullptr || err == nullptr) throw std::runtime_error("tmpfile failed");
    const pid_t pid = fork();
    if (pid == 0) {
        const int devNull = open("/dev/null", O_RDONLY);
        if (chdir(cwd.c_str()) != 0 || dup2(devNull, 0) < 0 || dup2(fileno(out), 1) < 0 || dup2(fileno(err), 2) < 0)
            _exit(126);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    ToolResult result;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.exit = WEXITSTATUS(status);
    result.out = readAll(out);
    result.err = readAll(err);
    std::fclose(out);
    std::fclose(err);
    return result;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<missing " + path.string() + ">";
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string Pattern(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(((i * 131 + seed * 17) % 251) + 1);
    return bytes;
}

VdevTree::VdevTree() {
    std::string name = (fs::temp_directory_path() / "zq_vdev_test_XXXXXX").string();
    if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root = fs::canonical(name);
    dev = root / "dev";
    work = root / "work";
    fs::create_directories(dev);
    fs::create_directories(work);
    env["ZQ_VDEV_DIR"] = dev.string();
    env["PATH"] = "/usr/bin:/bin";
}

VdevTree::~VdevTree() {
    std::error_code ec;
    fs::remove_all(root, ec);
}

void VdevTree::AddDevice(const std::string& serial, std::optional<std::string> version, std::optional<std::string> slot,
                         const std::map<std::string, std::string>& partitions) {
    const fs::path device = dev / "devices" / serial;
    fs::create_directories(device / "partitions");
    if (version) WriteFile(device / "version", *version);
    if (slot) WriteFile(device / "current-slot", *slot);
    for (const auto& [name, bytes] : partitions) WriteFile(device / "partitions" / name, bytes);
}

fs::path VdevTree::Partition(const std::string& serial, const std::string& name) const {
    return dev / "devices" / serial / "partitions" / name;
}

ToolResult VdevTree::Fastboot(const std::vector<std::string>& args) const { return Tool(VDEV_FASTBOOT, args); }
ToolResult VdevTree::Qdump(const std::vector<std::string>& args) const { return Tool(VDEV_QDUMP64, args); }
ToolResult VdevTree::Control(const std::vector<std::string>& args) const { return Tool(VDEV_CONTROL, args); }
ToolResult VdevTree::Tool(const std::string& program, const std::vector<std::string>& args) const {
    return RunProgram(program, args, env, work);
}

}  // namespace vdevtest
