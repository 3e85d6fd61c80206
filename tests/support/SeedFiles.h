// Writing the seed inputs of the fuzz targets, for the corpus makers.
#pragma once

#include <filesystem>
#include <string>

// Writes `bytes` as `dir`/`name`, making `dir` first.  False, with a line on
// standard error, when that fails.
bool WriteSeedFile(const std::filesystem::path& dir, const std::string& name, const std::string& bytes);
