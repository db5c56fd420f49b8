// The only part of the virtual device that differs between Windows and Linux hosts: the program entry point
// (arguments as UTF-8), environment variables, binary standard streams and UTF-8 <-> path conversion.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vdev {

// Each program defines this. `args` holds the arguments after the program name, as UTF-8 text exactly as the C
// runtime split the command line.
int ProgramMain(const std::vector<std::string>& args);

// The value of an environment variable as UTF-8, or nothing when it is unset.
std::optional<std::string> GetEnv(const char* name);

// Write raw bytes to standard output / standard error. The streams are binary on every host, so "\r\n" written here
// reaches the reader unchanged.
void WriteOut(const std::string& bytes);
void WriteErr(const std::string& bytes);

std::filesystem::path PathFromUtf8(const std::string& text);
std::string PathToUtf8(const std::filesystem::path& path);

}  // namespace vdev
