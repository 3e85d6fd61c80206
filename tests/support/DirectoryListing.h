// What a directory holds, as sets of names that tests compare before and
// after a run.
#pragma once

#include <map>
#include <set>
#include <string>

// The names of the entries directly in `dir` ("." and ".." are no entries).
std::set<std::string> FileNamesIn(const std::string& dir);

// Every entry anywhere under `dir`, directories included, as
// std::filesystem::relative gives its path from `dir` ("a", "a/b.kal"); links
// to directories are not descended into.
std::set<std::string> RelativePathsUnder(const std::string& dir);

// Every entry anywhere under `dir` (as RelativePathsUnder names it) with
// what a run that changes nothing must leave as it is: its kind, size,
// permission bits, modification and status-change times (to the
// nanosecond), and for a file a hash of its content, for a symbolic link
// the path it holds.  Access times are left out: reading a file changes
// them.  Compared before and after a run, also in failure messages.
std::map<std::string, std::string> TreeStateUnder(const std::string& dir);
