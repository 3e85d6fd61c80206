// What a directory holds, as sets of names that tests compare before and
// after a run.
#pragma once

#include <set>
#include <string>

// The names of the entries directly in `dir` ("." and ".." are no entries).
std::set<std::string> FileNamesIn(const std::string& dir);

// Every entry anywhere under `dir`, directories included, as
// std::filesystem::relative gives its path from `dir` ("a", "a/b.kal"); links
// to directories are not descended into.
std::set<std::string> RelativePathsUnder(const std::string& dir);
